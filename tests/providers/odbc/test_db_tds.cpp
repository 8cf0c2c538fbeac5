// The SQL Server provider through unixODBC and FreeTDS, against the hospital database
// stand-in behind its TDS listener: what the plug-in sends crosses a real SQL Server
// driver. A real server is used too when QV_TEST_MSSQL holds its connection string.
#include "TestUtil.h"
#include "ChargeDoc.h"
#include "TdsServer.h"

#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

const char* const kClock = "2024-03-05 08:09:10";

// Whether unixODBC knows a driver by that name (Debian's tdsodbc registers "FreeTDS").
bool DriverRegistered(const std::string& name) {
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return false;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    bool found = false;
    SQLCHAR desc[256], attrs[1024];
    SQLSMALLINT dl = 0, al = 0;
    for (SQLUSMALLINT dir = SQL_FETCH_FIRST;
         SQL_SUCCEEDED(SQLDrivers(env, dir, desc, sizeof desc, &dl, attrs, sizeof attrs, &al)); dir = SQL_FETCH_NEXT)
        found = found || name == reinterpret_cast<char*>(desc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return found;
}

// A listener in front of a new hospital database file.
class TdsListener : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureModuleDir();
        if (!DriverRegistered("FreeTDS")) GTEST_SKIP() << "FreeTDS is not registered with unixODBC (package tdsodbc)";
        FFile = fs::temp_directory_path() / ("qvtds_" + std::to_string(getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
        fs::remove(FFile);
        StartServer();
    }
    void TearDown() override {
        FServer.reset();
        fs::remove(FFile);
    }

    void StartServer(int cutAfterRows = -1) {
        FServer.reset();
        TTdsServerOptions o;
        o.ConnectionString = "Provider=QvHospitalLite;Data Source=" + FFile.string() + ";Seed=" + SeedFile() +
                             ";Clock=" + kClock;
        o.CutAfterRows = cutAfterRows;
        FServer = std::make_unique<TTdsServer>(o);
        FServer->Start();
    }

    std::string ConnectionString(const std::string& password = "qvhost") const {
        return "Provider=SQLOLEDB.1;Persist Security Info=True;User ID=sa;Password=" + password +
               ";Initial Catalog=QvHospital;Data Source=127.0.0.1," + std::to_string(FServer->Port()) +
               ";Connect Timeout=5";
    }

    std::unique_ptr<TADOConnection> Connect() const {
        auto c = std::make_unique<TADOConnection>("ADOConnection1");
        c->SetConnectionString(ConnectionString());
        c->SetCommandTimeout(30);
        c->Open();
        return c;
    }

    fs::path FFile;
    std::unique_ptr<TTdsServer> FServer;
};

TEST_F(TdsListener, BatchResultsComeBackWithTheirTypes) {
    auto c = Connect();
    auto q = NewQuery(*c, "SELECT VAI01, VAI05, VAI23, VAI26, 1.5 AS Rate, getdate() AS Now FROM VAI1 "
                          "WHERE VAA01 = 1 ORDER BY VAI01");
    q->Open();
    ASSERT_EQ(q->RecordCount(), 2);
    EXPECT_EQ(q->FieldByName("VAI01").AsInteger(), 1023);
    EXPECT_EQ(q->FieldByName("VAI05").AsString(), "西药处方");
    EXPECT_EQ(q->FieldByName("VAI23").AsCurrency(), Currency{255000});
    EXPECT_TRUE(q->FieldByName("VAI26").IsNull());
    EXPECT_DOUBLE_EQ(q->FieldByName("Rate").AsFloat(), 1.5);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", q->FieldByName("Now").AsDateTime()), kClock);
    q->Next();
    EXPECT_EQ(q->FieldByName("VAI01").AsInteger(), 1024);
    EXPECT_EQ(NewQuery(*c, "UPDATE VAI1 SET VAI05 = VAI05 WHERE VAA01 = 1")->ExecSQL(), 2);
}

TEST_F(TdsListener, ParametersTextsAndStatementErrors) {
    auto c = Connect();
    const std::string longText(20000, 'x');
    auto q = NewQuery(*c, "SELECT :a + 1 AS A, :b AS B, length(:c) AS C, :m AS M, :n AS N, :f * 2 AS F");
    q->Parameters().ParamByName("a").SetValue(Variant(41));
    q->Parameters().ParamByName("b").SetValue(Variant("门诊"));
    q->Parameters().ParamByName("c").SetValue(Variant(longText));
    q->Parameters().ParamByName("m").SetValue(Variant(Currency{-1234567}));
    q->Parameters().ParamByName("n").SetValue(Variant::Null());
    q->Parameters().ParamByName("f").SetValue(Variant(0.25));
    q->Open();
    EXPECT_EQ(q->FieldByName("A").AsInteger(), 42);
    EXPECT_EQ(q->FieldByName("B").AsString(), "门诊");
    EXPECT_EQ(q->FieldByName("C").AsInteger(), 20000);
    EXPECT_EQ(q->FieldByName("M").AsCurrency(), Currency{-1234567});
    EXPECT_TRUE(q->FieldByName("N").IsNull());
    EXPECT_DOUBLE_EQ(q->FieldByName("F").AsFloat(), 0.5);

    // A failed statement is a statement error; the connection goes on.
    try {
        c->Execute("SELECT * FROM NoSuchTable");
        FAIL();
    } catch (const EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), DB_E_ERRORSINCOMMAND);
        EXPECT_NE(std::string(e.what()).find("NoSuchTable"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM VAI1 WHERE VAA01 = 1").AsInteger(), 2);
}

TEST_F(TdsListener, TransactionsSpanBatches) {
    auto c = Connect();
    c->BeginTrans();
    c->Execute("UPDATE VAI1 SET VAI05 = 'x' WHERE VAI01 = 1023");
    c->RollbackTrans();
    EXPECT_EQ(Scalar(*c, "SELECT VAI05 FROM VAI1 WHERE VAI01 = 1023").AsString(), "西药处方");
    c->BeginTrans();
    c->Execute("UPDATE VAI1 SET VAI05 = 'y' WHERE VAI01 = 1023");
    c->CommitTrans();
    EXPECT_EQ(Scalar(*c, "SELECT VAI05 FROM VAI1 WHERE VAI01 = 1023").AsString(), "y");
}

// The settlement as the charge adapter runs it, in both procedure modes, with the outcome
// the in-process provider gives.
TEST_F(TdsListener, SettlementProceduresWithOutputsAndRows) {
    auto c = Connect();
    auto q = NewQuery(*c, "Exec QVRate_VAK1_Update :XML,:VAK01 out,:VAK04 out");
    q->Parameters().ParamByName("XML").SetDataType(ftWideString);
    q->Parameters().ParamByName("XML").SetValue(Variant(TChargeDoc{}.Xml()));
    q->SetExecuteOptions({eoExecuteNoRecords});
    q->ExecSQL();
    // Outputs come back in the types the provider bound them with.
    EXPECT_EQ(q->Parameters().ParamByName("VAK01").Value().AsInteger(), 1);
    EXPECT_EQ(q->Parameters().ParamByName("VAK04").Value().AsString(), "MZ20240305000001");
    EXPECT_EQ(Scalar(*c, "SELECT group_concat(VAI01 || ':' || VAI10 || ':' || VAK01) FROM VAI1 WHERE VAK01 = 1")
                  .AsString(),
              "1023:1:1,1024:1:1");

    TChargeDoc second;
    second.VAA01 = "2", second.VAA07 = "1002", second.Fees = {"2001"}, second.VAK07 = second.VAK08 = "35";
    second.Pays[0].VBL13 = "35";
    EXPECT_EQ(Settle(*c, second.Xml(), 1), 2);

    // A refused settlement is a statement error with the database's own message, and
    // leaves nothing behind.
    const int64_t heads = Count(*c, "VAK1");
    try {
        Settle(*c, TChargeDoc{}.Xml());
        FAIL();
    } catch (const EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), DB_E_ERRORSINCOMMAND);
        EXPECT_EQ(std::string(e.what()), "费用记录1023已经结账(结算ID 1)，不能重复结账。");
    }
    EXPECT_EQ(Count(*c, "VAK1"), heads);
}

