// The stand-in host: SQL library data files, failure switches, records and recordings,
// and the meter of its own time.
#include "QvHostMeter.h"
#include "QvHostSim.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A fresh folder under the temporary directory, removed afterwards.
class TTempFolder {
public:
    explicit TTempFolder(const std::string& AName)
        : FPath(fs::temp_directory_path() / ("qvhost_" + std::to_string(::getpid()) + "_" + AName)) {
        // Removes anything left at this path by an earlier run with the same pid and name before
        // creating it, so each test starts from an empty folder; the pid in the name keeps
        // concurrent test processes apart.
        fs::remove_all(FPath);
        fs::create_directories(FPath);
    }
    ~TTempFolder() {
        // Uses the error_code overload so a failed removal cannot throw out of the destructor.
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    const fs::path& Path() const { return FPath; }
    // Creates the parent folders first so relative paths such as "sql/86.sql" work on an empty
    // folder; binary mode writes the bytes exactly as given, including a byte-order mark or
    // "\r\n".
    void Write(const std::string& ARelative, const std::string& AContent) const {
        fs::create_directories((FPath / ARelative).parent_path());
        std::ofstream(FPath / ARelative, std::ios::binary) << AContent;
    }

private:
    fs::path FPath;
};

// Converts a host-returned BSTR to std::string through WideString::Attach; the tests that read a
// BSTR this way do not call SysFreeString on it, unlike those that discard it.
std::string Text(BSTR s) {
    return WideString::Attach(s).str();
}

} // namespace

// Numbered texts live in sql/ as <number>.sql and scripts in scripts/ as <id>.<code>.sql; files of
// any other extension are skipped.
TEST(HostSim, SqlLibraryReadsNumberedTextsAndScriptsFromDataFiles) {
    TTempFolder data("data");
    // A UTF-8 byte-order mark followed by text ending in CR LF and a blank line, all of which the
    // library must strip.
    data.Write("sql/86.sql", "\xEF\xBB\xBF"
                             "select ID from QVScript where Code = %s\r\n\r\n");
    data.Write("sql/7515.sql", "select BLP03, BLP04, BLP05 from BLP1 where BLP01 = %d\n");
    data.Write("sql/README.md", "ignored: not a .sql file");
    data.Write("scripts/1001.QV.Clinical.PaymentSet.01.sql", "select 1 as fid, 1 as IsUse\n");

    TQvHostSqlLibrary sql;
    sql.LoadFolder(data.Path());
    // Two, not three or four: README.md is ignored and the script file in scripts/ is not counted
    // as a numbered text.
    EXPECT_EQ(sql.SqlCount(), 2u);
    EXPECT_EQ(sql.FindSql(86).value_or("?"),
              "select ID from QVScript where Code = %s"); // mark and blank lines dropped
    // ScriptText returns the numbered text with its trailing newline dropped.
    EXPECT_EQ(sql.ScriptText(7515), "select BLP03, BLP04, BLP05 from BLP1 where BLP01 = %d");
    // An unknown number gives a message text containing "不存在" rather than raising.
    EXPECT_NE(sql.ScriptText(1).find("不存在"), std::string::npos);

    // Lookup by code ignores case, while the stored Code keeps the spelling from the file name.
    const TQvHostScript* script = sql.FindScriptByCode("qv.clinical.paymentset.01");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->ID, 1001);
    EXPECT_EQ(script->Code, "QV.Clinical.PaymentSet.01");
    EXPECT_EQ(script->Text, "select 1 as fid, 1 as IsUse");
    // Lookup by id reaches the same entry as lookup by code; an unknown id yields nullptr.
    EXPECT_EQ(sql.FindScriptByID(1001), script);
    EXPECT_EQ(sql.FindScriptByID(1002), nullptr);
}

