// The settlement's statements on the host's own connection to the hospital database
// stand-in (connection mode 1): a failing read leaves a transaction the host has open
// alone, and every statement's logged debug script, pasted into a console as it stands,
// has the outcome the statement had.
#include "TestUtil.h"
#include "AdoProvider.h"
#include "ConnectedQvApp.h"
#include "CoreDataModule.h"
#include "QvHostSim.h"
#include "QvScriptedUser.h"
#include "TdsServer.h"
#include "SettleCoreDM.h"
#include "SettleLocal.h"
#include "UQVChargeAdapter.h"
#include "kbmMemTable.h"
#include "uCoreDlg.h"
#include "uIApplication.h"
#include "uQvRes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

using Step = TScriptStep;

namespace {

const std::string SourceDir = QV_TEST_SOURCE_DIR;

// A fresh hospital database with the demo data and a fixed clock; fee record 1023 gets
// AExtraItems more items of no amount, so its charge document has that many more rows.
ComPtr<_Connection> NewHospital(int AExtraItems) {
    setenv("QV_MODULE_DIR", QV_TEST_MODULE_DIR, 0);
    ComPtr<_Connection> db =
        CreateConnectionObject("Provider=QvHospitalLite;Data Source=:memory:;Seed=" + SourceDir +
                               "/hostsim/hospitaldb/seed.sql;Clock=2024-03-05 08:09:10");
    CheckConnectionResult(db.get(), db->Open(nullptr));
    if (AExtraItems > 0) {
        TADOConnection conn;
        conn.SetConnectionObject(db);
        conn.Execute(Format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
                            "INSERT INTO VAJ1 (VAJ01, VAI01, ROWNR, BDN01, BBY01, VAJ35, VAJ57) "
                            "SELECT 900000 + i, 1023, 100 + i, '1', 3001, '盒', '第' || i || '项' FROM n",
                            {AExtraItems}),
                     adExecuteNoRecords);
        conn.SetConnectionObject(nullptr);
    }
    return db;
}

// A statement run on a connection object as a console runs a pasted text: its error
// message, empty when it succeeded; the rows of its result as text.
struct TOutcome {
    std::string Error;
    std::string Rows;
};

TOutcome RunText(const ComPtr<_Connection>& ADb, const std::string& AText) {
    TADOConnection conn;
    conn.SetConnectionObject(ADb);
    TOutcome out;
    try {
        ComPtr<_Recordset> rs = conn.Execute(AText);
        if (rs) {
            TADOQuery q;
            q.SetRecordset(rs);
            for (q.First(); !q.Eof(); q.Next())
                for (int i = 0; i < q.FieldCount(); ++i)
                    out.Rows += q.Fields()[i].AsString() + (i + 1 < q.FieldCount() ? "|" : "\n");
        }
    } catch (const std::exception& e) {
        out.Error = e.what();
    }
    conn.SetConnectionObject(nullptr);
    return out;
}

// Everything a settlement and a stock deduction may change.
std::string Snapshot(const ComPtr<_Connection>& ADb) {
    std::string s;
    for (const char* table : {"VAK1", "VBL1", "VCA1", "VAKIAS", "DSK1", "DSK2", "VAI1", "VBU1"})
        s += std::string(table) + ":\n" +
             RunText(ADb, std::string("SELECT * FROM ") + table + " ORDER BY 1").Rows;
    return s;
}

