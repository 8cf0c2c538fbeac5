/*
 * Implements the package object the host talks to. TQVExtentionAdapter wraps each host call, turns
 * errors into codes and routes Execute by command number: positive numbers open registered
 * windows, while zero and negative numbers are queries and notifications. TCasePackage adds the
 * registry of command windows, the list of open windows and the adoption of host settings.
 * TCasePackageQVClinicalPay adds the single command object the host can create by name. Setup must
 * succeed first: it connects the facade and enters the package in the live list, and
 * BeforeDestruction disconnects the facade only when the last live package goes.
 */
#include "uCaseCore.h"

#include "CoreDataModule.h"

#include "CForms.h"
#include "QvForms.h"
#include "QvText.h"
#include "uIApplication.h"
#include "uQvRes.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaProperty>

#include <dlfcn.h>

#include <algorithm>

// The package that the hook functions at the end forward to. Its creator sets it; when that
// package is destroyed it moves to the newest live package, or to null if none is left.
TCasePackageQVClinicalPay* CasePackage = nullptr;

namespace {

constexpr const char* PackageSource = "CaseCore核心接口";
constexpr const char* TerminateSource = "Dll 接口";
constexpr const char* LoadCoreFailed = "加载核心接口失败。";
constexpr const char* SetApplicationFailed = "设置主应用程序接口失败.";
constexpr const char* NotSubsystem = "该文件不是当前应用程序的子系统.";
constexpr const char* CommandObjectName = "IQVClinicalPayment";
// Compared with the host's GetVersion in Setup. The check is skipped for the package named
// "Qv.Library" and whenever CheckHostVersion returns false.
constexpr double MinHostVersion = 1.59;
// A registration with this ID is listed by GetFormList even when it is not visible. Without a form
// class it is written with the class "Separator".
constexpr uint16_t SeparatorID = 65535;
// A window whose alpha-blend value is this is always shown modally.
constexpr int ModalAlphaBlendValue = 99;

// The initialised packages alive now, oldest first. Several may share the one facade
// when the host creates a second package before releasing the first: the facade is
// disconnected only when the last of them goes, so a newer package keeps working after an
// older one is released (and the other way round).
std::vector<TQVExtentionAdapter*>& LivePackages() {
    // A function-local static, so the list exists whenever the first package's Setup reaches it,
    // whatever the order of static initialisation.
    static std::vector<TQVExtentionAdapter*> packages;
    return packages;
}

bool HasHostApplication() {
    // False before the facade has its host application and after FreeQvApp. In that state
    // DoExecute answers 3 and the settings steps skip their host work.
    return QvApp && QvApp->HasApplication();
}

// Writes a host log entry; the log is a side channel, so its failure changes nothing.
void LogQuietly(int32_t ALevel, const std::string& ASource, const std::string& ATitle,
                const std::string& ADetail) noexcept {
    try {
        // Together with noexcept and the catch-all, this means teardown paths such as
        // BeforeDestruction and Finalize can log without an exception escaping them.
        if (QvApp) QvApp->WriteLog(ALevel, ASource, ATitle, ADetail);
    } catch (...) {
    }
}

// Produces the package message from a captured exception: a std::exception gives its what() text,
// and anything else gets the system text for E_UNEXPECTED.
std::string ExceptionText(std::exception_ptr AError) {
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return SysErrorMessage(E_UNEXPECTED);
    }
}

// The Qt meta-object class name. FindOpenForm compares it with registered class names, and it is
// also written into the XML and the unreleased-window log.
std::string FormClassName(const QWidget* AForm) {
    return AForm->metaObject()->className();
}

// Predicate for CanTerminate: only a window that is top-level, visible and modal counts.
bool IsShownModally(const QWidget* AWidget) {
    return AWidget->isWindow() && AWidget->isVisible() && AWidget->isModal();
}

// An XML element of the host document, with attributes and text set from UTF-8.
class TXmlWriter {
public:
    // Uses QvApp without checking it. The callers are reached through DoExecute, which has already
    // required a host application. A document that cannot be made throws, and SafeCall turns that
    // into an error code.
    explicit TXmlWriter(const std::string& ARootName) : FDoc(QvApp->CreateXMLDocument()) {
        if (!FDoc) throw Exception("创建XML文档管理接口失败.");
        OleCheck(FDoc->NewDocument(WideString(ARootName).c_bstr()));
        OleCheck(FDoc->GetDocumentElement(FRoot.out()));
    }
    TQVXMLDocument* Doc() const { return FDoc.get(); }
    TQVXMLNode* Root() const { return FRoot.get(); }

