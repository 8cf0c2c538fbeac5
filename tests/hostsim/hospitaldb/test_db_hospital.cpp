// The hospital database stand-in through the connection and query components: opening,
// errors with their number, source and description, output parameters, the card
// balance batch, transactions, database functions and field types.
#include "DbTestUtil.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The process id in the name keeps concurrently running test processes from sharing files.
fs::path TempPath(const std::string& name) {
    return fs::temp_directory_path() / ("qvdb_" + std::to_string(getpid()) + "_" + name);
}

// Every bad connection string must make Open throw an EOleException with E_FAIL and leave the
// connection closed. The folder case checks only the message prefix, because nothing after the
// colon is fixed.
TEST(HospitalOpen, DatabaseThatCannotBeOpenedSaysWhy) {
    EnsureModuleDir();
    const fs::path dir = TempPath("dir");
    const fs::path junk = TempPath("junk.db");
    fs::create_directories(dir);
    // The text is written so that the file exists and has content but is not a database.
    std::ofstream(junk) << "this is not a database file, just some text that is long enough to be read";
    struct Case {
        const char* name;
        std::string conn;
        std::string expected; // start of the message
    };
    const Case cases[] = {
        {"missing file", "Data Source=/nonexistent/qv/h.db",
         "无法打开数据库“/nonexistent/qv/h.db”：文件不存在。"},
        {"a folder", "Data Source=" + dir.string(), "无法打开数据库“" + dir.string() + "”："},
        {"not a database", "Data Source=" + junk.string(),
         "无法打开数据库“" + junk.string() + "”：文件不是有效的数据库。"},
        {"no location", "Seed=x.sql", "连接字符串中没有指定数据库(Data Source)。"},
        {"missing seed", "Data Source=:memory:;Seed=/nonexistent/seed.sql",
         "无法读取数据库初始化脚本“/nonexistent/seed.sql”。"},
        {"bad clock", "Data Source=:memory:;Clock=yesterday",
         "连接字符串中的时钟(Clock)“yesterday”不是有效的日期和时间。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TADOConnection conn;
        conn.SetConnectionString("Provider=QvHospitalLite;" + c.conn);
        try {
            conn.Open();
            // This is reached only if Open did not throw.
            ADD_FAILURE() << "opened";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.ErrorCode(), E_FAIL);
            // rfind at position 0 returns 0 only when the message starts with the expected text.
            EXPECT_EQ(std::string(e.what()).rfind(c.expected, 0), 0u) << e.what();
        }
        EXPECT_FALSE(conn.Connected());
    }
    fs::remove_all(dir);
    fs::remove(junk);
}

TEST(HospitalOpen, FileDatabaseIsSeededOnceAndKeepsItsData) {
    EnsureModuleDir();
    const fs::path file = TempPath("seeded.db");
    // Removing any earlier file makes the first connection create the database and run the seed.
    fs::remove(file);
    const std::string cs = "Provider=QvHospitalLite;Data Source=" + file.string() + ";Seed=" + SeedFile();
    {
        TADOConnection c;
        c.SetConnectionString(cs);
        // The statement opens the connection itself. The block ends this connection before the
        // second one opens the same file.
        c.Execute("UPDATE VBU1 SET VBU14 = cy('1.25') WHERE VBU01 = 1");
    }
    TADOConnection c;
    c.SetConnectionString(cs); // the seed does not run again on a database that has tables
    // Currency counts ten-thousandths: 1.25 becomes 12500, so the update survived and the seed did
    // not run again.
    EXPECT_EQ(Scalar(c, "SELECT VBU14 FROM VBU1 WHERE VBU01 = 1").AsCurrency(), Currency{12500});
    c.Close();
    fs::remove(file);
}

// number is checked both as the exception's error code and in the completion event.
struct ErrorCase {
    const char* name;
    const char* sql;
    HRESULT number;
    const char* description;
};

