// The data module against the hospital database stand-in: transactions, system
// parameters, the server clock, result sets in memory tables and bad input.
#include "DataTestUtil.h"

#include <filesystem>
#include <fstream>

namespace {

// The host shares its open hospital database connection (connection mode 1).
class TDataSharedDbTest : public THostedTest {
protected:
    // Each test gets its own connection to a fresh in-memory database seeded from the demo script,
    // so the updates and inserts below do not reach other tests.
    ComPtr<_Connection> Db = OpenHospitalObject();

    // Config has to be filled before Start builds the host from it, and SetupHostConnection needs
    // the CoreDM that Start's listeners create.
    void SetUp() override {
        Config.ConnectionMode = 1;
        Config.Connection = Share(Db);
        Start();
        CoreDM->SetupHostConnection();
    }

    // Runs a statement through the data module (script logged, no rollback).
    void Run(const std::string& ASql) {
        auto q = CoreDM->NewQuery(false);
        q->SQL().SetText(ASql);
        ExecuteQuery(*q, false, 0, "", false, false, false);
    }
    Variant Scalar(const std::string& ASql) {
        auto q = CoreDM->NewQuery(false);
        q->SQL().SetText(ASql);
        ExecuteQuery(*q, true, 0, "", false, false, false);
        // An empty result gives Null rather than reading a field of a row that does not exist.
        return q->Eof() ? Variant::Null() : q->Fields()[0].Value();
    }
};

// ---------------------------------------------------------------------------------------
// Rollback

TEST_F(TDataSharedDbTest, RollbackEndsTheTransactionTheFailingStatementLeftOpen) {
    struct TCase {
        bool Rollback;
        int64_t TranCount;
        int64_t Rows;
    } cases[] = {{true, 0, 0}, {false, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Rollback);
        auto q = CoreDM->NewQuery(false);
        // The batch opens a transaction, inserts a row and then fails on its third statement,
        // leaving the transaction open.
        q->SQL().SetText(
            "BEGIN TRAN;\r\nINSERT INTO BLP1 (BLP01, BLP02) VALUES (999, 'x');\r\nSELECT * FROM NoSuchTable");
        EXPECT_EQ(RaisedMessage<Exception>([&] { ExecuteQuery(*q, false, 0, "", true, c.Rollback, false); }),
                  "对象名 'NoSuchTable' 无效。");
        // With rollback the count is 0 and the inserted row is gone; without it the failing
        // batch's transaction is still open (count 1) and the row is visible inside it.
        EXPECT_EQ(Scalar("SELECT @@TRANCOUNT").AsInt64(), c.TranCount);
        EXPECT_EQ(Scalar("SELECT count(*) FROM BLP1 WHERE BLP01 = 999").AsInt64(), c.Rows);
        // Ends any leftover transaction so the next case starts with none; after the rollback case
        // @@TRANCOUNT is already 0 and this does nothing.
        Run("IF @@TRANCOUNT>0 ROLLBACK TRAN");
    }
}

// ---------------------------------------------------------------------------------------
// System parameters and the server

TEST_F(TDataSharedDbTest, ParameterRowsPresentAndMissing) {
    Run("UPDATE BLP1 SET BLP03 = 'BankRcpt.so', BLP04 = 2, BLP05 = 3 WHERE BLP01 = 71");
    Run("UPDATE BLP1 SET BLP03 = NULL, BLP04 = NULL, BLP05 = NULL WHERE BLP01 = 139");
    struct TCase {
        int32_t No;
        const char* Text;
        int32_t Int, Switch;
        const char* Exists;
    } cases[] = {
        {71, "BankRcpt.so", 2, 3, "1"},
        {94, "", 1, 1, "1"},
        {139, "", 0, 0, "1"}, // a row of nulls still exists
        {12345, "", 0, 0, "0"},
    };
    // Row 139 holds only nulls and reads like the missing row 12345 for text, integer and switch;
    // only ParamExists tells the two apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.No);
        EXPECT_EQ(CoreDM->GetParamText(c.No), c.Text);
        EXPECT_EQ(CoreDM->GetParamInt(c.No), c.Int);
        EXPECT_EQ(CoreDM->GetParamSwitch(c.No), c.Switch);
        std::string exists;
        // ParamExists writes "1" or "0" into the string instead of returning a value.
        CoreDM->ParamExists(c.No, exists);
        EXPECT_EQ(exists, c.Exists);
    }
    // FindLog returns the first entry with this title, and that first detail entry must name row
    // 71.
    const THostLogEntry* details = FindLog("执行详情");
    ASSERT_NE(details, nullptr);
    EXPECT_NE(details->Detail.find("WHERE BLP01 = 71"), std::string::npos);
}

