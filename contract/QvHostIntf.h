// The host's side of the contract between the host and the plug-in: the interfaces the
// host implements, the two both sides implement, and the records they exchange.
//
// How every interface of the contract is written (the print and command headers too):
// - a comment above it says what it is for and who implements it, host or plug-in;
// - its GUID sits on its first line (QV_INTERFACE), then its operations, nothing else;
// - every operation is pure virtual and QV_STDCALL (__stdcall on 32-bit Windows);
// - every operation ends with its slot in the interface's table as a trailing `// N`
//   comment, counted from 0 (QueryInterface, AddRef and Release are 0 to 2). Operations
//   sit in the host's order; slots the plug-in never calls are declared as reserved
//   operations so every used one keeps its slot, and a host answers them with E_NOTIMPL.
// tests/contract checks every slot, and the calling convention on 32-bit Windows.
//
// Operations return HRESULT and hand their result in the last out-parameter, unless
// marked "direct". Text crosses as BSTR; an out BSTR belongs to the caller afterwards.
#pragma once

#include "QvCom.h"

#include <cstddef>

struct _Connection; // the database connection object (runtime/db/AdoInt.h)

#define QV_RESERVED_SLOT(n) virtual HRESULT QV_STDCALL Reserved##n() = 0

// ---------------------------------------------------------------------------------------
// Records exchanged with the host: packed, fields in the host's order. Text fields are
// BSTRs owned by the record (freed when the record goes); handles are pointer-sized. Every
// field's byte offset and every record's size, 32-bit and 64-bit, are frozen in
// QvRecordLayouts.h.

#pragma pack(push, 1)

namespace qvhost_detail {
inline void FreeText(BSTR& s) {
    SysFreeString(s);
    s = nullptr;
}
} // namespace qvhost_detail

// Declares the owning behaviour of a record: no copies, texts freed on destruction and
// by Clear (which also zeroes every field, as the facade does before each call).
#define QV_HOST_RECORD(Rec, ...)                                                                             \
    Rec() {                                                                                                  \
        std::memset(static_cast<void*>(this), 0, sizeof(Rec));                                               \
    }                                                                                                        \
    Rec(const Rec&) = delete;                                                                                \
    Rec& operator=(const Rec&) = delete;                                                                     \
    ~Rec() {                                                                                                 \
        FreeTexts();                                                                                         \
    }                                                                                                        \
    void Clear() {                                                                                           \
        FreeTexts();                                                                                         \
        std::memset(static_cast<void*>(this), 0, sizeof(Rec));                                               \
    }                                                                                                        \
    void FreeTexts() {                                                                                       \
        BSTR* texts[] = {__VA_ARGS__};                                                                       \
        for (BSTR * t : texts)                                                                               \
            qvhost_detail::FreeText(*t);                                                                     \
    }

// Filled by the host (IQvApplication::GetSystemInfo): its title, main window and icon.
struct IQvSystemInfo {
    BSTR Title;
    QvHandle MainWindow;
    QvHandle Icon;
    int32_t Reserved12;
    int32_t Reserved16;
    QV_HOST_RECORD(IQvSystemInfo, &Title)
};

// Filled by the host (IQvApplication::GetConfigInfo): window mode, look and input method.
struct IQvConfigInfo {
    int32_t Reserved0;
    int32_t Reserved4;
    WordBool BorderFlag; // non-modal package windows keep their border in window mode 1
    int16_t ColorSchemeFlag;
    int16_t Reserved12;
    BSTR ImeName; // input-method name
    BSTR Text18;
    BSTR Text22;
    int32_t WindowMode;
    int32_t SkinIndex;
    int32_t Reserved34[4];
    int32_t ColorSchemeIndex;
    QV_HOST_RECORD(IQvConfigInfo, &ImeName, &Text18, &Text22)
};

// Filled by the host (IQvApplication::GetUserInfo): the user signed in.
struct IQvUserInfo {
    int32_t UserID;
    int16_t Reserved4;
    double LoginTime; // OLE date-time
    BSTR UserCode;
    BSTR UserName;
    BSTR Text22;
    QV_HOST_RECORD(IQvUserInfo, &UserCode, &UserName, &Text22)
};

