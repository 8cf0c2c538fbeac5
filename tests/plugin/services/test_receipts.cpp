// The settlement receipts against the stand-in host and the hospital database stand-in:
// which receipt each pay kind gets under the system parameters, the bank receipt library's
// call and its failures, and fee summary faults that never reach the payment.
#include "ConnectedQvApp.h"
#include "CoreDataModule.h"
#include "QvHostComponents.h"
#include "QvHostDb.h"
#include "QvHostSim.h"
#include "uCoreDlg.h"
#include "uIApplication.h"
#include "uQvRes.h"

#include <gtest/gtest.h>

#include <QComboBox>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The settlement key that SetUp inserts and that every receipt call is given.
const int32_t VAK01 = 7;

std::string HospitalConnectionString() {
    // The last argument 0 keeps any QV_MODULE_DIR already in the environment. The in-memory
    // database is seeded from seed.sql, and the fixed clock makes the inserted dates match the
    // receipts.
    setenv("QV_MODULE_DIR", QV_TEST_MODULE_DIR, 0);
    return "Provider=QvHospitalLite;Data Source=:memory:;Seed=" + std::string(QV_TEST_SOURCE_DIR) +
           "/hostsim/hospitaldb/seed.sql;Clock=2024-03-05 09:30:00";
}

// Each test gets its own directory, named by process id, as the host's FirstPath. SetUp prepares
// the rows and the bank library. Start must run before any receipt is printed, because it creates
// the host and connects the app.
class ReceiptsTest : public ::testing::Test {
public:
    void SetUp() override {
        First = fs::temp_directory_path() / ("qv-receipts-" + std::to_string(::getpid()));
        // Clears anything left by an earlier run with the same process id.
        fs::remove_all(First);
        fs::create_directories(First);
        // A settlement of patient 1's two fee records.
        Db.Execute("INSERT INTO VAK1 (VAK01, VAK04, VAA01, VAC01, ACF01, VAK07, VAK08, VAK09, VAK10, VAK13) "
                   "VALUES (7, 'MZ20240305000007', 1, 1001, 1, cy('105.50'), cy('105.50'), cy('105.50'), 0, "
                   "'2024-03-05 09:30:00')");
        // Ties fee records 1023 and 1024 to settlement 7. These are the keys that Context passes.
        Db.Execute("UPDATE VAI1 SET VAK01 = 7, VAI10 = 1 WHERE VAI01 IN (1023, 1024)");
        // Parameter 71 names the bank library file, which is then found in FirstPath, as the
        // NotALibrary log path shows.
        Db.Execute("UPDATE BLP1 SET BLP03 = 'BankTrans.so' WHERE BLP01 = 71");
        fs::copy_file(QV_BANK_RECEIPT_MODULE, First / "BankTrans.so");
    }
    void TearDown() override {
        // The app is freed while the host it was connected to still exists.
        FreeQvApp();
        Host.reset();
        fs::remove_all(First);
    }

    void Start(TQvPrintSettings APrint = {}) {
        TQvHostConfig config;
        config.DataFolder = std::string(QV_TEST_SOURCE_DIR) + "/hostsim/hospitaldb";
        config.FirstPath = First.string() + "/";
        // The database is attached with the same config before the host is built on it.
        Db.Attach(config, false);
        Host = std::make_unique<TQvHost>(config);
        TQvHostState& state = Host->State();
        state.LibraryComponents["Qv.Print"] = NewPrintComponent(APrint, Journal, Prints);
        TQvSystemSettings system;
        TQvHostState* st = &state;
        // Looks up a script id in the host's SQL scripts and returns nothing for an unknown id.
        // The captured state pointer stays valid until TearDown resets Host.
        system.ScriptSql = [st](int32_t id) -> std::optional<std::string> {
            const TQvHostScript* script = st->Sql.FindScriptByID(id);
            return script ? std::optional<std::string>(script->Text) : std::nullopt;
        };
        state.LibraryComponents["QV.System"] = NewSystemComponent(system, Journal);
        state.InterfaceComponents["IQVIDCard"] =
            NewDeviceComponent("IQVIDCard", {.Kind = TQvDeviceKind::IDCard}, Journal);
        ConnectQvApp(*Host, [] {
            RegisterQvResListener();
            RegisterCoreDMListener();
            QvApp->AddListener(&PrintPackageListener);
            QvApp->AddListener(&POSClientCacheListener);
            QvApp->AddListener(&NetPOSClientCacheListener);
        });
        CoreDM->SetupHostConnection();
    }

    // The first value sets BLP05 of parameter 139. The other two set BLP04 and BLP05 of parameter
    // 71.
    void SetParams(int32_t AP139, int32_t A71BLP04, int32_t A71BLP05) {
        Db.Execute("UPDATE BLP1 SET BLP05 = " + std::to_string(AP139) + " WHERE BLP01 = 139");
        Db.Execute("UPDATE BLP1 SET BLP04 = " + std::to_string(A71BLP04) +
                   ", BLP05 = " + std::to_string(A71BLP05) + " WHERE BLP01 = 71");
    }

