// The host application facade: connection, listeners, log, texts, objects and records
// from the host, and the facade's life in the module.
#include "uIApplication.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

namespace {


// The messages raised by NeedApplication and NeedLibrary, and so by every call that needs the
// application or library facade while it is not connected.
const char* const NoApplicationText = "主应用程序接口未连接。";
const char* const NoLibraryText = "主应用程序库接口未连接。";

// The full path of the module this unit is linked into.
std::string OwnModuleFileName() {
    // Asks the dynamic loader which loaded object contains this very function, which gives the
    // shared library's path rather than the host executable's. When that fails or names no
    // existing file, the path of the running executable is read from /proc/self/exe instead; if
    // that also fails, the result is empty.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnModuleFileName), &info) && info.dli_fname && *info.dli_fname) {
        std::error_code ec;
        auto path = std::filesystem::absolute(info.dli_fname, ec);
        if (!ec && std::filesystem::exists(path, ec)) return path.lexically_normal().string();
    }
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

// Variant types a host's query hands for whole-number and exact numeric columns besides
// those the runtime names (the Windows codes): smallint, tinyint, the unsigned kinds and
// decimal/numeric. Integers lie in the low bytes of the value.
namespace HostVT {
enum : uint16_t { I2 = 2, Decimal = 14, I1 = 16, UI1 = 17, UI2 = 18, UI4 = 19, UI8 = 21, Int = 22, UInt = 23 };
}

// Builds the decimal digits from the least significant end. A negative value is negated in the
// unsigned type, so even the most negative value converts without overflow. Example: -305 gives v
// = 305 and the digits 5, 0, 3, each inserted at the front, giving "-305".
std::string Int128Text(__int128 AValue) {
    if (AValue == 0) return "0";
    const bool negative = AValue < 0;
    unsigned __int128 v = negative ? -static_cast<unsigned __int128>(AValue) : static_cast<unsigned __int128>(AValue);
    std::string text;
    for (; v; v /= 10)
        text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    return negative ? "-" + text : text;
}

// A decimal value (96-bit magnitude, scale, sign over the whole variant) as a whole number;
// false when it has a fraction. AText: the value as written.
bool DecimalToInt(const VARIANT& v, __int128& AValue, std::string& AText) {
    // The scale and the sign are read from the low word of the reserved area, and the upper 32
    // bits of the 96-bit magnitude from the next two words. The divisor is 10^scale, capped at 28
    // digits. Example: magnitude 12345 with scale 2 gives whole 123 and remainder 45, so AText is
    // "123.45" and the result is false. Magnitude 12300 gives 123 and true. A remainder of 5 is
    // padded to "05", giving "123.05".
    const unsigned scale = v.reserved[0] & 0xFF;
    const bool negative = (v.reserved[0] >> 8) & 0x80;
    const uint32_t hi = static_cast<uint32_t>(v.reserved[1]) | static_cast<uint32_t>(v.reserved[2]) << 16;
    unsigned __int128 magnitude = static_cast<unsigned __int128>(hi) << 64 | static_cast<uint64_t>(v.llVal);
    unsigned __int128 divisor = 1;
    for (unsigned i = 0; i < scale && i < 28; ++i)
        divisor *= 10;
    const __int128 whole = static_cast<__int128>(magnitude / divisor);
    AValue = negative ? -whole : whole;
    AText = Int128Text(AValue);
    if (magnitude % divisor == 0) return true;
    const unsigned __int128 fraction = magnitude % divisor;
    std::string digits = Int128Text(static_cast<__int128>(fraction));
    digits.insert(digits.begin(), scale - digits.size(), '0');
    AText += "." + digits;
    return false;
}

// The "ID" of the script lookup as a 32-bit whole number: null is 0, as the original's
// field reading does; every integer and exact numeric type is taken; text must be a whole
// number. A value with a fraction or beyond 32 bits is refused with a message naming the
// script code, never cut.
int32_t ProgramIDFromVariant(const VARIANT& v, const std::string& ACode) {
    // Every branch either leaves a value in the 128-bit range or raises. Only the decimal and
    // currency branches can clear whole or set text. The final checks below then handle the
    // fraction case and the 32-bit range in one place for all types.
    __int128 value = 0;
    std::string text;
    bool whole = true;
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return 0;
    case HostVT::I1:
        // Only the low byte or word of lVal is meaningful for these types. It is masked and then
        // sign-extended or zero-extended by the cast, so an I1 byte of 0xFF gives -1 and a UI1
        // byte of 0xFF gives 255.
        value = static_cast<int8_t>(v.lVal & 0xFF);
        break;
    case HostVT::UI1:
        value = static_cast<uint8_t>(v.lVal & 0xFF);
        break;
    case HostVT::I2:
        value = static_cast<int16_t>(v.lVal & 0xFFFF);
        break;
    case HostVT::UI2:
        value = static_cast<uint16_t>(v.lVal & 0xFFFF);
        break;
    case VT_I4:
    case HostVT::Int:
        value = v.lVal;
        break;
    case HostVT::UI4:
    case HostVT::UInt:
        value = static_cast<uint32_t>(v.lVal);
        break;
    case VT_I8:
        value = v.llVal;
        break;
    case HostVT::UI8:
        value = static_cast<uint64_t>(v.llVal);
        break;
    case VT_CY:
        // Currency holds the value times 10000. A cyVal of 30000 gives 3 and is whole; a cyVal of
        // 25000 gives 2 with remainder 5000, so it is refused, and the message shows the currency
        // text.
        value = v.cyVal / 10000;
        whole = v.cyVal % 10000 == 0;
        if (!whole) text = CurrToStr(Currency{v.cyVal});
        break;
    case HostVT::Decimal:
        whole = DecimalToInt(v, value, text);
        break;
    case VT_R8:
    case VT_DATE:
        // The comparison is written negated so that NaN and infinities, for which it is false,
        // also fall into the range message before llround is reached.
        if (!(std::fabs(v.dblVal) < 1e19)) throw Exception("脚本 " + ACode + " 的编号超出32位整数的范围。");
        value = std::llround(v.dblVal);
        break;
    case VT_BOOL:
        value = v.boolVal ? -1 : 0;
        break;
    case VT_BSTR: {
        // When the 64-bit parse fails on text made only of digits and signs, the number is taken
        // to be too long and gets the range message naming the script code. Any other text goes to
        // StrToInt so that its own conversion error is raised. Example: "99999999999999999999"
        // gets the range message, while "12a" gets StrToInt's message.
        const std::string s = Trim(BstrToUtf8(v.bstrVal));
        int64_t n = 0;
        if (!TryStrToInt64(s, n)) {
            if (!s.empty() && s.find_first_not_of("+-0123456789") == std::string::npos)
                throw Exception("脚本 " + ACode + " 的编号 " + s + " 超出32位整数的范围。");
            return StrToInt(s); // raises the text's own message
        }
        value = n;
        break;
    }
    default:
        throw Exception("无法将字段值转换为整数。");
    }
    // The range test runs on the 128-bit value, so an unsigned 32-bit 4294967295 is refused
    // instead of wrapping to -1.
    if (text.empty()) text = Int128Text(value);
    if (!whole) throw Exception("脚本 " + ACode + " 的编号 " + text + " 不是整数。");
    if (value < INT32_MIN || value > INT32_MAX)
        throw Exception("脚本 " + ACode + " 的编号 " + text + " 超出32位整数的范围。");
    return static_cast<int32_t>(value);
}

} // namespace


