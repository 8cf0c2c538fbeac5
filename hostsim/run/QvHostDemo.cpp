// `qvhost demo` and the readable account of a transcript.
#include "QvHostPaths.h"
#include "QvRunAccount.h"
#include "QvScenario.h"

#include "QvPluginModule.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <vector>

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The built-in demonstration: what the plug-in does, from loading to taking the money by
// each payment path, against the hospital database stand-in with its demo patients.
// Each run states what it should end with: the last call's result and the reply id
// ("reMsgID") in its text (nullptr: the reply carries none); a run's own "expect" block is
// checked as well. Who paid, how much and by which path are read from what the run did.
struct TDemoScenario {
    // The run's name, used for every output it leaves: the transcript "<File>.json", the working
    // folder "<File>.work", the print folder "<File>.prints" and the screenshot folder
    // "screenshots/<File>". TDemoFolder clears exactly these names before the demo starts.
    const char* File;
    // Compared by Mismatches with the "result" of the last call in the transcript that has one.
    // Earlier calls of the same run are not checked against it.
    int Result;
    // nullptr means the last reply must carry no reMsgID value. Mismatches compares it as an empty
    // string, so a reply "reMsgID=" with nothing after it also counts as none.
    const char* ReplyId;
    // Scenario JSON handed to ParseScenario. RunDemo adds the tables the account reads to its
    // "watch" list whenever it has a "database" block.
    const char* Text;
};

