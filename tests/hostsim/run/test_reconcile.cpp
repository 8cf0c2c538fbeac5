// The reconciliation of a day: one day's clinic log, insurance record and database with
// one of each finding, and a clean day; the table and the CSV.
#include "QvReconcile.h"
#include "QvScenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::unique_ptr<TQvHostDatabase> FreshDatabase(const std::string& AName) {
    const fs::path file = fs::path(QV_RUN_DIR) / (AName + ".db");
    fs::create_directories(file.parent_path());
    fs::remove(file);
    // The hospital database's provider, where the scenario runner finds it.
    AddProviderFolders({DefaultRunOptions().ProviderFolder});
    return std::make_unique<TQvHostDatabase>("Provider=QvHospitalLite;Data Source=" + file.string() +
                                             ";Seed=" + DefaultRunOptions().DefaultSeed.string());
}

// A settlement written straight into the tables, as the settlement procedure leaves it.
void Settle(TQvHostDatabase& ADb, int AVAK01, int AVisit, int APatient, const std::string& AAmount,
            const std::string& AFees) {
    ADb.Execute("INSERT INTO VAK1 (VAK01, VAA01, VAC01, ACF01, VAK07, VAK08, VAK09, VAK10, VAK13) VALUES (" +
                std::to_string(AVAK01) + ", " + std::to_string(APatient) + ", " + std::to_string(AVisit) +
                ", 1, cy('" + AAmount + "'), 0, 0, 0, '2024-03-05 09:30:00')");
    if (!AFees.empty())
        ADb.Execute("UPDATE VAI1 SET VAI10 = 1, VAK01 = " + std::to_string(AVAK01) + " WHERE VAI01 IN (" +
                    AFees + ")");
}

void PayRow(TQvHostDatabase& ADb, int AVAK01, const std::string& ACode, const std::string& AAmount,
            const std::string& AOrderNo, int AFAF01 = 0) {
    ADb.Execute("INSERT INTO VBL1 (VAK01, VBL13, VBL15, FAF01, VBL11) VALUES (" + std::to_string(AVAK01) +
                ", cy('" + AAmount + "'), '" + ACode + "', " + std::to_string(AFAF01) + ", '" + AOrderNo +
                "')");
}

std::string Payment(int AKind, const std::string& AAmount, int AFAF01, int AVisit, const std::string& AFees,
                    int AVAK01, const std::string& AOrderNo) {
    return "2024-03-05 09:30:00--诊间支付收款记录==PayKind=" + std::to_string(AKind) + ";Amount=" + AAmount +
           ";FAF01=" + std::to_string(AFAF01) + ";VAA01=1;VAA07=" + std::to_string(AVisit) +
           ";sVAI01=" + AFees + ";VAK01=" + std::to_string(AVAK01) + ";Remainder=0;OrderNo=" + AOrderNo;
}

const TReconcileRow* Find(const TReconcileReport& AReport, const std::string& AKind,
                          const std::string& APath) {
    for (const TReconcileRow& r : AReport.Rows)
        if (r.Kind == AKind && r.Path == APath) return &r;
    return nullptr;
}

