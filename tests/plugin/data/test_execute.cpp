// ExecuteQuery against recording connection objects: which connection runs a statement,
// what is logged in which order, what the caller gets, and the debug script.
#include "DataTestUtil.h"

#include <gmock/gmock.h>

namespace {

using TTrace = std::shared_ptr<std::vector<TRecorded>>;

// A host whose main connection (and, when asked, replica) are recording objects; the data
// module adopts the main one with its logging events attached.
class TDataExecuteTest : public THostedTest {
protected:
    // One trace is shared by every recording connection, so RanOn shows the order in which
    // statements ran across main, replica and third.
    TTrace Trace = std::make_shared<std::vector<TRecorded>>();
    ComPtr<TScriptedConnection> Main = NewRecording("main", Trace);
    ComPtr<TScriptedConnection> Replica = NewRecording("replica", Trace);

    // Config must be set before Start; the replica reaches the host only when asked, and CoreDM
    // receives the main recording object only after Start has created CoreDM.
    void StartWith(double ALibraryVersion, bool AWithReplica) {
        Config.LibraryVersion = ALibraryVersion;
        if (AWithReplica) Config.SlaveConnection = Share(Replica);
        Start();
        // From here the data module's ADOConnection1 runs statements on Main, which the routing
        // and restore checks compare against.
        CoreDM->SetConnection(ComPtr<IInterface>(Main.get()));
    }