// Duplicate keys report DB_E_INTEGRITYVIOLATION; every other case reports DB_E_ERRORSINCOMMAND.
const ErrorCase kErrorCases[] = {
    {"unbalanced quote", "select 'abc", DB_E_ERRORSINCOMMAND, "字符串 'abc' 后的引号不完整。"},
    {"unbalanced comment", "select 1 /* x", DB_E_ERRORSINCOMMAND, "批处理中缺少注释结束标记 '*/'。"},
    {"unknown procedure", "EXEC dbo.QVRate_NoSuch 1", DB_E_ERRORSINCOMMAND,
     "找不到存储过程 'QVRate_NoSuch'。"},
    {"unknown table", "select * from NoTable", DB_E_ERRORSINCOMMAND, "对象名 'NoTable' 无效。"},
    {"unknown column", "select nocol from BCE1", DB_E_ERRORSINCOMMAND, "列名 'nocol' 无效。"},
    {"syntax", "selec 1", DB_E_ERRORSINCOMMAND, "'selec' 附近有语法错误。"},
    {"undeclared variable", "select @x", DB_E_ERRORSINCOMMAND, "必须声明标量变量 \"@x\"。"},
    {"missing argument", "EXEC QVRate_Card_Balance 1", DB_E_ERRORSINCOMMAND,
     "过程 'QVRate_Card_Balance' 需要参数 '@VAA07'，但未提供该参数。"},
    {"too many arguments", "EXEC QVRate_DVAK01_Update '<Root/>', 2", DB_E_ERRORSINCOMMAND,
     "为过程 QVRate_DVAK01_Update 指定了过多的参数。"},
    {"unknown named argument", "EXEC QVRate_DVAK01_Update @X = 1", DB_E_ERRORSINCOMMAND,
     "@X 不是过程 QVRate_DVAK01_Update 的参数。"},
    {"input asked for output", "declare @x varchar(10) EXEC QVRate_DVAK01_Update @x out",
     DB_E_ERRORSINCOMMAND, "形式参数 \"@XML\" 未声明为 OUTPUT 参数，但实际参数请求输出。"},
    {"commit without begin", "COMMIT", DB_E_ERRORSINCOMMAND,
     "COMMIT TRANSACTION 请求没有对应的 BEGIN TRANSACTION。"},
    {"duplicate key", "insert into BCE1 values (25, 'x', 'y', 201)", DB_E_INTEGRITYVIOLATION,
     "违反了唯一约束(BCE1.BCE01)，不能插入重复的值。"},
    {"unsupported IF", "IF 1 = 1 select 1", DB_E_ERRORSINCOMMAND, "不支持的语句：IF 1 = 1 select 1"},
};

TEST(HospitalErrors, FailingStatementsCarryNumberSourceAndDescription) {
    auto c = OpenHospital();
    std::vector<std::string> willExecute;
    std::vector<TADOError> completed;
    int completions = 0;
    // The hooks are installed after the connection is open, so they see only the statements in the
    // loop.
    c->OnWillExecute = [&](TADOConnection&, std::string& text) { willExecute.push_back(text); };
    c->OnExecuteComplete = [&](TADOConnection&, int, const TADOError* e) {
        ++completions;
        if (e) completed.push_back(*e);
    };
    for (const auto& ec : kErrorCases) {
        SCOPED_TRACE(ec.name);
        // Clearing the list for each case makes the size check count only this statement's
        // completion.
        completed.clear();
        auto q = NewQuery(*c, ec.sql);
        try {
            q->Open();
            ADD_FAILURE() << "no error";
        } catch (const EOleException& e) {
            EXPECT_STREQ(e.what(), ec.description);
            EXPECT_EQ(e.ErrorCode(), ec.number);
        }
        ASSERT_EQ(completed.size(), 1u);
        EXPECT_EQ(completed[0].Number, ec.number);
        EXPECT_EQ(completed[0].Source, "QvHospitalLite");
        EXPECT_EQ(completed[0].Description, ec.description);
        // The text arrives at OnWillExecute with "\r\n" appended.
        EXPECT_EQ(willExecute.back(), std::string(ec.sql) + "\r\n");
        EXPECT_TRUE(c->Connected()); // a statement error never closes the connection
    }
    // Exactly one completion per failing statement, with no extra events.
    EXPECT_EQ(completions, static_cast<int>(std::size(kErrorCases)));
}

TEST(HospitalErrors, ParameterWithoutValueAndMismatchedMarkers) {
    auto c = OpenHospital();
    auto q = NewQuery(*c, "select :a");
    // An unset parameter raises a plain Exception, not an EOleException, and the message names the
    // parameter.
    EXPECT_EQ(RaisedMessage<Exception>([&] { q->Open(); }), "没有为一个或多个必需的参数提供值。(参数a)");
    std::vector<TAdoParameter> none;
    // A "?" marker with an empty parameter list is rejected before anything runs.
    EXPECT_EQ(RaisedMessage<Exception>([&] { c->ExecuteCommand("select ?", none, 0, -1, nullptr); }),
              "语句中的参数标记多于提供的参数。");
}

