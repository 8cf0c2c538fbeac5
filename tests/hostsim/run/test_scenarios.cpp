// The example scenarios of tests/scenarios, each run through the real plug-in module: the
// scenario's own expectations must hold in its transcript.
#include "QvScenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Collects the stem of each .json file in QV_SCENARIO_DIR. Sorting gives the test instances a
// stable order, since directory_iterator lists entries in no set order. If the folder does not
// exist, directory_iterator throws std::filesystem::filesystem_error.
std::vector<std::string> ScenarioNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(QV_SCENARIO_DIR))
        if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Starts from the default options and points the work, print and shot folders at siblings named
// after the run. For example, "probe-run" gives probe-run.work, probe-run.prints and
// probe-run.shots under QV_RUN_DIR, so separate runs keep their outputs apart.
TScenarioRunOptions Options(const std::string& AName) {
    TScenarioRunOptions o = DefaultRunOptions();
    const fs::path base = fs::path(QV_RUN_DIR) / AName;
    o.WorkFolder = base.string() + ".work";
    o.PrintFolder = base.string() + ".prints";
    o.ShotFolder = base.string() + ".shots";
    return o;
}

// A value-parameterised fixture whose parameter is a scenario name produced by ScenarioNames.
class ExampleScenario : public ::testing::TestWithParam<std::string> {};

// The transcript is written to name.transcript.json before anything is checked, so a failing run
// can still be inspected. After that, every check must be ok, at least one check must exist, the
// module must be unloaded, and no window may be force-closed or carry failures.
TEST_P(ExampleScenario, MeetsItsExpectations) {
    const fs::path file = fs::path(QV_SCENARIO_DIR) / (GetParam() + ".json");
    const TScenario scenario = LoadScenario(file);
    const json transcript = RunScenario(scenario, Options(GetParam()));
    std::ofstream(fs::path(QV_RUN_DIR) / (GetParam() + ".transcript.json")) << transcript.dump(2) << "\n";
    for (const json& c : transcript["checks"])
        EXPECT_TRUE(c["ok"].get<bool>()) << c.dump(2);
    EXPECT_FALSE(transcript["checks"].empty()) << "a scenario without expectations checks nothing";
    EXPECT_TRUE(transcript["unloaded"].get<bool>()) << "the module must leave the process";
    for (const json& w : transcript["windows"]) {
        EXPECT_FALSE(w["forced"].get<bool>()) << w.dump(2);
        EXPECT_EQ(w["failures"], json::array())
            << "steps and expectations of the scripted user: " << w.dump(2);
    }
}

// A text far larger than any order message comes back whole with the reply appended.
TEST(ClinicPaymentCommand, HugeTextComesBackWhole) {
    // Appends "0,", "1,", "2,"… until the text holds at least 2,000,000 characters. The loop stops
    // on the first append that crosses that size.
    std::string text = "ACF01=1\r\nsVAI01=";
    for (int i = 0; text.size() < 2'000'000; ++i)
        text += std::to_string(i) + ",";
    TScenario scenario = ParseScenario(R"({"calls": [{"execute": 12345}]})");
    // The text is set after parsing, so the scenario JSON stays small.
    scenario.Calls[0].Text = text;
    const json t = RunScenario(scenario, Options("huge-text"));
    EXPECT_EQ(t["calls"][0]["result"], 1);
    // The module hands back the input unchanged, with its reply lines appended after a "\r\n".
    EXPECT_EQ(t["calls"][0]["text"], text + "\r\nreMsgID= 0\r\nreMsg= ");
}

