// `qvhost demo` and `qvhost soak`: the account read from what a run did, the demo run
// twice over whatever an earlier demo left behind, bad input stopped before anything runs,
// and many payments in one process leaving nothing behind.
#include "QvRunAccount.h"
#include "QvScenario.h"
#include "RunQvhost.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The summary table of a demo's output.
std::string Summary(const std::string& AOutput) {
    const size_t at = AOutput.find("==== 汇总 ====");
    return at == std::string::npos ? std::string() : AOutput.substr(at);
}

fs::path Folder(const std::string& AName) {
    const fs::path f = fs::path(QV_RUN_DIR) / AName;
    fs::remove_all(f);
    return f;
}

bool Contains(const std::vector<std::string>& AList, const std::string& APart) {
    for (const std::string& s : AList)
        if (s.find(APart) != std::string::npos) return true;
    return false;
}

// A patient of this test's own (not one of the seed's), so that the account can only have
// read the name and the amount from the database the run left.
const char* const NewPatient = R"sql(
  "INSERT INTO VAA1 VALUES (4, 'MZ000004', '赵六', '自费', NULL)",
  "INSERT INTO VAC1 VALUES (1004, 4, 'V20240305004', 101, 1001, '2024-03-05 08:30:00')",
  "INSERT INTO VAI1 (VAI01, VAA01, VAC01, ACF01, VAI04, VAI05, VAI13, BCK01B, BCE01A, VAI22, VAI23) VALUES (4001, 4, 1004, 1, 'JC2024030500004', '检查申请', 2, 101, 1001, cy('37.20'), cy('37.20'))",
  "INSERT INTO VAJ1 (VAJ01, VAI01, ROWNR, BDN01, BBY01, VAJ24, VAJ25, VAF01, BCK01D, BCK01E, VAJ30, VAJ35, VAJ36, VAJ37, VAJ38, BCK01C, BCE01B, DSK01, VAJ57) VALUES (40011, 4001, 1, '6', 6001, cy('37.20'), cy('37.20'), 801, 101, 401, 1, '次', cy('37.20'), cy('37.20'), cy('37.20'), 101, 1001, NULL, NULL)")sql";