// Runs in this order, each in its own working folder, so no database state passes from one run to
// the next. Run 16 makes two calls within one run. Only the second call's 1/"2" is checked here,
// while its own "expect" block checks the first call's text for "reMsgID= 1".
const TDemoScenario DemoScenarios[] = {
    {"01-framework", 0, nullptr, R"({
  "name": "加载模块，创建扩展包，框架命令",
  "calls": [
    {"command": -10},
    {"command": -5},
    {"command": -1},
    {"command": -3}
  ]
})"},
    {"02-declined", 0, nullptr, R"({
  "name": "诊间收费：医生在确认框中选择“否”",
  "database": {"clock": "2024-03-05 09:30:00", "watch": ["VAK1"]},
  "calls": [
    {"execute": 10000028, "text": "ACF01=1\r\nsVAI01=1023,1024",
     "user": [{"do": "expect-caption", "value": "询问"}, {"do": "press", "target": "No"}]}
  ]
})"},
    {"03-window-closed", 1, "2", R"({
  "name": "诊间收费：确认后打开结算窗口，未付款关闭",
  "database": {"clock": "2024-03-05 09:30:00", "watch": ["VAK1", "VAI1"]},
  "calls": [
    {"execute": 10000028, "text": "ACF01=1\r\nsVAI01=1023,1024",
     "user": [{"do": "press", "target": "Yes"}, {"do": "close"}]}
  ]
})"},
    {"04-no-payment-set", 1, "2", R"({
  "name": "结算窗口：没有支付方式设置脚本，显示错误，按钮全部不可用，关闭窗口",
  "database": {"clock": "2024-03-05 09:30:00"},
  "components": {"QV.System": {"result": 1, "reply": "$SQL="}},
  "calls": [
    {"execute": 10000028, "text": "ACF01=1\r\nsVAI01=1023",
     "user": [{"do": "press", "target": "Yes"}, {"do": "enter"}, {"do": "close"}]}
  ]
})"},
    {"05-bad-fee-keys", 1, "2", R"({
  "name": "结算窗口：费用单据号不是数字列表，不执行任何SQL",
  "database": {"clock": "2024-03-05 09:30:00", "watch": ["VAI1"]},
  "calls": [
    {"execute": 10000028, "text": "ACF01=1\r\nsVAI01=1023') OR 1=1 --",
     "user": [{"do": "press", "target": "Yes"}, {"do": "enter"}, {"do": "close"}]}
  ]
})"},
    {"06-not-served", 1, "0", R"({
  "name": "诊间收费：不受理的命令号",
  "calls": [
    {"execute": 12345, "text": "ACF01=1\r\nsVAI01=1023"}
  ]
})"},
    {"07-wechat", 1, "1", R"({
  "name": "微信扫码支付：扫码付款，本地结算，冲减科室材料库存，打印费用汇总单，返回1",
  "database": {"clock": "2024-03-05 09:30:00", "sql": ["UPDATE BLP1 SET BLP05 = 1 WHERE BLP01 = 139"],
               "watch": ["VAK1", "VBL1", "VAI1", "DSK1"]},
  "components": {"IQVNetPOSWeChat": {"device": "netpos"}},
  "calls": [
    {"execute": 10000028, "text": "ACF01=1\r\nsVAI01=1023,1024",
     "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_WeChat"}, {"do": "press", "target": "OK"}]}
  ]
})"},
    {"08-alipay", 1, "1", R"({
  "name": "支付宝扫码支付：扫码付款，本地结算，会员卡设备打印清单，返回1",
  "database": {"clock": "2024-03-05 09:30:00", "sql": ["UPDATE BLP1 SET BLP04 = 1 WHERE BLP01 = 71"],
               "watch": ["VAK1", "VBL1", "VAI1", "DSK1"]},
  "components": {"IQVNetPOSAliPay": {"device": "netpos"}, "IQVIDCard": {"device": "idcard"}},
  "calls": [
    {"execute": 10000028, "text": "ACF01=1\r\nsVAI01=3001",
     "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_alipay"}, {"do": "press", "target": "OK"}]}
  ]
})"},
    {"09-bank-pos", 1, "1", R"({
  "name": "银行POS刷卡：刷卡付款，本地结算，银联小票库打印小票，返回1",
  "database": {"clock": "2024-03-05 09:30:00",
               "sql": ["UPDATE BLP1 SET BLP03 = 'BankTrans.so', BLP05 = 2 WHERE BLP01 = 71"],
               "watch": ["VAK1", "VBL1", "VAI1", "DSK1"]},
  "components": {"IQVPOSClient": {"device": "pos"}},
  "bank_library": {"file": "BankTrans.so"},
  "calls": [
    {"execute": 10000028, "text": "ACF01=1\r\nsVAI01=2001",
     "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_posKard"}, {"do": "press", "target": "OK"}]}
  ]
})"},
    {"10-member-card", 1, "1", R"({
  "name": "会员卡支付：刷会员卡，余额足够，本地结算并记会员卡消费，返回1",
  "database": {"clock": "2024-03-05 09:30:00", "watch": ["VAK1", "VBL1", "VCA1", "VBU1", "DSK1"]},
  "components": {"IQVIDCard": {"device": "idcard", "balance": 500}},
  "calls": [
    {"execute": 10000028, "text": "ACF01=1\r\nsVAI01=1023,1024",
     "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_VBUPay"}, {"do": "press", "target": "OK"}]}
  ]
})"},
    {"11-insurance", 1, "1", R"({
  "name": "刷医保卡结算：医保全额支付，本地结算并记医保结算关联，返回1",
  "database": {"clock": "2024-03-05 09:30:00", "watch": ["VAK1", "VBL1", "VAKIAS"]},
  "components": {"Qv.Insurance": {}},
  "calls": [
    {"execute": 10000028, "text": "ACF01=1\r\nsVAI01=1023,1024",
     "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_ybkard"}, {"do": "press", "target": "OK"}]}
  ]
})"},
    {"12-insurance-remainder-wechat", 1, "1", R"({
  "name": "刷医保卡结算：医保支付100元，自付5.5元选择微信扫码支付，本地结算两条支付记录，返回1",
  "database": {"clock": "2024-03-05 09:30:00", "watch": ["VAK1", "VBL1", "VAKIAS"]},
  "components": {"Qv.Insurance": {"shares": [{"vai01": 1023, "ias45": "20", "ias46": "0"}]},
                 "IQVNetPOSWeChat": {"device": "netpos"}},
  "calls": [
    {"execute": 10000028, "text": "ACF01=1\r\nsVAI01=1023,1024",
     "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_ybkard"},
              {"do": "press", "target": "btn_WeChat"}, {"do": "press", "target": "OK"}]}
  ]
})"},
    {"13-insurance-chooser-closed", 1, "7", R"({
  "name": "刷医保卡结算：自付部分支付方式窗口被关闭，不做本地结算，取消医保结算，返回7",
  "database": {"clock": "2024-03-05 09:30:00", "watch": ["VAK1", "VBL1"]},
  "components": {"Qv.Insurance": {"shares": [{"vai01": 1023, "ias45": "20", "ias46": "0"}]}},
  "calls": [
    {"execute": 10000028, "text": "ACF01=1\r\nsVAI01=1023,1024",
     "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_ybkard"},
              {"do": "close"}, {"do": "press", "target": "OK"}]}
  ]
})"},
    {"14-pos-refused", 1, "7", R"({
  "name": "银行POS刷卡：POS终端拒绝（密码错误），提示到收费处结账，不做本地结算，返回7",
  "database": {"clock": "2024-03-05 09:30:00", "watch": ["VAK1", "VBL1"]},
  "components": {"IQVPOSClient": {"device": "pos",
                 "replies": [{"command": 1, "result": 0, "reply": "ResultCode=55\r\nMessage=C3DCC2EBB4EDCEF3"}]}},
  "calls": [
    {"execute": 10000028, "text": "ACF01=1\r\nsVAI01=2001",
     "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_posKard"},
              {"do": "expect-text", "value": "刷银行pos失败，请到收费处结账."}, {"do": "press", "target": "OK"}]}
  ],
  "expect": {"/database/VAK1/added": {"$size": 0}, "/database/VBL1/added": {"$size": 0},
             "/steps_left": 0}
})"},
    {"15-settlement-refused", 1, "7", R"({
  "name": "微信扫码支付：已扣款，但数据库拒绝写入支付记录，提示到收费处结账，什么都不记录，返回7",
  "database": {"clock": "2024-03-05 09:30:00", "watch": ["VAK1", "VBL1"],
               "sql": ["CREATE TRIGGER refuse_payment BEFORE INSERT ON VBL1 BEGIN SELECT RAISE(ABORT, '支付记录写入失败'); END"]},
  "components": {"IQVNetPOSWeChat": {"device": "netpos"}},
  "calls": [
    {"execute": 10000028, "text": "ACF01=1\r\nsVAI01=1023",
     "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_WeChat"}, {"do": "enter"},
              {"do": "expect-text", "value": "微信扫码支付成功，但本地结账出现错误，请到收费处进行结账."},
              {"do": "press", "target": "OK"}]}
  ],
  "expect": {"/database/VAK1/added": {"$size": 0}, "/database/VBL1/added": {"$size": 0},
             "/steps_left": 0}
})"},
    {"16-paid-twice", 1, "2", R"({
  "name": "同一费用单据发送两次：第一次微信付款结算，第二次没有需要结账的费用，不重复记录，返回2",
  "database": {"clock": "2024-03-05 09:30:00", "watch": ["VAK1", "VBL1"]},
  "components": {"IQVNetPOSWeChat": {"device": "netpos"}},
  "calls": [
    {"execute": 10000028, "text": "ACF01=1\r\nsVAI01=1023",
     "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_WeChat"}, {"do": "press", "target": "OK"}]},
    {"execute": 10000028, "text": "ACF01=1\r\nsVAI01=1023",
     "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_WeChat"},
              {"do": "expect-text", "value": "没有需要结账的费用，请返回。"}, {"do": "enter"}, {"do": "close"}]}
  ],
  "expect": {"/calls/0/text": "ACF01=1\r\nsVAI01=1023\r\nreMsgID= 1\r\nreMsg= ",
             "/database/VAK1/added": {"$size": 1}, "/database/VBL1/added": {"$size": 1},
             "/steps_left": 0}
})"},
};

