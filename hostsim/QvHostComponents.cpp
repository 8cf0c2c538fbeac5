// The host's components: "Qv.Print", "QV.System" and scripted device stand-ins.
#include "QvHostComponents.h"

#include "QvText.h"

#include "QvPrintIntf.h"

#include <fstream>

namespace {

// Fills one reserved interface slot with a method that answers E_NOTIMPL; the number only forms
// the name ReservedP<n>, so each use in one class needs a different number.
#define QV_COMPONENT_NOTIMPL(n)                                                                              \
    HRESULT QV_STDCALL ReservedP##n() override {                                                             \
        return E_NOTIMPL;                                                                                    \
    }

// A null output pointer becomes an Exception, which the SafeCall wrappers below turn into a
// failing HRESULT instead of a write through null.
template <class T> T& Out(T* p) {
    if (!p) throw Exception("缺少输出参数。");
    return *p;
}

// A null BSTR reads as empty text, so the journal and callers never tell null from empty.
std::string TextOf(BSTR AText) {
    return AText ? BstrToUtf8(AText) : std::string();
}

// Builds a journal entry. Component and Error are filled later, by Record and by the failure
// branches; Execute and CreateObject overwrite Result only when their body finishes.
TComponentRequest Request(std::string AOperation, int32_t ACommand, int32_t AParam, std::string ARequest,
                          int32_t AResult = 0) {
    TComponentRequest r;
    r.Operation = std::move(AOperation);
    r.Command = ACommand;
    r.Param = AParam;
    r.Request = std::move(ARequest);
    r.Result = AResult;
    return r;
}

// The common part of a host component: name, version, last message, and the journal.
template <class Intf> class TQvComponentBase : public TInterfacedObject<Intf> {
public:
    TQvComponentBase(std::string AName, std::shared_ptr<TQvComponentJournal> AJournal)
        : FName(std::move(AName)), FJournal(std::move(AJournal)) {}

    HRESULT QV_STDCALL GetVersion(double* AVersion) override {
        return SafeCall([&] { Out(AVersion) = FVersion; });
    }
    HRESULT QV_STDCALL GetName(BSTR* AName) override {
        return SafeCall([&] { Out(AName) = Utf8ToBstr(FName); });
    }
    // FMessage is set only by Record from a failing request, so a later success leaves the last
    // error here.
    HRESULT QV_STDCALL GetMessage(BSTR* AMessage) override {
        return SafeCall([&] { Out(AMessage) = Utf8ToBstr(FMessage); });
    }

protected:
    // Records a request; a failing one keeps its message as the component's message.
    void Record(TComponentRequest ARequest) {
        // Each entry is stamped with the component's name, so a journal shared by several
        // components still tells them apart.
        ARequest.Component = FName;
        if (!ARequest.Error.empty()) FMessage = ARequest.Error;
        // Without a journal the entry is dropped, but a failure has already become the component's
        // message.
        if (FJournal) FJournal->Requests.push_back(std::move(ARequest));
    }

    std::string FName;
    std::string FMessage;
    double FVersion = 1.0;
    std::shared_ptr<TQvComponentJournal> FJournal;
};