TEST_F(TDataSharedDbTest, SysParamValueIsTrimmed) {
    // The stored value has blanks on both sides; the reader returns it trimmed.
    Run("INSERT INTO SysParamValue (SysNo, ParamNo, Kind, Value) VALUES (1, 2, 3, '  7 ')");
    std::string value;
    CoreDM->GetSysParamValue(1, 2, 3, value);
    EXPECT_EQ(value, "7");
    CoreDM->GetSysParamValue(100, 103010, 6, value);
    EXPECT_EQ(value, "0");
}

TEST_F(TDataSharedDbTest, ServerTimeComesFromTheDatabase) {
    // The time comes from the Clock given in the connection string, not from the machine running
    // the test.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", CoreDM->GetServerTime()), "2024-03-05 08:09:10");
    const THostLogEntry* details = FindLog("执行详情");
    ASSERT_NE(details, nullptr);
    // The detail entry is the script under "--脚本:", a blank line, then the remark after "备注:".
    EXPECT_EQ(details->Detail, "--脚本:\r\nSELECT getdate()\r\n\r\n备注:获取服务器时间");
}

TEST_F(TDataSharedDbTest, HasRowsOnEmptyAndOneRowResults) {
    EXPECT_FALSE(CoreDM->HasRows("SELECT * FROM BLP1 WHERE BLP01 = -1"));
    EXPECT_TRUE(CoreDM->HasRows("SELECT * FROM BLP1 WHERE BLP01 = 71"));
}

// ---------------------------------------------------------------------------------------
// Memory tables

TEST_F(TDataSharedDbTest, OpenToMemTableReplacesOrAppends) {
    const std::string sql = "SELECT BLP01, BLP02 FROM BLP1 ORDER BY BLP01";
    TkbmMemTable table;
    // The three calls below differ only in their last two flags, which decide whether rows already
    // in the table are dropped or kept.
    CoreDM->OpenToMemTable(table, sql, false, true, false);
    // The seed holds four BLP1 rows, and ORDER BY puts the lowest number, 71, first.
    ASSERT_EQ(table.RecordCount(), 4);
    EXPECT_EQ(table.FieldCount(), 2);
    // Every copied field is writable, which the edit in the next test depends on.
    for (int i = 0; i < table.FieldCount(); ++i)
        EXPECT_FALSE(table.Fields()[i].ReadOnly());
    table.First();
    EXPECT_EQ(table.FieldByName("BLP01").AsInteger(), 71);

    // Without replacing, the rows are appended to what the table holds.
    CoreDM->OpenToMemTable(table, sql, false, false, true);
    // Appending the same four rows to the four already there gives eight.
    EXPECT_EQ(table.RecordCount(), 8);
    // Replacing again starts over.
    CoreDM->OpenToMemTable(table, sql, false, true, false);
    EXPECT_EQ(table.RecordCount(), 4);
}

TEST_F(TDataSharedDbTest, OpenToMemTableLetsTheCallerAddFields) {
    TkbmMemTable table;
    int calls = 0;
    // The callback runs once, when the result's single field is already in the table; a field it
    // adds exists in every copied row and is null there.
    CoreDM->OpenToMemTable(table, "SELECT BLP01 FROM BLP1", false, true, false, [&](TkbmMemTable& t) {
        ++calls;
        EXPECT_EQ(t.FieldCount(), 1);
        t.AddField("Chosen", ftBoolean);
    });
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(table.RecordCount(), 4);
    table.First();
    EXPECT_TRUE(table.FieldByName("Chosen").IsNull());
    // Both the added field and a copied one can be edited and posted.
    table.Edit();
    table.FieldByName("Chosen").SetAsBoolean(true);
    table.FieldByName("BLP01").SetAsInteger(1);
    table.Post();
}

TEST_F(TDataSharedDbTest, OpenSQLToMemTableFormatsTheHostText) {
    TkbmMemTable table;
    // Script 7515 from the host library, filled with 94, gives one row whose BLP05 is 1.
    CoreDM->OpenSQLToMemTable(table, {94}, 7515, false, true, false);
    ASSERT_EQ(table.RecordCount(), 1);
    EXPECT_EQ(table.FieldByName("BLP05").AsInteger(), 1);
    // A number the host library has no text for: its message is the error.
    const std::string missing = QvApp->GetScript(424242);
    ASSERT_NE(missing.find("不存在"), std::string::npos);
    EXPECT_EQ(
        RaisedMessage<Exception>([&] { CoreDM->OpenSQLToMemTable(table, {1}, 424242, false, true, false); }),
        missing);
}

// ---------------------------------------------------------------------------------------
// Bad input through the data module's own connection (events attached)