// Strings come out in Chinese quotation marks after passing through OneLine. Any other value is
// printed as its JSON dump without quotes, so numbers, null and objects stay recognisable as such.
std::string Quoted(const json& AValue) {
    if (!AValue.is_string()) return AValue.dump();
    return "“" + OneLine(AValue.get<std::string>()) + "”";
}

// A long value cut for the console (the transcript keeps it whole).
std::string Shortened(const std::string& AText) {
    // Hands Cut a limit of 400 and a note pointing to the transcript file. Only the console copy
    // is shortened.
    return Cut(AText, 400, "，见记录文件");
}

// The reply id ("reMsgID") in a command's reply text; empty when it carries none.
std::string ReplyId(const std::string& AText) {
    // Only the first "reMsgID=" is read. For "ACF01=1\r\nsVAI01=1023\r\nreMsgID= 1\r\nreMsg= " the
    // leading spaces are skipped and the value runs up to the "\r", giving "1".
    const std::string key = "reMsgID=";
    const size_t at = AText.find(key);
    if (at == std::string::npos) return {};
    size_t i = at + key.size();
    // Only leading spaces are dropped; trailing spaces before the line end stay in the answer.
    while (i < AText.size() && AText[i] == ' ')
        ++i;
    size_t end = i;
    while (end < AText.size() && AText[end] != '\r' && AText[end] != '\n')
        ++end;
    // An empty value ("reMsgID=\r\n") gives the same empty answer as a missing key. Callers treat
    // both as "none".
    return AText.substr(i, end - i);
}

// Columns a text takes on a terminal: East Asian wide characters take two.
size_t DisplayWidth(const std::string& AText) {
    size_t width = 0;
    for (size_t i = 0; i < AText.size();) {
        const auto c = static_cast<unsigned char>(AText[i]);
        char32_t cp = c;
        size_t len = 1;
        // The lead byte gives the sequence length and its payload bits. Bytes below 0xC0,
        // including stray continuation bytes, count as one column each. The sequence is not
        // validated.
        if (c >= 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            len = 2;
        }
        // A sequence cut off at the end of the text uses the bytes that are there. i then steps
        // past the end and the loop stops.
        for (size_t k = 1; k < len && i + k < AText.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(AText[i + k]) & 0x3F);
        // "运" (U+8FD0) falls in 0x2E80–0xA4CF and counts 2, so "运行" is 4 columns. "（" (U+FF08)
        // counts 2, while "—" (U+2014) and "✗" count 1.
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                          (cp >= 0xFFE0 && cp <= 0xFFE6);
        width += wide ? 2 : 1;
        i += len;
    }
    return width;
}

// One line of the summary: what ran and what it left behind, as the run's account says.
struct TDemoOutcome {
    // Points into the static DemoScenarios array, so it stays valid for the whole summary.
    const TDemoScenario* Run = nullptr;
    // Left default for a run that threw, so its summary row shows dashes and zero counts.
    TRunAccount Account = {};
    // Empty when no call of the run returned a result.
    std::string Reply = {}; // "result / reply id", or why the run could not run
    // Set by RunDemo from Mismatches. A run that threw keeps false and shows "否 ✗".
    bool AsExpected = false;
};