// Hostile values through the real module: a working folder with blanks and Chinese
// characters, a user name and a scan-pay order number holding quotes, "%", markup and an
// SQL comment. The payment settles; the order number is recorded as the component gave it
// and the clinic log and the XML copies land in that folder.
TEST(ClinicPaymentCommand, HostileTextsInAWorkingFolderWithBlanksAndChinese) {
    // The order number mixes a quote, a statement separator, an SQL comment, printf conversions,
    // an XML element and an entity.
    const std::string order = "WX'); DELETE FROM VBL1; -- %s%d <Ie a=\"1\"/>&amp;";
    json text = json::parse(R"J({
      "host": {"user": {"id": 1, "code": "0001", "name": "O'Brien \"%s\" <管理员> & 收费", "login_time": 45356.375}},
      "database": {"clock": "2024-03-05 09:30:00", "watch": ["VBL1", "DSK2"]},
      "components": {"IQVNetPOSWeChat": {"device": "netpos", "replies": [{"command": 1, "result": 1}]}},
      "calls": [{"execute": 10000028, "text": "ACF01=1\r\nsVAI01=1023,1024",
                 "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_WeChat"},
                          {"do": "press", "target": "OK"}]}]})J");
    // The reply is set on the parsed JSON, so the hostile order number needs no escaping by hand
    // inside the raw string.
    text["components"]["IQVNetPOSWeChat"]["replies"][0]["reply"] = "ResultCode=0\r\nWXPayID=" + order;
    const TScenario scenario = ParseScenario(text.dump());
    TScenarioRunOptions options = Options("hostile-texts");
    // The work folder path holds a blank and Chinese characters.
    options.WorkFolder = (fs::path(QV_RUN_DIR) / "诊间 收费 hostile texts").string();
    const json t = RunScenario(scenario, options);
    EXPECT_EQ(t["calls"][0]["result"], 1);
    EXPECT_EQ(t["calls"][0]["text"], "ACF01=1\r\nsVAI01=1023,1024\r\nreMsgID= 1\r\nreMsg= ");
    ASSERT_EQ(t["database"]["VBL1"]["added"].size(), 1u) << t["database"].dump(2);
    // The order number must be stored in VBL11 exactly as the component's reply gave it.
    EXPECT_EQ(t["database"]["VBL1"]["added"][0]["VBL11"], order);
    ASSERT_FALSE(t["database"]["DSK2"]["added"].empty());
    // The user name, with its quotes, "%s", angle brackets and "&", must reach the DSK2 row
    // unchanged.
    EXPECT_EQ(t["database"]["DSK2"]["added"][0]["UserName"], "O'Brien \"%s\" <管理员> & 收费");
    EXPECT_FALSE(t["clinic_log"].empty());
    std::vector<std::string> files;
    for (const json& f : t["files"])
        files.push_back(f["path"].get<std::string>());
    // The paths in "files" are compared by name against the XML copy that must appear in the work
    // folder.
    EXPECT_NE(std::find(files.begin(), files.end(), "诊间his结算传入值.XML"), files.end()) << t["files"].dump(2);
}