    // Appends under the root, so items appear in the order they are added.
    ComPtr<TQVXMLNode> AddItem() {
        ComPtr<TQVXMLNode> node;
        OleCheck(FDoc->AddChild(FRoot.get(), WideString("Item").c_bstr(), node.out()));
        return node;
    }
    static void Attr(TQVXMLNode* ANode, const std::string& AName, const std::string& AValue) {
        OleCheck(ANode->SetAttribute(WideString(AName).c_bstr(), WideString(AValue).c_bstr()));
    }
    std::string XML() const {
        WideString xml;
        OleCheck(FDoc->GetXML(xml.out()));
        return xml.str();
    }

private:
    ComPtr<TQVXMLDocument> FDoc;
    ComPtr<TQVXMLNode> FRoot;
};

} // namespace

// =======================================================================================
// TQVExtentionAdapter

TQVExtentionAdapter::TQVExtentionAdapter(const std::string& AName, int32_t ATag) : FName(AName), FTag(ATag) {}

TQVExtentionAdapter::~TQVExtentionAdapter() = default;

// The steps run in order: host present, application name (skipped when AAppName is empty), host
// version, connect, host library, config, Initialize. The first failure stores its text in
// FMessage and leaves FInitialized false. The package then stays out of the live list, so
// BeforeDestruction neither finalises it nor disconnects the facade for it.
void TQVExtentionAdapter::Setup(const std::string& AAppName) noexcept {
    try {
        if (!HasHostApplication()) throw Exception(SetApplicationFailed);
        if (!AAppName.empty() && !SameText(QvApp->GetApplicationName(), AAppName))
            throw Exception(NotSubsystem);
        if (CheckHostVersion() && !SameText(FName, "Qv.Library")) {
            double version = 0;
            OleCheck(QvApp->Application()->GetVersion(&version));
            // Written as a negation so that a NaN version also fails. For example, a host
            // reporting 1.58 is rejected and 1.59 is accepted.
            if (!(version >= MinHostVersion))
                throw Exception("验证 " + QvApp->GetApplicationName() +
                                " 应用程序版本过低，请升级 Quorvia.exe 到 8.0.1.33 及以上版本。");
        }
        QvApp->Connect();
        // Without the host library nothing of the plug-in can work (no log, no database,
        // no documents): the package says so instead of claiming to be ready.
        if (!QvApp->HasLibrary()) throw Exception(LoadCoreFailed);
        IQvConfigInfo config;
        QvApp->GetConfigInfo(config);
        // Kept for ShowForm. In window mode 1, non-modal windows lose their border unless the
        // host's border flag is set.
        FWindowMode = config.WindowMode;
        Initialize();
        FInitialized = true;
        // Entered only after Initialize has succeeded, so only fully set-up packages keep the
        // facade connected.
        LivePackages().push_back(this);
    } catch (...) {
        FMessage = ExceptionText(std::current_exception());
        FInitialized = false;
    }
}

// Removes this package from the live list before Finalize runs, so FLastPackage already tells
// Finalize whether others remain. Example with live packages A and B: when A goes, the list is
// [B], FLastPackage is false and the facade stays connected. When B then goes, the list is empty,
// and the facade is marked terminated and disconnected.
void TQVExtentionAdapter::BeforeDestruction() noexcept {
    std::vector<TQVExtentionAdapter*>& live = LivePackages();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    FLastPackage = live.empty();
    if (FInitialized) {
        LogQuietly(2, TerminateSource, "Terminated", "准备终止DLL接口");
        try {
            Finalize();
        } catch (...) {
        }
        // Another package still works on the facade: it stays connected for it.
        if (QvApp && FLastPackage) {
            try {
                QvApp->SetTerminated(true);
            } catch (...) {
            }
            try {
                QvApp->Disconnect();
            } catch (...) {
            }
        }
    }
    // CasePackage goes over to the newest package still alive, if any.
    if (CasePackage && static_cast<TQVExtentionAdapter*>(CasePackage) == this)
        CasePackage = live.empty() ? nullptr : dynamic_cast<TCasePackageQVClinicalPay*>(live.back());
}