// Releases a handle made by CreateMessageFont by taking ownership of the TMessageFont and letting
// unique_ptr delete it. A 0 handle deletes nothing.
void FreeMessageFont(QvHandle AFont) {
    std::unique_ptr<TMessageFont> font(reinterpret_cast<TMessageFont*>(AFont));
}

// ---------------------------------------------------------------------------------------
// Creation and destruction

TQvApplication::TQvApplication() : FModuleFileName(OwnModuleFileName()) {
    // The UI application's refreshing of formats on locale changes does not exist here, and
    // the process formats are constants of the runtime (FormatSettings()): nothing to fix.
}

// The listeners are told before the application reference is dropped, and a listener's exception
// is swallowed here because the destructor must finish.
TQvApplication::~TQvApplication() {
    try {
        Disconnect();
    } catch (...) {
        // A listener's failure cannot stop the facade from going.
    }
    SetApplication(nullptr);
    FListeners.clear();
}

// ---------------------------------------------------------------------------------------
// Connection and listeners

void TQvApplication::SetApplication(IQvApplication* AApp) {
    FApplication = ComPtr<IQvApplication>(AApp);
}

void TQvApplication::Connect() {
    // The library is fetched only once, and only while an application is set. It must also answer
    // IQVLibrary2, or the connection raises. A null library leaves the facade without one, yet the
    // listeners are still told they are connected.
    if (HasApplication() && !HasLibrary()) {
        ComPtr<IQVLibrary> lib;
        WideString message;
        OleCheck(FApplication->GetLibrary(lib.out(), 0, message.out()));
        if (lib) {
            auto lib2 = lib.As<IQVLibrary2>();
            if (!lib2) throw Exception("主应用程序库不支持IQVLibrary2接口。");
            SetLibrary(lib2.get());
        }
    }
    TellListeners(QvPhaseConnected);
}