// Compares the end of a run with what the demo expects of it; answers the faults.
std::vector<std::string> Mismatches(const TDemoScenario& ARun, const json& T) {
    // An empty answer means the run matched. Each fault is one readable line that RunDemo prints
    // and counts toward exit code 1.
    std::vector<std::string> out;
    // A missing "ok" counts as false. Any failed "expect" check of the run therefore adds this
    // fault on top of whatever follows.
    if (!T.value("ok", false)) out.push_back("场景期望未满足");
    const json* last = nullptr;
    // Calls without a "result", such as one that threw, are skipped, so the last call that
    // returned is the one judged.
    for (const json& c : T["calls"])
        if (c.contains("result")) last = &c;
    // With no call returned there is nothing to compare, so the result and reply checks are not
    // made.
    if (last == nullptr) {
        out.push_back("没有返回结果");
        return out;
    }
    // A non-integer result is reported with its JSON dump, for example null, instead of being
    // converted.
    if (!(*last)["result"].is_number_integer() || (*last)["result"].get<int>() != ARun.Result)
        out.push_back("返回应为 " + std::to_string(ARun.Result) + "，实际 " + (*last)["result"].dump());
    const std::string reply = last->contains("text") && (*last)["text"].is_string()
                                  ? ReplyId((*last)["text"].get<std::string>())
                                  : std::string();
    const std::string wanted = ARun.ReplyId == nullptr ? std::string() : std::string(ARun.ReplyId);
    // Both sides print as "（无）" when empty, so a message reads "reMsgID 应为 2，实际 （无）".
    if (reply != wanted)
        out.push_back("reMsgID 应为 " + (wanted.empty() ? std::string("（无）") : wanted) + "，实际 " +
                      (reply.empty() ? std::string("（无）") : reply));
    return out;
}

// Builds the summary row from the same last returned call that Mismatches judges. AsExpected is
// left for RunDemo to set.
TDemoOutcome Outcome(const TDemoScenario& ARun, const json& T) {
    TDemoOutcome o{.Run = &ARun, .Account = AccountOf(T)};
    const json* last = nullptr;
    for (const json& c : T["calls"])
        if (c.contains("result")) last = &c;
    if (last != nullptr) {
        // For example "1 / 1" for a run whose reply says reMsgID=1, or just "0" for 02-declined,
        // whose reply carries no id.
        o.Reply = (*last)["result"].dump();
        if (last->contains("text") && (*last)["text"].is_string()) {
            const std::string id = ReplyId((*last)["text"].get<std::string>());
            if (!id.empty()) o.Reply += " / " + id;
        }
    }
    return o;
}

// Every row has the header's 11 cells, and widths are taken over header and rows together. This
// keeps columns aligned whatever a run left.
void PrintSummary(const std::vector<TDemoOutcome>& ARows, std::ostream& AOut) {
    const std::vector<std::string> head = {"运行",     "患者",     "金额", "支付方式", "结果",    "返回/reMsgID",
                                           "结算号",   "支付记录", "库存", "打印",     "符合预期"};
    auto orNone = [](const std::string& AText) { return AText.empty() ? std::string("—") : AText; };
    std::vector<std::vector<std::string>> lines = {head};
    for (const TDemoOutcome& r : ARows) {
        const TRunAccount& a = r.Account;
        std::string ids;
        for (const std::string& s : a.Settlements)
            ids += (ids.empty() ? "" : ",") + s.substr(0, s.find("（"));
        // The patient's name without the patient number, to keep the table narrow.
        lines.push_back({r.Run->File, orNone(a.Patient.substr(0, a.Patient.find("（"))), orNone(a.Amount),
                         orNone(a.Path), orNone(a.Outcome), r.Reply, orNone(ids), std::to_string(a.Payments.size()),
                         std::to_string(a.Stock.size()), std::to_string(a.Receipts.size()),
                         r.AsExpected ? "是" : "否 ✗"});
    }
    // Each column is as wide as its widest cell in terminal columns.
    std::vector<size_t> width(head.size(), 0);
    for (const auto& l : lines)
        for (size_t i = 0; i < l.size(); ++i)
            width[i] = std::max(width[i], DisplayWidth(l[i]));
    for (const auto& l : lines) {
        AOut << " ";
        for (size_t i = 0; i < l.size(); ++i) {
            AOut << l[i];
            // width[i] is never below the cell's own width, so the subtraction cannot wrap. The
            // last column is not padded, so lines carry no trailing spaces.
            if (i + 1 < l.size()) AOut << std::string(width[i] - DisplayWidth(l[i]) + 2, ' ');
        }
        AOut << "\n";
    }
}