// The positional and named forms must bind to the same output parameters; the named form lists
// Rvalue before VBU14, so binding goes by name and not by order.
TEST(HospitalParams, OutputParametersAreWrittenBack) {
    auto c = OpenHospital();
    struct Case {
        const char* name;
        const char* sql;
    };
    const Case cases[] = {
        {"positional",
         "EXEC QVRate_Card_Balance :VAA01, :VAA07, :VAJ38, :VBU14 out, :VBU15 out, :Rvalue out"},
        {"named", "EXEC dbo.QVRate_Card_Balance @VAA01 = :VAA01, @VAA07 = :VAA07, @VAJ38 = :VAJ38, "
                  "@Rvalue = :Rvalue OUTPUT, @VBU14 = :VBU14 OUTPUT, @VBU15 = :VBU15 OUT"},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        auto q = NewQuery(*c, cs.sql);
        q->Parameters().ParamByName("VAA01").SetValue(Variant(1));
        q->Parameters().ParamByName("VAA07").SetValue(Variant(1001));
        q->Parameters().ParamByName("VAJ38").SetValue(Variant(105.5));
        // eoExecuteNoRecords lets ExecSQL run a procedure that returns no result set.
        q->SetExecuteOptions({eoExecuteNoRecords});
        q->ExecSQL();
        EXPECT_EQ(q->Parameters().ParamByName("Rvalue").Value(), Variant(0));
        // 5000000 is 500.00, patient 1's seeded balance.
        EXPECT_EQ(q->Parameters().ParamByName("VBU14").Value(), Variant(Currency{5000000}));
        EXPECT_EQ(q->Parameters().ParamByName("VBU15").Value(), Variant(Currency{0}));
        EXPECT_EQ(q->Parameters().ParamByName("VAA01").Value(), Variant(1)); // inputs stay
    }
}

// The member-card path's balance check, exactly as it is sent.
TEST(HospitalCardBalance, AnswersCanPayBalanceTooLowAndNoCard) {
    auto c = OpenHospital();
    struct Case {
        const char* name;
        int vaa01, vaa07;
        double amount;
        int value;
    };
    // Rvalue is 0 when the card can pay, 3 when the balance is too low, 1 when no card matches the
    // patient and visit, and 2 for a negative amount. Patient 1 has 500.00, so 500.00 passes and
    // 500.01 fails.
    const Case cases[] = {
        {"enough", 1, 1001, 105.5, 0},
        {"exactly the balance", 1, 1001, 500.0, 0},
        {"one cent too much", 1, 1001, 500.01, 3},
        {"low balance", 2, 1002, 35.0, 3},
        {"no member card", 3, 1003, 12.5, 1},
        {"visit of another patient", 1, 1002, 1.0, 1},
        {"negative amount", 1, 1001, -1.0, 2},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        // Only the colon names are query parameters; the @ names are variables declared in the
        // batch and returned as one row by the final select.
        auto q =
            NewQuery(*c, "declare @Rvalue int, @VBU14 numeric(18,4), @VBU15 numeric(18,4) Exec "
                         "QVRate_Card_Balance :VAA01,:VAA07,:VAJ38,@VBU14 out,@VBU15 out,@Rvalue out select "
                         "@VBU14 VBU14,@VBU15 VBU15,@Rvalue Value");
        q->Parameters().ParamByName("VAA01").SetValue(Variant(cs.vaa01));
        q->Parameters().ParamByName("VAA07").SetValue(Variant(cs.vaa07));
        q->Parameters().ParamByName("VAJ38").SetValue(Variant(cs.amount));
        q->Open();
        ASSERT_EQ(q->RecordCount(), 1);
        EXPECT_EQ(q->FieldByName("Value").AsInteger(), cs.value);
    }
    // Literal arguments work as well, and the balance is returned even when the answer is 3:
    // patient 2 has 10.00 (100000).
    auto q = NewQuery(*c, "declare @Rvalue int, @VBU14 numeric(18,4), @VBU15 numeric(18,4) Exec "
                          "QVRate_Card_Balance 2,1002,35,@VBU14 out,@VBU15 out,@Rvalue out select "
                          "@VBU14 VBU14,@VBU15 VBU15,@Rvalue Value");
    q->Open();
    EXPECT_EQ(q->FieldByName("VBU14").AsCurrency(), Currency{100000});
}

