// The SQL Server provider through ODBC: its texts, and its plumbing (prepare, bind,
// fetch, diagnostics, transactions) checked against Debian's SQLite ODBC driver.
#include "DbTestUtil.h"
#include "OdbcText.h"

#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Each pair holds a host SQL text and what OdbcCallText should make of it. A lone Exec or EXECUTE
// of one procedure becomes an ODBC {call ...} escape: its arguments are joined by bare commas, and
// OUT/OUTPUT markers, trailing whitespace, a trailing semicolon and leading line comments are
// dropped. A comma inside a quoted literal stays part of that literal. For example "Exec P ?,?
// out,? out" gives "{call P(?,?,?)}".
TEST(OdbcText, ProcedureCallsBecomeCallEscapes) {
    const std::pair<const char*, const char*> cases[] = {
        {"Exec QVRate_VAK1_Update ?,? out,? out", "{call QVRate_VAK1_Update(?,?,?)}"},
        {"Exec QVRate_DVAK01_Update ? \r\n", "{call QVRate_DVAK01_Update(?)}"},
        {"EXECUTE dbo.P 'a,b', -5, N'文', NULL OUTPUT;", "{call dbo.P('a,b',-5,N'文',NULL)}"},
        {"-- note\nexec [dbo].[P]", "{call [dbo].[P]}"},
        // Anything but one plain call runs as it is.
        {"declare @r int exec P ?, @r out select @r", "declare @r int exec P ?, @r out select @r"},
        {"exec P @a = ?", "exec P @a = ?"},
        {"exec P ? select 1", "exec P ? select 1"},
        {"select * from T where a = ?", "select * from T where a = ?"},
        {"exec P 'unclosed", "exec P 'unclosed"},
    };
    // All cases share one assertion, so streaming the input text into the failure message is what
    // tells which case broke.
    for (const auto& [sql, expected] : cases)
        EXPECT_EQ(OdbcCallText(sql), expected) << sql;
}