// The stand-in host holding its connection to a hospital database and sharing it with
// the plug-in (connection mode 1); the plug-in's facade, user context and data module.
class SettleOnHostConnection : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        Folder = std::filesystem::temp_directory_path() /
                 ("qvsettledb_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        std::filesystem::create_directories(Folder);
        Config.WorkPath = Folder.string() + "/";
        Config.DataFolder = SourceDir + "/hostsim/hospitaldb";
        Config.ConnectionMode = 1;
        Config.SysParams[{100, 103010, 6, 1}] = "0";
        Config.SysParams[{9999, 9999, 98, 1}] = "25"; // the operator override reads BCE1 too
    }
    void TearDown() override {
        // The other tests of this program find a facade without listeners, as at load.
        FreeQvApp();
        CreateQvApp();
        Host.reset();
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }

    // On a new hospital database, or on the connection object given.
    void Start(int AExtraItems = 0, ComPtr<_Connection> ADb = nullptr) {
        Db = ADb ? ADb : NewHospital(AExtraItems);
        const ComPtr<_Connection> db = Db;
        Config.Connection = [db]() -> _Connection* {
            db->AddRef();
            return db.get();
        };
        Host = std::make_unique<TQvHost>(Config);
        FreeQvApp();
        QVUserInfo::ForgetRateMode();
        ConnectQvApp(*Host, [] {
            RegisterQvResListener();
            RegisterCoreDMListener();
        });
        CoreDM->SetupHostConnection();
        Fees.Close();
        Fees.DeleteFields();
        Fees.AddField("VAI01", ftInteger);
        Fees.CreateTable();
    }

    // Patient 1, visit 1001, fee records 1023 and 1024, paid by WeChat.
    TSettleWindowData Window() {
        Fees.EmptyTable();
        for (int id : {1023, 1024}) {
            Fees.Append();
            Fees.FieldByName("VAI01").SetAsInteger(id);
            Fees.Post();
        }
        TSettleWindowData w;
        w.FVAA01 = 1;
        w.FVAC01 = 1001;
        w.FACF01 = 1;
        w.FSVAI01 = "1023,1024";
        w.FVAA05 = "张三";
        w.FTotalMoney = 105.5;
        w.FPayOrderNo = "WX20240305001";
        w.kbmVAI = &Fees;
        return w;
    }
    int32_t Settle() {
        TSettleWindowData w = Window();
        w.FPayMethodName = GetPayMethod(Context, PayKindWeChat, 0);
        return SettleLocal(Context, w, PayKindWeChat, 0, "");
    }

    // The host's transaction: begun, one row changed in it.
    void HostBegins() {
        int32_t level = 0;
        CheckConnectionResult(Db.get(), Db->BeginTrans(&level));
        EXPECT_TRUE(RunText(Db, "UPDATE VAA1 SET VAA05 = '主机事务中' WHERE VAA01 = 2").Error.empty());
    }
    // Whether the host's transaction is still open with its change: the host commits it.
    bool HostCommits() {
        if (Failed(Db->CommitTrans())) return false;
        return RunText(Db, "SELECT VAA05 FROM VAA1 WHERE VAA01 = 2").Rows == "主机事务中\n";
    }

    std::filesystem::path Folder;
    TQvHostConfig Config;
    std::unique_ptr<TQvHost> Host;
    ComPtr<_Connection> Db;
    TQvSettleContext Context;
    TkbmMemTable Fees;
};

} // namespace