// --- IQVInterface / IQVExtention: every operation wrapped; errors reach the host as codes

HRESULT QV_STDCALL TQVExtentionAdapter::GetVersion(double* AVersion) {
    // A null out-pointer is rejected with E_POINTER before any work is done; the same pattern
    // holds for every operation below.
    if (!AVersion) return E_POINTER;
    return SafeCall([&] { *AVersion = FVersion; });
}

HRESULT QV_STDCALL TQVExtentionAdapter::GetName(BSTR* AName) {
    if (!AName) return E_POINTER;
    return SafeCall([&] { *AName = Utf8ToBstr(FName); });
}

HRESULT QV_STDCALL TQVExtentionAdapter::GetMessage(BSTR* AMessage) {
    if (!AMessage) return E_POINTER;
    return SafeCall([&] { *AMessage = Utf8ToBstr(FMessage); });
}

// dladdr on a function of this module gives the base address the module was loaded at. The value
// is 0 when the lookup fails.
HRESULT QV_STDCALL TQVExtentionAdapter::GetModuleHandle(QvHandle* AHandle) {
    if (!AHandle) return E_POINTER;
    return SafeCall([&] {
        Dl_info info{};
        *AHandle = dladdr(reinterpret_cast<void*>(&HasHostApplication), &info)
                       ? reinterpret_cast<QvHandle>(info.dli_fbase)
                       : 0;
    });
}

HRESULT QV_STDCALL TQVExtentionAdapter::GetInitialized(WordBool* AValue) {
    if (!AValue) return E_POINTER;
    // -1 is WordBool's true value (all bits set) and 0 is false.
    return SafeCall([&] { *AValue = FInitialized ? -1 : 0; });
}

HRESULT QV_STDCALL TQVExtentionAdapter::Execute(int32_t ACommand, int32_t AParam, BSTR* AData,
                                                int32_t* AResult) {
    if (!AData || !AResult) return E_POINTER;
    // The package stays alive while it serves the call, even if the host lets it go meanwhile.
    ComPtr<IQVExtention> self(this);
    // DoExecute works on a UTF-8 copy of the data. The host's BSTR is freed and replaced only when
    // the text changed, so queries that write nothing leave the host's string alone. If DoExecute
    // throws, neither *AData nor *AResult is written.
    return SafeCall([&] {
        const std::string before = BstrToUtf8(*AData);
        std::string data = before;
        int32_t result = 0;
        DoExecute(result, ACommand, AParam, data);
        if (data != before) {
            BSTR text = Utf8ToBstr(data);
            SysFreeString(*AData);
            *AData = text;
        }
        *AResult = result;
    });
}

HRESULT QV_STDCALL TQVExtentionAdapter::CreateObject(IInterface** AObject, int32_t AFlags, BSTR AName,
                                                     int32_t* AResult) {
    if (!AObject || !AResult) return E_POINTER;
    ComPtr<IQVExtention> self(this);
    return SafeCall([&] {
        ComPtr<IInterface> object;
        int32_t result = 0;
        DoCreateObject(result, object, AFlags, BstrToUtf8(AName));
        // Only an object that was actually made is detached into the out-pointer; otherwise
        // *AObject is left as the host passed it.
        if (object) *AObject = object.Detach();
        *AResult = result;
    });
}

// --- Virtual operations

void TQVExtentionAdapter::Initialize() {}

void TQVExtentionAdapter::Finalize() {}

// Defaults to true. Command -11 also calls it but ignores the answer.
bool TQVExtentionAdapter::CheckHostVersion() {
    return true;
}

void TQVExtentionAdapter::ApplySettings(int32_t& AResult, int32_t AKind) {
    AResult = 0;
}