void TQvApplication::SetLibrary(IQVLibrary2* ALib) {
    // FLibrary3 is taken from the same library each time FLibrary changes, so the two stay paired.
    // GetSlaveConnection relies on FLibrary3 and answers null when the library lacks IQVLibrary3.
    FLibrary = ComPtr<IQVLibrary2>(ALib);
    FLibrary3 = FLibrary.As<IQVLibrary3>();
}

void TQvApplication::Disconnect() {
    // Every listener is told even if an earlier one raises. The library and the listener list are
    // dropped before the first error is rethrown, so a failed disconnect still leaves the facade
    // disconnected.
    std::exception_ptr firstError;
    // A copy: a listener may register another one while it is told.
    const auto listeners = FListeners;
    for (TQvAppListener proc : listeners) {
        try {
            proc(QvPhaseDisconnecting);
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    }
    SetLibrary(nullptr);
    FListeners.clear();
    if (firstError) std::rethrow_exception(firstError);
}

void TQvApplication::NotifyIdle() {
    TellListeners(QvPhaseReleaseCaches);
}

void TQvApplication::AddListener(TQvAppListener AProc) {
    // A null procedure and a procedure already listed are ignored, so each listener is told once
    // per phase.
    if (AProc && std::find(FListeners.begin(), FListeners.end(), AProc) == FListeners.end())
        FListeners.push_back(AProc);
}

void TQvApplication::TellListeners(uint8_t APhase) {
    // Iterates a copy, so a listener added during a phase is not told until the next phase. Unlike
    // Disconnect, the first listener that raises stops the rest.
    const auto listeners = FListeners;
    for (TQvAppListener proc : listeners)
        proc(APhase);
}

void TQvApplication::SetTerminated(bool AValue) {
    // Logs only on an actual change, so repeated calls with the same value write nothing.
    if (AValue == FTerminated) return;
    FTerminated = AValue;
    WriteLog(2, "QvApplication", "Terminated", "Terminated 终止应用程序接口");
}

IQvApplication& TQvApplication::NeedApplication() const {
    if (!FApplication) throw Exception(NoApplicationText);
    return *FApplication;
}

IQVLibrary2& TQvApplication::NeedLibrary() const {
    if (!FLibrary) throw Exception(NoLibraryText);
    return *FLibrary;
}

// ---------------------------------------------------------------------------------------
// Log and texts from the host library

void TQvApplication::WriteLog(int32_t ALevel, const std::string& ASource, const std::string& ATitle,
                              const std::string& ADetail) {
    // Without a library the entry is dropped silently; the application name passed to the host is
    // FAppName.
    if (!HasLibrary()) return;
    const WideString appName(FAppName), source(ASource), title(ATitle), detail(ADetail);
    OleCheck(FLibrary->WriteLog(ALevel, appName.c_bstr(), source.c_bstr(), title.c_bstr(), detail.c_bstr()));
}

std::string TQvApplication::GetScript(int32_t AScriptID) {
    if (!HasLibrary()) return {};
    WideString text;
    OleCheck(FLibrary->GetScript(AScriptID, text.out()));
    return text.str();
}

std::string TQvApplication::FormatScript(int32_t AScriptID, std::initializer_list<TVarRec> AArgs) {
    return FormatScript(AScriptID, std::span<const TVarRec>(AArgs.begin(), AArgs.size()));
}

std::string TQvApplication::FormatScript(int32_t AScriptID, std::span<const TVarRec> AArgs) {
    // Without a library the script is empty, and formatting then works on an empty template. On a
    // formatting failure the script text is logged at level 5 under the host application's name
    // when one is connected, otherwise under FAppName. The original exception is then rethrown.
    const std::string script = GetScript(AScriptID);
    try {
        return Format(script, AArgs);
    } catch (...) {
        // The log entry must not replace the formatting error.
        try {
            std::string source = FAppName;
            if (HasApplication()) source = GetApplicationName();
            WriteLog(5, source, "提取脚本", script);
        } catch (...) {
        }
        throw;
    }
}

std::string TQvApplication::GetSysParam(int32_t ASystemNo, int32_t AParamNo, int32_t AKind, int32_t AFlag) {
    if (!HasLibrary()) return {};
    WideString value;
    OleCheck(FLibrary->GetSysParam(ASystemNo, AParamNo, AKind, AFlag, value.out()));
    return value.str();
}

int32_t TQvApplication::GetEnvValue(const std::string& AKey, std::string& AValue) {
    // AValue is cleared first, so the caller never sees stale text. The return value is the
    // library's own answer passed through, and 0 when there is no library.
    AValue.clear();
    if (!HasLibrary()) return 0;
    const WideString key(AKey);
    WideString value;
    const int32_t found = FLibrary->GetValue(key.c_bstr(), value.out());
    AValue = value.str();
    return found;
}

bool TQvApplication::GetProgramInfo(int32_t AProgramID, int32_t& AFirst, int32_t& ASecond) {
    std::string text;
    // The key is ".Programs ", the application name, ";" and the program number. Only an answer of
    // 1 counts as found. Example: "12;34" sets AFirst to 12 and ASecond to 34. An answer without
    // ";" still returns true but leaves both outputs untouched.
    if (GetEnvValue(".Programs " + FAppName + ";" + IntToStr(AProgramID), text) != 1) return false;
    const auto sep = text.find(';');
    if (sep != std::string::npos) {
        AFirst = StrToIntDef(text.substr(0, sep), 0);
        ASecond = StrToIntDef(text.substr(sep + 1), 0);
    }
    return true;
}

int32_t TQvApplication::GetProgramID(const std::string& ACode) {
    ComPtr<IQVRecycledQuery> query = CreateRecycledQuery();
    // Script 86 is formatted with the quoted code, so the code enters the SQL as a quoted literal.
    // No row leaves the id at 0.
    const WideString sql(FormatScript(86, {QuotedStr(ACode)}));
    int32_t id = 0;
    try {
        OleCheck(query->SetSQL(sql.c_bstr()));
        OleCheck(query->Open());
        WordBool eof = -1;
        OleCheck(query->GetEof(&eof));
        if (!eof) {
            OleVariant value;
            const WideString field("ID");
            OleCheck(query->GetFieldValue(field.c_bstr(), &value.get()));
            id = ProgramIDFromVariant(value.get(), ACode);
        }
    } catch (...) {
        // On failure the close result is not checked, so the original exception propagates rather
        // than a closing error. On success the close is checked.
        query->Close();
        throw;
    }
    OleCheck(query->Close());
    return id;
}

// ---------------------------------------------------------------------------------------
// Objects from the host

ComPtr<TQVXMLDocument> TQvApplication::CreateXMLDocument() {
    const char* const failed = "创建XML文档管理接口失败.";
    if (!HasLibrary()) throw Exception(failed);
    ComPtr<TQVXMLDocument> doc;
    OleCheck(FLibrary->CreateXMLDocument(doc.out()));
    if (!doc) throw Exception(failed);
    return doc;
}

ComPtr<IQVRecycledQuery> TQvApplication::CreateRecycledQuery() {
    const char* const failed = "创建可回收的查询表失败.";
    if (!HasLibrary()) throw Exception(failed);
    ComPtr<IQVRecycledQuery> query;
    OleCheck(FLibrary->CreateRecycledQuery(query.out()));
    if (!query) throw Exception(failed);
    return query;
}

ComPtr<IInterface> TQvApplication::CreateInterface(const std::string& AName, int32_t AFlags) {
    const WideString name(AName);
    WideString message;
    ComPtr<IQVExtention> component;
    OleCheck(NeedApplication().GetInterfaceComponent(name.c_bstr(), message.out(), component.out()));
    // The host's message is used when it gave one; otherwise a message naming the component is
    // built. The component's result code is ignored, and only a failing HRESULT raises.
    if (!component) throw Exception(message.empty() ? "接口组件" + AName + "不存在。" : message.str());
    ComPtr<IInterface> object;
    int32_t result = 0; // not looked at
    OleCheck(component->CreateObject(object.out(), AFlags, name.c_bstr(), &result));
    return object;
}

ComPtr<IQVIDCard> TQvApplication::GetIDCard() {
    auto card = CreateInterface("IQVIDCard", 0).As<IQVIDCard>();
    if (!card) throw Exception("接口组件IQVIDCard不支持IQVIDCard接口。");
    return card;
}

// ---------------------------------------------------------------------------------------
// Records and names from the host application

void TQvApplication::GetSystemInfo(IQvSystemInfo& AInfo) {
    AInfo.Clear();
    OleCheck(NeedApplication().GetSystemInfo(&AInfo));
}

void TQvApplication::GetConfigInfo(IQvConfigInfo& AInfo) {
    AInfo.Clear();
    OleCheck(NeedApplication().GetConfigInfo(&AInfo));
}

void TQvApplication::GetUserInfo(IQvUserInfo& AInfo) {
    AInfo.Clear();
    OleCheck(NeedApplication().GetUserInfo(&AInfo));
}

void TQvApplication::GetPathInfo(IQvPathInfo& AInfo) {
    AInfo.Clear();
    OleCheck(NeedApplication().GetPathInfo(&AInfo));
}

void TQvApplication::GetFontInfo(IQVFontInfo& AInfo) {
    AInfo.Clear();
    OleCheck(NeedApplication().GetFontInfo(&AInfo));
}

std::string TQvApplication::GetApplicationName() {
    WideString name;
    OleCheck(NeedApplication().GetName(name.out()));
    return name.str();
}

// ---------------------------------------------------------------------------------------
// Library connection data and host values

int32_t TQvApplication::GetConnectionMode() {
    int32_t mode = 0;
    OleCheck(NeedLibrary().GetConnectionMode(&mode));
    return mode;
}

_Connection* TQvApplication::GetConnection() {
    _Connection* connection = nullptr;
    OleCheck(NeedLibrary().GetConnection(&connection));
    return connection;
}

std::string TQvApplication::GetConnectionString() {
    WideString text;
    OleCheck(NeedLibrary().GetConnectionString(text.out()));
    return text.str();
}

_Connection* TQvApplication::GetSlaveConnection() {
    // Called only for its check: without a library this raises like the other library calls.
    NeedLibrary();
    return FLibrary3 ? FLibrary3->GetSlaveConnection() : nullptr;
}

QvHandle TQvApplication::GetResourceModule() {
    QvHandle module = 0;
    OleCheck(NeedLibrary().GetResourceModule(&module));
    return module;
}

std::string TQvApplication::GetResourceText(const std::string& AName) {
    const WideString name(AName);
    WideString text;
    OleCheck(NeedLibrary().GetResourceText(name.c_bstr(), 0, text.out()));
    return text.str();
}

std::string TQvApplication::GetVar(const std::string& AName) {
    const WideString name(AName);
    WideString value;
    OleCheck(NeedLibrary().GetVar(name.c_bstr(), value.out()));
    return value.str();
}

std::string TQvApplication::GetHostName() {
    // Attach takes over the string the library returns, so it is converted and released here
    // without being copied.
    return WideString::Attach(NeedLibrary().GetHostName()).str();
}
std::string TQvApplication::GetHostIP() {
    return WideString::Attach(NeedLibrary().GetHostIP()).str();
}
std::string TQvApplication::GetHostMAC() {
    return WideString::Attach(NeedLibrary().GetHostMAC()).str();
}

// ---------------------------------------------------------------------------------------
// User interface through the host

int32_t TQvApplication::ShowHostMessage(const std::string& AText, int32_t AFlags, int32_t AParam3,
                                        int32_t AParam4) {
    IQvApplication& app = NeedApplication();
    IQvSystemInfo system;
    GetSystemInfo(system);
    IQVMsgInfo info;
    // The owner comes from the UI hook and is 0 when no table is installed.
    info.Owner = QvHooks().ActiveWindowHandle ? QvHooks().ActiveWindowHandle() : 0;
    info.Param3 = AParam3;
    info.Flags = AFlags;
    info.Param4 = AParam4;
    // std::exchange hands the title pointer to info and leaves null in system, so the one string
    // is not held by both records.
    info.Caption = std::exchange(system.Title, nullptr);
    info.Text = Utf8ToBstr(AText);
    int32_t result = 0;
    OleCheck(app.ShowMessageBox(&info, &result));
    return result;
}

void TQvApplication::Wait(const std::string& AText, int32_t AKind) {
    if (!HasApplication()) return;
    const WideString text(AText);
    OleCheck(FApplication->Wait(0, text.c_bstr(), AKind));
}

void TQvApplication::ShowWait(const std::string& AText) {
    // The three wait calls differ only in the kind passed to the host's Wait. All of them do
    // nothing while no application is connected.
    Wait(AText, 1);
}
void TQvApplication::EndWait() {
    Wait({}, 2);
}
void TQvApplication::AbortWait() {
    Wait({}, 4);
}

void TQvApplication::NotifyForm(int32_t AKind, QvHandle AHandle) {
    if (!HasApplication()) return;
    IQVFormInfo info;
    info.Kind = AKind;
    info.Handle = AHandle;
    OleCheck(FApplication->NotifyForm(&info));
}

QvHandle TQvApplication::CreateMessageFont() {
    TMessageFont font;
    // Answers 0 when the hook is missing or cannot read the font. Otherwise the font is moved to
    // the heap and its address becomes the handle, which must go back through FreeMessageFont.
    if (!QvHooks().MessageFont || !QvHooks().MessageFont(font)) return 0;
    return reinterpret_cast<QvHandle>(std::make_unique<TMessageFont>(std::move(font)).release());
}

// ---------------------------------------------------------------------------------------
// Free helpers

std::string FormatStdDateTime(TDateTime ADateTime) {
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", ADateTime);
}

std::string StrToHex(std::string_view ABytes) {
    // Two uppercase hex digits per byte, high nibble first, so the byte 0x4A gives "4A".
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(ABytes.size() * 2);
    for (unsigned char c : ABytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0x0F];
    }
    return hex;
}