// An IQVExtention component: Execute and CreateObject are its own.
class TQvExtentionComponent : public TQvComponentBase<IQVExtention> {
public:
    using TQvComponentBase::TQvComponentBase;
    HRESULT QV_STDCALL GetModuleHandle(QvHandle* AHandle) override {
        return SafeCall([&] { Out(AHandle) = 0; });
    }
    HRESULT QV_STDCALL GetInitialized(WordBool* AValue) override {
        // A ready component answers -1 (WordBool true), otherwise 0.
        return SafeCall([&] { Out(AValue) = Ready() ? -1 : 0; });
    }
    HRESULT QV_STDCALL Execute(int32_t ACommand, int32_t AParam, BSTR* AData, int32_t* AResult) override {
        // The incoming text is read before the call, so the journal keeps it even when the call
        // fails. A null AData logs as empty and then fails at Out(AData).
        TComponentRequest req = Request("Execute", ACommand, AParam, AData ? TextOf(*AData) : std::string());
        const HRESULT hr = SafeCall([&] {
            int32_t& result = Out(AResult);
            BSTR& data = Out(AData);
            std::string text = req.Request;
            // DoExecute works on a UTF-8 copy; if it throws, neither result nor the caller's BSTR
            // is touched.
            result = DoExecute(ACommand, AParam, text);
            // In and out: the old text is ours to free once a new one goes back.
            SysFreeString(data);
            data = Utf8ToBstr(text);
            req.Result = result;
            req.Reply = text;
        });
        // On failure the current error-info text becomes the request's error, which Record then
        // makes the component's message, and it is set again as the error info before returning.
        if (Failed(hr)) {
            req.Error = GetErrorInfoText();
            SetErrorInfoText(req.Error);
        }
        Record(std::move(req));
        return hr;
    }
    HRESULT QV_STDCALL CreateObject(IInterface** AObject, int32_t AFlags, BSTR AName,
                                    int32_t* AResult) override {
        TComponentRequest req = Request("CreateObject", AFlags, 0, TextOf(AName));
        const HRESULT hr = SafeCall([&] {
            IInterface*& out = Out(AObject);
            out = nullptr;
            ComPtr<IInterface> object = DoCreateObject(AFlags, req.Request);
            req.Result = object ? 1 : 0;
            req.Reply = object ? "对象" : "没有对象";
            // AResult may be null, unlike AObject.
            if (AResult) *AResult = req.Result;
            // out was set to null first, so a throw in DoCreateObject leaves the caller holding
            // null; Detach hands over the object's reference.
            out = object.Detach();
        });
        if (Failed(hr)) {
            req.Error = GetErrorInfoText();
            SetErrorInfoText(req.Error);
        }
        Record(std::move(req));
        return hr;
    }

protected:
    // Defaults: always ready, every command refused with a message naming the component and the
    // command, and no object. With no object, CreateObject still succeeds, with result 0.
    virtual bool Ready() const { return true; }
    virtual int32_t DoExecute(int32_t ACommand, int32_t AParam, std::string& AData) {
        throw Exception("组件" + FName + "不支持命令" + std::to_string(ACommand) + "。");
    }
    virtual ComPtr<IInterface> DoCreateObject(int32_t AFlags, const std::string& AName) { return {}; }
};

// ---------------------------------------------------------------------------------------
// Qv.Print


class TQvPrintObject : public TQvComponentBase<IQVPrint2> {
public:
    // Settings are copied per object; the record is shared with the component that made it.
    TQvPrintObject(const TQvPrintSettings& ASettings, std::shared_ptr<TQvComponentJournal> AJournal,
                   std::shared_ptr<TQvPrintRecord> ARecord)
        : TQvComponentBase("Qv.Print", std::move(AJournal)), FSettings(ASettings),
          FRecord(std::move(ARecord)) {}