TEST(RunAccount, IsReadFromWhatTheRunDid) {
    struct TCase {
        const char* Name;
        std::string Scenario;
        const char* Patient;
        const char* Amount;
        const char* Path;
        const char* Outcome;
        size_t Payments;
        const char* Stock;   // part of the one stock line; nullptr: none moved
        const char* Message; // part of a message the user saw
        const char* Receipt; // part of a receipt; nullptr: none printed
    };
    const TCase cases[] = {
        {.Name = "new-patient-wechat",
         .Scenario = std::string(R"({"database": {"clock": "2024-03-05 09:30:00", "watch": ["VAK1", "VBL1", "DSK1"],
                                                   "sql": [)") + NewPatient + R"(]},
             "components": {"IQVNetPOSWeChat": {"device": "netpos"}},
             "calls": [{"execute": 10000028, "text": "ACF01=1\r\nsVAI01=4001",
                        "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_WeChat"},
                                 {"do": "press", "target": "OK"}]}]})",
         .Patient = "赵六（MZ000004）", .Amount = "37.20", .Path = "微信", .Outcome = "已结算", .Payments = 1,
         .Stock = nullptr, .Message = "微信扫码支付结算成功", .Receipt = nullptr},
        {.Name = "bank-pos-refused",
         .Scenario = R"({"database": {"clock": "2024-03-05 09:30:00", "watch": ["VAK1", "VBL1", "DSK1"]},
             "components": {"IQVPOSClient": {"device": "pos",
                 "replies": [{"command": 1, "result": 0, "reply": "ResultCode=55\r\nMessage=C3DCC2EBB4EDCEF3"}]}},
             "calls": [{"execute": 10000028, "text": "ACF01=1\r\nsVAI01=2001",
                        "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_posKard"},
                                 {"do": "press", "target": "OK"}]}]})",
         .Patient = "李四（MZ000002）", .Amount = "35.00", .Path = "银行POS", .Outcome = "未结算", .Payments = 0,
         .Stock = nullptr, .Message = "刷银行pos失败", .Receipt = nullptr},
        {.Name = "alipay-stock-and-device-print",
         .Scenario = R"({"database": {"clock": "2024-03-05 09:30:00", "watch": ["VAK1", "VBL1", "DSK1"],
                                      "sql": ["UPDATE BLP1 SET BLP04 = 1 WHERE BLP01 = 71"]},
             "components": {"IQVNetPOSAliPay": {"device": "netpos"}, "IQVIDCard": {"device": "idcard"}},
             "calls": [{"execute": 10000028, "text": "ACF01=1\r\nsVAI01=3001",
                        "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_alipay"},
                                 {"do": "press", "target": "OK"}]}]})",
         .Patient = "王五（MZ000003）", .Amount = "12.50", .Path = "支付宝", .Outcome = "已结算", .Payments = 1,
         .Stock = "医用棉签（外科门诊，库存 2）：20 → 15", .Message = "支付宝扫码支付结算成功",
         .Receipt = "IQVIDCard 打印"},
        {.Name = "insurance-cancelled",
         .Scenario = R"({"database": {"clock": "2024-03-05 09:30:00", "watch": ["VAK1", "VBL1", "DSK1"]},
             "components": {"Qv.Insurance": {"shares": [{"vai01": 1023, "ias45": "20", "ias46": "0"}]}},
             "calls": [{"execute": 10000028, "text": "ACF01=1\r\nsVAI01=1023,1024",
                        "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_ybkard"},
                                 {"do": "close"}, {"do": "press", "target": "OK"}]}]})",
         .Patient = "张三（MZ000001）", .Amount = "105.50", .Path = "医保", .Outcome = "未结算，医保结算已撤销",
         .Payments = 0, .Stock = nullptr, .Message = "结算失败，请到收费处进行刷医保卡结账.", .Receipt = nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScenarioRunOptions o = DefaultRunOptions();
        o.WorkFolder = Folder(std::string("account-") + c.Name + ".work");
        const json t = RunScenario(ParseScenario(c.Scenario), o);
        const TRunAccount a = AccountOf(t);
        EXPECT_EQ(a.Patient, c.Patient);
        EXPECT_EQ(a.Amount, c.Amount);
        EXPECT_EQ(a.Path, c.Path);
        EXPECT_EQ(a.Outcome, c.Outcome);
        EXPECT_EQ(a.Payments.size(), c.Payments);
        EXPECT_EQ(a.Settlements.size(), c.Payments > 0 ? 1u : 0u);
        EXPECT_EQ(a.Stock.size(), c.Stock ? 1u : 0u);
        if (c.Stock) {
            EXPECT_TRUE(Contains(a.Stock, c.Stock)) << testing::PrintToString(a.Stock);
        }
        EXPECT_TRUE(Contains(a.Messages, c.Message)) << testing::PrintToString(a.Messages);
        EXPECT_EQ(a.Receipts.size(), c.Receipt ? 1u : 0u) << testing::PrintToString(a.Receipts);
        if (c.Receipt) {
            EXPECT_TRUE(Contains(a.Receipts, c.Receipt));
        }
        ASSERT_EQ(a.Replies.size(), 1u);
        EXPECT_NE(a.Replies[0].find(c.Payments > 0 ? "reMsgID= 1" : "reMsgID= 7"), std::string::npos) << a.Replies[0];
        EXPECT_EQ(a.ClinicLog, t["clinic_log"].get<std::vector<std::string>>());
    }
}

