/*
 * Gives the plug-in's dialogs their shared services. These are SQL into memory tables (through a
 * caller's opener or the data module CoreDM), host library components by name, a print package
 * around the host's "Qv.Print" component, a script query through "QV.System", and combo boxes
 * filled from queries. The module-wide PrintPackage, DataPicker and Privileges are created at
 * phase 0 and freed at phase 1 by a listener that RegisterCoreDlgListeners adds to QvApp, so they
 * exist only while a library is connected. A print job calls Prepare first (connect, empty
 * variables and data), then SetVar or SetReportVars, then OpenReport or Print.
 */
#include "uCoreDlg.h"

#include "CoreDataModule.h"
#include "uIApplication.h"

#include <QComboBox>
#include <QSignalBlocker>

std::unique_ptr<TPrintPackage> PrintPackage;
std::unique_ptr<TQVDataPicker> DataPicker;
std::unique_ptr<TQVPrivileges> Privileges;

namespace {

const char* const PrintFailed = "打印接口Qv.Print访问失败.";

// Keeps a combo box from repainting and signalling while its items are rebuilt; the
// bracket ends also when an error passes through.
class TItemsUpdate {
public:
    // Declaration order builds FBlocker after FBox, so signals stay blocked until after the
    // destructor body has re-enabled painting.
    explicit TItemsUpdate(QComboBox& ABox) : FBox(ABox), FBlocker(&ABox) { FBox.setUpdatesEnabled(false); }
    ~TItemsUpdate() { FBox.setUpdatesEnabled(true); }

private:
    QComboBox& FBox;
    QSignalBlocker FBlocker;
};

} // namespace

// A caller-supplied opener takes precedence; an empty one falls back to the data module.
void OpenSQLToTable(const TQvOpenSQLProc& AOpen, const std::string& ASQL, TkbmMemTable& ATable, bool ALogged,
                    bool ARollbackOnError) {
    if (AOpen) AOpen(ASQL, ATable, ALogged, ARollbackOnError);
    else OpenSQLToTable(ASQL, ATable, ALogged, ARollbackOnError);
}

void OpenSQLToTable(const std::string& ASQL, TkbmMemTable& ATable, bool ALogged, bool ARollbackOnError) {
    if (!CoreDM) throw Exception("数据库连接不可用。");
    std::unique_ptr<TADOQuery> query = CoreDM->NewQuery(false);
    query->SQL().SetText(ASQL);
    // A logged open goes through ExecuteQuery, which passes ARollbackOnError on; an unlogged open
    // is a plain Open.
    if (ALogged)
        ExecuteQuery(*query, true, 0, "", true, ARollbackOnError, false);
    else
        query->Open();
    // The table takes the query's structure as well as its rows, ignoring load errors; the query
    // is closed here and freed by its unique_ptr.
    ATable.LoadFromDataSet(*query, {.Structure = true, .IgnoreErrors = true});
    query->Close();
}

// Returns nil with an empty message when there is no facade or host application. Otherwise the
// host's message is returned even when a component came back, and a failed host call raises
// through OleCheck.
ComPtr<IQVExtention> GetLibraryComponent(const std::string& AName, std::string& AMessage) {
    AMessage.clear();
    ComPtr<IQVExtention> component;
    if (!QvApp || !QvApp->HasApplication()) return component;
    const WideString name(AName);
    WideString message;
    OleCheck(QvApp->Application()->GetLibraryComponent(name.c_bstr(), message.out(), component.out()));
    AMessage = message.str();
    return component;
}

// ---------------------------------------------------------------------------------------
// TPrintPackage

TPrintPackage::TPrintPackage() = default;
TPrintPackage::~TPrintPackage() = default;

