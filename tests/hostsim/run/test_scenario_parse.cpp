// Scenario files: what a well-formed file sets up, and the place named for each fault;
// the exit codes of `qvhost run` and `qvhost demo`.
#include "QvScenario.h"
#include "RunQvhost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Parses one scenario that uses every top-level section and checks where each value lands. Host
// keys are stored folded to lower case, so ".TimeOut" as written is found as ".timeout". A
// component set to null removes that component. "Qv.Print" and "QV.System" fill their own members,
// so "POS" is the only entry left for the Components list.
TEST(ScenarioFile, SetsUpTheHostAsWritten) {
    const TScenario s = ParseScenario(R"({
      "name": "n",
      "host": {"name": "H", "version": 1.58, "library_version": 2.0, "connection_mode": 0,
               "user": {"id": 7, "code": "0007", "name": "李医生"},
               "values": {".TimeOut": "60"}, "vars": {"v": "1"},
               "sys_params": [{"system": 100, "param": 97, "value": "1"}],
               "sql": {"86": "SELECT 1"}, "scripts": [{"id": 9, "code": "C.01", "text": "select 9"}],
               "message_box_answers": [6, 7]},
      "database": {"seed": null, "clock": "2024-03-05 09:30:00", "sql": ["DELETE FROM VAK1"], "watch": ["VAK1"],
                   "command_timeout": 45},
      "components": {"Qv.Print": {"fail": "缺纸"}, "QV.System": null,
                     "POS": {"interface": true, "replies": [{"command": 1, "reply": "OK"}]}},
      "user": [{"do": "press", "target": "Yes"}, {"do": "choose", "target": "cmb", "index": 2}],
      "calls": [{"execute": 10000028, "text": "ACF01=1"}, {"command": 5, "param": 1, "text": "x"},
                {"create_instance": true, "nil_application": true}, {"release_instance": true},
                {"unload": true}],
      "expect": {"/calls/0/result": 1}
    })");
    EXPECT_EQ(s.Host.Name, "H");
    EXPECT_DOUBLE_EQ(s.Host.Version, 1.58);
    EXPECT_EQ(s.Host.ConnectionMode, 0);
    EXPECT_EQ(s.Host.UserName, "李医生");
    EXPECT_EQ(s.Host.Values.at(".timeout"), "60") << "host keys ignore case";
    // The sys_params entry gives only system 100 and param 97, so the last two parts of the
    // four-part key are 0.
    EXPECT_EQ(s.Host.SysParams.at({100, 97, 0, 0}), "1");
    EXPECT_EQ(s.Host.SqlTexts.at(86), "SELECT 1");
    ASSERT_EQ(s.Host.Scripts.size(), 1u);
    EXPECT_EQ(s.Host.Scripts[0].Code, "C.01");
    EXPECT_EQ(s.MessageBoxAnswers, (std::vector<int32_t>{6, 7}));
    ASSERT_TRUE(s.Database);
    EXPECT_FALSE(s.Database->Seed) << "null: no seed";
    EXPECT_EQ(s.Database->Watch, std::vector<std::string>{"VAK1"});
    ASSERT_TRUE(s.Print);
    EXPECT_EQ(s.Print->FailText, "缺纸");
    EXPECT_FALSE(s.System) << "null takes the component away";
    // Only "POS" counts here, because "Qv.Print" has its own member and "QV.System" was removed by
    // null.
    ASSERT_EQ(s.Components.size(), 1u);
    EXPECT_TRUE(s.Components[0].Interface);
    ASSERT_EQ(s.User.size(), 2u);
    // Describe writes a choose step as "choose", then the target, "=#" and the index, so index 2
    // on "cmb" gives "choose cmb=#2".
    EXPECT_EQ(s.User[1].Describe(), "choose cmb=#2");
    EXPECT_EQ(s.Database->CommandTimeout, 45);
    // Each call object carries exactly one kind key. The five calls map in order to Execute,
    // Command, CreateInstance, ReleaseInstance and Unload, and "param" and "nil_application" are
    // kept on the call that gave them.
    ASSERT_EQ(s.Calls.size(), 5u);
    EXPECT_EQ(s.Calls[0].Kind, TScenarioCall::TKind::Execute);
    EXPECT_EQ(s.Calls[1].Kind, TScenarioCall::TKind::Command);
    EXPECT_EQ(s.Calls[1].Param, 1);
    EXPECT_EQ(s.Calls[2].Kind, TScenarioCall::TKind::CreateInstance);
    EXPECT_TRUE(s.Calls[2].NilApplication);
    EXPECT_EQ(s.Calls[3].Kind, TScenarioCall::TKind::ReleaseInstance);
    EXPECT_EQ(s.Calls[4].Kind, TScenarioCall::TKind::Unload);
}