// Why a file operation failed, as the user reads it.
std::string Reason(int AErrno) {
    // EACCES and EPERM read the same to a user. Codes not listed fall back to the system's own
    // strerror text.
    switch (AErrno) {
    case EACCES:
    case EPERM:
        return "没有权限";
    case EROFS:
        return "文件系统是只读的";
    case ENOSPC:
        return "磁盘空间不足";
    case ENOTDIR:
        return "路径中有一段不是目录";
    case ENOENT:
        return "不存在";
    default:
        return std::strerror(AErrno);
    }
}

// The demo's output folder for the time of one demo: made if missing, checked writable,
// locked against a second demo writing into it at the same time, and cleared of what an
// earlier demo left under the names the demo writes (the transcripts, the working folders
// with their databases, the printed reports, the screenshots). Anything else stays.
class TDemoFolder {
public:
    // Clearing happens only after the lock is held, so a demo refused here has removed nothing of
    // another demo's output.
    TDemoFolder(const fs::path& AFolder, const std::vector<std::string>& ARuns) : FFolder(AFolder) {
        const std::string name = "“" + fs::absolute(AFolder).string() + "”";
        std::error_code ec;
        // Error codes from these checks are not acted on. A path whose state cannot be read is
        // left for create_directories to report.
        if (fs::exists(AFolder, ec) && !fs::is_directory(AFolder, ec))
            throw Exception("输出目录" + name + "已存在，但不是目录。");
        // Succeeds without error when the folder already exists.
        fs::create_directories(AFolder, ec);
        if (ec) throw Exception("无法创建输出目录" + name + "：" + Reason(ec.value()) + "。");
        // Written into, not only opened: an existing lock file opens in a read-only folder.
        const fs::path probe = AFolder / (".qvhost-demo-probe-" + std::to_string(getpid()));
        // O_EXCL with this process's id makes this a new file. Only a successful create proves the
        // folder is writable, which opening the existing lock file would not.
        const int p = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (p < 0) throw Exception("无法写入输出目录" + name + "：" + Reason(errno) + "。请用 --out 指定一个可写的目录。");
        close(p);
        unlink(probe.c_str());
        // The lock file keeps this fixed name and is never among the names Clear removes. It stays
        // in the folder after the demo.
        FLock = open((AFolder / ".qvhost-demo").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (FLock < 0) throw Exception("无法写入输出目录" + name + "：" + Reason(errno) + "。");
        // Non-blocking, so a second demo fails at once instead of waiting. The lock lasts as long
        // as FLock stays open, which is until the destructor runs.
        if (flock(FLock, LOCK_EX | LOCK_NB) != 0) {
            // errno is saved before pread and close can overwrite it.
            const int err = errno;
            char pid[32] = {};
            // Reads at most 31 bytes, so the buffer stays terminated. A failed read (n < 0) is
            // turned into an empty holder below.
            const ssize_t n = pread(FLock, pid, sizeof pid - 1, 0);
            close(FLock);
            FLock = -1;
            // Any failure other than "already locked" is reported as a plain locking error,
            // without a holder.
            if (err != EWOULDBLOCK) throw Exception("无法锁定输出目录" + name + "：" + Reason(err) + "。");
            std::string holder(pid, n > 0 ? static_cast<size_t>(n) : 0);
            // Drops trailing line ends and spaces. For text made only of these, find_last_not_of
            // gives npos and npos + 1 wraps to 0, so the whole string is cleared and the message
            // names no process.
            holder.erase(holder.find_last_not_of("\r\n ") + 1);
            throw Exception("输出目录" + name + "正被另一个演示使用" +
                            (holder.empty() ? std::string() : "（进程 " + holder + "）") +
                            "。请等它结束，或用 --out 换一个目录。");
        }
        // The holder's process id, for the message a second demo shows; the lock holds without it.
        const std::string pid = std::to_string(getpid()) + "\n";
        // The old content is truncated first so that a shorter id does not leave digits of the
        // previous holder behind. Write failures are ignored.
        if (ftruncate(FLock, 0) == 0) {
            const ssize_t written = pwrite(FLock, pid.data(), pid.size(), 0);
            (void)written;
        }
        for (const std::string& run : ARuns)
            Clear(run);
    }
    // Closing the descriptor releases the flock. Copying is deleted so that two objects never
    // close the same descriptor.
    ~TDemoFolder() {
        if (FLock >= 0) close(FLock);
    }
    TDemoFolder(const TDemoFolder&) = delete;
    TDemoFolder& operator=(const TDemoFolder&) = delete;

private:
    // A missing path is not an error for std::filesystem remove or remove_all. Only a real failure
    // stops the demo, naming the path.
    void Remove(const fs::path& APath, bool AFolder) const {
        std::error_code ec;
        if (AFolder)
            fs::remove_all(APath, ec);
        else
            fs::remove(APath, ec);
        if (ec)
            throw Exception("无法清除上次演示留下的“" + APath.string() + "”：" + Reason(ec.value()) +
                            "。请手动删除它，或用 --out 换一个目录。");
    }
    // The files in AFolder that the demo names as its own.
    void RemoveFiles(const fs::path& AFolder, bool (*AOurs)(const std::string&)) const {
        // A missing folder is not an error. Matching files are collected first and removed after
        // the iteration, so the directory is not changed while it is being walked. Subfolders,
        // other files and the folder itself stay.
        std::error_code ec;
        if (!fs::is_directory(AFolder, ec)) return;
        std::vector<fs::path> ours;
        // An iteration error yields the end iterator, leaving the list as gathered so far.
        for (const auto& entry : fs::directory_iterator(AFolder, ec))
            if (entry.is_regular_file(ec) && AOurs(entry.path().filename().string())) ours.push_back(entry.path());
        for (const fs::path& f : ours)
            Remove(f, false);
    }
    // For "07-wechat" this removes "07-wechat.json", the folder "07-wechat.work",
    // "07-wechat.prints/print-*.txt" and "screenshots/07-wechat/NN-*.png".
    void Clear(const std::string& ARun) const {
        std::error_code ec;
        Remove(FFolder / (ARun + ".json"), false);
        // The working folder holds the run's database: removed whole, so that the run seeds
        // a fresh one, whatever state an earlier run left it in (damaged, locked by a
        // process still holding it, a journal left behind).
        const fs::path work = FFolder / (ARun + ".work");
        // A plain file under this name is removed too, and so is an empty folder. Only a non-empty
        // folder that IsRunWorkFolder does not accept is refused.
        if (fs::exists(work, ec)) {
            if (fs::is_directory(work, ec) && !IsRunWorkFolder(work) && !fs::is_empty(work, ec))
                throw Exception("“" + work.string() + "”不是演示留下的工作目录，演示不会清空它。请移走它，或用 --out 换一个目录。");
            Remove(work, true);
        }
        RemoveFiles(FFolder / (ARun + ".prints"), [](const std::string& AName) {
            // rfind at position 0 is a prefix test: "print-1.txt" matches, "old-print-1.txt" does
            // not.
            return AName.rfind("print-", 0) == 0 && fs::path(AName).extension() == ".txt";
        });
        RemoveFiles(FFolder / "screenshots" / ARun, [](const std::string& AName) {
            // The name must start with two digits and a dash and end in ".png": "03-ok.png"
            // matches, "3-ok.png" does not.
            return AName.size() > 3 && std::isdigit(static_cast<unsigned char>(AName[0])) &&
                   std::isdigit(static_cast<unsigned char>(AName[1])) && AName[2] == '-' &&
                   fs::path(AName).extension() == ".png";
        });
    }

    fs::path FFolder;
    // -1 means no descriptor is held.
    int FLock = -1;
};

} // namespace