    TReceiptContext Context() {
        // The fee-record keys, patient 1 (shown as VAA01=1 in the card print), the report list,
        // and a logger that appends each clinic log line.
        return {"1023,1024", 1, &ReportList,
                [this](const std::string& ALine) { ClinicLog.push_back(ALine); }};
    }
    // The bank receipt folder is not cleared, so callers compare its file count against an earlier
    // count.
    void Clear() {
        Journal->Requests.clear();
        Prints->Printed.clear();
        ClinicLog.clear();
    }
    std::vector<std::string> CardPrints() const {
        std::vector<std::string> r;
        for (const TComponentRequest& q : Journal->Requests)
            if (q.Component == "IQVIDCard" && q.Operation == "MemberTrans") r.push_back(q.Request);
        return r;
    }
    // Returns the files the bank library wrote under bank-receipts, or nothing if that folder does
    // not exist yet.
    std::vector<fs::path> BankReceipts() const {
        std::vector<fs::path> r;
        if (fs::exists(First / "bank-receipts"))
            for (const auto& e : fs::directory_iterator(First / "bank-receipts"))
                r.push_back(e.path());
        return r;
    }

    TQvHostDatabase Db{HospitalConnectionString()};
    std::unique_ptr<TQvHost> Host;
    std::shared_ptr<TQvComponentJournal> Journal = std::make_shared<TQvComponentJournal>();
    std::shared_ptr<TQvPrintRecord> Prints = std::make_shared<TQvPrintRecord>();
    QComboBox ReportList;
    std::vector<std::string> ClinicLog;
    fs::path First;
};

enum class TReceipt { None, FeeSummary, CardList, Bank };

TEST_F(ReceiptsTest, EachPayKindGetsTheReceiptItsParametersChoose) {
    struct {
        const char* Name;
        int32_t P139, BLP04, BLP05;
        // Traced through the cases: kinds 1, 3 and 4 follow BLP04 and kind 2 follows BLP05. A
        // value of 1 gives the card list and 2 gives the bank receipt, while 0 and -1 give
        // nothing. Kind 5 never gets either.
        TReceipt Receipts[5]; // pay kinds 1 to 5
    } const cases[] = {
        // The fee summary replaces every other receipt, for every pay kind.
        {.Name = "FeeSummary",
         .P139 = 1,
         .BLP04 = 1,
         .BLP05 = 2,
         .Receipts = {TReceipt::FeeSummary, TReceipt::FeeSummary, TReceipt::FeeSummary, TReceipt::FeeSummary,
                      TReceipt::FeeSummary}},
        // Pay kinds 1, 3, 4 read BLP04, the bank POS BLP05; the member card never has one.
        {.Name = "ListAndBank",
         .P139 = 0,
         .BLP04 = 1,
         .BLP05 = 2,
         .Receipts = {TReceipt::CardList, TReceipt::Bank, TReceipt::CardList, TReceipt::CardList,
                      TReceipt::None}},
        {.Name = "BankAndList",
         .P139 = 0,
         .BLP04 = 2,
         .BLP05 = 1,
         .Receipts = {TReceipt::Bank, TReceipt::CardList, TReceipt::Bank, TReceipt::Bank, TReceipt::None}},
        {.Name = "NoneConfigured",
         .P139 = 0,
         .BLP04 = 0,
         .BLP05 = -1,
         .Receipts = {TReceipt::None, TReceipt::None, TReceipt::None, TReceipt::None, TReceipt::None}},
    };
    // Started once: parameters change in the database between cases, and each print follows the
    // current values.
    Start();
    for (const auto& c : cases) {
        SetParams(c.P139, c.BLP04, c.BLP05);
        for (int kind = 1; kind <= 5; ++kind) {
            SCOPED_TRACE(std::string(c.Name) + " pay kind " + std::to_string(kind));
            Clear();
            const size_t bankBefore = BankReceipts().size();
            PrintSettlementReceipt(Context(), kind, VAK01);
            const TReceipt expected = c.Receipts[kind - 1];
            EXPECT_EQ(Prints->Printed.size(), expected == TReceipt::FeeSummary ? 1u : 0u);
            EXPECT_EQ(CardPrints(),
                      expected == TReceipt::CardList
                          ? std::vector<std::string>{"Print=VAI01\r\nVAI01=1023,1024\r\nVAA01=1\r\n"
                                                     "PrintType=0\r\nVCA01=0"}
                          : std::vector<std::string>{});
            EXPECT_EQ(BankReceipts().size(), bankBefore + (expected == TReceipt::Bank ? 1u : 0u));
            EXPECT_TRUE(ClinicLog.empty()) << ClinicLog.front();
        }
    }
    // The fee summary: its report with the fee-record keys as variables.
    SetParams(1, 0, 0);
    Clear();
    PrintSettlementReceipt(Context(), 3, VAK01);
    ASSERT_EQ(Prints->Printed.size(), 1u);
    EXPECT_EQ(Prints->Printed[0].ReportCode, "QV.Clinical.mzyszfsyzdyxp.01");
    EXPECT_EQ(Prints->Printed[0].ReportID, 6001);
    EXPECT_EQ(Prints->Printed[0].Variables, "ReportVar.0=1023,1024\r\nsvai01=1023,1024\r\n");
}