// The card balance check: as a plain call (a remote procedure call by name with its
// outputs) and as the DECLARE ... EXEC ... SELECT batch whose own variables stay
// variables. With named arguments FreeTDS would keep the outputs to itself: that is a
// clear statement error, not outputs silently left empty.
TEST_F(TdsListener, CardBalanceAsCallAndAsBatch) {
    auto c = Connect();
    const char* const calls[] = {
        "EXEC QVRate_Card_Balance :VAA01, :VAA07, :VAJ38, :VBU14 out, :VBU15 out, :Rvalue out",
        "EXEC dbo.QVRate_Card_Balance @VAA01 = :VAA01, @VAA07 = :VAA07, @VAJ38 = :VAJ38, "
        "@Rvalue = :Rvalue OUTPUT, @VBU14 = :VBU14 OUTPUT, @VBU15 = :VBU15 OUT",
    };
    for (const char* sql : calls) {
        SCOPED_TRACE(sql);
        auto q = NewQuery(*c, sql);
        q->Parameters().ParamByName("VAA01").SetValue(Variant(1));
        q->Parameters().ParamByName("VAA07").SetValue(Variant(1001));
        q->Parameters().ParamByName("VAJ38").SetValue(Variant(105.5));
        q->SetExecuteOptions({eoExecuteNoRecords});
        if (sql == calls[1]) {
            try {
                q->ExecSQL();
                ADD_FAILURE();
            } catch (const EOleException& e) {
                EXPECT_EQ(e.ErrorCode(), DB_E_ERRORSINCOMMAND);
                EXPECT_NE(std::string(e.what()).find("输出参数无法取回"), std::string::npos) << e.what();
            }
            continue;
        }
        q->ExecSQL();
        EXPECT_EQ(q->Parameters().ParamByName("Rvalue").Value().AsInteger(), 0);
        EXPECT_EQ(q->Parameters().ParamByName("VBU14").Value().AsCurrency(), Currency{5000000});
        EXPECT_EQ(q->Parameters().ParamByName("VBU15").Value().AsCurrency(), Currency{0});
    }
    auto q = NewQuery(*c, "declare @Rvalue int, @VBU14 numeric(18,4), @VBU15 numeric(18,4) Exec "
                          "QVRate_Card_Balance :VAA01,:VAA07,:VAJ38,@VBU14 out,@VBU15 out,@Rvalue out select "
                          "@VBU14 VBU14,@VBU15 VBU15,@Rvalue Value");
    q->Parameters().ParamByName("VAA01").SetValue(Variant(2));
    q->Parameters().ParamByName("VAA07").SetValue(Variant(1002));
    q->Parameters().ParamByName("VAJ38").SetValue(Variant(35.0));
    q->Open();
    ASSERT_EQ(q->RecordCount(), 1);
    EXPECT_EQ(q->FieldByName("Value").AsInteger(), 3);
    EXPECT_EQ(q->FieldByName("VBU14").AsCurrency(), Currency{100000});
}