// The result starts at 2, which is what unlisted non-positive commands return. A missing host
// gives 3 with a message, and positive commands go to ExecuteCommand. Example: command -10 writes
// FTag as decimal text into the data and returns 1; Execute then sees the changed text and
// replaces the host's BSTR.
void TQVExtentionAdapter::DoExecute(int32_t& AResult, int32_t ACommand, int32_t AParam, std::string& AData) {
    AResult = 2;
    if (!HasHostApplication()) {
        FMessage = LoadCoreFailed;
        AResult = 3;
        return;
    }
    if (ACommand > 0) {
        ExecuteCommand(AResult, ACommand, AParam, AData);
        return;
    }
    switch (ACommand) {
    case 0:
        ExecuteDefault(AResult, AParam, AData);
        break;
    case -1:
        GetFormList(AResult, AData);
        break;
    case -2:
        ApplySettings(AResult, AParam);
        break;
    case -3:
        GetOpenForms(AResult, AData);
        break;
    case -5:
        AResult = QueryFeature();
        break;
    case -7:
        AResult = CanTerminate();
        // When no modal window is open (result 1), the host is also told that the plug-in is idle.
        if (AResult == 1 && QvApp) QvApp->NotifyIdle();
        break;
    case -8:
        // Preset to 1, so an override of Terminating that changes nothing reports consent.
        AResult = 1;
        Terminating(AResult);
        break;
    case -10:
        AData = IntToStr(FTag);
        AResult = 1;
        break;
    case -11:
        CheckHostVersion();
        AResult = 1;
        break;
    default: // -4, -6, -9, -12 and below
        break;
    }
}

void TQVExtentionAdapter::DoCreateObject(int32_t& AResult, ComPtr<IInterface>& AObject, int32_t AFlags,
                                         const std::string& AName) {
    AResult = 0;
}

void TQVExtentionAdapter::GetFormList(int32_t& AResult, std::string& AData) {}

void TQVExtentionAdapter::GetOpenForms(int32_t& AResult, std::string& AData) {}

void TQVExtentionAdapter::ExecuteDefault(int32_t& AResult, int32_t AParam, std::string& AData) {
    AResult = 0;
}

void TQVExtentionAdapter::ExecuteCommand(int32_t& AResult, int32_t ACommand, int32_t AParam,
                                         std::string& AData) {
    AResult = 0;
}

int32_t TQVExtentionAdapter::QueryFeature() {
    return 0;
}

int32_t TQVExtentionAdapter::CanTerminate() {
    // Without a widget application there are no windows that could block termination. Otherwise
    // any window shown modally makes the answer 3.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 1;
    const auto windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), IsShownModally) ? 3 : 1;
}

void TQVExtentionAdapter::Terminating(int32_t& AResult) {}

// =======================================================================================
// TCasePackage

TCasePackage::~TCasePackage() {
    // Normally Finalize has freed every window already; a package that never initialised
    // (or a teardown that was skipped) must still not leave windows behind.
    std::vector<QPointer<QWidget>> forms = std::move(FOpenForms);
    // A moved-from vector is only guaranteed to be valid, so clearing it makes the list certainly
    // empty while the windows are deleted.
    FOpenForms.clear();
    // Deletes newest first. An entry already destroyed, for example as a child of a window deleted
    // earlier, reads as null and is skipped.
    for (auto it = forms.rbegin(); it != forms.rend(); ++it)
        if (QWidget* form = *it) delete form;
}

// Runs inside Setup. Clearing the lists and setting FListsCreated opens RegisterForm for
// registrations. Each host step re-checks the host, and ApplySettings with kind 0 applies kinds 1,
// 2 and 3.
void TCasePackage::Initialize() {
    // The value GetVersion reports to the host.
    FVersion = 2.8;
    FOpenForms.clear();
    FRegistrations.clear();
    FListsCreated = true;
    if (HasHostApplication()) AdoptHostConnection();
    if (HasHostApplication()) {
        QvApp->SetAppName(FName);
        AdoptHostWindow();
        int32_t result = 0;
        ApplySettings(result, 0);
    }
    if (HasHostApplication()) AdoptDataFormats();
}

// Registrations are cleared first, so no command can open another window from here on. Each window
// is popped before FreeForm, and the host is notified with code 2 while winId can still be read
// from the live widget.
void TCasePackage::Finalize() {
    FRegistrations.clear();
    // Close the open windows, last first; the host hears of each before it goes.
    while (!FOpenForms.empty()) {
        QPointer<QWidget> form = FOpenForms.back();
        FOpenForms.pop_back();
        if (!form) continue;
        try {
            if (QvApp) QvApp->NotifyForm(2, static_cast<QvHandle>(form->winId()));
        } catch (...) {
        }
        FreeForm(form);
    }
    // From here on RegisterForm ignores calls.
    FListsCreated = false;

    // Lists every TQvBaseForm top-level window still in the application, not only this package's,
    // one class name per line.
    std::string unreleased = "未释放的窗口：";
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<TQvBaseForm*>(w)) unreleased += FormClassName(w) + "\r\n";
    LogQuietly(0, PackageSource, "释放接口", unreleased);

    // The data module's connection belongs to every package on the facade.
    if (FLastPackage) DetachDataConnection();
}