// Filled by the host (IQvApplication::GetPathInfo): its folders.
struct IQvPathInfo {
    BSTR FirstPath; // ends with a separator; the bank receipt library lives there
    BSTR Path4;
    BSTR WorkPath; // ends with a separator; clinic log, XML copies, temporary files
    BSTR Path12;
    QV_HOST_RECORD(IQvPathInfo, &FirstPath, &Path4, &WorkPath, &Path12)
};

// Filled by the host (IQvApplication::GetFontInfo): the font it asks windows to use.
struct IQVFontInfo {
    BSTR Name;
    WordBool UseFont;
    int32_t Size;  // points
    int32_t Style; // 0 regular, 1 italic, 2 bold, 3 bold and italic
    QV_HOST_RECORD(IQVFontInfo, &Name)
};

// Filled by the plug-in for the host's message box (IQvApplication::ShowMessageBox).
struct IQVMsgInfo {
    QvHandle Owner;
    int32_t Param3;
    int32_t Flags; // message-box style flags
    int32_t Param4;
    BSTR Caption;
    BSTR Text;
    BSTR Text24;
    BSTR Text28;
    BSTR Text32;
    QV_HOST_RECORD(IQVMsgInfo, &Caption, &Text, &Text24, &Text28, &Text32)
};

// Filled by the plug-in to tell the host about one of its windows (IQvApplication::NotifyForm).
struct IQVFormInfo {
    int32_t Kind; // 2 = window closing
    QvHandle Handle;
    int32_t Zero;
    BSTR Text;
    QV_HOST_RECORD(IQVFormInfo, &Text)
};

#pragma pack(pop)

// ---------------------------------------------------------------------------------------
// Interfaces shared by host and plug-in

// Version, name and last message of an object. Implemented by both sides: the host's
// application and components, the plug-in's package.
struct IQVInterface : IInterface {
    QV_INTERFACE("{50A2A15F-9AB2-4DCC-BD6E-2D9C1FF5CD1A}", IInterface);
    virtual HRESULT QV_STDCALL GetVersion(double* AVersion) = 0; // 3
    virtual HRESULT QV_STDCALL GetName(BSTR* AName) = 0;         // 4
    virtual HRESULT QV_STDCALL GetMessage(BSTR* AMessage) = 0;   // 5
};

// Framework commands and named objects of an extension. Implemented by the plug-in's
// package (what CreateInstance hands the host) and by the host's components (what
// GetLibraryComponent hands the plug-in).
struct IQVExtention : IQVInterface {
    QV_INTERFACE("{B9C815F5-CED8-4530-94DD-5DC48B5384FA}", IQVInterface);
    virtual HRESULT QV_STDCALL GetModuleHandle(QvHandle* AHandle) = 0; // 6
    virtual HRESULT QV_STDCALL GetInitialized(WordBool* AValue) = 0;   // 7
    virtual HRESULT QV_STDCALL Execute(int32_t ACommand, int32_t AParam, BSTR* AData,
                                       int32_t* AResult) = 0; // 8
    virtual HRESULT QV_STDCALL CreateObject(IInterface** AObject, int32_t AFlags, BSTR AName,
                                            int32_t* AResult) = 0; // 9
};

// ---------------------------------------------------------------------------------------
// Host XML documents. Implemented by the host (IQVLibrary::CreateXMLDocument); the plug-in
// builds and reads its request and reply documents with them.

// One element or attribute of a document.
struct TQVXMLNode : IInterface {
    QV_INTERFACE("{6A1E0C51-3D7B-4C5E-9A11-2B8F7C0D4E01}", IInterface);
    // Empty text when the attribute is missing.
    virtual HRESULT QV_STDCALL GetAttribute(BSTR AName, BSTR* AValue) = 0; // 3
    virtual HRESULT QV_STDCALL SetAttribute(BSTR AName, BSTR AValue) = 0;  // 4
    // The host renders the value as text (numbers with up to 15 significant digits).
    virtual HRESULT QV_STDCALL SetAttributeValue(BSTR AName, const VARIANT* AValue) = 0; // 5
    virtual HRESULT QV_STDCALL SetText(BSTR AText) = 0;                                  // 6
    virtual HRESULT QV_STDCALL GetXML(BSTR* AXml) = 0;                                   // 7
    virtual HRESULT QV_STDCALL GetText(BSTR* AText) = 0;                                 // 8
    virtual HRESULT QV_STDCALL GetNodeName(BSTR* AName) = 0;                             // 9
};