TEST_F(TdsListener, SettlementOfTenThousandFeeRecords) {
    auto c = Connect();
    // 10 000 fee records of one examination (30.00) each, with their fee item.
    const std::string numbers = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) ";
    c->Execute(numbers +
               "INSERT INTO VAI1 (VAI01, VAA01, VAC01, ACF01, VAI04, VAI05, VAI13, BCK01B, BCE01A, VAI22, VAI23) "
               "SELECT 100000 + i, 1, 1001, 1, 'JC' || i, '检查申请', 2, 101, 1001, 300000, 300000 FROM n");
    c->Execute(numbers +
               "INSERT INTO VAJ1 (VAI01, ROWNR, BDN01, BBY01, VAJ24, VAJ25, VAF01, BCK01D, BCK01E, VAJ30, VAJ35, "
               "VAJ36, VAJ37, VAJ38, BCK01C, BCE01B) "
               "SELECT 100000 + i, 1, BDN01, BBY01, VAJ24, VAJ25, VAF01, BCK01D, BCK01E, VAJ30, VAJ35, VAJ36, "
               "VAJ37, VAJ38, BCK01C, BCE01B FROM n, VAJ1 WHERE VAJ01 = 10241");
    TChargeDoc doc;
    doc.Fees.clear();
    for (int i = 1; i <= 10000; ++i)
        doc.Fees.push_back(std::to_string(100000 + i));
    doc.VAK07 = doc.VAK08 = doc.Pays[0].VBL13 = "300000";
    const std::string xml = doc.Xml();
    ASSERT_GT(xml.size(), 400000u);
    EXPECT_EQ(Settle(*c, xml), 1);
    EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM VAI1 WHERE VAK01 = 1 AND VAI10 = 1").AsInteger(), 10000);
    EXPECT_EQ(Scalar(*c, "SELECT VAK07 FROM VAK1 WHERE VAK01 = 1").AsCurrency(), Currency{3000000000});
}