// Reached from command -2 with AParam as the kind. A kind of 0 or less applies 1, 2 and 3 in that
// order; a positive kind, including 9 and 10, is applied alone. An unknown positive kind does
// nothing but still reports 1.
void TCasePackage::ApplySettings(int32_t& AResult, int32_t AKind) {
    AResult = 0;
    if (!HasHostApplication()) return;
    if (AKind <= 0) {
        for (int32_t kind : {1, 2, 3})
            ApplySettingsKind(kind);
    } else {
        ApplySettingsKind(AKind);
    }
    AResult = 1;
}

void TCasePackage::ApplySettingsKind(int32_t AKind) {
    switch (AKind) {
    // The font goes to the data module, then to each open window: the host font when UseFont is
    // set, else the system message font. It is computed only when there are windows.
    case 1: {
        IQVFontInfo info;
        QvApp->GetFontInfo(info);
        ApplyDataFonts(info);
        const std::vector<QWidget*> forms = OpenForms();
        if (!forms.empty()) {
            const QFont font = info.UseFont ? FontFromHostInfo(info) : GetSystemMessageFont();
            for (QWidget* form : forms)
                form->setFont(font);
        }
        break;
    }
    case 2:
        ApplyDataAppearance();
        break;
    case 3:
        NotifyDataModule();
        break;
    case 9:
        for (QWidget* form : OpenForms())
            ApplyImeName(form);
        break;
    case 10:
        ReconnectDatabase();
        break;
    default:
        break;
    }
}

// The data module's side of the settings adoption; nothing while there is no data module
// (before the listeners made it, or after they freed it).
void TCasePackage::AdoptHostConnection() {
    if (CoreDM) CoreDM->SetupHostConnection();
}
void TCasePackage::AdoptDataFormats() {
    if (CoreDM) CoreDM->FixDateTimeFormats();
}
void TCasePackage::ApplyDataFonts(const IQVFontInfo& AFont) {
    if (CoreDM) CoreDM->ApplyHostFont(AFont);
}
void TCasePackage::ApplyDataAppearance() {
    if (CoreDM) CoreDM->ApplyHostSkin();
}
void TCasePackage::NotifyDataModule() {
    if (CoreDM) CoreDM->HostNotified();
}
void TCasePackage::ReconnectDatabase() {
    if (CoreDM) CoreDM->Reconnect();
}
void TCasePackage::DetachDataConnection() {
    if (CoreDM) CoreDM->DetachConnection();
}

// These handle fields are the ones the detach hook zeroes at unload, since the handles belong to
// the host.
void TCasePackage::AdoptHostWindow() {
    IQvSystemInfo info;
    QvApp->GetSystemInfo(info);
    Application->Title = BstrToUtf8(info.Title);
    Application->Handle = info.MainWindow;
    Application->IconHandle = info.Icon;
}

// Example: a component whose class name starts with "Tcx" and whose "Properties" holds a QObject
// with ImeName has that object set. A plain component with ImeName is set directly. A "Tcx"
// component without a usable Properties object is skipped. The host config is read only when there
// is at least one target.
void TCasePackage::ApplyImeName(QWidget* AContainer) {
    if (!AContainer) return;
    // The targets: each component's "Properties" object for the editor classes ("Tcx..."),
    // else the component itself; only those with an "ImeName" property take the name.
    std::vector<QObject*> targets;
    for (QObject* component : AContainer->findChildren<QObject*>()) {
        QObject* target = component;
        if (StartsText("Tcx", component->metaObject()->className())) {
            const QVariant properties = component->property("Properties");
            if (!properties.isValid()) continue;
            target = properties.value<QObject*>();
            if (!target) continue;
        }
        if (target->property("ImeName").isValid()) targets.push_back(target);
    }
    if (targets.empty() || !HasHostApplication()) return;
    IQvConfigInfo config;
    QvApp->GetConfigInfo(config);
    const QString imeName = QString::fromStdString(BstrToUtf8(config.ImeName));
    for (QObject* target : targets)
        target->setProperty("ImeName", imeName);
}