// The module must be there and be a plug-in module before anything runs: one clear
// message instead of every run failing the same way.
void CheckPluginModule(const fs::path& AModule) {
    // An error while checking existence makes exists return false, so an unreadable path is
    // reported as not found.
    std::error_code ec;
    if (AModule.empty() || !fs::exists(AModule, ec))
        throw Exception("找不到插件模块“" + AModule.string() + "”。请先构建，或用 --module 指定模块文件。");
    if (!fs::is_regular_file(AModule, ec)) throw Exception("插件模块“" + AModule.string() + "”不是文件。");
    // Loading is the test. The probe lives only until this function returns, before any run
    // starts.
    TPluginModule probe(AModule.string()); // raises a clear message for a file that is no module
}

// Per-run folders (work, prints, screenshots) are left empty here and set by RunDemo for each run.
TScenarioRunOptions DefaultRunOptions() {
    const TQvHostPaths& paths = HostPaths();
    TScenarioRunOptions o;
    // Module and providers are taken from the same folder, under a fixed module file name.
    o.DefaultModule = paths.ModuleFolder / "Plugin.QVClinicalPaymentCmd.so";
    o.ProviderFolder = paths.ModuleFolder;
    o.DataFolder = paths.DataFolder;
    o.DefaultSeed = paths.Seed;
    return o;
}