// Only "calls" is needed, and an empty list is accepted. Without a "components" section the parser
// still supplies Print and System, and without a "database" section there is no database.
TEST(ScenarioFile, AHostWithoutComponentsSectionHasPrintAndSystem) {
    const TScenario s = ParseScenario(R"({"calls": []})");
    EXPECT_TRUE(s.Print);
    EXPECT_TRUE(s.System);
    EXPECT_FALSE(s.Database);
}

// Every text here must make ParseScenario throw an Exception whose message contains the given
// fragment. The fragment names the place as a JSON pointer, with "/" inside a key escaped as "~1",
// so component "a/b" shows up as "/components/a~1b" and expect key "/x" as "/expect/~1x".
TEST(ScenarioFile, NamesThePlaceOfEachFault) {
    struct TCase {
        const char* Text;
        const char* Message; // part of the message
    };
    // The call cases show the rules for a call. It needs exactly one kind key: text alone fails,
    // and so do execute with command, or create_instance with unload. A member that belongs to one
    // kind is refused on another, such as param on execute, text on release_instance and
    // nil_application on command. Each fault needs exactly one place, statement counts from 1, and
    // a "slow" fault needs delay_ms.
    const TCase cases[] = {
        {R"({"calls": [)", "场景文件不是有效的JSON"},
        {R"([])", "场景文件 /：应为对象"},
        {R"({})", "场景文件 /calls：缺少调用列表"},
        {R"({"calls": {}})", "场景文件 /calls：应为数组"},
        {R"({"calls": [], "hots": {}})", "场景文件 /hots：未知的键"},
        {R"({"calls": [{"execute": "1"}]})", "场景文件 /calls/0/execute：应为整数"},
        {R"({"calls": [{"execute": 99999999999}]})", "场景文件 /calls/0/execute：整数超出范围"},
        {R"({"calls": [{"text": "x"}]})", "场景文件 /calls/0：一个调用需要"},
        {R"({"calls": [{"execute": 1, "command": 2}]})", "场景文件 /calls/0：一个调用需要"},
        {R"({"calls": [{"execute": 1, "param": 2}]})", "场景文件 /calls/0/param："},
        {R"({"calls": [{"create_instance": true, "unload": true}]})", "场景文件 /calls/0：一个调用需要"},
        {R"({"calls": [{"unload": false}]})", "场景文件 /calls/0/unload：应为 true"},
        {R"({"calls": [{"release_instance": true, "text": "x"}]})", "场景文件 /calls/0/text："},
        {R"({"calls": [{"command": 1, "nil_application": true}]})", "场景文件 /calls/0/nil_application："},
        {R"({"calls": [{"create_instance": true, "nil_aplication": true}]})",
         "场景文件 /calls/0/nil_aplication：未知的键"},
        {R"({"calls": [], "database": {"command_timeout": -1}})", "场景文件 /database/command_timeout："},
        {R"({"calls": [], "host": {"version": "1.59"}})", "场景文件 /host/version：应为数值"},
        {R"({"calls": [], "host": {"sql": {"abc": "x"}}})", "场景文件 /host/sql/abc：SQL编号应为非负整数"},
        {R"({"calls": [], "host": {"sys_params": [{"value": "1"}]}})", "场景文件 /host/sys_params/0/param："},
        {R"({"calls": [], "user": [{"do": "jump"}]})", "场景文件 /user/0/do：未知的动作“jump”"},
        {R"({"calls": [], "user": [{"do": "press"}]})", "场景文件 /user/0/target："},
        {R"({"calls": [{"execute": 1, "user": [{"target": "x"}]}]})", "场景文件 /calls/0/user/0/do："},
        {R"({"calls": [], "database": {"watch": ["VAK1; DROP TABLE VAK1"]}})",
         "场景文件 /database/watch/0："},
        {R"({"calls": [], "database": {"slave": 1}})", "场景文件 /database/slave：应为 true 或 false"},
        {R"({"calls": [], "components": {"POS": {"replies": [{"result": "1"}]}}})",
         "场景文件 /components/POS/replies/0/result：应为整数"},
        {R"({"calls": [], "components": {"a/b": {"x": 1}}})", "场景文件 /components/a~1b/x：未知的键"},
        {R"({"calls": [], "components": {"IQVPOSClient": {"device": "atm"}}})",
         "场景文件 /components/IQVPOSClient/device：未知的设备"},
        {R"({"calls": [], "components": {"IQVIDCard": {"device": "idcard", "balance": "500"}}})",
         "场景文件 /components/IQVIDCard/balance：应为数值"},
        {R"({"calls": [], "components": {"IQVNetPOSWeChat": {"device": "netpos", "interface": true}}})",
         "场景文件 /components/IQVNetPOSWeChat/interface：未知的键"},
        {R"({"calls": [], "components": {"Qv.Insurance": {"shares": [{"ias45": "1"}]}}})",
         "场景文件 /components/Qv.Insurance/shares/0：需要 vai01"},
        {R"({"calls": [], "components": {"Qv.Insurance": {"default_share": {"ias46": 0}}}})",
         "场景文件 /components/Qv.Insurance/default_share：需要 ias45"},
        {R"({"calls": [], "components": {"Qv.Insurance": {"replies": [{"mesage": "x"}]}}})",
         "场景文件 /components/Qv.Insurance/replies/0/mesage：未知的键"},
        {R"({"calls": [], "bank_library": {"file": "../x.so"}})", "场景文件 /bank_library/file：应为文件名"},
        {R"({"calls": [], "bank_library": {"file": "x.so", "kind": "dll"}})",
         "场景文件 /bank_library/kind："},
        {R"({"calls": [], "faults": [{"do": "fail"}]})", "场景文件 /faults/0：应有且只有一个位置"},
        {R"({"calls": [], "faults": [{"statement": 3, "procedure": "P", "do": "fail"}]})",
         "场景文件 /faults/0：应有且只有一个位置"},
        {R"({"calls": [], "faults": [{"statement": 0, "do": "fail"}]})",
         "场景文件 /faults/0/statement：位置从1开始"},
        {R"({"calls": [], "faults": [{"statement": 2, "call": 1, "do": "fail"}]})",
         "场景文件 /faults/0/call："},
        {R"({"calls": [], "faults": [{"sql": 7522, "do": "refuse"}]})",
         "场景文件 /faults/0/do：数据库的故障"},
        {R"({"calls": [], "faults": [{"component": "IQVPOSClient", "do": "drop-after-commit"}]})",
         "场景文件 /faults/0/do：组件的故障"},
        {R"({"calls": [], "faults": [{"procedure": "P", "operation": "Trans", "do": "fail"}]})",
         "场景文件 /faults/0/operation：只用于 component"},
        {R"({"calls": [], "faults": [{"statement": 1, "do": "slow"}]})", "场景文件 /faults/0/delay_ms："},
        {R"({"calls": [], "expect": {"calls": 1}})", "场景文件 /expect/calls：不是有效的JSON指针"},
        {R"({"calls": [], "expect": {"/x": {"$sized": 1}}})", "场景文件 /expect/~1x/$sized：未知的检查"},
    };
    // SCOPED_TRACE attaches the input text to any failure. Reaching ADD_FAILURE means the text
    // parsed without error. Only Exception is caught, so any other exception type escapes and
    // fails the whole test.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        try {
            ParseScenario(c.Text);
            ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
            // The match is on a substring, so a case may give just the start of the message, such
            // as the pointer and the colon.
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
    }
}