// The connection's failures are connection errors (E_FAIL) with the reason.
TEST_F(TdsListener, ConnectionFailuresSayWhy) {
    struct Case {
        const char* Name;
        std::string ConnectionString;
        const char* Driver;
        const char* Says;
    };
    const int closedPort = ClosedLoopbackPort();
    const Case cases[] = {
        // FreeTDS hands on the server's login message before it knows the client's
        // encoding: its Chinese is lost, the user's name is not.
        {.Name = "bad password", .ConnectionString = ConnectionString("wrong"), .Driver = nullptr, .Says = "'sa'"},
        {.Name = "unreachable port",
         .ConnectionString = "Provider=SQLOLEDB.1;User ID=sa;Password=qvhost;Data Source=127.0.0.1," +
                             std::to_string(closedPort) + ";Connect Timeout=3",
         .Driver = nullptr,
         .Says = "无法连接数据库："},
        {.Name = "missing driver", .ConnectionString = ConnectionString(), .Driver = "No Such Driver", .Says = "No Such Driver"},
    };
    for (const Case& cs : cases) {
        if (cs.Driver) setenv("QV_ODBC_DRIVER", cs.Driver, 1);
        TADOConnection c;
        c.SetConnectionString(cs.ConnectionString);
        try {
            c.Open();
            ADD_FAILURE() << cs.Name;
        } catch (const EOleException& e) {
            EXPECT_EQ(e.ErrorCode(), E_FAIL) << cs.Name;
            EXPECT_NE(std::string(e.what()).find(cs.Says), std::string::npos) << cs.Name << ": " << e.what();
        }
        unsetenv("QV_ODBC_DRIVER");
    }
}

TEST_F(TdsListener, ConnectionCutInTheMiddleOfAResultSet) {
    StartServer(1);
    auto c = Connect();
    try {
        Scalar(*c, "SELECT VAI01 FROM VAI1");
        FAIL();
    } catch (const EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), E_FAIL) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("与数据库的连接已断开：", 0), 0u) << e.what();
    }
}