    // Slots 1, 2, 4, 5, 7 to 11 and 14 all answer E_NOTIMPL.
    QV_COMPONENT_NOTIMPL(1)
    QV_COMPONENT_NOTIMPL(2)
    HRESULT QV_STDCALL GetLastError(BSTR* AText) override {
        return SafeCall([&] { Out(AText) = Utf8ToBstr(FLastError); });
    }
    QV_COMPONENT_NOTIMPL(4)
    QV_COMPONENT_NOTIMPL(5)
    HRESULT QV_STDCALL Print(int32_t AReportID, WordBool AFlag1, WordBool AFlag2,
                             WordBool* ASuccess) override {
        // The journal keeps the variables current at the call, as set by OpenReport or a "SetVars
        // " command; the report id is logged as the command.
        TComponentRequest req = Request("Print", AReportID, 0, FVariables);
        const HRESULT hr = SafeCall([&] {
            WordBool& success = Out(ASuccess);
            // success is 0 before CheckFail, so a configured failure also reads as false.
            success = 0;
            CheckFail();
            TPrintedReport report{FReportCode, AReportID, AFlag1 != 0, AFlag2 != 0, FVariables, {}, {}};
            // A receipt file is written only when printing succeeds; with no output folder, File
            // stays empty and so does the reply.
            if (FSettings.PrintSucceeds) report.File = WriteReceipt(report);
            success = FSettings.PrintSucceeds ? -1 : 0;
            req.Result = FSettings.PrintSucceeds ? 1 : 0;
            req.Reply = report.File.empty() ? std::string() : report.File.filename().string();
            // The report is pushed after WriteReceipt, which numbers files from Printed.size().
            if (FSettings.PrintSucceeds && FRecord) FRecord->Printed.push_back(std::move(report));
        });
        Finish(req, hr);
        return hr;
    }
    QV_COMPONENT_NOTIMPL(7)
    QV_COMPONENT_NOTIMPL(8)
    QV_COMPONENT_NOTIMPL(9)
    QV_COMPONENT_NOTIMPL(10)
    QV_COMPONENT_NOTIMPL(11)
    HRESULT QV_STDCALL OpenReport(BSTR AReportCode, BSTR AVariables, BSTR AData, int32_t* AValue) override {
        // Replaces the open report's code and variables; AData is kept only in the Opened record.
        TComponentRequest req = Request("OpenReport", 0, 0, TextOf(AReportCode));
        const HRESULT hr = SafeCall([&] {
            CheckFail();
            FReportCode = TextOf(AReportCode);
            FVariables = TextOf(AVariables);
            if (AValue) *AValue = 1;
            req.Result = 1;
            req.Reply = FVariables;
            if (FRecord) FRecord->Opened.push_back({FReportCode, 0, false, false, FVariables, {}, TextOf(AData)});
        });
        Finish(req, hr);
        return hr;
    }
    // Runs outside SafeCall and answers a number. ".CheckUser" gives FSettings.CheckUser, "SetVars
    // x=1" stores "x=1" and gives 1, and any other text gives 0. Each call is journaled.
    int32_t QV_STDCALL Command(BSTR ACommand) override {
        const std::string text = TextOf(ACommand);
        int32_t result = 0;
        static const std::string SetVars = "SetVars ";
        if (text == ".CheckUser") {
            result = FSettings.CheckUser;
        } else if (text.rfind(SetVars, 0) == 0) {
            FVariables = text.substr(SetVars.size());
            result = 1;
        }
        Record(Request("Command", 0, 0, text, result));
        return result;
    }
    QV_COMPONENT_NOTIMPL(14)
    HRESULT QV_STDCALL Reset() override {
        FReportCode.clear();
        FVariables.clear();
        FLastError.clear();
        Record(Request("Reset", 0, 0, {}, 1));
        return S_OK;
    }

private:
    // A non-empty FailText makes each Print and OpenReport fail with it before any state changes.
    void CheckFail() {
        if (!FSettings.FailText.empty()) throw Exception(FSettings.FailText);
    }
    // Unlike the Execute path, a failure is also kept as FLastError for GetLastError.
    void Finish(TComponentRequest& AReq, HRESULT hr) {
        if (Failed(hr)) {
            AReq.Error = GetErrorInfoText();
            FLastError = AReq.Error;
            SetErrorInfoText(AReq.Error);
        }
        Record(std::move(AReq));
    }
    // Writes the printed report as a text file a person can read: what was printed and
    // every variable on its own line.
    std::filesystem::path WriteReceipt(const TPrintedReport& AReport) {
        if (FSettings.OutputFolder.empty()) return {};
        std::filesystem::create_directories(FSettings.OutputFolder);
        // With a record, numbering continues across every print object sharing it; without one,
        // each object counts alone. Two earlier prints of report 7 give print-003-report-7.txt.
        const size_t number = FRecord ? FRecord->Printed.size() + 1 : ++FPrintCount;
        char name[64];
        std::snprintf(name, sizeof name, "print-%03zu-report-%d.txt", number, AReport.ReportID);
        const std::filesystem::path file = FSettings.OutputFolder / name;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (!out) throw Exception("无法写入打印文件：" + file.string());
        out << "报表：" << (AReport.ReportCode.empty() ? "（未打开报表）" : AReport.ReportCode) << "\n"
            << "报表编号：" << AReport.ReportID << "\n"
            << "打印参数：" << (AReport.Flag1 ? "True" : "False") << ", "
            << (AReport.Flag2 ? "True" : "False") << "\n"
            << "报表变量：\n";
        const TStringList vars(AReport.Variables);
        for (int i = 0; i < vars.Count(); ++i)
            out << "  " << vars[i] << "\n";
        out.flush();
        // The stream is checked again after flush, so a failed write raises instead of returning a
        // path to a partial file.
        if (!out) throw Exception("无法写入打印文件：" + file.string());
        return file;
    }

    TQvPrintSettings FSettings;
    std::shared_ptr<TQvPrintRecord> FRecord;
    std::string FReportCode, FVariables, FLastError;
    size_t FPrintCount = 0;
};

class TQvPrintComponent : public TQvExtentionComponent {
public:
    TQvPrintComponent(TQvPrintSettings ASettings, std::shared_ptr<TQvComponentJournal> AJournal,
                      std::shared_ptr<TQvPrintRecord> ARecord)
        : TQvExtentionComponent("Qv.Print", std::move(AJournal)), FSettings(std::move(ASettings)),
          FRecord(std::move(ARecord)) {}

protected:
    ComPtr<IInterface> DoCreateObject(int32_t, const std::string&) override {
        // NoObject makes CreateObject succeed with result 0 and no object.
        if (FSettings.NoObject) return {};
        // Each call makes a new print object; they share journal and record but not the open
        // report.
        return ComPtr<IQVPrint2>(MakeCom<TQvPrintObject>(FSettings, FJournal, FRecord));
    }

private:
    TQvPrintSettings FSettings;
    std::shared_ptr<TQvPrintRecord> FRecord;
};