TEST(Reconcile, FlagsEachKindOfMismatchOnce) {
    auto db = FreshDatabase("reconcile-day");
    // WeChat: taken and settled.
    Settle(*db, 1, 1001, 1, "105.50", "1023,1024");
    PayRow(*db, 1, "09", "105.50", "WXNo1");
    // Alipay: settled, no payment taken on record; its record 3001 also claimed by the
    // insurance links of settlement 1 (settled twice).
    Settle(*db, 2, 1003, 3, "12.50", "3001");
    PayRow(*db, 2, "10", "12.50", "ZFBNo9");
    db->Execute("INSERT INTO VAKIAS (VAK01, IAS01, VAI01) VALUES (1, '90009', 3001)");
    // A head without payment rows or fee records.
    Settle(*db, 3, 1002, 2, "10.00", "");

    TReconcileSources sources;
    sources.ClinicLog = {
        "2024-03-05 09:29:59--诊间微信扫码支付本地his结算返回vak01值==1",
        Payment(3, "105.5", 0, 1001, "1023,1024", 1, "WXNo1"),
        // Bank POS: the card was charged, nothing settled.
        Payment(2, "35", 1001, 1002, "2001", 0, ""),
    };
    // Insurance: one settlement left open, one cancelled.
    sources.Insurance = json::parse(R"({"settlements": [
        {"links": [{"IAS01": "90001", "VAI01": "2001", "cancelled": false}]},
        {"links": [{"IAS01": "90002", "VAI01": "2001", "cancelled": true}]}], "cancellations": []})");
    const TReconcileReport report = Reconcile(sources, *db);

    const struct {
        TReconcileFlag Flag;
        size_t Count;
    } expected[] = {
        {TReconcileFlag::TakenNotSettled, 1}, {TReconcileFlag::SettledWithoutPayment, 1},
        {TReconcileFlag::InsuranceOpen, 1},   {TReconcileFlag::SettledTwice, 1},
        {TReconcileFlag::Incomplete, 1}, // settlement 3: no payment rows, no fee records
    };
    for (const auto& e : expected)
        EXPECT_EQ(report.Count(e.Flag), e.Count) << ReconcileFlagText(e.Flag);

    const TReconcileRow* wechat = Find(report, "收款", "微信");
    ASSERT_TRUE(wechat);
    EXPECT_EQ(wechat->VAK01, 1);
    EXPECT_EQ(wechat->Status, "已结算");
    EXPECT_TRUE(wechat->Flags.empty());
    const TReconcileRow* pos = Find(report, "收款", "银行POS");
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->Reference, "POS 1001");
    EXPECT_EQ(pos->VAK01, 0);

    std::ostringstream table;
    PrintReconcileTable(report, table);
    EXPECT_NE(table.str().find("收款未结算 1"), std::string::npos) << table.str();
    const std::string csv = ReconcileCsv(report);
    EXPECT_EQ(csv.rfind("类别,支付方式,时间,就诊ID,费用记录,金额,凭据,结算ID,状态,标记\r\n", 0), 0u);
    EXPECT_EQ(static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n')), report.Rows.size() + 1);
}

// A clean day: every payment beside its settlement, insurance settled locally or
// cancelled (taken from the clinic log when there is no insurance record).
TEST(Reconcile, CleanDayHasNoFlags) {
    auto db = FreshDatabase("reconcile-clean");
    Settle(*db, 1, 1002, 2, "35.00", "2001");
    PayRow(*db, 1, "02", "35.00", "", 1001);
    Settle(*db, 2, 1001, 1, "105.50", "1023,1024");
    PayRow(*db, 2, "03", "100.00", "");
    PayRow(*db, 2, "09", "5.50", "WXNo7");
    db->Execute("INSERT INTO VAKIAS (VAK01, IAS01, VAI01) VALUES (2, '90001', 1023), (2, '90002', 1024)");
    TReconcileSources sources;
    sources.ClinicLog = {
        Payment(2, "35", 1001, 1002, "2001", 1, ""),
        "2024-03-05 09:31:00--诊间医保结算后返回xml==<Root><PayInfo><Ie IAS01=\"90001\" VAI01=\"1023\"/>"
        "<Ie IAS01=\"90002\" VAI01=\"1024\"/></PayInfo></Root>",
        Payment(3, "5.5", 0, 1001, "1023,1024", 0, "WXNo7"),
        // An earlier attempt whose insurance settlement was cancelled.
        "2024-03-05 09:20:00--诊间医保结算后返回xml==<Root><PayInfo><Ie IAS01=\"80001\" VAI01=\"3001\"/>"
        "</PayInfo></Root>",
        "2024-03-05 09:20:01--诊间取消医保结算传入xml==<Root><RefundInfo/><PayInfo><Ie IAS01=\"80001\" "
        "VAI01=\"3001\"/></PayInfo></Root>",
        "2024-03-05 09:20:02--诊间取消医保结算返回值==1",
    };
    const TReconcileReport report = Reconcile(sources, *db);
    EXPECT_EQ(report.Flagged(), 0u) << ReconcileCsv(report);
    EXPECT_EQ(report.Rows.size(), 4u) << ReconcileCsv(report); // two payments, two insurance settlements
    const TReconcileRow* cancelled = nullptr;
    for (const TReconcileRow& r : report.Rows)
        if (r.Reference == "80001") cancelled = &r;
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->Status, "已取消");
}

} // namespace