class TDataOwnDbTest : public THostedTest {
protected:
    // Mode 0 makes the data module open its own connection from the string; Start runs here rather
    // than in SetUp so that each test chooses the string.
    void StartWithConnection(const std::string& AConnectionString) {
        Config.ConnectionMode = 0;
        Config.ConnectionString = AConnectionString;
        Start();
        CoreDM->SetupHostConnection();
    }
};

struct TBadSqlCase {
    const char* Name;
    const char* Sql;
    bool ParamCheck;
    const char* MessagePart;
};
// Lets gtest print a case by its name.
void PrintTo(const TBadSqlCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}

// ParamCheck is on only for the last case, where the parameter :No is never given a value.
const TBadSqlCase BadSqlCases[] = {
    {"UnbalancedQuote", "SELECT 'abc FROM BLP1", false, "'abc FROM BLP1"},
    {"UnknownProcedure", "EXEC NoSuchProc 1", false, "NoSuchProc"},
    {"ParameterNeverSet", "SELECT * FROM BLP1 WHERE BLP01 = :No", true, "参数"},
};

class TDataBadSqlTest : public TDataOwnDbTest, public ::testing::WithParamInterface<TBadSqlCase> {};

TEST_P(TDataBadSqlTest, ClearErrorReachesTheCallerWithTheLogEntries) {
    const TBadSqlCase& c = GetParam();
    StartWithConnection(HospitalConnectionString());
    auto q = CoreDM->NewQuery(c.ParamCheck);
    q->SQL().SetText(c.Sql);
    const std::string error =
        RaisedMessage<Exception>([&] { ExecuteQuery(*q, true, 0, "", true, true, false); });
    EXPECT_NE(error.find(c.MessagePart), std::string::npos) << error;

    // The failure entry is followed by the rollback entry and then by the rollback statement's own
    // execution entry.
    EXPECT_EQ(Titles(),
              (std::vector<std::string>{"执行详情", "SQL执行", "SQL执行失败", "回滚事物", "SQL执行"}));
    const THostLogEntry* failed = FindLog("SQL执行失败");
    ASSERT_NE(failed, nullptr);
    // The text after "描述:" in the failure entry is exactly the message the caller got.
    EXPECT_EQ(failed->Detail.substr(failed->Detail.find("描述:") + std::string("描述:").size()), error);
    // These errors are reported without E_FAIL as their error number.
    EXPECT_EQ(failed->Detail.find("错误ID:" + IntToStr(E_FAIL)), std::string::npos);
    // The connection is still good.
    EXPECT_TRUE(CoreDM->HasRows("SELECT * FROM BLP1"));
}

INSTANTIATE_TEST_SUITE_P(Data, TDataBadSqlTest, ::testing::ValuesIn(BadSqlCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TDataOwnDbTest, UnknownProviderAndUnopenableDatabaseAreClearErrors) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "qv_data_baddb";
    std::filesystem::create_directories(dir);
    // A file of 4096 'x' bytes exists but is not a database.
    const std::string garbage = (dir / "garbage.db").string();
    {
        std::ofstream out(garbage, std::ios::binary);
        out << std::string(4096, 'x');
    }
    struct TCase {
        std::string ConnectionString;
        std::string MessagePart;
    } cases[] = {
        {"Provider=NoSuchProvider;Data Source=x", "NoSuchProvider"},
        {"Provider=QvHospitalLite;Data Source=" + (dir / "missing" / "none.db").string(), "none.db"},
        {"Provider=QvHospitalLite;Data Source=" + garbage, "garbage.db"},
    };
    // Each case starts a new host and ends with Stop, so the log checked holds only this case's
    // entries.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ConnectionString);
        StartWithConnection(c.ConnectionString);
        // Start and SetupHostConnection raise nothing; the failure comes only with the first
        // statement.
        const std::string error = RaisedMessage<Exception>([&] { CoreDM->HasRows("SELECT 1"); });
        EXPECT_NE(error.find(c.MessagePart), std::string::npos) << error;
        // Nothing ran, so there is no statement entry; each failing connect (the
        // statement's, then the rollback's) is a database error with the message.
        EXPECT_EQ(Titles(), (std::vector<std::string>{"执行详情", "数据库连接失败", "回滚事物", "数据库连接失败",
                                                       "回滚事物失败"}));
        const THostLogEntry* failed = FindLog("数据库连接失败");
        ASSERT_NE(failed, nullptr);
        // Connection failures are logged at level 5.
        EXPECT_EQ(failed->Level, 5);
        EXPECT_EQ(failed->Detail.substr(failed->Detail.find("描述:") + std::string("描述:").size()), error);
        // The same clear error again on the next attempt, no crash.
        EXPECT_EQ(RaisedMessage<Exception>([&] { CoreDM->HasRows("SELECT 1"); }), error);
        Stop();
    }
}

} // namespace