// Reads the transcript that RunScenario returns and prints it in the order things happened: calls
// with their windows and replies, then release, load/unload log entries, and the other records of
// the run.
void PrintTranscript(const json& T, std::ostream& AOut) {
    AOut << "模块：" << T.value("module", "") << "\n";
    // Null (key absent) means CreateInstance was not reached, and the line is left out.
    const json created = T.value("create_instance", json());
    if (!created.is_null())
        AOut << "CreateInstance：" << (created.get<bool>() ? "返回扩展接口" : "没有返回扩展接口") << "\n";
    auto packageLine = [&](const json& APackage) {
        // Anything but an object (null when the key is missing) prints nothing.
        if (!APackage.is_object()) return;
        AOut << "  扩展接口：" << (APackage.value("initialized", false) ? "已初始化" : "未初始化");
        if (!APackage.value("message", "").empty()) AOut << "，消息 " << Quoted(APackage["message"]);
        AOut << "\n";
    };
    packageLine(T.value("package", json()));
    const json& log = T["host_log"];
    for (const json& c : T["calls"]) {
        const bool exec = c["kind"] == "execute";
        // Only framework commands carry a "param" to show. Other call kinds are printed by name,
        // marked when made with a nil application.
        if (exec || c["kind"] == "command") {
            AOut << "\n" << (exec ? "命令对象 Execute(" : "框架命令 Execute(") << c["number"].dump();
            if (!exec) AOut << ", " << c.value("param", 0);
            AOut << ")，传入 " << Quoted(c["text_in"]) << "\n";
        } else {
            AOut << "\n" << c["kind"].get<std::string>() << (c.value("nil_application", false) ? "（nil）" : "")
                 << "\n";
        }
        for (const json& win : c["windows"]) {
            AOut << "  窗口 " << win["class"].get<std::string>() << "「" << win["caption"].get<std::string>()
                 << "」";
            if (!win["text"].get<std::string>().empty()) AOut << "：" << Quoted(win["text"]);
            AOut << "\n    按钮：";
            for (const json& b : win["buttons"])
                AOut << b["caption"].get<std::string>() << (b["enabled"].get<bool>() ? "" : "（不可用）")
                     << " ";
            AOut << "\n    用户：";
            for (const json& a : win["actions"])
                AOut << a.get<std::string>() << "；";
            // ran_out marks a window that the user script had no more actions for, so it was
            // closed from its title bar.
            if (win["ran_out"].get<bool>()) AOut << "（脚本已用完，从标题栏关闭）";
            AOut << " 结果 " << win["result"].dump() << "\n";
            for (const json& f : win["failures"])
                AOut << "    未满足：" << f.get<std::string>() << "\n";
            for (const json& s : win["screenshots"])
                AOut << "    截图：" << s.get<std::string>() << "\n";
        }
        // Calls that threw have no "result", so their line is skipped and the error line below
        // reports them.
        if (c.contains("result"))
            AOut << "  返回 " << c["result"].dump()
                 << (c.contains("text") ? "，文本 " + Quoted(c["text"]) : std::string()) << "\n";
        packageLine(c.value("package", json()));
        if (c.contains("error")) AOut << "  错误：" << c["error"].get<std::string>() << "\n";
        for (const json& e : c["host_log"]) {
            AOut << "  主机日志 [" << e["level"].dump() << "] " << e["source"].get<std::string>() << " | "
                 << e["title"].get<std::string>() << " | " << Quoted(e["detail"]) << "\n";
        }
    }
    // A null release result means the scenario released the instance itself.
    AOut << "\nReleaseInstance "
         << (T["release_instance"].is_null() ? std::string("（场景已自行处理）")
                                             : "返回 " + T["release_instance"].dump())
         << "；模块"
         << (T.value("unloaded", false) ? "已卸载" : "仍留在进程中") << "\n";
    // The count covers every host log entry. Those tied to a call were already printed under that
    // call, so only entries with a null "call" follow.
    AOut << "主机日志共 " << log.size() << " 条；加载和卸载时的：\n";
    for (size_t i = 0; i < log.size(); ++i) {
        if (!log[i]["call"].is_null()) continue;
        const json& e = log[i];
        AOut << "  [" << e["level"].dump() << "] " << e["app"].get<std::string>() << " | "
             << e["source"].get<std::string>() << " | " << e["title"].get<std::string>() << " | "
             << Quoted(e["detail"]) << "\n";
    }
    if (!T["host_message_boxes"].empty()) {
        AOut << "主机消息框：\n";
        for (const json& b : T["host_message_boxes"])
            AOut << "  「" << b["caption"].get<std::string>() << "」" << Quoted(b["text"]) << " -> "
                 << b["result"].dump() << "\n";
    }
    if (!T["requests"].empty()) {
        AOut << "组件请求：\n";
        for (const json& r : T["requests"]) {
            AOut << "  " << r["component"].get<std::string>() << "." << r["operation"].get<std::string>();
            if (r["operation"] == "Execute")
                AOut << "(" << r["command"].dump() << ", " << r["param"].dump() << ")";
            AOut << " 请求 " << Quoted(r["request"]) << " -> " << r["result"].dump() << " "
                 << Quoted(r["reply"]);
            if (r.contains("error")) AOut << " 错误：" << r["error"].get<std::string>();
            AOut << "\n";
        }
    }
    // Each print's file is read back from disk. A file that cannot be opened prints no lines under
    // its header.
    if (!T["prints"].empty()) {
        AOut << "打印：\n";
        for (const json& p : T["prints"]) {
            AOut << "  报表 " << p["report_code"].get<std::string>() << " #" << p["report_id"].dump()
                 << " -> " << p["file"].get<std::string>() << "\n";
            // The receipt as a person reads it.
            std::ifstream in(p["file"].get<std::string>());
            for (std::string line; std::getline(in, line);)
                AOut << "    | " << line << "\n";
        }
    }
    if (!T["clinic_log"].empty()) {
        AOut << "诊间日志：\n";
        for (const json& l : T["clinic_log"])
            AOut << "  " << l.get<std::string>() << "\n";
    }
    if (!T["files"].empty()) {
        AOut << "工作目录中写入的文件：\n";
        for (const json& f : T["files"])
            AOut << "  " << f["path"].get<std::string>() << "（" << f["size"].dump() << " 字节，"
                 << (f["change"] == "added" ? "新建" : "修改") << "）\n";
    }
    // Counts are given for added, changed and removed rows, but only added rows are listed.
    for (const auto& [table, change] : T["database"].items()) {
        AOut << "数据库表 " << table << "：新增 " << change["added"].size() << " 行，修改 "
             << change["changed"].size() << " 行，删除 " << change["removed"].size() << " 行\n";
        for (const json& row : change["added"])
            AOut << "  + " << row.dump() << "\n";
    }
    // Only failed checks are printed. A missing "actual" means the pointer found nothing in the
    // transcript.
    for (const json& c : T["checks"])
        if (!c["ok"].get<bool>())
            AOut << "期望未满足：" << c["pointer"].get<std::string>() << " 应为 " << c["expected"].dump()
                 << "，实际 "
                 << (c.contains("actual") ? Shortened(c["actual"].dump()) : std::string("（不存在）"))
                 << "\n";
}