// Entries of deleted windows are skipped, so callers get live widgets only, in the order they were
// opened.
std::vector<QWidget*> TCasePackage::OpenForms() const {
    std::vector<QWidget*> forms;
    for (const QPointer<QWidget>& form : FOpenForms)
        if (form) forms.push_back(form.data());
    return forms;
}

// --- Command list and open windows as host XML

void TCasePackage::GetFormList(int32_t& AResult, std::string& AData) {
    // No registrations gives empty data and 0. Example: registrations 10 (visible), 11 (hidden)
    // and 65535 (hidden) produce items for 10 and 65535 only. AfterFormList can extend the
    // document before it is serialised.
    AResult = 0;
    AData.clear();
    if (FRegistrations.empty()) return;
    TXmlWriter xml("FormList");
    TXmlWriter::Attr(xml.Root(), "Ver", "2.8");
    TXmlWriter::Attr(xml.Root(), "Cmd", QvApp->ModuleFileName());
    for (const TDllRegFormClass& reg : FRegistrations) {
        if (!reg.Visible && reg.ID != SeparatorID) continue;
        ComPtr<TQVXMLNode> item = xml.AddItem();
        TXmlWriter::Attr(item.get(), "ID", IntToStr(reg.ID));
        TXmlWriter::Attr(item.get(), "FormClass", reg.FormClass ? reg.FormClass->ClassName : "Separator");
        TXmlWriter::Attr(item.get(), "Caption", reg.Caption);
        OleCheck(item->SetText(WideString(reg.Text).c_bstr()));
    }
    AfterFormList(xml.Doc(), xml.Root());
    AData = xml.XML();
    AResult = 1;
}

// The IDs written are positions in the live list starting at 0, not command IDs.
void TCasePackage::GetOpenForms(int32_t& AResult, std::string& AData) {
    AResult = 0;
    AData.clear();
    const std::vector<QWidget*> forms = OpenForms();
    if (forms.empty()) return;
    TXmlWriter xml("FormList");
    for (size_t i = 0; i < forms.size(); ++i) {
        QWidget* form = forms[i];
        ComPtr<TQVXMLNode> item = xml.AddItem();
        TXmlWriter::Attr(item.get(), "ID", IntToStr(static_cast<int64_t>(i)));
        TXmlWriter::Attr(item.get(), "FormClass", FormClassName(form));
        TXmlWriter::Attr(item.get(), "Caption", form->windowTitle().toStdString());
        TXmlWriter::Attr(item.get(), "Visible", form->isVisible() ? "True" : "False");
        TXmlWriter::Attr(item.get(), "Handle", IntToStr(static_cast<int64_t>(form->winId())));
    }
    AData = xml.XML();
    AResult = 1;
}

// --- Registry

int32_t TCasePackage::BeforeCommand(int32_t ACommand, int32_t AParam, std::string& AData) {
    return 0;
}

// Returns the first open window whose class matches. ExecuteCommand reuses that window, so it
// opens each class at most once.
QWidget* TCasePackage::FindOpenForm(const std::string& AClassName) {
    for (QWidget* form : OpenForms())
        if (FormClassName(form) == AClassName) return form;
    return nullptr;
}

// Searches from the newest registration, so a later registration of an ID overrides an earlier
// one; SetCommandData and ExecuteCommand search the same way.
TFormClass TCasePackage::GetFormClass(int32_t ACommand) {
    for (auto it = FRegistrations.rbegin(); it != FRegistrations.rend(); ++it)
        if (it->ID == ACommand) return it->FormClass;
    return nullptr;
}

void TCasePackage::AfterFormList(TQVXMLDocument* ADoc, TQVXMLNode* ARoot) {}

void TCasePackage::RegisterForm(uint16_t AID, TFormClass AFormClass, const std::string& ACaption,
                                bool AVisible, const std::string& AText) {
    // Ignored before Initialize and after Finalize.
    if (!FListsCreated) return;
    FRegistrations.push_back(TDllRegFormClass{AID, AFormClass, ACaption, AVisible, AText, 0});
}

// Returns AValue whether or not the ID was found.
int32_t TCasePackage::SetCommandData(uint16_t AID, int32_t AValue) {
    for (auto it = FRegistrations.rbegin(); it != FRegistrations.rend(); ++it)
        if (it->ID == AID) {
            it->Data = AValue;
            break;
        }
    return AValue;
}