// Creates QV_RUN_DIR if it is missing and overwrites any earlier file of that name. The temporary
// ofstream is flushed and closed at the end of its statement, so the file is complete before the
// path is returned.
fs::path WriteScenario(const std::string& AName, const std::string& AText) {
    const fs::path file = fs::path(QV_RUN_DIR) / AName;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << AText;
    return file;
}

// The exit codes of `qvhost run` as these cases pin them: 1 for wrong usage, 2 for a scenario file
// that cannot be read or parsed, 3 when the named module cannot be loaded, and 4 when an
// expectation is unmet. Each case also looks for a fragment of the printed output.
TEST(QvhostRun, ExitCodesSayWhatWentWrong) {
    struct TCase {
        const char* Name;
        std::string Args;
        int Code;
        const char* Output; // part of what it prints
    };
    const std::string dir = QV_RUN_DIR;
    // The bad file alone exits with 2. Paired with an unknown option it exits with 1 instead,
    // which shows the options are checked before the file is parsed.
    const fs::path bad = WriteScenario("bad.json", R"({"calls": [{"execute": "x"}]})");
    const fs::path noModule = WriteScenario("no-module.json", R"({"module": "missing.so", "calls": []})");
    // Command -10 must return 99 here. The run completes, but the check on /calls/0/result fails,
    // which gives exit code 4 and a message naming that pointer.
    const fs::path unmet =
        WriteScenario("unmet.json", R"({"calls": [{"command": -10}], "expect": {"/calls/0/result": 99}})");
    const TCase cases[] = {
        {"no scenario", "run", 1, "用法"},
        {"unknown option", "run " + bad.string() + " --outt x", 1, "用法"},
        {"missing file", "run " + dir + "/none.json", 2, "无法读取场景文件"},
        {"malformed file", "run " + bad.string(), 2, "/calls/0/execute：应为整数"},
        {"module missing", "run " + noModule.string() + " --out " + dir + "/no-module.out.json", 3,
         "missing.so"},
        {"expectation unmet", "run " + unmet.string() + " --out " + dir + "/unmet.out.json", 4,
         "期望未满足：/calls/0/result"},
    };
    // RunQvhost takes the whole argument line as one string and writes what it prints into output.
    // A fresh output string is used for every case.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string output;
        EXPECT_EQ(RunQvhost(c.Args, output), c.Code) << output;
        EXPECT_NE(output.find(c.Output), std::string::npos) << output;
    }
}