// Answers 0 only when every run returned as DemoScenarios says and met its own expect block, and 1
// otherwise. A run that throws does not stop the later ones.
int RunDemo(const fs::path& AOutFolder, const TScenarioRunOptions& ADefaults, std::ostream& AOut) {
    // Done before the folder is locked or cleared, so a missing module leaves earlier output
    // untouched.
    CheckPluginModule(ADefaults.DefaultModule);
    std::vector<std::string> runs;
    for (const TDemoScenario& d : DemoScenarios)
        runs.emplace_back(d.File);
    // Holds the folder's lock until RunDemo returns or throws, and clears every run's old output
    // before the first run.
    const TDemoFolder folder(AOutFolder, runs);
    const fs::path shots = AOutFolder / "screenshots";
    AOut << "演示：替身主程序加载诊间支付插件 " << ADefaults.DefaultModule.string() << "\n"
         << "输出目录：" << fs::absolute(AOutFolder).string() << "\n";
    int code = 0;
    std::vector<TDemoOutcome> outcomes;
    // Runs 01 and 06 have no "database" block, so no tables are added to their watch list.
    for (const TDemoScenario& d : DemoScenarios) {
        AOut << "\n==== " << d.File << " ====\n";
        try {
            TScenario scenario = ParseScenario(d.Text);
            // The account reads settlements, payment rows and stock from these tables.
            if (scenario.Database)
                for (const char* table : {"VAK1", "VBL1", "DSK1"})
                    if (std::find(scenario.Database->Watch.begin(), scenario.Database->Watch.end(), table) ==
                        scenario.Database->Watch.end())
                        scenario.Database->Watch.emplace_back(table);
            AOut << scenario.Name << "\n";
            // Defaults are copied per run so that one run's folders never reach the next.
            TScenarioRunOptions o = ADefaults;
            o.WorkFolder = AOutFolder / (std::string(d.File) + ".work");
            o.PrintFolder = AOutFolder / (std::string(d.File) + ".prints");
            o.ShotFolder = shots / d.File;
            // A failure that throws here or in parsing is caught below. The run is then recorded
            // as "无法运行" and code becomes 1.
            const json transcript = RunScenario(scenario, o);
            PrintTranscript(transcript, AOut);
            // The whole transcript is written with two-space indent, while the console may show
            // shortened values.
            std::ofstream(AOutFolder / (std::string(d.File) + ".json")) << transcript.dump(2) << "\n";
            AOut << "记录：" << (AOutFolder / (std::string(d.File) + ".json")).string() << "\n";
            TDemoOutcome outcome = Outcome(d, transcript);
            PrintAccount(outcome.Account, AOut);
            const std::vector<std::string> faults = Mismatches(d, transcript);
            outcome.AsExpected = faults.empty();
            for (const std::string& f : faults)
                AOut << "与演示的预期不符：" << f << "\n";
            // A single mismatching run is enough for exit code 1, though all runs still execute.
            if (!faults.empty()) code = 1;
            outcomes.push_back(outcome);
        } catch (const std::exception& e) {
            AOut << "无法运行：" << e.what() << "\n";
            outcomes.push_back({.Run = &d, .Reply = "无法运行"});
            code = 1;
        }
    }
    AOut << "\n==== 汇总 ====\n";
    PrintSummary(outcomes, AOut);
    const fs::path out = fs::absolute(AOutFolder);
    // Paths are printed absolute, so they can be opened from anywhere once the demo has finished.
    AOut << "\n截图（PNG）：" << fs::absolute(shots).string() << "/<运行>/\n"
         << "打印的单据：" << out.string() << "/<运行>.prints/\n"
         << "诊间日志（主机工作目录）：" << out.string() << "/<运行>.work/\n"
         << "运行记录：" << out.string() << "/<运行>.json\n";
    AOut << (code == 0 ? "全部运行符合预期。\n" : "有运行与预期不符（见上），退出码 1。\n");
    return code;
}