// An object that is already held is only reset. Without a library nothing happens and FPrint stays
// nil. A failure to obtain the component or its print object is shown in a host message box (flags
// 16) rather than raised.
void TPrintPackage::Connect() {
    if (FPrint) {
        OleCheck(FPrint->Reset());
        return;
    }
    if (!QvApp || !QvApp->HasLibrary()) return;
    std::string message;
    ComPtr<IQVExtention> component = GetLibraryComponent("Qv.Print", message);
    if (!component) {
        QvApp->ShowHostMessage(std::string(PrintFailed) + "\r\n" + message, 16);
        return;
    }
    ComPtr<IInterface> object;
    int32_t result = 0;
    const HRESULT hr = component->CreateObject(object.out(), 1, nullptr, &result);
    ComPtr<IQVPrint> print = Succeeded(hr) ? object.As<IQVPrint>() : ComPtr<IQVPrint>();
    if (!print) {
        // No object, or one that is not a print interface: the same as none.
        QvApp->ShowHostMessage(PrintFailed, 16);
        return;
    }
    // Reset runs before the object is stored, so a raising Reset leaves FPrint nil and the next
    // Connect tries again; FPrint2 is nil when IQVPrint2 is not offered.
    OleCheck(print->Reset());
    FPrint = print;
    FPrint2 = FPrint.As<IQVPrint2>();
}

// The result is true when a print object is held; with ACheckUser, the ".CheckUser" command must
// also answer 1.
bool TPrintPackage::Prepare(bool ACheckUser) {
    Connect();
    FVariables.Clear();
    FData.Clear();
    if (ACheckUser && FPrint) {
        const WideString command(".CheckUser");
        return FPrint->Command(command.c_bstr()) == 1;
    }
    return static_cast<bool>(FPrint);
}

void TPrintPackage::LoadReportList(QObject* AProperties, const std::string& AReportCode, int32_t& ADefaultID,
                                   const TQvOpenSQLProc& AOpen) {
    // ADefaultID stays 0 when the object is not a combo box or no row has xDefault = 1; when
    // several rows have it, the last one wins.
    ADefaultID = 0;
    auto* box = qobject_cast<QComboBox*>(AProperties);
    if (!box) return;
    TItemsUpdate update(*box);
    box->clear();
    const std::string sql = QvApp ? QvApp->FormatScript(1485, {QuotedStr(AReportCode)}) : std::string();
    TkbmMemTable rows("ReportList");
    OpenSQLToTable(AOpen, sql, rows, false, false);
    for (rows.First(); !rows.Eof(); rows.Next()) {
        const int32_t id = rows.FieldByName("id").AsInteger();
        box->addItem(QString::fromStdString(rows.FieldByName("Name").AsString()), id);
        if (rows.FieldByName("xDefault").AsInteger() == 1) ADefaultID = id;
    }
    // Nothing is selected after filling; the caller chooses by ADefaultID.
    box->setCurrentIndex(-1);
}

// Values are numbered from 0: {"a", "b"} gives ReportVar.0=a and ReportVar.1=b, and all earlier
// variables are dropped.
void TPrintPackage::SetReportVars(std::initializer_list<std::string> AValues) {
    FVariables.Clear();
    int i = 0;
    for (const std::string& value : AValues)
        SetVar("ReportVar." + std::to_string(i++), value);
}

void TPrintPackage::SetVar(const std::string& AName, const std::string& AValue) {
    FVariables.SetValue(AName, AValue);
}

IQVPrint& TPrintPackage::NeedPrint() const {
    if (!FPrint) throw Exception(PrintFailed);
    return *FPrint;
}

// Empty when no object is held or the component's call fails.
std::string TPrintPackage::LastError() const {
    WideString text;
    if (FPrint && Succeeded(FPrint->GetLastError(text.out()))) return text.str();
    return {};
}

void TPrintPackage::OpenReport(const std::string& AReportCode) {
    IQVPrint& print = NeedPrint();
    const WideString code(AReportCode), variables(FVariables.Text()), data(FData.Text());
    int32_t value = 0;
    if (Failed(print.OpenReport(code.c_bstr(), variables.c_bstr(), data.c_bstr(), &value)))
        throw Exception(LastError());
}

bool TPrintPackage::Print(int32_t AReportID, bool AFlag1, bool AFlag2) {
    IQVPrint& print = NeedPrint();
    // The variables reach the component through a "SetVars" command whose answer is ignored.
    const WideString command("SetVars " + FVariables.Text());
    (void)print.Command(command.c_bstr());
    WordBool success = 0;
    // The flags go as -1 for true and 0 for false, in the OLE boolean manner.
    if (Failed(print.Print(AReportID, AFlag1 ? -1 : 0, AFlag2 ? -1 : 0, &success)))
        throw Exception(LastError());
    return success != 0;
}