// ---------------------------------------------------------------------------------------
// QV.System

class TQvSystemComponent : public TQvExtentionComponent {
public:
    TQvSystemComponent(TQvSystemSettings ASettings, std::shared_ptr<TQvComponentJournal> AJournal)
        : TQvExtentionComponent("QV.System", std::move(AJournal)), FSettings(std::move(ASettings)) {}

protected:
    int32_t DoExecute(int32_t ACommand, int32_t AParam, std::string& AData) override {
        // Only command 23 is served; any other falls to the base, which throws.
        if (ACommand != 23) return TQvExtentionComponent::DoExecute(ACommand, AParam, AData);
        // A fixed Result or Reply overrides the script. Reply alone answers 1, and Result alone
        // leaves the data as it came.
        if (FSettings.Result || FSettings.Reply) {
            if (FSettings.Reply) AData = *FSettings.Reply;
            return FSettings.Result.value_or(1);
        }
        // ScriptSql maps the parameter to a statement; with no function, or nullopt, the answer is
        // 0 with the data unchanged.
        const std::optional<std::string> sql =
            FSettings.ScriptSql ? FSettings.ScriptSql(AParam) : std::nullopt;
        if (!sql) return 0;
        AData = SystemSqlReply(*sql);
        return 1;
    }

private:
    TQvSystemSettings FSettings;
};

// ---------------------------------------------------------------------------------------
// Scripted device stand-ins

class TQvScriptedComponent : public TQvExtentionComponent {
public:
    TQvScriptedComponent(std::string AName, TScriptedComponentSettings ASettings,
                         std::shared_ptr<TQvComponentJournal> AJournal)
        : TQvExtentionComponent(std::move(AName), std::move(AJournal)), FSettings(std::move(ASettings)) {
        // The scripted version replaces the base default of 1.0 for GetVersion.
        FVersion = FSettings.Version;
    }

protected:
    bool Ready() const override { return FSettings.Ready; }
    // The first queued reply whose Command is unset or equal to ACommand is used once and removed;
    // with no match, Default answers every time. With replies [command 5, any], Execute(7) takes
    // the second and leaves the first.
    int32_t DoExecute(int32_t ACommand, int32_t, std::string& AData) override {
        TScriptedReply reply = FSettings.Default;
        for (auto it = FSettings.Replies.begin(); it != FSettings.Replies.end(); ++it) {
            if (!it->Command || *it->Command == ACommand) {
                reply = *it;
                FSettings.Replies.erase(it);
                break;
            }
        }
        // A Fail text throws, so Execute fails and journals that text.
        if (!reply.Fail.empty()) throw Exception(reply.Fail);
        // Without a Reply the caller's data goes back unchanged.
        if (reply.Reply) AData = *reply.Reply;
        return reply.Result;
    }
    // Hands itself out: the device's client object is the component.
    ComPtr<IInterface> DoCreateObject(int32_t, const std::string&) override {
        // The object and the component are one, so calls through either use the same reply queue,
        // journal and name.
        return ComPtr<IQVExtention>(this);
    }

private:
    TScriptedComponentSettings FSettings;
};

} // namespace

// Converts to ANSI bytes, then writes each byte as two upper-case hex digits after "$SQL="; "AB"
// gives "$SQL=4142", and empty text gives "$SQL=".
std::string SystemSqlReply(const std::string& ASql) {
    const std::string ansi = Utf8ToAnsi(ASql);
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(ansi.size() * 2);
    for (unsigned char c : ansi) {
        hex += digits[c >> 4];
        hex += digits[c & 0x0F];
    }
    return "$SQL=" + hex;
}

// Each factory hands its component out only through IQVExtention.
ComPtr<IQVExtention> NewPrintComponent(TQvPrintSettings ASettings,
                                       std::shared_ptr<TQvComponentJournal> AJournal,
                                       std::shared_ptr<TQvPrintRecord> ARecord) {
    return MakeCom<TQvPrintComponent>(std::move(ASettings), std::move(AJournal), std::move(ARecord));
}

ComPtr<IQVExtention> NewSystemComponent(TQvSystemSettings ASettings,
                                        std::shared_ptr<TQvComponentJournal> AJournal) {
    return MakeCom<TQvSystemComponent>(std::move(ASettings), std::move(AJournal));
}

ComPtr<IQVExtention> NewScriptedComponent(std::string AName, TScriptedComponentSettings ASettings,
                                          std::shared_ptr<TQvComponentJournal> AJournal) {
    return MakeCom<TQvScriptedComponent>(std::move(AName), std::move(ASettings), std::move(AJournal));
}