// Each case maps an ADO string to the ODBC string expected for the given driver name. Provider is
// dropped, and User ID, Password, Initial Catalog and Data Source become UID, PWD, Database and
// Server. For FreeTDS a "host,port" Data Source splits into Server and Port, and
// TDS_Version=7.4;ClientCharset=UTF-8 are appended. For the other driver the pair stays in Server
// and nothing is appended.
TEST(OdbcText, AdoConnectionStringsBecomeOdbcOnes) {
    // A value far longer than any other in the cases checks that it comes through whole and is not
    // cut.
    const std::string longPassword(5000, 'p');
    // Name only labels the case in failure output; Driver is the second argument passed to
    // OdbcConnectionString.
    struct Case {
        const char* Name;
        std::string Driver;
        std::string Ado;
        std::string Odbc;
    };
    // In the quoted case the ADO double quotes give way to ODBC braces and each '}' is doubled, so
    // x;y} becomes {x;y}}}. Integrated Security=SSPI maps to Trusted_Connection=Yes, while =False
    // adds nothing. An empty Initial Catalog is dropped, but an empty Password is kept as PWD=.
    // When the ADO string names its own Driver, the driver argument is ignored and the FreeTDS
    // extras are not added.
    const Case cases[] = {
        {.Name = "the host's string for FreeTDS",
         .Driver = "FreeTDS",
         .Ado = "Provider=SQLOLEDB.1;Persist Security Info=True;User ID=sa;Password=pw;Initial Catalog=HIS;"
                "Data Source=10.0.0.5,1433;Connect Timeout=15",
         .Odbc = "Driver={FreeTDS};UID=sa;PWD=pw;Database=HIS;Server=10.0.0.5;Port=1433;"
                 "TDS_Version=7.4;ClientCharset=UTF-8"},
        {.Name = "the vendor's driver keeps host,port and needs no version",
         .Driver = "ODBC Driver 18 for SQL Server",
         .Ado = "Provider=SQLOLEDB.1;Data Source=srv\\HIS,1433;Initial Catalog=HIS;User ID=sa;Password=pw",
         .Odbc = "Driver={ODBC Driver 18 for SQL Server};Server=srv\\HIS,1433;Database=HIS;UID=sa;PWD=pw"},
        {.Name = "quoted values with separators, integrated security",
         .Driver = "FreeTDS",
         .Ado = "Provider=SQLOLEDB.1;Password=\"x;y}\";Integrated Security=SSPI;Data Source=srv",
         .Odbc = "Driver={FreeTDS};PWD={x;y}}};Server=srv;Trusted_Connection=Yes;TDS_Version=7.4;"
                 "ClientCharset=UTF-8"},
        {.Name = "unknown keys are left out, empty values say nothing but an empty password",
         .Driver = "FreeTDS",
         .Ado = "Provider=SQLOLEDB.1;Data Source=srv;Initial Catalog=;Password=;Use Procedure for Prepare=1;"
                "Auto Translate=True;Integrated Security=False",
         .Odbc = "Driver={FreeTDS};Server=srv;PWD=;TDS_Version=7.4;ClientCharset=UTF-8"},
        {.Name = "a very long value passes whole",
         .Driver = "FreeTDS",
         .Ado = "Provider=SQLOLEDB.1;Data Source=srv;Password=" + longPassword,
         .Odbc = "Driver={FreeTDS};Server=srv;PWD=" + longPassword + ";TDS_Version=7.4;ClientCharset=UTF-8"},
        {.Name = "a string naming its own driver passes on",
         .Driver = "FreeTDS",
         .Ado = "Provider=SQLOLEDB.1;Driver=/usr/lib/x.so;Database=/tmp/a.db",
         .Odbc = "Driver=/usr/lib/x.so;Database=/tmp/a.db"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OdbcConnectionString(TConnectionString(c.Ado), c.Driver), c.Odbc) << c.Name;

    // The driver is a setting: FreeTDS unless QV_ODBC_DRIVER names another.
    unsetenv("QV_ODBC_DRIVER");
    EXPECT_EQ(OdbcDriverName(), "FreeTDS");
    // The last argument 1 overwrites any value already set, so the check does not depend on the
    // environment the tests run in.
    setenv("QV_ODBC_DRIVER", "ODBC Driver 18 for SQL Server", 1);
    EXPECT_EQ(OdbcDriverName(), "ODBC Driver 18 for SQL Server");
    // Unsetting again restores the default for any later test in the same process.
    unsetenv("QV_ODBC_DRIVER");
}

// Debian's SQLite ODBC driver, by the name it registers in unixODBC's driver list.
const char* const kSqliteDriver = "SQLite3";

// Each test gets its own SQLite file, reached through the driver named by Driver= in the
// connection string. This exercises the provider's generic ODBC path: prepare, bind, fetch,
// diagnostics and transactions.
class OdbcPlumbing : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureModuleDir();
        // The process id in the file name keeps test processes running at the same time from
        // sharing one database.
        FFile = fs::temp_directory_path() / ("qvodbc_" + std::to_string(getpid()) + ".db");
        // A file left behind by an earlier run with the same name would make CREATE TABLE fail on
        // an existing table.
        fs::remove(FFile);
        FConn.SetConnectionString(std::string("Provider=SQLOLEDB.1;Driver=") + kSqliteDriver +
                                  ";Database=" + FFile.string());
        // One column of each kind the provider binds: integer, text, a fixed four-decimal number
        // for Currency, a timestamp and a double.
        FConn.Execute(
            "CREATE TABLE T (ID INTEGER, Name TEXT, Amount NUMERIC(18,4), At TIMESTAMP, Rate DOUBLE)");
    }
    void TearDown() override {
        // The connection is closed first so the database file is no longer in use when it is
        // deleted.
        FConn.Close();
        fs::remove(FFile);
    }

    fs::path FFile;
    TADOConnection FConn{"ADOConnection1"};
};

TEST_F(OdbcPlumbing, ParametersBindAndRowsComeBackWithTheirValues) {
    const std::string longText(10000, 'x'); // sent at execution
    // Parameters are written as :name and set through ParamByName. The same prepared query is
    // reused for both rows.
    auto ins = NewQuery(FConn, "INSERT INTO T VALUES (:id, :name, :amount, :at, :rate)");
    struct Row {
        int id;
        std::string name;
        Currency amount;
        TDateTime at;
        double rate;
    };
    // Currency holds amounts scaled by 10000, so Currency{123450} is 12.345 and
    // Currency{999999999900} is 99999999.99. Together with NUMERIC(18,4), this checks that no
    // decimal is lost either way.
    const Row rows[] = {
        {1, "诊间结算", Currency{123450}, EncodeDateTime(2024, 3, 5, 8, 9, 10, 0), 0.5},
        {2, longText + "尾", Currency{999999999900}, EncodeDate(2024, 1, 1), -1.25},
    };
    for (const Row& r : rows) {
        ins->Parameters().ParamByName("id").SetValue(Variant(r.id));
        ins->Parameters().ParamByName("name").SetValue(Variant(r.name));
        ins->Parameters().ParamByName("amount").SetValue(Variant(r.amount));
        ins->Parameters().ParamByName("at").SetValue(Variant::DateTime(r.at));
        ins->Parameters().ParamByName("rate").SetValue(Variant(r.rate));
        // ExecSQL returns the rows affected, one for each single-row INSERT.
        EXPECT_EQ(ins->ExecSQL(), 1);
    }
    // Binding :min on a SELECT checks that parameters also work on a statement that returns rows.
    auto q = NewQuery(FConn, "SELECT ID, Name, Amount, At, Rate FROM T WHERE ID >= :min ORDER BY ID");
    q->Parameters().ParamByName("min").SetValue(Variant(1));
    q->Open();
    // This is ASSERT rather than EXPECT because the loop below reads two rows and would step past
    // the end if fewer came back.
    ASSERT_EQ(q->RecordCount(), 2);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(q->FieldByName("ID").AsInteger(), r.id);
        EXPECT_EQ(q->FieldByName("Name").AsString(), r.name);
        EXPECT_EQ(q->FieldByName("Amount").AsCurrency(), r.amount);
        // Date-times are floating values, so they are compared with EXPECT_DOUBLE_EQ, which allows
        // only last-bit differences.
        EXPECT_DOUBLE_EQ(q->FieldByName("At").AsDateTime(), r.at);
        EXPECT_DOUBLE_EQ(q->FieldByName("Rate").AsFloat(), r.rate);
        q->Next();
    }
    // Two calls to Next after two rows must leave the dataset at its end.
    EXPECT_TRUE(q->Eof());
}