// ---------------------------------------------------------------------------------------
// Report_Query

void Report_Query::Run(int32_t AScriptID, bool ARaw, bool ANoDialog, const std::string& AParams,
                       std::string& AResult) {
    std::string message;
    ComPtr<IQVExtention> component = GetLibraryComponent("QV.System", message);
    // Without a host (or a host without a message) the caller still learns what failed.
    if (!component) throw Exception(message.empty() ? "系统接口QV.System访问失败." : message);
    // The request goes in and the reply comes back in the same text; the component may
    // free the request and hand out a new one.
    BSTR text = Utf8ToBstr(ANoDialog ? "##NoDialog=1\r\n" + AParams : AParams);
    int32_t result = 0;
    const HRESULT hr = component->Execute(23, AScriptID, &text, &result);
    // The returned text is adopted before OleCheck, so it is freed even when the call failed.
    WideString data = WideString::Attach(text);
    OleCheck(hr);
    // Any result other than 1 leaves AResult unchanged.
    if (result != 1) return;
    const std::string reply = data.str();
    if (ARaw) {
        AResult = reply;
        return;
    }
    const TStringList lines(reply);
    // The "$SQL" value is hex-decoded ANSI: "$SQL=4142" gives "AB". A reply without the key gives
    // empty text.
    AResult = lines.IndexOfName("$SQL") >= 0 ? AnsiToUtf8(HexToStr(lines.Values("$SQL"))) : std::string();
}

// ---------------------------------------------------------------------------------------

void LoadDropDown(QObject* AProperties, const std::string& ASQL, const std::string& AValueField,
                  const std::string& ADescField, const TQvOpenSQLProc& AOpen) {
    // The query runs logged, with rollback on error, before the target is checked, so an invalid
    // box raises only after the query has run.
    TkbmMemTable rows("DropDown");
    OpenSQLToTable(AOpen, ASQL, rows, true, true);
    auto* box = qobject_cast<QComboBox*>(AProperties);
    if (!box) throw Exception("无效的下拉列表.");
    TItemsUpdate update(*box);
    box->clear();
    for (rows.First(); !rows.Eof(); rows.Next())
        box->addItem(QString::fromStdString(rows.FieldByName(ADescField).AsString()),
                     QString::fromStdString(rows.FieldByName(AValueField).AsString()));
    box->setCurrentIndex(-1);
}

// ---------------------------------------------------------------------------------------
// Listeners

void PrintPackageListener(uint8_t APhase) {
    // Only missing objects are created, so a repeated phase 0 keeps the existing ones; phase 1
    // frees them in the reverse order of creation, and phase 2 is ignored.
    if (APhase == QvPhaseConnected) {
        if (!DataPicker) DataPicker = std::make_unique<TQVDataPicker>();
        if (!PrintPackage) PrintPackage = std::make_unique<TPrintPackage>();
        if (!Privileges) Privileges = std::make_unique<TQVPrivileges>();
    } else if (APhase == QvPhaseDisconnecting) {
        Privileges.reset();
        PrintPackage.reset();
        DataPicker.reset();
    }
}

void POSClientCacheListener(uint8_t) {
    // Nothing to drop: a POS client lives for one payment and the member-card calls take
    // the host's device per call.
}

void NetPOSClientCacheListener(uint8_t APhase) {
    // Idle (phase 2): a component that was missing or not ready is asked again on the next
    // payment. Disconnecting (phase 1): no host interface outlives the host library.
    if (APhase == QvPhaseReleaseCaches || APhase == QvPhaseDisconnecting) DropNetPosClients();
}

// Does nothing without a facade; AddListener skips duplicates, so repeated calls register each
// listener once.
void RegisterCoreDlgListeners() {
    if (!QvApp) return;
    QvApp->AddListener(&PrintPackageListener);
    QvApp->AddListener(&POSClientCacheListener);
    QvApp->AddListener(&NetPOSClientCacheListener);
}