// A day with injected faults, then its reconciliation: the table on the terminal, the
// CSV, exit 4 for what is flagged; usage and an unreadable folder as for run.
TEST(QvhostReconcile, ReportsTheDayAndSaysWhatWentWrong) {
    const std::string dir = QV_RUN_DIR;
    std::string output;
    // Runs the faulted day first. It has to exit with 0, and it leaves the day.work folder that
    // the reconcile cases read.
    ASSERT_EQ(
        RunQvhost("run " + std::string(QV_SCENARIO_DIR) + "/day-with-faults.json --out " + dir + "/day.json",
                  output),
        0)
        << output;
    // With --work and --csv, the two flagged rows give exit 4 together with a count for each flag.
    // Giving --db without --work is a usage error with code 1. A work folder that does not exist
    // gives code 3.
    const struct {
        const char* Name;
        std::string Args;
        int Code;
        const char* Output;
    } cases[] = {
        {"flagged", "reconcile --work " + dir + "/day.work --csv " + dir + "/day.csv", 4,
         "标记 2 行；收款未结算 1；医保未结算未取消 1"},
        {"no folder", "reconcile --db " + dir + "/day.work/.qvhost/hospital.db", 1, "用法"},
        {"missing folder", "reconcile --work " + dir + "/none.work", 3, "工作目录"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(RunQvhost(c.Args, output), c.Code) << output;
        EXPECT_NE(output.find(c.Output), std::string::npos) << output;
    }
    // Read in binary so the "\r\n" row endings reach the search exactly as they were written.
    std::ifstream csv(dir + "/day.csv", std::ios::binary);
    std::stringstream text;
    text << csv.rdbuf();
    // The WeChat settlement whose answer was lost is found settled (settlement 1).
    EXPECT_NE(text.str().find(",微信,"), std::string::npos) << text.str();
    // Following the CSV header order (…, settlement ID, status, flags), this matches a row with
    // settlement ID 1, the status 已结算 and an empty flags column before the line end.
    EXPECT_NE(text.str().find(",1,已结算,\r\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find(",银行POS,"), std::string::npos) << text.str();
}

// The output folder is removed first, so the existence checks below cannot be met by files from an
// earlier run.
TEST(QvhostDemo, RunsToTheEndAndLeavesTranscripts) {
    const fs::path out = fs::path(QV_RUN_DIR) / "demo";
    fs::remove_all(out);
    std::string output;
    ASSERT_EQ(RunQvhost("demo --out " + out.string(), output), 0) << output;
    EXPECT_NE(output.find("==== 01-framework ===="), std::string::npos) << output;
    EXPECT_EQ(output.find("无法运行"), std::string::npos) << output;
    EXPECT_TRUE(fs::exists(out / "01-framework.json"));
    EXPECT_TRUE(fs::exists(out / "03-window-closed.json"));
    // Every run ended as the demo expects it to, the refusals included, and the summary
    // says so row by row.
    EXPECT_NE(output.find("==== 汇总 ===="), std::string::npos) << output;
    EXPECT_NE(output.find("全部运行符合预期。"), std::string::npos) << output;
    // "否 ✗" would mark a summary row whose run ended other than as the demo expects.
    EXPECT_EQ(output.find("否 ✗"), std::string::npos) << output;
    EXPECT_EQ(output.find("与演示的预期不符"), std::string::npos) << output;
    // The refusal and paid-twice runs must also leave their own transcripts.
    for (const char* run : {"14-pos-refused", "15-settlement-refused", "16-paid-twice"})
        EXPECT_TRUE(fs::exists(out / (std::string(run) + ".json"))) << run;
}

} // namespace