TEST(HospitalTransactions, RollbackStatementEndsWhatAFailingStatementLeftOpen) {
    auto c = OpenHospital();
    // Rolling back with nothing open does nothing.
    c->Execute("IF @@TRANCOUNT>0 ROLLBACK TRAN"); // nothing open: nothing happens
    c->Execute("BEGIN TRAN");
    c->Execute("UPDATE VBU1 SET VBU14 = 0 WHERE VBU01 = 1");
    // The insert repeats key 1, and that failure leaves the transaction open at level 1.
    EXPECT_THROW(c->Execute("INSERT INTO VBU1 (VBU01, VAA01, VBU02, VBU03) VALUES (1, 1, 'x', '2')"),
                 EOleException);
    EXPECT_EQ(Scalar(*c, "select @@TRANCOUNT").AsInteger(), 1);
    c->Execute("IF @@TRANCOUNT>0 ROLLBACK TRAN");
    EXPECT_EQ(Scalar(*c, "select @@TRANCOUNT").AsInteger(), 0);
    // The rollback undoes the earlier update, so the balance is back to 500.00.
    EXPECT_EQ(Scalar(*c, "SELECT VBU14 FROM VBU1 WHERE VBU01 = 1").AsCurrency(), Currency{5000000});
}

TEST(HospitalTransactions, NestingCommitsOnlyAtTheOutermostLevel) {
    auto c = OpenHospital();
    EXPECT_EQ(c->BeginTrans(), 1);
    // The inner BEGIN/COMMIT only lowers the count back to 1; nothing is committed until the
    // outermost level ends.
    c->Execute("BEGIN TRANSACTION; UPDATE BCE1 SET BCE03 = 'x' WHERE BCE01 = 25; COMMIT TRAN");
    EXPECT_EQ(Scalar(*c, "select @@TRANCOUNT").AsInteger(), 1);
    // Rolling back at the outermost level discards the inner update as well.
    c->RollbackTrans();
    EXPECT_EQ(Scalar(*c, "SELECT BCE03 FROM BCE1 WHERE BCE01 = 25").AsString(), "王收费");
    // A BEGIN…COMMIT without semicolons, run at level 0, commits.
    c->Execute("BEGIN TRAN UPDATE BCE1 SET BCE03 = 'y' WHERE BCE01 = 25 COMMIT");
    EXPECT_EQ(Scalar(*c, "SELECT BCE03 FROM BCE1 WHERE BCE01 = 25").AsString(), "y");
    // With no transaction open, RollbackTrans raises the server's error as a plain Exception.
    EXPECT_EQ(RaisedMessage<Exception>([&] { c->RollbackTrans(); }),
              "ROLLBACK TRANSACTION 请求没有对应的 BEGIN TRANSACTION。");
}

TEST(HospitalStatements, FunctionsAndRewrites) {
    auto c = OpenHospital();
    // getdate() returns a fixed moment, so the exact value can be compared.
    EXPECT_DOUBLE_EQ(Scalar(*c, "SELECT getdate()").AsDateTime(), EncodeDateTime(2024, 3, 5, 8, 9, 10, 0));
    // A known parameter triple returns "0"; an unknown one returns NULL.
    EXPECT_EQ(Scalar(*c, "Select dbo.GetSysParamValue(100,103010,6) as value").AsString(), "0");
    EXPECT_TRUE(Scalar(*c, "Select dbo.GetSysParamValue(1,2,3) as value").IsNull());
    // The trailing "--UseSlave" comment is ignored, and N'' literals are accepted.
    EXPECT_EQ(Scalar(*c, "select ISNULL(null, N'空') --UseSlave").AsString(), "空");
    EXPECT_EQ(Scalar(*c, "select [BCE03] from [dbo].[BCE1] where BCE01 = 25").AsString(), "王收费");
    // A declared initializer followed by SET: 5 * 2 gives 10.
    EXPECT_EQ(Scalar(*c, "SET NOCOUNT ON; declare @a int = 5 set @a = @a * 2 select @a").AsInteger(), 10);
    // Several statements: the first result is the one returned.
    EXPECT_EQ(Scalar(*c, "select 1; select 2").AsInteger(), 1);
    // A trigger body keeps its semicolons.
    c->Execute("CREATE TRIGGER t1 AFTER UPDATE ON BCE1 BEGIN UPDATE BCK1 SET BCK03 = 'z' WHERE BCK01 = 201; "
               "SELECT 1; END");
    // This update fires trigger t1, which writes 'z' into BCK1 row 201.
    c->Execute("UPDATE BCE1 SET BCE02 = '9' WHERE BCE01 = 25");
    EXPECT_EQ(Scalar(*c, "select BCK03 from BCK1 where BCK01 = 201").AsString(), "z");
}