// The fee reads of the charge adapter and the window's table loads run without rollback:
// their failure leaves the host's transaction open. The settlement procedure itself rolls
// back what is open when it fails (the contrast that shows the test can tell).
TEST_F(SettleOnHostConnection, FailingReadLeavesTheHostsTransactionOpen) {
    const struct {
        const char* Name;
        int32_t BrokenText; // host SQL text replaced by a statement that fails; 0: none
        const char* Broken; // (with the text's placeholders)
        bool WindowLoad;    // the window's table load of a failing statement instead
        bool Kept;
    } cases[] = {
        {"FeeRecords", 16663, "SELECT * FROM NoSuchTable --%s", false, true},
        {"FeeItems", 16664, "SELECT * FROM NoSuchTable --%d %s", false, true},
        {"VisitDepartment", 16666, "SELECT * FROM NoSuchTable --%d %d", false, true},
        {"WindowTableLoad", 0, nullptr, true, true},
        {"SettlementProcedureFails", 0, nullptr, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Config.SqlTexts.clear();
        if (c.BrokenText) Config.SqlTexts[c.BrokenText] = c.Broken;
        Start();
        HostBegins();
        if (c.WindowLoad) {
            TkbmMemTable table("kbmVAI");
            EXPECT_THROW(OpenSQLToTable("SELECT * FROM NoSuchTable", table), std::exception);
        } else {
            if (!c.BrokenText) {
                // Settled once already (outside the host's transaction): the procedure refuses.
                ASSERT_EQ(Db->CommitTrans(), S_OK);
                ASSERT_GE(Settle(), 1);
                HostBegins();
            }
            TScriptedUser user({Step::ExpectClass("TMsgBoxEx"), Step::Press("确定")});
            EXPECT_EQ(Settle(), 0);
            ASSERT_EQ(user.Windows().size(), 1u);
            EXPECT_NE(user.Windows()[0].Text.find(c.BrokenText ? "NoSuchTable" : "已经结账"),
                      std::string::npos)
                << user.Windows()[0].Text;
        }
        EXPECT_EQ(HostCommits(), c.Kept);
        TearDown();
        SetUp();
    }
}

// Each statement the settlement sends (pay method, parameters, server clock, fee reads,
// operator, procedure, stock deduction; then a refused second settlement), with a charge
// document of thousands of rows: its logged script, cut before the remark line, run on a
// twin database in the same order, succeeds or fails as the statement did, and leaves the
// twin as the plug-in left the original.
TEST_F(SettleOnHostConnection, LoggedScriptsReplayWithTheSameOutcome) {
    for (const char* mode : {"0", "1"}) {
        SCOPED_TRACE(std::string("procedure mode ") + mode);
        Config.SysParams[{100, 103010, 6, 1}] = mode;
        const int extra = 3000;
        Start(extra);
        TkbmMemTable table("kbmVAI");
        OpenSQLToTable(QvApp->FormatScript(7521, {1, std::string("1023,1024")}), table);
        const int32_t vak01 = Settle();
        ASSERT_GE(vak01, 1);
        TScriptedUser user({Step::Press("确定")});
        EXPECT_EQ(Settle(), 0);
        ASSERT_EQ(user.Windows().size(), 1u);
        const std::string refusal = user.Windows()[0].Text;

        // The scripts in order; a statement failed when "回滚事物" follows its script.
        struct TLogged {
            std::string Script;
            bool Failed = false;
        };
        std::vector<TLogged> logged;
        for (const THostLogEntry& e : Host->State().Log) {
            if (e.Source != "CoreDm") continue;
            if (e.Title == "执行详情") logged.push_back({e.Detail.substr(0, e.Detail.rfind("\r\n备注:"))});
            if (e.Title == "回滚事物" && !logged.empty()) logged.back().Failed = true;
        }
        ASSERT_GE(logged.size(), 10u);

        const ComPtr<_Connection> twin = NewHospital(extra);
        bool sawDocument = false;
        for (const TLogged& l : logged) {
            SCOPED_TRACE(l.Script.substr(0, 200));
            if (l.Script.find("DECLARE @Debug_XML NVARCHAR(MAX)") != std::string::npos) {
                sawDocument = true;
                EXPECT_NE(l.Script.find("第3000项"), std::string::npos)
                    << "the whole document is in the script";
            }
            const TOutcome out = RunText(twin, l.Script);
            EXPECT_EQ(!out.Error.empty(), l.Failed) << out.Error;
            if (l.Failed) {
                EXPECT_EQ(out.Error, refusal);
                RunText(twin, "IF @@TRANCOUNT>0 ROLLBACK TRAN");
            }
            // Procedure mode 1 answers the new settlement id as a row.
            if (!l.Failed && l.Script.find("QVRate_DVAK01_Update") != std::string::npos) {
                EXPECT_EQ(out.Rows.substr(0, out.Rows.find('|')), std::to_string(vak01));
            }
        }
        EXPECT_TRUE(sawDocument);
        EXPECT_EQ(Snapshot(twin), Snapshot(Db));
        EXPECT_NE(Snapshot(Db).find("WX20240305001"), std::string::npos) << "the settlement was recorded";
        TearDown();
        SetUp();
    }
}

// The host's connection reaches the hospital database through the SQL Server provider,
// FreeTDS and the TDS listener, and the connection is cut in the middle of a result set:
// the settlement stops, says so, and the data module's log has the driver's reason.
TEST_F(SettleOnHostConnection, ConnectionCutInTheMiddleOfAResultSetIsLogged) {
    setenv("QV_MODULE_DIR", QV_TEST_MODULE_DIR, 0);
    const std::filesystem::path file = Folder / "hospital.db";
    TTdsServerOptions o;
    o.ConnectionString = "Provider=QvHospitalLite;Data Source=" + file.string() + ";Seed=" + SourceDir +
                         "/hostsim/hospitaldb/seed.sql;Clock=2024-03-05 08:09:10";
    o.CutAfterRows = 1; // the fee records (two rows) are the first result of more than one row
    TTdsServer server(o);
    server.Start();
    ComPtr<_Connection> db = CreateConnectionObject(
        "Provider=SQLOLEDB.1;User ID=sa;Password=qvhost;Data Source=127.0.0.1," + std::to_string(server.Port()));
    CheckConnectionResult(db.get(), db->Open(nullptr));
    Start(0, db);
    TScriptedUser user({Step::Press("确定")});
    EXPECT_EQ(Settle(), 0);
    ASSERT_EQ(user.Windows().size(), 1u);
    EXPECT_EQ(user.Windows()[0].Text.rfind("与数据库的连接已断开：", 0), 0u) << user.Windows()[0].Text;
    // The last statement the data module logged is the read that was cut.
    std::string last;
    for (const THostLogEntry& e : Host->State().Log)
        if (e.Source == "CoreDm" && e.Title == "执行详情") last = e.Detail;
    EXPECT_NE(last.find("The fee records of a settlement"), std::string::npos) << last;
    Host.reset();
}

// The plug-in opens its own connection from the host's connection string (connection
// mode 0) through the SQL Server provider and FreeTDS, and cannot make it: the settlement
// stops before anything is written with the reason, and the data module's log has that reason as a failing connect
// with the error's number and source.
TEST_F(SettleOnHostConnection, FailingConnectsSayWhyAndAreLogged) {
    setenv("QV_MODULE_DIR", QV_TEST_MODULE_DIR, 0);
    TTdsServerOptions o;
    o.ConnectionString = "Provider=QvHospitalLite;Data Source=" + (Folder / "hospital.db").string() +
                         ";Seed=" + SourceDir + "/hostsim/hospitaldb/seed.sql;Clock=2024-03-05 08:09:10";
    TTdsServer server(o);
    server.Start();
    const int closedPort = ClosedLoopbackPort();
    const auto connectionString = [](int APort, const std::string& APassword) {
        return "Provider=SQLOLEDB.1;Persist Security Info=True;User ID=sa;Password=" + APassword +
               ";Initial Catalog=QvHospital;Data Source=127.0.0.1," + std::to_string(APort) + ";Connect Timeout=5";
    };
    struct TCase {
        const char* Name;
        std::string ConnectionString;
        const char* Driver; // the ODBC driver the provider is told to use; nil: its default
        const char* Says;
    };
    const TCase cases[] = {
        // FreeTDS hands on the server's login message before it knows the client's
        // encoding: its Chinese is lost, the user's name is not.
        {.Name = "bad password", .ConnectionString = connectionString(server.Port(), "wrong"), .Driver = nullptr, .Says = "'sa'"},
        {.Name = "unreachable port", .ConnectionString = connectionString(closedPort, "qvhost"), .Driver = nullptr,
         .Says = "Unable to connect"},
        {.Name = "missing driver", .ConnectionString = connectionString(server.Port(), "qvhost"),
         .Driver = "No Such Driver", .Says = "No Such Driver"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Driver) setenv("QV_ODBC_DRIVER", c.Driver, 1);
        Config.ConnectionMode = 0;
        Config.ConnectionString = c.ConnectionString;
        Start();
        // The first read of the settlement fails; its error reaches the window's button
        // handler, whose error display shows it. No message box comes before.
        TScriptedUser user;
        std::string shown;
        try {
            Settle();
            ADD_FAILURE() << "the settlement went on without a connection";
        } catch (const std::exception& e) {
            shown = e.what();
        }
        unsetenv("QV_ODBC_DRIVER");
        EXPECT_TRUE(user.Windows().empty());
        EXPECT_EQ(shown.rfind("无法连接数据库：", 0), 0u) << shown;
        EXPECT_NE(shown.find(c.Says), std::string::npos) << shown;
        // Every attempt to connect is logged as a database error with what the user saw.
        int failedConnects = 0;
        for (const THostLogEntry& e : Host->State().Log) {
            if (e.Source != "CoreDm" || e.Title != "数据库连接失败") continue;
            ++failedConnects;
            EXPECT_EQ(e.Level, 5);
            EXPECT_EQ(e.Detail, "错误ID:" + IntToStr(E_FAIL) + "\r\n来源:SQLOLEDB.1\r\n描述:" + shown);
        }
        EXPECT_GE(failedConnects, 1);
        Host.reset();
    }
}
