// The settlement receipts of unit uCoreDlg: the fee summary through the host's report
// component, the member-card device's list, the bank receipt library.
#include "uCoreDlg.h"

#include "CoreDataModule.h"
#include "uIApplication.h"

#include <QComboBox>

#include <dlfcn.h>

#include <filesystem>
#include <vector>

namespace {

const char* const FeeSummaryReport = "QV.Clinical.mzyszfsyzdyxp.01";
const char* const BankReceiptScript = "QV.Clinical.YS.ZJJSDY.01";
const char* const BankLog = "银联his结算打印小票==";

// The bank's export: the input text (zero-terminated ANSI) and a 512-byte output buffer;
// 0 is success.
using TNewBankTrans = int32_t(QV_STDCALL*)(const char* AInput, char* AOutput);

TCoreDM& NeedCoreDM() {
    if (!CoreDM) throw Exception("数据库连接不可用。");
    return *CoreDM;
}

// Opens a SELECT (parameter checking on, script logged, rollback on error) and answers
// one column of its first row as text; empty when there is no row.
std::string FirstValue(const std::string& ASQL, const std::string& AField) {
    std::unique_ptr<TADOQuery> query = NeedCoreDM().NewQuery(true);
    query->SQL().SetText(ASQL);
    ExecuteQuery(*query, true, 0, "", true, true, false);
    std::string value = query->Eof() ? std::string() : query->FieldByName(AField).AsString();
    query->Close();
    return value;
}

void Log(const TReceiptContext& AContext, const std::string& AText) {
    if (AContext.WriteClinicLog) AContext.WriteClinicLog(AText);
}

// The member-card device prints the list of the settled fee records.
void PrintMemberCardList(const TReceiptContext& AContext, int32_t AVAK01) {
    const std::string keys = FirstValue(Format(NeedCoreDM().GetSQL(7523), {AVAK01}), "sVAI01");
    if (keys.empty()) return;
    (void)CommonCardPOS::Print(nullptr, 7, AContext.VAA01, keys, 5, 0, 0);
}

// The library is loaded and unloaded for every receipt.
class TBankLibrary {
public:
    explicit TBankLibrary(const std::string& APath) : FHandle(dlopen(APath.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~TBankLibrary() {
        if (FHandle) dlclose(FHandle);
    }
    TBankLibrary(const TBankLibrary&) = delete;
    TBankLibrary& operator=(const TBankLibrary&) = delete;
    bool Loaded() const { return FHandle != nullptr; }
    TNewBankTrans NewBankTrans() const {
        return reinterpret_cast<TNewBankTrans>(dlsym(FHandle, "NewBankTrans"));
    }

private:
    void* FHandle;
};

void PrintBankReceipt(const TReceiptContext& AContext, int32_t AVAK01) {
    const std::string fileName = NeedCoreDM().GetParamText(71);
    if (fileName.empty()) return;
    IQvPathInfo paths;
    if (QvApp) QvApp->GetPathInfo(paths);
    const std::string path = BstrToUtf8(paths.FirstPath) + fileName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::path(path), error)) return;

    std::string sql;
    try {
        Report_Query::Run(QvApp ? QvApp->GetProgramID(BankReceiptScript) : 0, false, false, {}, sql);
    } catch (const std::exception&) {
        sql.clear();
    }
    if (Trim(sql).empty()) {
        Log(AContext, std::string(BankLog) + "获取打印内容配置脚本错误.");
        return;
    }
    const std::string content = "02" + FirstValue(Format(sql, {AVAK01}), "sValue");
    if (content == "02") {
        Log(AContext, std::string(BankLog) + "没有获取到打印内容.");
        return;
    }

    const TBankLibrary library(path);
    if (!library.Loaded()) {
        Log(AContext, std::string(BankLog) + "加载动态链接库" + path + "错误");
        return;
    }
    std::vector<char> output(512, '\0');
    const TNewBankTrans newBankTrans = library.NewBankTrans();
    if (!newBankTrans) {
        Log(AContext, std::string(BankLog) + "加载动态库函数错误.");
        return;
    }
    // The bank's library takes the process's ANSI code page.
    const std::string input = Utf8ToAnsi(content);
    if (newBankTrans(input.c_str(), output.data()) != 0) Log(AContext, std::string(BankLog) + "打印失败.");
}

} // namespace

void PrintSettlementReceipt(const TReceiptContext& AContext, int32_t APayKind, int32_t AVAK01) {
    TCoreDM& dm = NeedCoreDM();
    if (dm.GetParamSwitch(139) > 0) {
        PrintFeeSummary(AContext, AContext.SVAI01);
        return;
    }
    int32_t kind = 0;
    if (APayKind == 1 || APayKind == 3 || APayKind == 4)
        kind = dm.GetParamInt(71);
    else if (APayKind == 2)
        kind = dm.GetParamSwitch(71);
    if (kind == 1)
        PrintMemberCardList(AContext, AVAK01);
    else if (kind == 2)
        PrintBankReceipt(AContext, AVAK01);
}

void PrintFeeSummary(const TReceiptContext& AContext, const std::string& ASVAI01) {
    TCoreDM& dm = NeedCoreDM();
    if (dm.GetParamSwitch(139) == 0) return;
    // The list stands inside a quoted literal of the text: its quotes are doubled (the
    // window hands over only checked lists; this keeps any other caller's text a value).
    if (!dm.HasRows(Format(dm.GetSQL(7543), {2, StringReplace(ASVAI01, "'", "''", true, false)}))) return;
    try {
        if (!PrintPackage) throw Exception("打印接口Qv.Print访问失败.");
        int32_t reportID = 0;
        PrintPackage->LoadReportList(AContext.ReportList, FeeSummaryReport, reportID);
        if (auto* box = qobject_cast<QComboBox*>(AContext.ReportList)) {
            box->setCurrentIndex(box->findData(reportID));
            reportID = box->currentIndex() < 0 ? 0 : box->currentData().toInt();
        }
        if (reportID == 0) return;
        if (!PrintPackage->Prepare(false)) return;
        PrintPackage->SetReportVars({ASVAI01});
        PrintPackage->SetVar("svai01", ASVAI01);
        PrintPackage->OpenReport(FeeSummaryReport);
        (void)PrintPackage->Print(reportID, true, true);
    } catch (const std::exception& e) {
        Log(AContext, "诊间结算打印费用汇总单(" + ASVAI01 + ")错误:" + e.what());
    }
}