// An earlier demo left its folder behind, and then its databases were damaged, one is still
// held by another process, and someone put a file of their own beside them: the second
// demo makes fresh copies, ends as the first did and leaves the stranger's file alone.
TEST(QvhostDemo, RunsAgainOverWhatAnEarlierDemoLeft) {
    const fs::path out = Folder("demo-twice");
    std::string first, second;
    ASSERT_EQ(RunQvhost("demo --out " + out.string(), first), 0) << first;
    // The account at the end of each run.
    EXPECT_NE(first.find("---- 概要 ----\n患者：王五（MZ000003）；费用单据：3001；金额：12.50\n支付方式：支付宝；结果：已结算"),
              std::string::npos)
        << first;

    std::ofstream(out / "07-wechat.work/.qvhost/hospital.db", std::ios::trunc) << "这不是数据库";
    std::ofstream(out / "10-member-card.work/.qvhost/hospital.db-journal") << "残留的日志";
    std::ofstream(out / "notes.txt") << "我的笔记";
    sqlite3* held = nullptr;
    ASSERT_EQ(sqlite3_open((out / "09-bank-pos.work/.qvhost/hospital.db").c_str(), &held), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(held, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    const int code = RunQvhost("demo --out " + out.string(), second);
    sqlite3_close(held);
    ASSERT_EQ(code, 0) << second;
    EXPECT_EQ(Summary(second), Summary(first));
    EXPECT_FALSE(Summary(first).empty());
    EXPECT_TRUE(fs::exists(out / "notes.txt"));
}

// Each bad input stops the demo (or the loop) before any run, with a message saying what
// to do, and exit code 3.
TEST(QvhostDemo, BadInputStopsBeforeAnyRun) {
    const fs::path base = Folder("demo-bad");
    fs::create_directories(base);
    const fs::path file = base / "a-file";
    std::ofstream(file) << "x";
    const fs::path readOnly = base / "read-only";
    fs::create_directories(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Root writes into a read-only folder all the same: then qvhost runs as nobody (the
    // case is left out where setpriv is missing).
    std::string asUser;
    const bool asRoot = geteuid() == 0;
    if (asRoot) asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const bool canDropRoot = !asRoot || std::system("setpriv --version > /dev/null 2>&1") == 0;
    const fs::path busy = base / "busy";
    fs::create_directories(busy);
    const int lock = open((busy / ".qvhost-demo").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    const fs::path foreign = base / "foreign";
    fs::create_directories(foreign / "07-wechat.work");
    std::ofstream(foreign / "07-wechat.work" / "mine.txt") << "别人的文件";
    const fs::path notAModule = base / "not-a-module.so";
    std::ofstream(notAModule) << "这不是模块";

    struct TCase {
        const char* Name;
        std::string Args;
        const char* Message;
        std::string Prefix = {};
    };
    const std::string module = " --module " + (base / "missing" / "Plugin.QVClinicalPaymentCmd.so").string();
    const TCase cases[] = {
        {"output is a file", "demo --out " + file.string(), "已存在，但不是目录"},
        {"output read-only", "demo --out " + readOnly.string(), "无法写入输出目录", asUser},
        {"output used by another demo", "demo --out " + busy.string(), "正被另一个演示使用"},
        {"working folder not the demo's", "demo --out " + foreign.string(), "不是演示留下的工作目录"},
        {"module missing", "demo --out " + (base / "m").string() + module, "找不到插件模块"},
        {"module not a module", "demo --out " + (base / "n").string() + " --module " + notAModule.string(),
         "无法加载模块"},
        {"soak: module missing", "soak --rounds 2" + module, "找不到插件模块"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!c.Prefix.empty() && !canDropRoot) continue;
        std::string output;
        EXPECT_EQ(RunQvhost(c.Args, output, c.Prefix), 3) << output;
        EXPECT_NE(output.find(c.Message), std::string::npos) << output;
        EXPECT_EQ(output.find("===="), std::string::npos) << "nothing may run: " << output;
    }
    close(lock);
    EXPECT_TRUE(fs::exists(foreign / "07-wechat.work" / "mine.txt"));
    EXPECT_TRUE(fs::is_empty(readOnly));
}

// Load, CreateInstance, a WeChat payment settled in the database, ReleaseInstance and unload,
// over and over in one process: every round pays, and nothing grows after the warm-up.
TEST(QvhostSoak, ManyPaymentsInOneProcessLeaveNothingBehind) {
    std::string output;
    EXPECT_EQ(RunQvhost("soak --rounds 25 --work " + Folder("soak.work").string(), output), 0) << output;
    for (const char* line : {"开始：RSS ", "预热 5 轮后：RSS ", "结束（25 轮）：RSS ", "没有超出上限的增长。"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
}

} // namespace