std::string HexToStr(std::string_view AHex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Decodes whole pairs only, so an odd trailing digit is ignored: "4A7" gives one byte. At the
    // first pair that is not hex, decoding stops, and the remaining bytes stay zero while the
    // length is kept.
    std::string bytes(AHex.size() / 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int hi = nibble(AHex[2 * i]), lo = nibble(AHex[2 * i + 1]);
        if (hi < 0 || lo < 0) break;
        bytes[i] = static_cast<char>(hi * 16 + lo);
    }
    return bytes;
}

std::string Utf8ToHex(std::string_view AUtf8) {
    // The hex encodes the ANSI bytes, not the UTF-8 ones; HexToUtf8 reverses both steps.
    return StrToHex(Utf8ToAnsi(AUtf8));
}
std::string HexToUtf8(std::string_view AHex) {
    return AnsiToUtf8(HexToStr(AHex));
}

int32_t ReadIntValue(const TStringList& AList, const std::string& AName, int32_t ADefault) {
    return StrToIntDef(AList.Values(AName), ADefault);
}

double ReadFloatValue(const TStringList& AList, const std::string& AName, double ADefault) {
    return StrToFloatDef(AList.Values(AName), ADefault);
}

std::string ReadStrValue(const TStringList& AList, const std::string& AName, bool AHexDecode,
                         const std::string& ADefault) {
    std::string value = AList.Values(AName);
    // Decoding comes before the empty test, so a value that decodes to nothing also yields
    // ADefault.
    if (AHexDecode) value = HexToUtf8(value);
    return value.empty() ? ADefault : value;
}