// Each case puts one misnamed file in its own fresh folder, so LoadFolder must raise on exactly
// that file.
TEST(HostSim, SqlLibraryRefusesFilesOutsideTheLayout) {
    struct Case {
        const char* Name;
        const char* File;
        const char* Message;
    };
    const Case cases[] = {
        {"numbered text without number", "sql/abc.sql", "SQL文件名应为<编号>.sql"},
        {"script without id", "scripts/QV.Clinical.PaymentSet.01.sql", "脚本文件名应为<编号>.<代码>.sql"},
        {"script without code", "scripts/1001.sql", "脚本文件名应为<编号>.<代码>.sql"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempFolder data("bad");
        data.Write(c.File, "select 1");
        TQvHostSqlLibrary sql;
        const std::string message = RaisedMessage([&] { sql.LoadFolder(data.Path()); });
        EXPECT_NE(message.find(c.Message), std::string::npos) << message;
        // The message also names the offending file, without its folder.
        EXPECT_NE(message.find(fs::path(c.File).filename().string()), std::string::npos) << message;
    }
}

// Entries in the configuration replace data-file entries with the same number or id and add new
// ones, so they take effect after the data folder is read.
TEST(HostSim, ConfigurationAddsAndOverridesDataFiles) {
    TTempFolder data("override");
    data.Write("sql/86.sql", "from file");
    data.Write("scripts/1001.QV.Clinical.PaymentSet.01.sql", "from file");
    TQvHostConfig config;
    config.DataFolder = data.Path();
    config.SqlTexts[86] = "from configuration";
    config.SqlTexts[90] = "added";
    config.Scripts.push_back({1001, "QV.Clinical.PaymentSet.01", "script from configuration"});
    TQvHost host(config);
    EXPECT_EQ(host.State().Sql.ScriptText(86), "from configuration");
    EXPECT_EQ(host.State().Sql.ScriptText(90), "added");
    EXPECT_EQ(host.State().Sql.FindScriptByCode("QV.Clinical.PaymentSet.01")->Text,
              "script from configuration");

    // One id cannot name two scripts.
    EXPECT_NE(RaisedMessage([&] { host.State().Sql.SetScript({1001, "Other.Code", "x"}); }), "");
}

// With LibraryNil, GetLibrary still returns S_OK but hands back a null library and an explanatory
// message.
TEST(HostSim, GetLibraryAnswersNilWithAMessageWhenConfiguredSo) {
    TQvHostConfig config;
    config.LibraryNil = true;
    TQvHost host(config);
    ComPtr<IQVLibrary> library;
    BSTR message = nullptr;
    ASSERT_EQ(host.Application()->GetLibrary(library.out(), 0, &message), S_OK);
    EXPECT_FALSE(library);
    EXPECT_EQ(Text(message), "主应用程序库未加载。");
}

// Versions just below, at and above 3.0: IQVLibrary2 is offered in every case, IQVLibrary3 only
// from 3.0 up, and GetVersion reports the configured number.
TEST(HostSim, OnlyALibraryOfVersionThreeOffersTheThirdInterface) {
    struct Case {
        double Version;
        bool Offers;
    };
    for (const Case c : {Case{2.9, false}, Case{3.0, true}, Case{3.5, true}}) {
        TQvHostConfig config;
        config.LibraryVersion = c.Version;
        TQvHost host(config);
        ComPtr<IQVLibrary> library;
        BSTR message = nullptr;
        ASSERT_EQ(host.Application()->GetLibrary(library.out(), 0, &message), S_OK);
        // The message is not checked here, so it is freed directly.
        SysFreeString(message);
        EXPECT_TRUE(static_cast<bool>(library.As<IQVLibrary2>()));
        EXPECT_EQ(static_cast<bool>(library.As<IQVLibrary3>()), c.Offers) << c.Version;
        double version = 0;
        EXPECT_EQ(library->GetVersion(&version), S_OK);
        EXPECT_DOUBLE_EQ(version, c.Version);
    }
}

// Failures is keyed by method name: GetName returns E_UNEXPECTED with the configured text as error
// info and leaves its output null, while GetVersion, not listed, still succeeds.
TEST(HostSim, FailureSwitchesMakeTheNamedStepFail) {
    TQvHostConfig config;
    config.Failures["GetName"] = "名称不可用";
    config.Version = 1.58;
    TQvHost host(config);
    BSTR name = nullptr;
    EXPECT_EQ(host.Application()->GetName(&name), E_UNEXPECTED);
    EXPECT_EQ(GetErrorInfoText(), "名称不可用");
    EXPECT_EQ(name, nullptr);
    double version = 0;
    EXPECT_EQ(host.Application()->GetVersion(&version), S_OK);
    EXPECT_DOUBLE_EQ(version, 1.58);
}

// Reserved slots on both interfaces answer E_NOTIMPL instead of doing anything.
TEST(HostSim, UnusedSlotsAnswerNotImplemented) {
    TQvHost host;
    ComPtr<IQVLibrary3> library = host.Library();
    ComPtr<IQvApplication> app = host.Application();
    EXPECT_EQ(library->Reserved10(), E_NOTIMPL);
    EXPECT_EQ(library->Reserved38(), E_NOTIMPL);
    EXPECT_EQ(library->Reserved62(), E_NOTIMPL);
    EXPECT_EQ(library->Reserved80(), E_NOTIMPL);
    EXPECT_EQ(app->Reserved11(), E_NOTIMPL);
    EXPECT_EQ(app->Reserved19(), E_NOTIMPL);
}

// An unknown component is not an error: the call returns S_OK with a null component and a message
// naming what was asked for.
TEST(HostSim, ComponentsAreFoundByNameOrAnsweredWithAMessage) {
    TQvHost host;
    ComPtr<IQVExtention> component;
    BSTR message = nullptr;
    ASSERT_EQ(
        host.Application()->GetLibraryComponent(WideString("Qv.Print").c_bstr(), &message, component.out()),
        S_OK);
    EXPECT_FALSE(component);
    EXPECT_EQ(Text(message), "组件Qv.Print不存在");

    // Registers the library itself as a component under a mixed-case name to test lookup by a
    // lower-case one.
    host.State().LibraryComponents["QV.System"] = ComPtr<IQVExtention>(host.Library());
    // The first message was consumed by Text, so the output is reset before reuse.
    message = nullptr;
    ASSERT_EQ(
        host.Application()->GetLibraryComponent(WideString("qv.system").c_bstr(), &message, component.out()),
        S_OK);
    EXPECT_TRUE(static_cast<bool>(component));
    SysFreeString(message);
}

TEST(HostSim, MessageBoxesAreRecordedAndAnsweredFromTheScript) {
    TQvHost host;
    // Scripted answers are consumed in order; once they run out the host answers 1.
    host.State().MessageBoxAnswers = {6, 7};
    auto ask = [&](const char* text) {
        IQVMsgInfo info;
        info.Text = Utf8ToBstr(text);
        // Flags are passed through untouched and recorded with each box.
        info.Flags = 36;
        int32_t result = 0;
        EXPECT_EQ(host.Application()->ShowMessageBox(&info, &result), S_OK);
        return result;
    };
    EXPECT_EQ(ask("第一"), 6);
    EXPECT_EQ(ask("第二"), 7);
    EXPECT_EQ(ask("第三"), 1); // script used up: OK
    // A handler, once set, decides the answer for boxes the script no longer covers.
    host.State().MessageBoxHandler = [](const THostMessageBox& box) { return box.Text == "第四" ? 2 : 0; };
    EXPECT_EQ(ask("第四"), 2);
    // Every box is recorded with its text, flags and result, whether answered by the script, the
    // default or the handler.
    ASSERT_EQ(host.State().MessageBoxes.size(), 4u);
    EXPECT_EQ(host.State().MessageBoxes[1].Text, "第二");
    EXPECT_EQ(host.State().MessageBoxes[1].Result, 7);
    EXPECT_EQ(host.State().MessageBoxes[3].Flags, 36);
}

TEST(HostSim, LogEntriesAreKeptAndAppendedToTheLogFile) {
    TTempFolder folder("log");
    TQvHostConfig config;
    config.LogFile = folder.Path() / "主机日志.log";
    { std::ofstream(config.LogFile) << "earlier line\n"; }
    TQvHost host(config);
    const WideString app("Plugin.QVClinicalPayCmd"), source("CoreDm"), title("执行详情"),
        detail("--脚本:\r\nselect 1\tx");
    ASSERT_EQ(host.Library()->WriteLog(3, app.c_bstr(), source.c_bstr(), title.c_bstr(), detail.c_bstr()),
              S_OK);
    ASSERT_EQ(host.State().Log.size(), 1u);
    // The in-memory entry keeps the detail unchanged, control characters included.
    EXPECT_EQ(host.State().Log[0].Detail, "--脚本:\r\nselect 1\tx");

    std::ifstream in(config.LogFile);
    std::string first, second, extra;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "earlier line");
    // One line per entry: time, level, application, source, title, detail.
    EXPECT_NE(second.find("\t3\tPlugin.QVClinicalPayCmd\tCoreDm\t执行详情\t--脚本:\\r\\nselect 1\\tx"),
              std::string::npos)
        << second;
    // Exactly one line is appended per entry and nothing else.
    EXPECT_FALSE(std::getline(in, extra));
}