TEST(HospitalStatements, FieldsCarryTheColumnTypes) {
    auto c = OpenHospital();
    // Only record 1024 gets a time, so 1023's VAI26 stays NULL.
    c->Execute("UPDATE VAI1 SET VAI26 = '2024-03-05 08:09:10' WHERE VAI01 = 1024");
    auto q = NewQuery(*c, "select VAI23, VAI26, VAI04, VAI01, yuan(VAI23) as Amount, VAK01 from VAI1 "
                          "where VAI01 in (1023, 1024) order by VAI01");
    q->Open();
    struct Case {
        const char* field;
        TFieldType type;
        bool readOnly;
    };
    // Stored columns keep their declared types and are writable; the computed yuan() column is a
    // read-only float.
    const Case cases[] = {
        {"VAI23", ftCurrency, false}, {"VAI26", ftDateTime, false}, {"VAI04", ftWideString, false},
        {"VAI01", ftInteger, false},  {"Amount", ftFloat, true},    {"VAK01", ftInteger, false},
    };
    for (const auto& cs : cases) {
        EXPECT_EQ(q->FieldByName(cs.field).DataType(), cs.type) << cs.field;
        EXPECT_EQ(q->FieldByName(cs.field).ReadOnly(), cs.readOnly) << cs.field;
    }
    EXPECT_EQ(q->RecordCount(), 2);
    // The first row is 1023: 25.50 is 255000 in ten-thousandths.
    EXPECT_EQ(q->FieldByName("VAI23").AsCurrency(), Currency{255000});
    EXPECT_TRUE(q->FieldByName("VAI26").IsNull());
    EXPECT_EQ(q->FieldByName("VAK01").AsInteger(), 0);
    q->Next();
    EXPECT_EQ(q->FieldByName("VAI26").AsString(), "2024-03-05 08:09:10");
    // yuan turns record 1024's currency 80.00 into the float 80.0.
    EXPECT_DOUBLE_EQ(q->FieldByName("Amount").AsFloat(), 80.0);
    q->Next();
    EXPECT_TRUE(q->Eof());
    // An unknown field name throws instead of returning an empty field.
    EXPECT_THROW(q->FieldByName("Nope"), Exception);
}

TEST(HospitalStatements, RowsAffectedAndResultsOfCommands) {
    auto c = OpenHospital();
    auto q = NewQuery(*c, "update VAJ1 set VAJ26 = :s where VAI01 = :id");
    q->Parameters().ParamByName("s").SetValue(Variant(1));
    q->Parameters().ParamByName("id").SetValue(Variant(1023));
    // ExecSQL returns the number of rows affected: record 1023 has three VAJ1 rows.
    EXPECT_EQ(q->ExecSQL(), 3);
    auto sel = NewQuery(*c, "update VAJ1 set VAJ26 = 0");
    // Opening a statement that returns no rows fails, and the message is prefixed with the query's
    // name.
    EXPECT_EQ(RaisedMessage<Exception>([&] { sel->Open(); }), "Query: 命令文本没有返回结果集。");
    // A text run directly on the connection opens a query on its result.
    TADOQuery direct;
    // Execute returns the recordset, and SetRecordset lets a query without its own SQL read the
    // rows.
    direct.SetRecordset(c->Execute("select BCE01 from BCE1 order by BCE01"));
    EXPECT_EQ(direct.RecordCount(), 3);
    EXPECT_EQ(direct.Fields()[0].AsInteger(), 25);
}

TEST(HospitalConnection, HostAndPluginShareOneConnectionObject) {
    auto host = OpenHospital();
    TADOConnection plugin("ADOConnection1");
    // Sharing the connection object also shares its state: the plug-in is connected at once and
    // reports the host's connection string.
    plugin.SetConnectionObject(host->ConnectionObject());
    EXPECT_TRUE(plugin.Connected());
    EXPECT_EQ(plugin.ConnectionString(), host->ConnectionString());
    plugin.Execute("UPDATE BCE1 SET BCE03 = '共享' WHERE BCE01 = 25");
    EXPECT_EQ(Scalar(*host, "SELECT BCE03 FROM BCE1 WHERE BCE01 = 25").AsString(), "共享");
    // After a broken connection is closed, the next statement opens it again.
    plugin.Close();
    // Closing through the plug-in closes the host's side too, because both hold one object.
    EXPECT_FALSE(host->Connected());
    EXPECT_EQ(Scalar(plugin, "SELECT count(*) FROM BCE1").AsInteger(), 3);
    // Scalar on the plug-in reopened the shared object, so the host is connected again.
    EXPECT_TRUE(host->Connected());
}

} // namespace