// Names each instance after its scenario, with every non-alphanumeric character replaced by '_',
// since gtest names must be identifiers. For example, "14-pos-refused" becomes "14_pos_refused".
INSTANTIATE_TEST_SUITE_P(Scenarios, ExampleScenario, ::testing::ValuesIn(ScenarioNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

// The runner's record of everything a module does, with a module that does one of each.
TEST(ScenarioRun, RecordsWindowsLogFilesRequestsAndRowsOfTheModule) {
    // The database starts without a seed. It holds a watched ProbeT table with rows 1 and 3 and
    // one host script with id 5001. The three calls are then declined, confirmed, and left with no
    // scripted step.
    TScenario scenario = ParseScenario(R"J({
      "database": {"seed": null, "watch": ["ProbeT"],
                   "sql": ["CREATE TABLE ProbeT (id INTEGER PRIMARY KEY, v TEXT)",
                           "INSERT INTO ProbeT VALUES (1, 'old'), (3, 'kept')"]},
      "host": {"scripts": [{"id": 5001, "code": "QV.Clinical.PaymentSet.01", "text": "select 1"}]},
      "calls": [
        {"execute": 10000028, "text": "ACF01=1", "user": [{"do": "expect-caption", "value": "询问"},
                                                         {"do": "press", "target": "No"}]},
        {"execute": 10000029, "text": "ACF01=1", "user": [{"do": "press", "target": "Yes"}]},
        {"execute": 10000030, "text": "ACF01=1"}
      ]
    })J");
    // Swaps in the probe module, whose behaviour these expectations describe.
    scenario.Module = QV_PROBE_MODULE;
    // What an earlier run left in the output folders goes; other files stay.
    const TScenarioRunOptions options = Options("probe-run");
    // Plants files shaped like a print and a screenshot from an earlier run, plus an unrelated
    // "keep.png". Only the first two may be removed by the run.
    for (const fs::path& f : {options.PrintFolder / "print-009-report-1.txt",
                              options.ShotFolder / "99-Old.png", options.ShotFolder / "keep.png"}) {
        fs::create_directories(f.parent_path());
        std::ofstream(f) << "old";
    }
    const json t = RunScenario(scenario, options);
    EXPECT_FALSE(fs::exists(options.PrintFolder / "print-009-report-1.txt"));
    EXPECT_FALSE(fs::exists(options.ShotFolder / "99-Old.png"));
    EXPECT_TRUE(fs::exists(options.ShotFolder / "keep.png"));

    // Declined: the question only.
    const json& declined = t["calls"][0];
    // Pressing No leaves the result 0 and the text untouched. The one message box records the
    // single action, no failures, and one screenshot, which is saved under probe-run.shots.
    EXPECT_EQ(declined["result"], 0);
    EXPECT_EQ(declined["text"], "ACF01=1");
    ASSERT_EQ(declined["windows"].size(), 1u);
    const json& box = declined["windows"][0];
    EXPECT_EQ(box["class"], "QMessageBox");
    EXPECT_EQ(box["caption"], "询问");
    EXPECT_NE(box["text"].get<std::string>().find("继续吗？"), std::string::npos) << box.dump();
    EXPECT_EQ(box["actions"], json::array({"press No"}));
    EXPECT_EQ(box["failures"], json::array());
    EXPECT_EQ(box["screenshots"].size(), 1u) << "a screenshot before each action";
    EXPECT_TRUE(
        fs::exists(fs::path(QV_RUN_DIR) / "probe-run.shots" / box["screenshots"][0].get<std::string>()));
    // The call's own host log holds the one entry the probe writes, with the input text as its
    // detail.
    EXPECT_EQ(
        declined["host_log"],
        json::parse(R"([{"level":0,"app":"Probe","source":"探针","title":"入参","detail":"ACF01=1"}])"));

    // Confirmed: the text, files, the clinic log line, the component request, the rows.
    const json& confirmed = t["calls"][1];
    EXPECT_EQ(confirmed["result"], 1);
    EXPECT_EQ(confirmed["text"], "ACF01=1\r\nreMsgID= 1");
    // The file paths are relative to the work folder. The clinic log file takes its date from the
    // scenario clock, 2024-03-05.
    EXPECT_EQ(t["files"], json::parse(R"([{"path":"probe.xml","size":7,"change":"added"},
                                          {"path":"qvClinicLog2024-03-05.log","size":45,"change":"added"}])"));
    EXPECT_EQ(t["clinic_log"], json::array({"2024-03-05 09:30:00--诊间结算请求==10000029"}));
    // The component request is recorded with its command, param, result and reply exactly as
    // exchanged.
    EXPECT_EQ(t["requests"], json::parse(R"([{"component":"QV.System","operation":"Execute","command":23,
        "param":5001,"request":"","result":1,"reply":"$SQL=73656C6563742031"}])"));
    // Only rows that differ are listed. Row 2 is added and row 1 changed, while row 3 stays as it
    // was and does not appear. The values are recorded as text, so the integer id shows as "2".
    EXPECT_EQ(t["database"]["ProbeT"], json::parse(R"({"added":[{"id":"2","v":"new"}],
        "changed":[{"before":{"id":"1","v":"old"},"after":{"id":"1","v":"changed"}}],"removed":[]})"));

    // A window the script has no step for is closed from its title bar, and the run goes on.
    const json& ranOut = t["calls"][2];
    // The script has no step for this window, so it is closed from its title bar and marked
    // ran_out, the call returns 0, and the run continues.
    EXPECT_EQ(ranOut["result"], 0);
    ASSERT_EQ(ranOut["windows"].size(), 1u);
    EXPECT_TRUE(ranOut["windows"][0]["ran_out"].get<bool>());

    EXPECT_TRUE(t["ok"].get<bool>()) << "no expectations, nothing unmet";
    // Entries in the run-wide host log are tagged with the index of the call that wrote them, and
    // the first comes from call 0.
    EXPECT_EQ(t["host_log"][0]["call"], 0);
}