TEST_F(OdbcPlumbing, NullsAndRowsAffected) {
    auto ins = NewQuery(FConn, "INSERT INTO T (ID, Name) VALUES (:id, :name)");
    ins->Parameters().ParamByName("id").SetValue(Variant(7));
    // Variant::Null() must bind an SQL NULL rather than an empty string, which IsNull on the
    // read-back tells apart.
    ins->Parameters().ParamByName("name").SetValue(Variant::Null());
    ins->ExecSQL();
    EXPECT_TRUE(Scalar(FConn, "SELECT Name FROM T WHERE ID = 7").IsNull());
    int affected = 0;
    // With adExecuteNoRecords the count of affected rows comes back through the pointer. The table
    // holds only the row with ID 7, so the UPDATE without WHERE touches exactly 1.
    FConn.Execute("UPDATE T SET Rate = 1", adExecuteNoRecords, &affected);
    EXPECT_EQ(affected, 1);
}

TEST_F(OdbcPlumbing, DiagnosticsBecomeTheErrorOfTheStatement) {
    std::vector<TADOError> errors;
    // The handler collects the error passed for each completed statement; a null pointer means
    // that statement succeeded.
    FConn.OnExecuteComplete = [&](TADOConnection&, int, const TADOError* e) {
        if (e) errors.push_back(*e);
    };
    try {
        // SQLite rejects the misspelled keyword. FAIL is reached only if Execute returns normally
        // instead of throwing.
        FConn.Execute("selec 1");
        FAIL();
    } catch (const EOleException& e) {
        // The driver's diagnostics become DB_E_ERRORSINCOMMAND, and what() keeps the driver's own
        // message text.
        EXPECT_EQ(e.ErrorCode(), DB_E_ERRORSINCOMMAND);
        EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
    }
    ASSERT_EQ(errors.size(), 1u);
    // Source carries the provider name from the connection string, not the driver's name. SQLState
    // keeps ODBC's five-character form.
    EXPECT_EQ(errors[0].Source, "SQLOLEDB.1");
    EXPECT_EQ(errors[0].SQLState.size(), 5u);
    // A failed statement must leave the connection open for the next one.
    EXPECT_TRUE(FConn.Connected());
}

TEST_F(OdbcPlumbing, TransactionsCommitAndRollBack) {
    FConn.BeginTrans();
    FConn.Execute("INSERT INTO T (ID) VALUES (1)");
    FConn.RollbackTrans();
    EXPECT_EQ(Scalar(FConn, "SELECT count(*) FROM T").AsInteger(), 0);
    FConn.BeginTrans();
    FConn.Execute("INSERT INTO T (ID) VALUES (2)");
    FConn.CommitTrans();
    EXPECT_EQ(Scalar(FConn, "SELECT count(*) FROM T").AsInteger(), 1);
    // After the commit no transaction is open, so a second CommitTrans must throw instead of
    // passing silently.
    EXPECT_THROW(FConn.CommitTrans(), EOleException);
}

TEST(OdbcConnect, FailureIsAConnectionError) {
    EnsureModuleDir();
    TADOConnection c;
    c.SetConnectionString("Provider=SQLOLEDB.1;Driver=/nonexistent/libdriver.so;Database=x");
    try {
        c.Open();
        FAIL();
    } catch (const EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), E_FAIL);
        // rfind with position 0 is a starts-with test: the message must begin with the fixed
        // connection-failure prefix, followed by the driver's detail.
        EXPECT_EQ(std::string(e.what()).rfind("无法连接数据库：", 0), 0u) << e.what();
    }
}

} // namespace