// The nodes a path selects.
struct TQVXMLNodeList : IInterface {
    QV_INTERFACE("{6A1E0C51-3D7B-4C5E-9A11-2B8F7C0D4E02}", IInterface);
    virtual HRESULT QV_STDCALL GetCount(int32_t* ACount) = 0;                   // 3
    virtual HRESULT QV_STDCALL GetItem(int32_t AIndex, TQVXMLNode** ANode) = 0; // 4
};

// A document: made empty, or parsed from text.
struct TQVXMLDocument : IInterface {
    QV_INTERFACE("{6A1E0C51-3D7B-4C5E-9A11-2B8F7C0D4E03}", IInterface);
    virtual HRESULT QV_STDCALL NewDocument(BSTR ARootName) = 0; // 3
    // Fails with the parser's message when the text is not XML.
    virtual HRESULT QV_STDCALL LoadXML(BSTR AXml) = 0;                     // 4
    virtual HRESULT QV_STDCALL GetDocumentElement(TQVXMLNode** ANode) = 0; // 5
    // nil when nothing matches; fails for a path that is not valid XPath. A path ending in
    // an attribute ("/Root/OperInfo/@EmpId") gives that attribute as a node (text = value).
    virtual HRESULT QV_STDCALL SelectNode(BSTR APath, TQVXMLNode** ANode) = 0; // 6
    // nil when nothing matches (so "the selection returned a list" means at least one node).
    virtual HRESULT QV_STDCALL SelectNodes(BSTR APath, TQVXMLNodeList** AList) = 0; // 7
    // The element at a simple path (/Root/A/B), made with every missing step.
    virtual HRESULT QV_STDCALL ForceNode(BSTR APath, TQVXMLNode** ANode) = 0;                     // 8
    virtual HRESULT QV_STDCALL AddChild(TQVXMLNode* AParent, BSTR AName, TQVXMLNode** ANode) = 0; // 9
    virtual HRESULT QV_STDCALL GetXML(BSTR* AXml) = 0;                                            // 10
    virtual HRESULT QV_STDCALL Save(BSTR AFileName) = 0;                                          // 11
};

// ---------------------------------------------------------------------------------------
// Other host objects

// A recyclable query: host SQL on the host's own connection. Implemented by the host
// (IQVLibrary::CreateRecycledQuery).
struct IQVRecycledQuery : IInterface {
    QV_INTERFACE("{6A1E0C51-3D7B-4C5E-9A11-2B8F7C0D4E04}", IInterface);
    virtual HRESULT QV_STDCALL SetSQL(BSTR ASql) = 0;      // 3
    virtual HRESULT QV_STDCALL Open() = 0;                 // 4
    virtual HRESULT QV_STDCALL GetEof(WordBool* AEof) = 0; // 5
    virtual HRESULT QV_STDCALL Next() = 0;                 // 6
    // Null when the field holds null; fails for an unknown field.
    virtual HRESULT QV_STDCALL GetFieldValue(BSTR AName, VARIANT* AValue) = 0; // 7
    virtual HRESULT QV_STDCALL Close() = 0;                                    // 8
};