// The host's message box as a real dialog answered by the scripted user.
TEST(ScenarioRun, ShowsTheHostMessageBoxForTheScriptedUser) {
    // Flags is passed as the param of command 77. Result is the number the call must return, and
    // Buttons lists the dialog's buttons by name in the order shown.
    struct TCase {
        const char* Name;
        int32_t Flags;
        const char* Step; // scripted step as JSON
        int32_t Result;
        std::vector<std::string> Buttons;
    };
    const TCase cases[] = {
        {"Yes of Yes/No", 0x24, R"({"do": "press", "target": "Yes"})", 6, {"Yes", "No"}},
        {"No of Yes/No/Cancel", 0x23, R"({"do": "press", "target": "否"})", 7, {"Yes", "No", "Cancel"}},
        {"Escape on OK/Cancel gives Cancel", 0x31, R"({"do": "escape"})", 2, {"OK", "Cancel"}},
        {"closed OK box gives OK", 0x40, R"({"do": "close"})", 1, {"OK"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // One call per case, with the host's message box shown as a real dialog and the case's
        // single scripted step.
        TScenario scenario = ParseScenario(
            std::string(R"({"host": {"message_box_dialog": true}, "calls": [)") +
            R"({"command": 77, "param": )" + std::to_string(c.Flags) + R"(, "user": [)" + c.Step + "]}]}");
        scenario.Module = QV_PROBE_MODULE;
        const json t = RunScenario(scenario, Options("probe-box"));
        EXPECT_EQ(t["calls"][0]["result"], c.Result);
        ASSERT_EQ(t["windows"].size(), 1u);
        const json& w = t["windows"][0];
        EXPECT_EQ(w["class"], "QvHostMessageBox");
        EXPECT_EQ(w["caption"], "主程序");
        std::vector<std::string> names;
        for (const json& b : w["buttons"])
            names.push_back(b["name"]);
        EXPECT_EQ(names, c.Buttons);
        EXPECT_EQ(t["host_message_boxes"][0]["result"], c.Result);
        EXPECT_EQ(t["host_message_boxes"][0]["text"], "保存吗？");
    }
}

// What a person at the desk sees of a window: font, size, icons, the combo's choice, a
// label's colour set by the layout, and what a copy put on the clipboard.
TEST(ScenarioRun, RecordsTheLooksOfAWindowAndTheClipboard) {
    // Command 78 opens a window in which the user copies, picks 支付宝 in cmbPay and escapes. Command
    // 77 then shows the host's box, which the user answers with OK.
    TScenario scenario = ParseScenario(R"J({"calls": [
        {"command": 78, "user": [{"do": "copy"}, {"do": "choose", "target": "cmbPay", "value": "支付宝"},
                                 {"do": "escape"}]},
        {"command": 77, "param": 0, "user": [{"do": "press", "target": "OK"}]}],
      "host": {"message_box_dialog": true}})J");
    scenario.Module = QV_PROBE_MODULE;
    const json t = RunScenario(scenario, Options("probe-looks"));
    ASSERT_EQ(t["windows"].size(), 2u) << t["windows"].dump(2);
    const json& w = t["windows"][0];
    EXPECT_EQ(w["font"]["family"], "DejaVu Sans");
    EXPECT_EQ(w["font"]["size"], 11);
    EXPECT_EQ(w["font"]["style"], json::array({"bold"}));
    EXPECT_EQ(w["size"], json::array({300, 200}));
    EXPECT_EQ(w["icon"], "exclamation");
    EXPECT_EQ(w["title_icon"], "question");
    // The index and text are taken when the window closes, after the choose step changed them.
    EXPECT_EQ(w["combos"], json::parse(R"([{"name":"cmbPay","index":2,"text":"支付宝","enabled":true}])"))
        << "the choice as it was when the window closed";
    EXPECT_EQ(w["labels"], json::parse(R"([{"name":"lblNote","text":"说明","color":"#000080"}])"))
        << "only labels whose colour the layout set";
    EXPECT_EQ(w["copied"], json::array({"A-17"})) << "the edit's selection, copied with Ctrl+C";

    // The host's box carries no icon and no title icon, and nothing was copied in it, so it
    // records an empty list.
    const json& box = t["windows"][1];
    EXPECT_EQ(box["icon"], nullptr);
    EXPECT_EQ(box["title_icon"], nullptr);
    EXPECT_EQ(box["copied"], json::array());
}

// The module's life as the scenario takes it: a nil application, a second package, the
// package's message and initialised state after each call, ReleaseInstance twice, and
// unloading without ReleaseInstance.
TEST(ScenarioRun, TakesTheModuleThroughTheStepsOfItsLife) {
    // Calls is the scenario's call list as JSON. Expected gives, for each call, only the members
    // to compare. ReleaseInstance is the value the transcript's top-level "release_instance" must
    // hold.
    struct TCase {
        const char* Name;
        const char* Calls;
        const char* Expected; // the calls as the transcript records them (members compared)
        json ReleaseInstance;
    };
    const TCase cases[] = {
        {"nil application, then the host's",
         R"([{"create_instance": true, "nil_application": true}, {"command": 5},
             {"create_instance": true}, {"command": 6}])",
         R"([{"kind": "create_instance", "nil_application": true, "result": true,
              "package": {"message": "", "initialized": false}},
             {"kind": "command", "result": 1, "package": {"message": "命令5", "initialized": false}},
             {"kind": "create_instance", "result": true, "package": {"message": "", "initialized": true}},
             {"kind": "command", "result": 1, "package": {"message": "命令6", "initialized": true}}])",
         0},
        {"ReleaseInstance twice, calls after it find no package",
         R"([{"release_instance": true}, {"release_instance": true}, {"command": 5}])",
         R"([{"kind": "release_instance", "result": 0}, {"kind": "release_instance", "result": 0},
             {"kind": "command", "error": "模块没有返回扩展接口"}])",
         nullptr},
        {"unloaded without ReleaseInstance",
         R"([{"command": 5}, {"unload": true}, {"command": 6}, {"create_instance": true}])",
         R"([{"kind": "command", "result": 1}, {"kind": "unload", "result": true},
             {"kind": "command", "error": "模块已卸载"}, {"kind": "create_instance", "error": "模块已卸载"}])",
         nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScenario scenario = ParseScenario(std::string(R"({"calls": )") + c.Calls + "}");
        scenario.Module = QV_PROBE_MODULE;
        const json t = RunScenario(scenario, Options("probe-life"));
        const json expected = json::parse(c.Expected);
        ASSERT_EQ(t["calls"].size(), expected.size());
        // Only the members named in Expected are compared. A member missing from the transcript
        // reads as null through value(), so an expected non-null value must actually be present.
        for (size_t i = 0; i < expected.size(); ++i)
            for (const auto& [key, value] : expected[i].items())
                EXPECT_EQ(t["calls"][i].value(key, json()), value) << "call " << i << ": " << key;
        // Every case must end with the module unloaded and the top-level create_instance recorded
        // as true.
        EXPECT_EQ(t["release_instance"], c.ReleaseInstance);
        EXPECT_TRUE(t["unloaded"].get<bool>());
        EXPECT_EQ(t["create_instance"], true);
    }
}

// The host connection's command time-out as set up, after each call and at the end.
TEST(ScenarioRun, RecordsTheCommandTimeoutOfTheHostConnection) {
    // The timeout set to 17 in the database section must be seen after the call and again at the
    // end of the run.
    TScenario scenario = ParseScenario(
        R"({"database": {"seed": null, "command_timeout": 17}, "calls": [{"command": 5}]})");
    scenario.Module = QV_PROBE_MODULE;
    const json t = RunScenario(scenario, Options("probe-timeout"));
    EXPECT_EQ(t["calls"][0]["command_timeout"], 17);
    EXPECT_EQ(t["command_timeout"], 17);
    // Without a database section the run reports no timeout, and the top-level value is null.
    scenario.Database.reset();
    EXPECT_EQ(RunScenario(scenario, Options("probe-timeout"))["command_timeout"], nullptr);
}

} // namespace