void TCasePackage::UnregisterForm(QWidget* AForm) {
    // Also drops entries of windows already deleted.
    std::erase_if(FOpenForms, [&](const QPointer<QWidget>& f) { return !f || f.data() == AForm; });
}

// Dead entries are purged first. A window already in the list returns its index plus one; a new
// window is appended and returns its index as the last element.
int32_t TCasePackage::AddOpenForm(QWidget* AForm) {
    std::erase_if(FOpenForms, [](const QPointer<QWidget>& f) { return !f; });
    for (size_t i = 0; i < FOpenForms.size(); ++i)
        if (FOpenForms[i].data() == AForm) return static_cast<int32_t>(i) + 1;
    FOpenForms.emplace_back(AForm);
    return static_cast<int32_t>(FOpenForms.size()) - 1;
}

// The caller hands over ownership. The window is unregistered before deletion, so the list never
// holds it while it is being destroyed.
void TCasePackage::FreeForm(QWidget* AForm) noexcept {
    if (!AForm) return;
    UnregisterForm(AForm);
    delete AForm;
}

// --- Opening a registered window

void TCasePackage::ExecuteCommand(int32_t& AResult, int32_t ACommand, int32_t AParam, std::string& AData) {
    // A nonzero answer from BeforeCommand ends the command with that result; the base class
    // answers 0.
    AResult = BeforeCommand(ACommand, AParam, AData);
    if (AResult != 0) return;

    const TDllRegFormClass* reg = nullptr;
    for (auto it = FRegistrations.rbegin(); it != FRegistrations.rend() && !reg; ++it)
        if (it->ID == ACommand) reg = &*it;
    // An unknown ID, or a registration without a form class (a separator), gives 3 with a message
    // naming the command.
    if (!reg || !reg->FormClass) {
        FMessage = "命令(" + IntToStr(ACommand) + ")不存在或没有注册窗口";
        AResult = 3;
        return;
    }
    const TFormClass formClass = reg->FormClass;

    // Already open: bring it to the front and hand it the new command text.
    if (QWidget* open = FindOpenForm(formClass->ClassName)) {
        AResult = 1;
        // The event is queued: Qt takes ownership of it and delivers it later through the event
        // loop.
        QCoreApplication::postEvent(open, std::make_unique<QEvent>(QvSysCommandEvent).release());
        open->raise();
        open->activateWindow();
        try {
            if (auto* qvForm = dynamic_cast<TQvForm*>(open)) {
                qvForm->SetProgramID(ACommand);
                qvForm->SetRunParam(AData);
            }
        } catch (...) {
            FMessage = ExceptionText(std::current_exception());
            AResult = 3;
        }
        return;
    }

    // The unique_ptr owns the new window until ShowForm takes it. On any exception the window is
    // unregistered and deleted, and the result is 3.
    std::unique_ptr<QWidget> form;
    try {
        form = formClass->Create(Application->OwnerWidget());
        if (!form) throw Exception("命令(" + IntToStr(ACommand) + ")不存在或没有注册窗口");
        if (auto* base = dynamic_cast<TQvBaseForm*>(form.get())) base->AfterConstruction();
        if (auto* qvForm = dynamic_cast<TQvForm*>(form.get())) {
            qvForm->SetProgramID(ACommand);
            qvForm->SetRunParam(AData);
        }
        // Registered before showing, so a modal window is on the open list while exec runs.
        AddOpenForm(form.get());
        AResult = ShowForm(form, AParam, AData);
    } catch (...) {
        FMessage = ExceptionText(std::current_exception());
        if (form) FreeForm(form.release());
        AResult = 3;
    }
}