    // The query comes from the data module; parameter checking is off unless asked for.
    std::unique_ptr<TADOQuery> Query(const std::string& ASql, bool AParamCheck = false) {
        auto q = CoreDM->NewQuery(AParamCheck);
        q->SQL().SetText(ASql);
        return q;
    }
    // The connection names in the order that statements reached them.
    std::vector<std::string> RanOn() {
        std::vector<std::string> out;
        for (const auto& r : *Trace)
            out.push_back(r.Connection);
        return out;
    }
};

// Fails every statement that contains AMarker with the error number and text.
TScriptedConnection::THandler FailOn(std::string AMarker, HRESULT ANumber, std::string AText) {
    // FailWith makes a matching statement fail; every other statement returns a one-column "Who"
    // result holding the connection's name, which the tests read to see where it ran.
    return [=](TScriptedConnection& self, const std::string& text) -> TAdoExecuteResult {
        if (text.find(AMarker) != std::string::npos) self.FailWith(ANumber, AText);
        TAdoExecuteResult r;
        r.Recordset = TScriptedConnection::Rows("Who", {self.Name()});
        return r;
    };
}

// ---------------------------------------------------------------------------------------
// Routing

enum class TStartOn { Main, Slave, Third };

struct TRoutingCase {
    const char* Name;
    double LibraryVersion;
    bool Replica; // the host gives a replica connection
    TStartOn StartOn;
    const char* Sql;
    const char* RunsOn;
};
// Names the case in gtest output.
void PrintTo(const TRoutingCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}

// The marker "--UseSlave" sends a statement to the replica only with library 3.0 or later and a
// replica given; it is found anywhere in the text but only in this exact case, and a connection
// outside the data module keeps its statement whatever the text.
const TRoutingCase RoutingCases[] = {
    // A library older than 3.0 has no replica to give, whatever the host holds.
    {"OldLibraryIgnoresReplica", 2.9, true, TStartOn::Main, "SELECT 1 --UseSlave", "main"},
    {"NoReplicaRunsOnMain", 3.0, false, TStartOn::Main, "SELECT 1 --UseSlave", "main"},
    {"ReplicaTakesUseSlave", 3.0, true, TStartOn::Main, "SELECT 1 --UseSlave", "replica"},
    {"ReplicaTakesUseSlaveAnywhere", 3.1, true, TStartOn::Main, "--UseSlave\r\nSELECT 1", "replica"},
    {"MarkerIsCaseSensitive", 3.0, true, TStartOn::Main, "SELECT 1 --useslave", "main"},
    {"PlainStatementStaysOnMain", 3.0, true, TStartOn::Main, "SELECT 1", "main"},
    // A query left on the replica comes back to the main connection for a plain text.
    {"ReplicaQueryBackToMain", 3.0, true, TStartOn::Slave, "SELECT 1", "main"},
    {"ThirdConnectionKeptWithMarker", 3.0, true, TStartOn::Third, "SELECT 1 --UseSlave", "third"},
    {"ThirdConnectionKeptPlain", 3.0, true, TStartOn::Third, "SELECT 1", "third"},
};

class TDataRoutingTest : public TDataExecuteTest, public ::testing::WithParamInterface<TRoutingCase> {};

TEST_P(TDataRoutingTest, RunsOnTheChosenConnectionAndRestoresTheQuery) {
    const TRoutingCase& c = GetParam();
    StartWith(c.LibraryVersion, c.Replica);
    // A connection outside the data module, recording into the same trace under the name "third".
    TADOConnection third("Third");
    third.SetConnectionObject(NewRecording("third", Trace));

    auto q = Query(c.Sql);
    // Slave starts the query on the data module's replica connection, so a plain text has to move
    // it back to main.
    TADOConnection* start = c.StartOn == TStartOn::Main    ? &CoreDM->ADOConnection1
                            : c.StartOn == TStartOn::Slave ? CoreDM->SlaveConnection()
                                                           : &third;
    q->SetConnection(start);
    ExecuteQuery(*q, true, 0, "", false, false, false);

    // Exactly one statement ran, and it ran on the expected connection.
    EXPECT_EQ(RanOn(), std::vector<std::string>{c.RunsOn});
    EXPECT_EQ(q->FieldByName("Who").AsString(), c.RunsOn) << "the result stays readable";
    // Whatever connection ran it, the query ends up back on the one it started with.
    EXPECT_EQ(q->Connection(), start);
    // The data module has its own replica only with library 3.0 or later and a replica given; 2.9
    // with a replica gives false.
    EXPECT_EQ(CoreDM->HasOwnSlaveConnection(), c.LibraryVersion >= 3.0 && c.Replica);
}

INSTANTIATE_TEST_SUITE_P(Data, TDataRoutingTest, ::testing::ValuesIn(RoutingCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TDataExecuteTest, DirectExecutionIsRoutedAndOpensTheResult) {
    StartWith(3.0, true);
    // ParamCheck is on, so ":A" is a parameter, and the last argument asks for direct execution.
    auto q = Query("SELECT :A --UseSlave", true);
    ExecuteQuery(*q, false, 0, "", false, false, true);
    ASSERT_EQ(Trace->size(), 1u);
    EXPECT_EQ(Trace->front().Connection, "replica");
    // The text goes as it is, without parameter binding.
    EXPECT_EQ(Trace->front().Text, "SELECT :A --UseSlave\r\n");
    // The result is open although the open argument was false.
    EXPECT_TRUE(q->Active());
    EXPECT_EQ(q->FieldByName("Who").AsString(), "replica");
}

TEST_F(TDataExecuteTest, ExecuteOptionsAreRestoredAfterSuccessAndFailure) {
    StartWith(3.0, false);
    // Only the "BAD" cases fail, so the list covers success and failure for both opening and
    // executing.
    Main->Handler = FailOn("BAD", DB_E_ERRORSINCOMMAND, "语法错误。");
    const TExecuteOptions original{eoAsyncFetch};
    struct TCase {
        const char* Sql;
        bool Open;
    } cases[] = {{"SELECT 1", true}, {"UPDATE T SET A = 1", false}, {"BAD", true}, {"BAD", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        auto q = Query(c.Sql);
        q->SetExecuteOptions(original);
        // The failures are expected; only the state afterwards is checked.
        try {
            ExecuteQuery(*q, c.Open, 0, "", false, false, false);
        } catch (const Exception&) {
        }
        // The options set before the call are back, and the query is on ADOConnection1 again,
        // after success and failure alike.
        EXPECT_EQ(q->ExecuteOptions(), original);
        EXPECT_EQ(q->Connection(), &CoreDM->ADOConnection1);
    }
}

// ---------------------------------------------------------------------------------------
// Logging, rollback, errors

TEST_F(TDataExecuteTest, FailingStatementLogsRollsBackAndRaisesItsOwnError) {
    StartWith(3.0, false);
    Main->Handler = FailOn("Nope", DB_E_ERRORSINCOMMAND, "对象名 'Nope' 无效。");
    auto q = Query("SELECT * FROM Nope");

    // The remark "读取" ends up after "备注:" in the detail entry.
    EXPECT_EQ(RaisedMessage<Exception>([&] { ExecuteQuery(*q, true, 0, "读取", true, true, false); }),
              "对象名 'Nope' 无效。");

    EXPECT_EQ(Titles(),
              (std::vector<std::string>{"执行详情", "SQL执行", "SQL执行失败", "回滚事物", "SQL执行"}));
    EXPECT_EQ(Log()[0].Detail, "--脚本:\r\nSELECT * FROM Nope\r\n\r\n备注:读取");
    // Execution entries are level 4 and failure entries level 5.
    EXPECT_EQ(Log()[1].Level, 4);
    EXPECT_EQ(Log()[2].Level, 5);
    // The failure detail lists the error number in decimal, the source and the description,
    // separated by CRLF.
    EXPECT_EQ(Log()[2].Detail,
              "错误ID:" + IntToStr(DB_E_ERRORSINCOMMAND) + "\r\n来源:Scripted\r\n描述:对象名 'Nope' 无效。");
    // The rollback entry repeats the failing statement's detail, and the rollback statement gets
    // an execution entry of its own.
    EXPECT_EQ(Log()[3].Detail, Log()[0].Detail);
    EXPECT_EQ(Log()[4].Detail, "IF @@TRANCOUNT>0 ROLLBACK TRAN\r\n");
    // The failing statement and then the rollback, both on main.
    ASSERT_EQ(Trace->size(), 2u);
    EXPECT_EQ(Trace->back().Text, "IF @@TRANCOUNT>0 ROLLBACK TRAN\r\n");
    EXPECT_EQ(Trace->back().Connection, "main");
}

TEST_F(TDataExecuteTest, WithoutRollbackOnlyTheErrorIsLogged) {
    StartWith(3.0, false);
    Main->Handler = FailOn("Nope", DB_E_ERRORSINCOMMAND, "对象名 'Nope' 无效。");
    auto q = Query("SELECT * FROM Nope");
    EXPECT_EQ(RaisedMessage<Exception>([&] { ExecuteQuery(*q, true, 0, "", false, false, false); }),
              "对象名 'Nope' 无效。");
    // With both flags before the last one false, neither a detail entry nor a rollback is made;
    // the single trace entry is the failing statement.
    EXPECT_EQ(Titles(), (std::vector<std::string>{"SQL执行", "SQL执行失败"}));
    EXPECT_EQ(Trace->size(), 1u);
}

TEST_F(TDataExecuteTest, ReplicaStatementIsRolledBackOnTheMainConnection) {
    StartWith(3.0, true);
    Replica->Handler = FailOn("Nope", DB_E_ERRORSINCOMMAND, "对象名 'Nope' 无效。");
    auto q = Query("SELECT * FROM Nope --UseSlave");
    EXPECT_EQ(RaisedMessage<Exception>([&] { ExecuteQuery(*q, true, 0, "", false, true, false); }),
              "对象名 'Nope' 无效。");
    // The replica ran the failing statement and the rollback went to main.
    EXPECT_EQ(RanOn(), (std::vector<std::string>{"replica", "main"}));
}

TEST_F(TDataExecuteTest, FailingRollbackDoesNotHideTheStatementsError) {
    StartWith(3.0, false);
    // The ROLLBACK statement fails with its own message, and every other statement fails with the
    // integrity error.
    Main->Handler = [](TScriptedConnection& self, const std::string& text) -> TAdoExecuteResult {
        if (text.find("ROLLBACK") != std::string::npos) self.FailWith(DB_E_ERRORSINCOMMAND, "回滚失败。");
        self.FailWith(DB_E_INTEGRITYVIOLATION, "违反了唯一约束。");
    };
    auto q = Query("INSERT INTO T VALUES (1)");
    // The caller gets the statement's error, not the rollback's.
    EXPECT_EQ(RaisedMessage<Exception>([&] { ExecuteQuery(*q, false, 0, "", true, true, false); }),
              "违反了唯一约束。");
    const THostLogEntry* entry = FindLog("回滚事物失败");
    ASSERT_NE(entry, nullptr);
    // The rollback failure's entry holds only its message.
    EXPECT_EQ(entry->Detail, "回滚失败。");
}

TEST_F(TDataExecuteTest, BrokenConnectionIsClosedEndsTheWaitAndReconnectsOnTheNextStatement) {
    StartWith(3.0, false);
    // This failure, E_FAIL with a disconnection message, is treated as a broken connection, while
    // the DB_E_ERRORSINCOMMAND failure in the next test is not.
    Main->Handler = FailOn("DEAD", E_FAIL, "与数据库的连接已断开。");
    auto q = Query("SELECT * FROM DEAD");

    EXPECT_EQ(RaisedMessage<Exception>([&] { ExecuteQuery(*q, true, 0, "", true, false, false); }),
              "与数据库的连接已断开。");
    // The connection is closed, and the host's last wait call is of kind 4.
    EXPECT_FALSE(Main->IsOpenNow());
    ASSERT_FALSE(Host->State().WaitCalls.empty());
    EXPECT_EQ(Host->State().WaitCalls.back().Kind, 4);
    const THostLogEntry* failed = FindLog("SQL执行失败");
    ASSERT_NE(failed, nullptr);
    // -2147467259 is E_FAIL printed as a signed 32-bit number.
    EXPECT_EQ(failed->Detail.substr(0, failed->Detail.find("\r\n")), "错误ID:-2147467259");

    auto next = Query("SELECT 1");
    // The next statement reopens the closed connection and runs on main.
    ExecuteQuery(*next, true, 0, "", true, false, false);
    EXPECT_TRUE(Main->IsOpenNow());
    // Two opens in all, the second made for this statement after the close.
    EXPECT_EQ(Main->OpenCount, 2);
    EXPECT_EQ(next->FieldByName("Who").AsString(), "main");
}

TEST_F(TDataExecuteTest, StatementErrorOtherThanBrokenConnectionKeepsTheConnection) {
    StartWith(3.0, false);
    Main->Handler = FailOn("Nope", DB_E_ERRORSINCOMMAND, "对象名 'Nope' 无效。");
    auto q = Query("SELECT * FROM Nope");
    EXPECT_NE(RaisedMessage<Exception>([&] { ExecuteQuery(*q, true, 0, "", false, false, false); }), "");
    // The connection stays open and the host is never asked to wait.
    EXPECT_TRUE(Main->IsOpenNow());
    EXPECT_TRUE(Host->State().WaitCalls.empty());
}

TEST_F(TDataExecuteTest, SharedHostConnectionLogsNoStatementEntries) {
    // Mode 1: the host shares Main, and the data module takes it through SetupHostConnection
    // instead of SetConnection.
    Config.ConnectionMode = 1;
    Config.Connection = Share(Main);
    Start();
    CoreDM->SetupHostConnection();
    Main->Handler = FailOn("Nope", DB_E_ERRORSINCOMMAND, "对象名 'Nope' 无效。");

    auto good = Query("SELECT 1");
    ExecuteQuery(*good, true, 0, "", true, true, false);
    auto bad = Query("SELECT * FROM Nope");
    EXPECT_EQ(RaisedMessage<Exception>([&] { ExecuteQuery(*bad, true, 0, "", true, true, false); }),
              "对象名 'Nope' 无效。");

    // On a shared connection only the detail entries and the rollback entry are logged, with no
    // execution or failure entries.
    EXPECT_EQ(Titles(), (std::vector<std::string>{"执行详情", "执行详情", "回滚事物"}));
    EXPECT_EQ(RanOn(), (std::vector<std::string>{"main", "main", "main"})) << "the rollback still runs";
}

// ---------------------------------------------------------------------------------------
// Result sets

TEST_F(TDataExecuteTest, HostLibraryMessageInPlaceOfSqlIsRaisedWithoutRunningAnything) {
    StartWith(3.0, false);
    // Both texts are host library messages standing where SQL would be, and each is raised as it
    // is.
    for (const std::string text : {"SQL脚本[7999]不存在。", "SQL脚本为空。"}) {
        TkbmMemTable table;
        EXPECT_EQ(RaisedMessage<Exception>([&] { CoreDM->OpenToMemTable(table, text, false, true, false); }),
                  text);
    }
    // Nothing ran and nothing was logged.
    EXPECT_TRUE(Trace->empty());
    EXPECT_TRUE(Titles().empty());
}

TEST_F(TDataExecuteTest, HasRowsTellsEmptyFromNonEmpty) {
    StartWith(3.0, false);
    // The result has no rows when the text contains "none" and one row otherwise.
    Main->Handler = [](TScriptedConnection&, const std::string& text) {
        TAdoExecuteResult r;
        r.Recordset = TScriptedConnection::Rows("A", text.find("none") != std::string::npos
                                                          ? std::vector<std::string>{}
                                                          : std::vector<std::string>{"x"});
        return r;
    };
    EXPECT_FALSE(CoreDM->HasRows("SELECT A FROM none"));
    EXPECT_TRUE(CoreDM->HasRows("SELECT A FROM one"));
    // Each HasRows call logs a detail entry and then an execution entry.
    EXPECT_EQ(Titles(), (std::vector<std::string>{"执行详情", "SQL执行", "执行详情", "SQL执行"}));
}

TEST_F(TDataExecuteTest, SysParamValueIsZeroWithoutRowAndTrimmedOtherwise) {
    StartWith(3.0, false);
    std::vector<std::string> rows;
    // The handler holds rows by reference, so each case sets the result before its call.
    Main->Handler = [&rows](TScriptedConnection&, const std::string&) {
        TAdoExecuteResult r;
        r.Recordset = TScriptedConnection::Rows("value", rows);
        return r;
    };
    struct TCase {
        std::vector<std::string> Rows;
        const char* Expected;
    } cases[] = {{{}, "0"}, {{"  1 \t"}, "1"}, {{"abc"}, "abc"}};
    for (const auto& c : cases) {
        rows = c.Rows;
        // Starting from "unset" shows that the call overwrites the output in every case, including
        // the one with no row.
        std::string value = "unset";
        CoreDM->GetSysParamValue(100, 103010, 6, value);
        EXPECT_EQ(value, c.Expected);
    }
    // The statement calls dbo.GetSysParamValue with the three numbers, joined by commas without
    // blanks.
    EXPECT_EQ(Trace->front().Text, "Select dbo.GetSysParamValue(100,103010,6) as value\r\n");
    const THostLogEntry* details = FindLog("执行详情");
    ASSERT_NE(details, nullptr);
    EXPECT_NE(details->Detail.find("\r\n备注:获取单个公共参数值"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Debug script

struct TScriptCase {
    const char* Name;
    const char* Sql;
    bool ParamCheck;
    std::vector<std::pair<std::string, Variant>> Values; // set in this order
    const char* Expected;
};
void PrintTo(const TScriptCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}

// Each parameter gets a DECLARE typed by its value (Int, VARCHAR(8000), numeric(18, 6), Datetime),
// except a Boolean, which gets none; numbers are assigned as "=5" and text as " = 'x'" with its
// quotes doubled; null and never-set values become NULL; every ":" + name becomes "@Debug_" +
// name; with parameter checking off there are no parameters, and only the header is added.
const TScriptCase ScriptCases[] = {
    {"IntegerAndQuotedText",
     "SELECT * FROM T WHERE A = :A AND B = :B",
     true,
     {{"A", Variant(5)}, {"B", Variant("O'Neil")}},
     "--脚本:\r\nDECLARE @Debug_A Int\r\nDECLARE @Debug_B VARCHAR(8000)\r\nSET @Debug_A =5\r\n"
     "SET @Debug_B = 'O''Neil'\r\nSELECT * FROM T WHERE A = @Debug_A AND B = @Debug_B\r\n"},
    {"NullValue",
     "EXEC P :X",
     true,
     {{"X", Variant::Null()}},
     "--脚本:\r\nDECLARE @Debug_X VARCHAR(8000)\r\nSET @Debug_X = NULL\r\nEXEC P @Debug_X\r\n"},
    // A parameter that was never set counts as null.
    {"NeverSet",
     "EXEC P :X",
     true,
     {},
     "--脚本:\r\nDECLARE @Debug_X VARCHAR(8000)\r\nSET @Debug_X = NULL\r\nEXEC P @Debug_X\r\n"},
    {"BooleanHasNoDeclaration",
     "EXEC P :F",
     true,
     {{"F", Variant(true)}},
     "--脚本:\r\nSET @Debug_F = 'True'\r\nEXEC P @Debug_F\r\n"},
    {"DecimalsAndDates",
     "EXEC P :M, :D",
     true,
     {{"M", Variant(Currency{125000})}, {"D", Variant::DateTime(EncodeDateTime(2024, 3, 5, 8, 9, 10, 0))}},
     "--脚本:\r\nDECLARE @Debug_M numeric(18, 6)\r\nDECLARE @Debug_D Datetime\r\nSET @Debug_M =12.5\r\n"
     "SET @Debug_D = '2024-03-05 08:09:10'\r\nEXEC P @Debug_M, @Debug_D\r\n"},
    {"EveryReferenceRewritten",
     "SELECT :A, :A",
     true,
     {{"A", Variant(int64_t(7))}},
     "--脚本:\r\nDECLARE @Debug_A Int\r\nSET @Debug_A =7\r\nSELECT @Debug_A, @Debug_A\r\n"},
    {"ParameterCheckingOff",
     "SELECT * FROM T WHERE A = :A",
     false,
     {},
     "--脚本:\r\nSELECT * FROM T WHERE A = :A\r\n"},
};

// No host is needed: BuildDebugScript works on the query alone.
class TDataDebugScriptTest : public ::testing::TestWithParam<TScriptCase> {};

TEST_P(TDataDebugScriptTest, Script) {
    const TScriptCase& c = GetParam();
    TADOQuery q;
    q.SetParamCheck(c.ParamCheck);
    q.SQL().SetText(c.Sql);
    // Values are set in the listed order, which is also the order of the DECLARE and SET lines in
    // the expected scripts.
    for (const auto& [name, value] : c.Values)
        q.Parameters().ParamByName(name).SetValue(value);
    EXPECT_EQ(BuildDebugScript(q), c.Expected);
    // SetText stores the statement with a trailing CRLF, so the check compares against that.
    EXPECT_EQ(q.SQL().Text(), std::string(c.Sql) + "\r\n") << "the statement itself is unchanged";
}

INSTANTIATE_TEST_SUITE_P(Data, TDataDebugScriptTest, ::testing::ValuesIn(ScriptCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Long texts keep their whole value in the script: a memo as VARCHAR(MAX), a wide memo (the
// settlement's charge document) as NVARCHAR(MAX) with an N'...' value.
TEST(TDataDebugScriptLong, MemosDeclaredWithoutLengthLimit) {
    TADOQuery q;
    q.SetParamCheck(true);
    q.SQL().SetText("EXEC P :XML, :M");
    // 9000 characters is more than a VARCHAR(8000) would hold, so the full value in the expected
    // SET line shows that nothing was cut.
    const std::string document = "<Root N=\"张三\" Q='" + std::string(9000, 'x') + "'/>";
    TParameter& xml = q.Parameters().ParamByName("XML");
    // The wide memo type is what gives NVARCHAR(MAX) and the N prefix.
    xml.SetDataType(ftWideMemo);
    xml.SetValue(Variant(document));
    TParameter& memo = q.Parameters().ParamByName("M");
    memo.SetDataType(ftMemo);
    memo.SetValue(Variant(std::string("m")));
    EXPECT_EQ(BuildDebugScript(q),
              "--脚本:\r\nDECLARE @Debug_XML NVARCHAR(MAX)\r\nDECLARE @Debug_M VARCHAR(MAX)\r\n"
              "SET @Debug_XML = N" +
                  QuotedStr(document) + "\r\nSET @Debug_M = 'm'\r\nEXEC P @Debug_XML, @Debug_M\r\n");
}

// A numeric parameter holding text that is not a plain number (found by fuzzing: an empty
// text gave "SET @Debug_N =" and nothing after it) is written as a quoted literal, so a
// pasted script never runs a value as SQL; plain numbers stay bare.
TEST(TDataDebugScriptLong, NumericParameterHoldingTextIsQuoted) {
    // Each case puts a text into a numeric parameter N and checks the SET line that comes before
    // the statement.
    const struct {
        TFieldType Type;
        const char* Value;
        const char* Assignment;
    } cases[] = {
        {.Type = ftInteger, .Value = "", .Assignment = "SET @Debug_N = ''"},
        {.Type = ftInteger, .Value = "1; DROP TABLE VAI1", .Assignment = "SET @Debug_N = '1; DROP TABLE VAI1'"},
        {.Type = ftFloat, .Value = "12.5'--", .Assignment = "SET @Debug_N = '12.5''--'"},
        {.Type = ftCurrency, .Value = "1.2.3", .Assignment = "SET @Debug_N = '1.2.3'"},
        {.Type = ftInteger, .Value = "-12", .Assignment = "SET @Debug_N =-12"},
        {.Type = ftFloat, .Value = "+1.5E-3", .Assignment = "SET @Debug_N =+1.5E-3"},
    };
    for (const auto& c : cases) {
        TADOQuery q;
        q.SetParamCheck(true);
        q.SQL().SetText("EXEC P :N");
        TParameter& n = q.Parameters().ParamByName("N");
        n.SetDataType(c.Type);
        // The value is set as text although the type is numeric; only "-12" and "+1.5E-3" are
        // plain numbers and stay bare.
        n.SetValue(Variant(std::string(c.Value)));
        EXPECT_THAT(BuildDebugScript(q), ::testing::HasSubstr(std::string(c.Assignment) + "\r\nEXEC P @Debug_N"))
            << c.Value;
    }
}

// The parameter references and the quoted literals, where a script built in one pass over
// the statement and copied in runs between quotes could differ from replacing one
// parameter at a time: each parameter in its order rewrites every ":" + name, case as
// written, in the text the parameters before it left; a value's quotes are doubled
// wherever they fall. The parameters are exactly those listed, in this order.
struct TRewriteParam {
    const char* Name;
    TFieldType Type;
    Variant Value;
};
struct TRewriteCase {
    const char* Name;
    const char* Sql;
    std::vector<TRewriteParam> Params;
    // Expected starts at the first SET line, so the header and the DECLARE lines are not compared.
    std::string Expected; // the script from the first assignment on
};
void PrintTo(const TRewriteCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}

const std::string Quotes33(33, '\'');
const std::string Bytes30(30, 'x');
// In "ShorterNameFirst", replacing ":A" first also turns ":AB" into "@Debug_AB" and ":ABC" into
// "@Debug_ABC", so the reversed order gives the same text; in "NameHoldingAt", A turns ":X:A" into
// ":X@Debug_A", which the parameter "X@Debug_A" then matches; in "QuotesAroundThirtyTwoBytes" the
// 33-byte value holds three quotes, doubled to six inside N'...'.
const TRewriteCase RewriteCases[] = {
    {.Name = "ShorterNameFirst",
     .Sql = "EXEC P :A, :AB, :ABC",
     .Params = {{"A", ftInteger, Variant(1)}, {"AB", ftInteger, Variant(2)}, {"ABC", ftInteger, Variant(3)}},
     .Expected = "SET @Debug_A =1\r\nSET @Debug_AB =2\r\nSET @Debug_ABC =3\r\nEXEC P @Debug_A, @Debug_AB, @Debug_ABC\r\n"},
    {.Name = "LongerNameFirst",
     .Sql = "EXEC P :A, :AB, :ABC",
     .Params = {{"ABC", ftInteger, Variant(3)}, {"AB", ftInteger, Variant(2)}, {"A", ftInteger, Variant(1)}},
     .Expected = "SET @Debug_ABC =3\r\nSET @Debug_AB =2\r\nSET @Debug_A =1\r\nEXEC P @Debug_A, @Debug_AB, @Debug_ABC\r\n"},
    // A reference to no parameter that starts with one's name is rewritten as that name.
    {.Name = "LongerReferenceOfShorterName",
     .Sql = "EXEC P :AB",
     .Params = {{"A", ftInteger, Variant(1)}},
     .Expected = "SET @Debug_A =1\r\nEXEC P @Debug_AB\r\n"},
    {.Name = "NameSeveralTimesOnSeveralLines",
     .Sql = "SELECT :X + :X\r\n  * :X:X",
     .Params = {{"X", ftInteger, Variant(2)}},
     .Expected = "SET @Debug_X =2\r\nSELECT @Debug_X + @Debug_X\r\n  * @Debug_X@Debug_X\r\n"},
    {.Name = "CaseAsWritten",
     .Sql = "SELECT :Ab, :AB, :ab",
     .Params = {{"Ab", ftInteger, Variant(1)}},
     .Expected = "SET @Debug_Ab =1\r\nSELECT @Debug_Ab, :AB, :ab\r\n"},
    // An empty name follows every colon the parameters before it left.
    {.Name = "EmptyNameTakesEveryColon",
     .Sql = "SELECT a::b, :C",
     .Params = {{"C", ftInteger, Variant(1)}, {"", ftInteger, Variant(2)}},
     .Expected = "SET @Debug_C =1\r\nSET @Debug_ =2\r\nSELECT a@Debug_@Debug_b, @Debug_C\r\n"},
    // Names holding a colon or "@": a later parameter rewrites inside an earlier one's
    // replacement, or finds a reference that only the replacement made.
    {.Name = "NameHoldingColon",
     .Sql = "EXEC P :A:B",
     .Params = {{"A:B", ftInteger, Variant(1)}, {"B", ftInteger, Variant(2)}},
     .Expected = "SET @Debug_A:B =1\r\nSET @Debug_B =2\r\nEXEC P @Debug_A@Debug_B\r\n"},
    {.Name = "NameHoldingAt",
     .Sql = "EXEC P :X:A",
     .Params = {{"A", ftInteger, Variant(1)}, {"X@Debug_A", ftInteger, Variant(2)}},
     .Expected = "SET @Debug_A =1\r\nSET @Debug_X@Debug_A =2\r\nEXEC P @Debug_X@Debug_A\r\n"},
    {.Name = "QuotesAtStartEndAndAdjacent",
     .Sql = "EXEC P :T",
     .Params = {{"T", ftBoolean, Variant("'a''b'")}},
     .Expected = "SET @Debug_T = '''a''''b'''\r\nEXEC P @Debug_T\r\n"},
    {.Name = "OnlyAQuote",
     .Sql = "EXEC P :T",
     .Params = {{"T", ftBoolean, Variant("'")}},
     .Expected = "SET @Debug_T = ''''\r\nEXEC P @Debug_T\r\n"},
    {.Name = "EmptyText",
     .Sql = "EXEC P :T",
     .Params = {{"T", ftBoolean, Variant("")}},
     .Expected = "SET @Debug_T = ''\r\nEXEC P @Debug_T\r\n"},
    {.Name = "NullText",
     .Sql = "EXEC P :T",
     .Params = {{"T", ftBoolean, Variant::Null()}},
     .Expected = "SET @Debug_T = NULL\r\nEXEC P @Debug_T\r\n"},
    // More quotes than the room reserved for them (one in 32 bytes), and quotes around the
    // 32nd byte.
    {.Name = "OnlyQuotes",
     .Sql = "EXEC P :T",
     .Params = {{"T", ftBoolean, Variant(Quotes33)}},
     .Expected = "SET @Debug_T = '" + Quotes33 + Quotes33 + "'\r\nEXEC P @Debug_T\r\n"},
    {.Name = "QuotesAroundThirtyTwoBytes",
     .Sql = "EXEC P :T",
     .Params = {{"T", ftWideMemo, Variant("'" + Bytes30 + "''")}},
     .Expected = "SET @Debug_T = N'''" + Bytes30 + "'''''\r\nEXEC P @Debug_T\r\n"},
    {.Name = "NumericTextNotAPlainNumber",
     .Sql = "EXEC P :I, :F, :G",
     .Params = {{"I", ftInteger, Variant("1e")}, {"F", ftFloat, Variant(" 1")}, {"G", ftFloat, Variant(".5")}},
     .Expected = "SET @Debug_I = '1e'\r\nSET @Debug_F = ' 1'\r\nSET @Debug_G =.5\r\nEXEC P @Debug_I, @Debug_F, @Debug_G\r\n"},
};

class TDataDebugScriptRewriteTest : public ::testing::TestWithParam<TRewriteCase> {};

TEST_P(TDataDebugScriptRewriteTest, Script) {
    const TRewriteCase& c = GetParam();
    TADOQuery q;
    q.SetParamCheck(true);
    q.SQL().SetText(c.Sql);
    // SetText made parameters from the text; clearing them first leaves exactly the listed ones,
    // in the listed order.
    q.Parameters().Clear();
    for (const TRewriteParam& p : c.Params)
        q.Parameters().AddParameter(p.Name, p.Type, pdInput, 0, p.Value);
    const std::string script = BuildDebugScript(q);
    // Finds the CRLF before the first SET; adding 2 skips that CRLF.
    const size_t assignments = script.find("\r\nSET ");
    ASSERT_NE(assignments, std::string::npos) << script;
    EXPECT_EQ(script.substr(assignments + 2), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Data, TDataDebugScriptRewriteTest, ::testing::ValuesIn(RewriteCases),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