TEST(HostSim, HostValuesAnswerFoundOrNot) {
    TQvHostConfig config;
    config.Values[".Programs Plugin.QVClinicalPayCmd;5"] = "0;3";
    TQvHost host(config);
    BSTR value = nullptr;
    // Keys match regardless of case; GetValue returns 1 and the value when found.
    EXPECT_EQ(host.Library()->GetValue(WideString(".programs plugin.qvclinicalpaycmd;5").c_bstr(), &value),
              1);
    EXPECT_EQ(Text(value), "0;3");
    value = nullptr;
    // A missing key returns 0 and leaves the output null.
    EXPECT_EQ(host.Library()->GetValue(WideString(".TimeOut").c_bstr(), &value), 0);
    EXPECT_EQ(value, nullptr);
}

// The meter the benchmarks read: each host operation counted under its kind while it runs,
// nothing while it is off, and a nested scope's time never counted twice.
TEST(HostSim, MeterCountsHostOperationsByKindWhileItRuns) {
    TQvHost host;
    const WideString app("Quorvia"), source("CoreDm"), title("SQL执行"), detail("select 1");
    const auto writeLog = [&] {
        ASSERT_EQ(host.Library()->WriteLog(4, app.c_bstr(), source.c_bstr(), title.c_bstr(), detail.c_bstr()),
                  S_OK);
    };
    writeLog(); // before the meter runs: not counted

    StartHostMeter();
    const auto start = std::chrono::steady_clock::now();
    writeLog();
    writeLog();
    {
        // This block accounts for the single XmlDocument call expected below.
        const ComPtr<TQVXMLDocument> doc = NewHostXMLDocument();
        ASSERT_EQ(doc->NewDocument(WideString("Root").c_bstr()), S_OK);
    }
    {
        // Nested scopes: each counts one call under its own kind, but the inner one's time is not
        // also added to the outer one.
        const THostMeterScope outer(THostMeterKind::OtherHost);
        const THostMeterScope inner(THostMeterKind::Database);
    }
    const THostMeterTotals totals = StopHostMeter();
    // Measured after StopHostMeter, so elapsed spans every interval the meter could have counted.
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
            .count();
    writeLog(); // after: not counted either

    const auto calls = [&](THostMeterKind AKind) { return totals.Calls[static_cast<size_t>(AKind)]; };
    EXPECT_EQ(calls(THostMeterKind::HostLog), 2);
    EXPECT_EQ(calls(THostMeterKind::XmlDocument), 1);
    EXPECT_EQ(calls(THostMeterKind::OtherHost), 1);
    EXPECT_EQ(calls(THostMeterKind::Database), 1);
    int64_t counted = 0;
    for (const int64_t ns : totals.Nanoseconds) {
        EXPECT_GE(ns, 0);
        counted += ns;
    }
    // The summed time can exceed wall time only if some nested interval were counted twice.
    EXPECT_LE(counted, elapsed);
}