// The window is modal if it is a TDForm, has AlphaBlendValue 99, or AMode is 1. A modal window
// must be a QDialog; otherwise this throws, and ExecuteCommand frees the window. A modal run
// returns 1 only when it ends with mrOk and a TQvForm writes result text; otherwise it returns 2.
int32_t TCasePackage::ShowForm(std::unique_ptr<QWidget>& AForm, int32_t AMode, std::string& AData) {
    QWidget* form = AForm.get();
    const QVariant alphaBlend = form->property("AlphaBlendValue");
    const bool modal = dynamic_cast<TDForm*>(form) ||
                       (alphaBlend.isValid() && alphaBlend.toInt() == ModalAlphaBlendValue) || AMode == 1;
    if (modal) {
        auto* dialog = qobject_cast<QDialog*>(form);
        if (!dialog) throw Exception("窗口" + FormClassName(form) + "不能以模式方式显示");
        QPointer<QDialog> guard(dialog);
        const int modalResult = dialog->exec();
        // exec can delete the dialog; the guard turns null then, and ownership is dropped without
        // a second delete.
        if (!guard) { // the window freed itself while it was shown
            (void)AForm.release();
            return 2;
        }
        int32_t result = 2;
        if (modalResult == mrOk)
            if (auto* qvForm = dynamic_cast<TQvForm*>(form)) {
                qvForm->GetResultText(AData);
                result = 1;
            }
        FreeForm(AForm.release());
        return result;
    }
    // Not modal: a maximised window, without border in window mode 1 unless the host keeps it.
    if (FWindowMode == 1) {
        IQvConfigInfo config;
        QvApp->GetConfigInfo(config);
        if (!config.BorderFlag) form->setWindowFlag(Qt::FramelessWindowHint, true);
    }
    // ORs in the maximised state, keeping the other state bits.
    form->setWindowState(form->windowState() | Qt::WindowMaximized);
    form->show();
    // The window frees itself when it closes; until then it is on the open list, and the
    // package frees whatever is still open when it goes.
    (void)AForm.release();
    return 1;
}

// =======================================================================================
// TCasePackageQVClinicalPay

TCasePackageQVClinicalPay::TCasePackageQVClinicalPay(TQVClinicalPayCmdClass ACommandClass,
                                                     const std::string& AName, int32_t ATag)
    : TCasePackage(AName, ATag), FCommandClass(ACommandClass) {}

TCasePackageQVClinicalPay::~TCasePackageQVClinicalPay() = default;

// The package is returned even when Setup failed; the host learns of the failure through
// GetInitialized and GetMessage.
ComPtr<TCasePackageQVClinicalPay> TCasePackageQVClinicalPay::Create(TQVClinicalPayCmdClass ACommandClass,
                                                                    const std::string& AName,
                                                                    const std::string& AAppName,
                                                                    int32_t ATag) {
    ComPtr<TCasePackageQVClinicalPay> package(new TCasePackageQVClinicalPay(ACommandClass, AName, ATag));
    package->Setup(AAppName);
    return package;
}

void TCasePackageQVClinicalPay::Finalize() {
    try {
        // The command object is released before the windows are closed.
        FCommandObject = nullptr;
    } catch (...) {
    }
    TCasePackage::Finalize();
}

void TCasePackageQVClinicalPay::DoCreateObject(int32_t& AResult, ComPtr<IInterface>& AObject, int32_t AFlags,
                                               const std::string& AName) {
    AResult = 0;
    // Only the name "IQVClinicalPayment", compared without regard to case, is served; any other
    // name gives 0 and no object.
    if (!SameText(AName, CommandObjectName)) return;
    // Made once by FCommandClass and then reused, so every request hands out the same object. A
    // failure throws, and CreateObject reports it as an error code.
    if (!FCommandObject) {
        if (!FCommandClass) throw Exception("创建对象" + std::string(CommandObjectName) + "失败.");
        FCommandObject = FCommandClass();
        if (!FCommandObject) throw Exception("创建对象" + std::string(CommandObjectName) + "失败.");
    }
    AObject = ComPtr<IInterface>(FCommandObject.get());
    AResult = 1;
}

int32_t TCasePackageQVClinicalPay::QueryFeature() {
    // Answers command -5.
    return 1;
}

// =======================================================================================
// The plug-in's hook table

void CasePackageApplyImeName(QWidget* AForm) {
    // Does nothing while no package is current.
    if (CasePackage) CasePackage->ApplyImeName(AForm);
}

void CasePackageUnregisterForm(QWidget* AForm) {
    if (CasePackage) CasePackage->UnregisterForm(AForm);
}

const TQvHooks& PluginHooks() {
    // Static, so the table given to InstallQvHooks outlives every call and stays valid until
    // ClearQvHooks.
    static const TQvHooks hooks{
        .ActiveWindowHandle = &ActiveFormHandle,
        .MessageFont = &ReadSystemMessageFont,
        .ApplyImeName = &CasePackageApplyImeName,
        .UnregisterForm = &CasePackageUnregisterForm,
        .LoadNumberedImage = &LoadHostNumberedIcon,
    };
    return hooks;
}