// Raw clients: garbage, a packet cut short, and a connection that says nothing; the
// listener drops each and keeps serving the others.
TEST_F(TdsListener, BadClientsAreDroppedAndOthersServed) {
    auto c = Connect();
    auto rawClient = [&](const std::string& bytes) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(FServer->Port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        return fd;
    };
    const int silent = rawClient("");
    const int garbage = rawClient("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // The server closes the connection on garbage: the read sees the end.
    char buf[16];
    EXPECT_LE(::recv(garbage, buf, sizeof buf, 0), 0);
    ::close(garbage);
    ::close(rawClient(std::string("\x12\x01\x00\x40\x00\x00\x01\x00\x00\x00", 10))); // half a pre-login
    // Meanwhile the logged-in client and a new one are served.
    EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM VAI1 WHERE VAA01 = 1").AsInteger(), 2);
    auto d = Connect();
    EXPECT_EQ(Scalar(*d, "SELECT VAI05 FROM VAI1 WHERE VAI01 = 1024").AsString(), "检查申请");
    ::close(silent);
}

// One session served in-process on bytes: a client logs in, sends an RPC whose parameter
// has a length its type does not have (found by fuzzing: the value was read past its
// bytes), then a batch. The RPC is refused with a server error and the batch still served.
TEST(TdsSession, ParameterLengthsTheTypeDoesNotHaveAreRefused) {
    EnsureModuleDir();
    class TBytes : public TTdsStream {
    public:
        explicit TBytes(std::string in) : In(std::move(in)) {}
        size_t Read(void* p, size_t n) override {
            const size_t k = std::min(n, In.size() - At);
            std::memcpy(p, In.data() + At, k);
            At += k;
            return k;
        }
        bool Write(const void* p, size_t n) override {
            Out.append(static_cast<const char*>(p), n);
            return true;
        }
        void Cut() override {}
        std::string In, Out;
        size_t At = 0;
    };
    auto u16 = [](const std::string& utf8) {
        std::string b;
        for (const char16_t c : Utf8ToUtf16(utf8))
            b += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        return b;
    };
    auto packet = [](char type, const std::string& payload) {
        const size_t len = payload.size() + 8;
        return std::string{type, 1, static_cast<char>(len >> 8), static_cast<char>(len & 0xFF), 0, 0, 1, 0} +
               payload;
    };
    std::string login(94, '\0');
    auto field = [&](size_t at, const std::string& text) {
        login[at] = static_cast<char>(login.size());
        login[at + 2] = static_cast<char>(text.size() / 2);
        login += text;
    };
    std::string password;
    for (const unsigned char c : std::string("qvhost"))
        password += std::string{static_cast<char>(((c << 4) | (c >> 4)) ^ 0xA5), static_cast<char>(0xA5)};
    field(40, u16("sa"));
    field(44, password);
    login[0] = static_cast<char>(login.size());
    const std::string headers("\x16\0\0\0\x12\0\0\0\x02\0\0\0\0\0\0\0\0\0\x01\0\0\0", 22);
    const std::string batch = packet(0x01, headers + u16("SELECT 'served' AS Answer"));

    const struct {
        const char* Name;
        std::string TypeAndValue; // type info, then the value with the length the client wrote
    } cases[] = {
        {.Name = "DateTimeOfTwoBytes", .TypeAndValue = std::string("\x6F\x08\x02\x01\x02", 5)},
        {.Name = "FloatOfTwoBytes", .TypeAndValue = std::string("\x6D\x08\x02\x01\x02", 5)},
        {.Name = "MoneyOfThreeBytes", .TypeAndValue = std::string("\x6E\x08\x03\x01\x02\x03", 6)},
        {.Name = "IntegerOfNineBytes", .TypeAndValue = std::string("\x26\x08\x09", 3) + std::string(9, '\x01')},
        {.Name = "DateOfOneByte", .TypeAndValue = std::string("\x28\x01\x01", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string rpc = headers + std::string("\xFF\xFF\x0A\0\0\0", 6);
        auto nvarchar = [&](const std::string& text) {
            const std::string b = u16(text);
            return std::string("\xE7\x40\x1F\x04\x08\xD0\0\0", 8) + static_cast<char>(b.size()) + '\0' + b;
        };
        rpc += std::string("\0\0", 2) + nvarchar("SELECT @p1");
        rpc += std::string("\0\0", 2) + nvarchar("@p1 int");
        rpc += std::string("\x03", 1) + u16("@p1") + '\0' + c.TypeAndValue;
        TBytes stream(packet(0x12, "\xFF") + packet(0x10, login) + packet(0x03, rpc) + batch);
        TTdsServerOptions o;
        o.ConnectionString = "Provider=QvHospitalLite;Data Source=:memory:;Seed=" + SeedFile() + ";Clock=" + kClock;
        ServeTdsSession(stream, o);
        EXPECT_NE(stream.Out.find(u16("参数值的长度")), std::string::npos);
        // The batch after it was answered.
        EXPECT_NE(stream.Out.find(u16("served")), std::string::npos);
    }
}

// The settlement against a real SQL Server holding the hospital's procedures, when
// QV_TEST_MSSQL names one ("Provider=SQLOLEDB.1;Data Source=host,port;...").
TEST(TdsRealServer, SettlementRunsAgainstTheNamedServer) {
    const char* cs = std::getenv("QV_TEST_MSSQL");
    if (!cs || !*cs) GTEST_SKIP() << "QV_TEST_MSSQL does not name a SQL Server: not run";
    EnsureModuleDir();
    TADOConnection c;
    c.SetConnectionString(cs);
    c.Open();
    c.BeginTrans();
    auto q = NewQuery(c, "Exec QVRate_VAK1_Update :XML,:VAK01 out,:VAK04 out");
    q->Parameters().ParamByName("XML").SetDataType(ftWideString);
    q->Parameters().ParamByName("XML").SetValue(Variant(TChargeDoc{}.Xml()));
    q->SetExecuteOptions({eoExecuteNoRecords});
    // The server's answer is its own: the call completes and names a settlement, or
    // refuses with the server's message; it is never left half-done.
    try {
        q->ExecSQL();
        EXPECT_FALSE(q->Parameters().ParamByName("VAK04").Value().IsNull());
    } catch (const EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), DB_E_ERRORSINCOMMAND) << e.what();
    }
    c.RollbackTrans();
}

} // namespace