TEST_F(ReceiptsTest, BankLibraryGetsTheContentInGBKAndEveryFailureIsLogged) {
    const std::string log = "银联his结算打印小票==";
    struct {
        const char* Name;
        // Logged is empty when the receipt should print. "-" means nothing is logged. Otherwise it
        // is the one expected clinic log line.
        std::function<void(ReceiptsTest&)> Arrange;
        std::string Logged; // empty: printed
    } const cases[] = {
        {"Printed", [](ReceiptsTest&) {}, ""},
        {"RefusedByTheBank", [](ReceiptsTest& t) { std::ofstream(t.First / "BankTrans.so.result") << 5; },
         log + "打印失败."},
        {"NoNewBankTrans",
         [](ReceiptsTest& t) {
             fs::copy_file(QV_BANK_NOEXPORT_MODULE, t.First / "BankTrans.so",
                           fs::copy_options::overwrite_existing);
         },
         log + "加载动态库函数错误."},
        {"NotALibrary", [](ReceiptsTest& t) { std::ofstream(t.First / "BankTrans.so") << "garbage"; },
         log + "加载动态链接库" + "FIRST/BankTrans.so" + "错误"},
        {"NoContent", [](ReceiptsTest& t) { t.Db.Execute("UPDATE VAK1 SET VAK04 = NULL WHERE VAK01 = 7"); },
         log + "没有获取到打印内容."},
        // A missing file is silent.
        {"NoFile", [](ReceiptsTest& t) { fs::remove(t.First / "BankTrans.so"); }, "-"},
    };
    Start();
    SetParams(0, 2, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Clear();
        // Each case starts with no receipts, no result file and a fresh library copy, so an
        // overwrite or removal from an earlier case cannot carry over.
        fs::remove_all(First / "bank-receipts");
        fs::remove(First / "BankTrans.so.result");
        fs::copy_file(QV_BANK_RECEIPT_MODULE, First / "BankTrans.so", fs::copy_options::overwrite_existing);
        c.Arrange(*this);
        EXPECT_NO_THROW(PrintSettlementReceipt(Context(), 2, VAK01));
        // Loaded for the receipt only.
        EXPECT_EQ(dlopen((First / "BankTrans.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
        std::string expected = c.Logged;
        // Six is the length of "FIRST/", which is replaced by the real directory path.
        if (const size_t at = expected.find("FIRST/"); at != std::string::npos)
            expected.replace(at, 6, First.string() + "/");
        if (expected.empty()) {
            EXPECT_TRUE(ClinicLog.empty());
            ASSERT_EQ(BankReceipts().size(), 1u);
            std::ifstream in(BankReceipts()[0]);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Handed over in GBK, written back by the library as UTF-8: the names survive.
            EXPECT_NE(text.find("内容：02MZ20240305000007|MZ000001|张三|105.50|2024-03-05 09:30:00"),
                      std::string::npos)
                << text;
        } else if (expected == "-") {
            EXPECT_TRUE(ClinicLog.empty());
        } else {
            EXPECT_EQ(ClinicLog, std::vector<std::string>{expected});
        }
        // Restores the settlement number that NoContent cleared, so the next case has content to
        // print.
        Db.Execute("UPDATE VAK1 SET VAK04 = 'MZ20240305000007' WHERE VAK01 = 7");
    }
}

TEST_F(ReceiptsTest, FeeSummaryFaultsNeverReachThePayment) {
    // A print component error: one clinic log line with the fee-record keys.
    TQvPrintSettings failing;
    failing.FailText = "打印机缺纸";
    // The print component is set to fail with this text, and the parameters then choose the fee
    // summary.
    Start(failing);
    SetParams(1, 0, 0);
    EXPECT_NO_THROW(PrintSettlementReceipt(Context(), 4, VAK01));
    // The line carries the fee-record keys in brackets, then the component's error text.
    EXPECT_EQ(ClinicLog, std::vector<std::string>{"诊间结算打印费用汇总单(1023,1024)错误:打印机缺纸"});
    EXPECT_TRUE(Prints->Printed.empty());
    // No default report: nothing printed, nothing logged.
    Clear();
    Db.Execute("UPDATE QVReport SET xDefault = 0");
    EXPECT_NO_THROW(PrintSettlementReceipt(Context(), 4, VAK01));
    EXPECT_TRUE(ClinicLog.empty());
    // No fee record of the summary's kind among the keys: nothing at all.
    Clear();
    Db.Execute("UPDATE QVReport SET xDefault = 1");
    // Called directly with only key 1023. The empty journal shows that no component, print
    // included, was asked.
    PrintFeeSummary(Context(), "1023");
    EXPECT_TRUE(Journal->Requests.empty());
}

} // namespace