// ---------------------------------------------------------------------------------------
// Host library: connection, scripts, parameters, resources, log, host documents and
// queries. Implemented by the host (IQvApplication::GetLibrary); a library of version 3
// or more offers IQVLibrary3. Own slots 10 to 40.
struct IQVLibrary : IQVExtention {
    QV_INTERFACE("{6A1E0C51-3D7B-4C5E-9A11-2B8F7C0D4E10}", IQVExtention);
    QV_RESERVED_SLOT(10);                                                          // 10
    QV_RESERVED_SLOT(11);                                                          // 11
    virtual HRESULT QV_STDCALL GetConnection(_Connection** AConnection) = 0;       // 12
    virtual HRESULT QV_STDCALL GetConnectionMode(int32_t* AMode) = 0;              // 13
    virtual HRESULT QV_STDCALL GetConnectionString(BSTR* AText) = 0;               // 14
    QV_RESERVED_SLOT(15);                                                          // 15
    QV_RESERVED_SLOT(16);                                                          // 16
    QV_RESERVED_SLOT(17);                                                          // 17
    QV_RESERVED_SLOT(18);                                                          // 18
    QV_RESERVED_SLOT(19);                                                          // 19
    virtual HRESULT QV_STDCALL GetResourceModule(QvHandle* AModule) = 0;           // 20
    virtual HRESULT QV_STDCALL CreateRecycledQuery(IQVRecycledQuery** AQuery) = 0; // 21
    virtual HRESULT QV_STDCALL CreateXMLDocument(TQVXMLDocument** ADoc) = 0;       // 22
    QV_RESERVED_SLOT(23);                                                          // 23
    QV_RESERVED_SLOT(24);                                                          // 24
    QV_RESERVED_SLOT(25);                                                          // 25
    virtual HRESULT QV_STDCALL GetScript(int32_t AScriptID, BSTR* AText) = 0;      // 26
    QV_RESERVED_SLOT(27);                                                          // 27
    QV_RESERVED_SLOT(28);                                                          // 28
    QV_RESERVED_SLOT(29);                                                          // 29
    QV_RESERVED_SLOT(30);                                                          // 30
    QV_RESERVED_SLOT(31);                                                          // 31
    virtual HRESULT QV_STDCALL GetSysParam(int32_t ASystemNo, int32_t AParamNo, int32_t AKind, int32_t AFlag,
                                           BSTR* AValue) = 0;                               // 32
    QV_RESERVED_SLOT(33);                                                                   // 33
    QV_RESERVED_SLOT(34);                                                                   // 34
    virtual HRESULT QV_STDCALL GetResourceText(BSTR AName, int32_t AFlag, BSTR* AText) = 0; // 35
    virtual HRESULT QV_STDCALL GetVar(BSTR AName, BSTR* AValue) = 0;                        // 36
    virtual HRESULT QV_STDCALL WriteLog(int32_t ALevel, BSTR AAppName, BSTR ASource, BSTR ATitle,
                                        BSTR ADetail) = 0; // 37
    QV_RESERVED_SLOT(38);                                  // 38
    QV_RESERVED_SLOT(39);                                  // 39
    QV_RESERVED_SLOT(40);                                  // 40
};

// The host library's second part: named values and the host machine. Implemented by the
// host. Own slots 41 to 78.
struct IQVLibrary2 : IQVLibrary {
    QV_INTERFACE("{6A1E0C51-3D7B-4C5E-9A11-2B8F7C0D4E11}", IQVLibrary);
    QV_RESERVED_SLOT(41); // 41
    QV_RESERVED_SLOT(42); // 42
    QV_RESERVED_SLOT(43); // 43
    QV_RESERVED_SLOT(44); // 44
    QV_RESERVED_SLOT(45); // 45
    QV_RESERVED_SLOT(46); // 46
    QV_RESERVED_SLOT(47); // 47
    QV_RESERVED_SLOT(48); // 48
    QV_RESERVED_SLOT(49); // 49
    QV_RESERVED_SLOT(50); // 50
    QV_RESERVED_SLOT(51); // 51
    QV_RESERVED_SLOT(52); // 52
    QV_RESERVED_SLOT(53); // 53
    QV_RESERVED_SLOT(54); // 54
    QV_RESERVED_SLOT(55); // 55
    QV_RESERVED_SLOT(56); // 56
    QV_RESERVED_SLOT(57); // 57
    QV_RESERVED_SLOT(58); // 58
    QV_RESERVED_SLOT(59); // 59
    QV_RESERVED_SLOT(60); // 60
    QV_RESERVED_SLOT(61); // 61
    QV_RESERVED_SLOT(62); // 62
    // Direct: 1 when the key is found, with its text in AValue.
    virtual int32_t QV_STDCALL GetValue(BSTR AKey, BSTR* AValue) = 0; // 63
    QV_RESERVED_SLOT(64);                                             // 64
    QV_RESERVED_SLOT(65);                                             // 65
    QV_RESERVED_SLOT(66);                                             // 66
    QV_RESERVED_SLOT(67);                                             // 67
    QV_RESERVED_SLOT(68);                                             // 68
    QV_RESERVED_SLOT(69);                                             // 69
    QV_RESERVED_SLOT(70);                                             // 70
    QV_RESERVED_SLOT(71);                                             // 71
    QV_RESERVED_SLOT(72);                                             // 72
    QV_RESERVED_SLOT(73);                                             // 73
    QV_RESERVED_SLOT(74);                                             // 74
    // Direct: a new BSTR owned by the caller.
    virtual BSTR QV_STDCALL GetHostName() = 0; // 75
    virtual BSTR QV_STDCALL GetHostIP() = 0;   // 76
    virtual BSTR QV_STDCALL GetHostMAC() = 0;  // 77
    QV_RESERVED_SLOT(78);                      // 78
};

// The host library's third part: the replica connection. Implemented by the host. Own
// slots from 79.
struct IQVLibrary3 : IQVLibrary2 {
    QV_INTERFACE("{6A1E0C51-3D7B-4C5E-9A11-2B8F7C0D4E12}", IQVLibrary2);
    QV_RESERVED_SLOT(79); // 79
    QV_RESERVED_SLOT(80); // 80
    // Direct: the replica connection with a reference for the caller, or nil.
    virtual _Connection* QV_STDCALL GetSlaveConnection() = 0; // 81
};

// ---------------------------------------------------------------------------------------
// Host application: the host as the plug-in sees it (handed to CreateInstance). Records,
// components, the library, window notices, the wait notice and the message box.
// Implemented by the host. Own slots 6 to 22.
struct IQvApplication : IQVInterface {
    QV_INTERFACE("{6A1E0C51-3D7B-4C5E-9A11-2B8F7C0D4E20}", IQVInterface);
    virtual HRESULT QV_STDCALL GetSystemInfo(IQvSystemInfo* AInfo) = 0; // 6
    virtual HRESULT QV_STDCALL GetConfigInfo(IQvConfigInfo* AInfo) = 0; // 7
    virtual HRESULT QV_STDCALL GetUserInfo(IQvUserInfo* AInfo) = 0;     // 8
    virtual HRESULT QV_STDCALL GetPathInfo(IQvPathInfo* AInfo) = 0;     // 9
    virtual HRESULT QV_STDCALL GetFontInfo(IQVFontInfo* AInfo) = 0;     // 10
    QV_RESERVED_SLOT(11);                                               // 11
    QV_RESERVED_SLOT(12);                                               // 12
    // A component by name: nil and a message when the host has none.
    virtual HRESULT QV_STDCALL GetLibraryComponent(BSTR AName, BSTR* AMessage,
                                                   IQVExtention** AComponent) = 0; // 13
    virtual HRESULT QV_STDCALL GetInterfaceComponent(BSTR AName, BSTR* AMessage,
                                                     IQVExtention** AComponent) = 0;                  // 14
    QV_RESERVED_SLOT(15);                                                                             // 15
    QV_RESERVED_SLOT(16);                                                                             // 16
    virtual HRESULT QV_STDCALL GetLibrary(IQVLibrary** ALibrary, int32_t AFlags, BSTR* AMessage) = 0; // 17
    QV_RESERVED_SLOT(18);                                                                             // 18
    QV_RESERVED_SLOT(19);                                                                             // 19
    virtual HRESULT QV_STDCALL NotifyForm(IQVFormInfo* AInfo) = 0;                                    // 20
    // AKind: 1 show the wait notice with the text, 2 close it, 4 after a failed statement.
    virtual HRESULT QV_STDCALL Wait(int32_t AZero, BSTR AText, int32_t AKind) = 0;      // 21
    virtual HRESULT QV_STDCALL ShowMessageBox(IQVMsgInfo* AInfo, int32_t* AResult) = 0; // 22
};

// The plug-in module's two exports, looked up by the host: CreateInstance hands the host
// the package's IQVExtention for the host application; ReleaseInstance frees what the
// module made for the host (answers 0).
using TCreateInstanceProc = void(QV_STDCALL*)(IQVExtention** AExtension, IQvApplication* AApplication);
using TReleaseInstanceProc = int32_t(QV_STDCALL*)();
