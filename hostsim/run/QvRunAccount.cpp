// The readable account of a run, read back from its transcript and its database file.
#include "QvRunAccount.h"

#include "QvHostDb.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

using nlohmann::json;

namespace {

// Strings come back without quotes and null becomes empty; anything else is its JSON dump, so 1023
// gives "1023" and true gives "true".
std::string Text(const json& AValue) {
    if (AValue.is_string()) return AValue.get<std::string>();
    if (AValue.is_null()) return {};
    return AValue.dump();
}

std::string Lower(std::string AText) {
    // The cast to unsigned char keeps UTF-8 bytes, which are negative as plain char, a valid
    // argument for tolower.
    for (char& c : AText)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return AText;
}

std::string Trim(const std::string& AText) {
    // Only spaces and tabs are trimmed; an all-blank text gives an empty string.
    const size_t b = AText.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return AText.substr(b, AText.find_last_not_of(" \t") - b + 1);
}

// The value of a key in a key=value text (lines split at CR LF or LF, keys without case);
// nullopt when the key is missing.
std::optional<std::string> KeyValue(const std::string& AText, const std::string& AKey) {
    size_t start = 0;
    // The <= lets a last line without a newline be read. For "ACF01=1\r\nsVAI01=1023,1024" the
    // first line loses its \r, and the second line matches "svai01" to give "1023,1024". The first
    // matching line wins.
    while (start <= AText.size()) {
        size_t end = AText.find('\n', start);
        if (end == std::string::npos) end = AText.size();
        std::string line = AText.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq != std::string::npos && Lower(Trim(line.substr(0, eq))) == Lower(AKey))
            return Trim(line.substr(eq + 1));
        start = end + 1;
    }
    return std::nullopt;
}

// Fee-record keys: a comma-separated list of numbers; empty when the text is anything else.
std::vector<long long> FeeKeys(const std::string& AList) {
    std::vector<long long> keys;
    size_t start = 0;
    while (start <= AList.size()) {
        size_t end = AList.find(',', start);
        if (end == std::string::npos) end = AList.size();
        const std::string part = AList.substr(start, end - start);
        // Every part must be 1 to 15 digits, which keeps stoll within long long. "1023,1024" gives
        // {1023, 1024}. "1023, 1024" (with a space), "1023," and "" all give {}.
        if (part.empty() || part.size() > 15 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return {};
        keys.push_back(std::stoll(part));
        start = end + 1;
    }
    return keys;
}

// The Windows codes a message box answers with, as its buttons say them.
std::string Answer(const json& AResult) {
    // Index 0 is never used. For example, 6 gives 是 and 7 gives 否; 0, 8 or a non-integer falls
    // through to Text.
    static const char* const names[] = {"", "确定", "取消", "终止", "重试", "忽略", "是", "否"};
    if (AResult.is_number_integer()) {
        const int r = AResult.get<int>();
        if (r >= 1 && r <= 7) return names[r];
    }
    return Text(AResult);
}

// Window classes of message boxes: the plug-in's own, the standard message dialog (also
// the error display), and the host's box when shown as a dialog.
bool IsMessageBox(const std::string& AClass) {
    return AClass == "TMsgBoxEx" || AClass == "TMessageForm" || AClass == "QvHostMessageBox";
}

// A request that takes money, and the path it belongs to.
struct TPaymentRequest {
    const char* Component;
    const char* Operation;
    int Command;
    const char* Path;
};
const TPaymentRequest PaymentRequests[] = {
    {"Qv.Insurance", "Execute", 100110, "医保"},    {"Qv.Insurance", "Execute", 100139, "医保"},
    {"IQVNetPOSWeChat", "Trans", 1, "微信"},        {"IQVNetPOSAliPay", "Trans", 1, "支付宝"},
    {"IQVPOSClient", "Trans", 1, "银行POS"},        {"IQVIDCard", "MemberTrans", 1, "会员卡"},
};

const char* PathOf(const json& ARequest) {
    const std::string component = Text(ARequest["component"]), operation = Text(ARequest["operation"]);
    // A command that is not an integer becomes -1, which matches no entry. The component is
    // compared without case, but the operation must match exactly.
    const int command = ARequest["command"].is_number_integer() ? ARequest["command"].get<int>() : -1;
    for (const TPaymentRequest& p : PaymentRequests)
        if (Lower(component) == Lower(p.Component) && operation == p.Operation && command == p.Command)
            return p.Path;
    return nullptr;
}

// The database the run left, opened once for the questions below; nothing when the run
// had none or it cannot be opened any more.
class TRunDatabase {
public:
    // Any exception while opening leaves FDb empty, so Rows and Value then answer nothing instead
    // of throwing.
    explicit TRunDatabase(const json& ATranscript) {
        const std::string file = Text(ATranscript.value("database_file", json()));
        std::error_code ec;
        if (file.empty() || !std::filesystem::is_regular_file(file, ec)) return;
        try {
            FDb = std::make_unique<TQvHostDatabase>("Provider=QvHospitalLite;Data Source=" + file);
        } catch (const std::exception&) {
            FDb.reset();
        }
    }
    // The rows of a query; none when there is no database or the query fails.
    json Rows(const std::string& ASql) const {
        if (!FDb) return json::array();
        try {
            return FDb->Query(ASql);
        } catch (const std::exception&) {
            return json::array();
        }
    }
    // Gives the named column of the first row as text. A missing row, a missing column and a real
    // empty value all give an empty string.
    std::string Value(const std::string& ASql, const char* AColumn) const {
        const json rows = Rows(ASql);
        return rows.empty() ? std::string() : Text(rows[0].value(AColumn, json()));
    }

private:
    std::unique_ptr<TQvHostDatabase> FDb;
};

// Whose fee records the run was about, and their amount due.
void ReadFees(const TRunDatabase& ADb, const json& ACalls, TRunAccount& A) {
    // Only the first execute call whose input text carries sVAI01 is read; every path after that
    // returns. FeeKeys keeps the raw list even when it does not parse.
    for (const json& c : ACalls) {
        if (Text(c["kind"]) != "execute") continue;
        const std::optional<std::string> list = KeyValue(Text(c.value("text_in", json())), "sVAI01");
        if (!list) continue;
        A.FeeKeys = *list;
        const std::vector<long long> keys = FeeKeys(*list);
        if (keys.empty()) return; // not a list of numbers: nobody's fees
        std::vector<std::string> patients;
        double due = 0;
        bool found = false;
        for (long long key : keys) {
            const std::string k = std::to_string(key);
            // Keys reach the SQL as to_string digits, and the patient value is checked to be all
            // digits before it goes into the next query. So only digits are concatenated into
            // these statements.
            const std::string patient = ADb.Value("SELECT VAA01 FROM VAI1 WHERE VAI01 = " + k, "VAA01");
            if (patient.empty() || patient.find_first_not_of("0123456789") != std::string::npos) continue;
            found = true;
            const json who = ADb.Rows("SELECT VAA03, VAA05 FROM VAA1 WHERE VAA01 = " + patient);
            // Gives "VAA05（VAA03）" when the patient row exists, else 患者 followed by the patient
            // number.
            const std::string name = who.empty() ? "患者" + patient
                                                 : Text(who[0]["VAA05"]) + "（" + Text(who[0]["VAA03"]) + "）";
            // Two fee records of the same patient give one name, kept in the order first seen.
            if (std::find(patients.begin(), patients.end(), name) == patients.end()) patients.push_back(name);
            // Sums VAJ38 over every item of every fee record; a value strtod cannot read adds 0.
            for (const json& item : ADb.Rows("SELECT VAJ38 FROM VAJ1 WHERE VAI01 = " + k))
                due += std::strtod(Text(item["VAJ38"]).c_str(), nullptr);
        }
        for (const std::string& p : patients)
            A.Patient += (A.Patient.empty() ? "" : "、") + p;
        // Amount is set only when at least one fee record led to a patient. A sum of 12.5 becomes
        // "12.500000" through to_string, then "12.50" through MoneyText.
        if (found) A.Amount = MoneyText(std::to_string(due));
        return;
    }
}

// AChanges is keyed by table name. Each added VAK1 row gives one settlement line, and each added
// VBL1 row gives one payment line. Each changed DSK1 row gives one stock line showing DSK05 before
// and after.
void ReadDatabaseRows(const TRunDatabase& ADb, const json& AChanges, TRunAccount& A) {
    if (AChanges.contains("VAK1"))
        for (const json& row : AChanges["VAK1"]["added"])
            A.Settlements.push_back(Text(row.value("VAK01", json())) + "（" + Text(row.value("VAK04", json())) +
                                    "，金额 " + MoneyText(Text(row.value("VAK07", json()))) + "）");
    if (AChanges.contains("VBL1"))
        for (const json& row : AChanges["VBL1"]["added"]) {
            std::string p = Text(row.value("VBL14", json())) + "（" + Text(row.value("VBL15", json())) + "）" +
                            MoneyText(Text(row.value("VBL13", json())));
            if (const std::string order = Text(row.value("VBL11", json())); !order.empty())
                p += "，订单号 " + order;
            // Order number, POS transaction and member account are each left out when empty; the
            // last two are also left out when "0".
            if (const std::string pos = Text(row.value("FAF01", json())); !pos.empty() && pos != "0")
                p += "，POS交易 " + pos;
            if (const std::string card = Text(row.value("VBU01", json())); !card.empty() && card != "0")
                p += "，会员账户 " + card;
            A.Payments.push_back(p + "，结算号 " + Text(row.value("VAK01", json())));
        }
    if (AChanges.contains("DSK1"))
        for (const json& change : AChanges["DSK1"]["changed"]) {
            const json& before = change["before"];
            const json& after = change["after"];
            const std::string item = Text(after.value("BBY01", json()));
            const std::string dept = Text(after.value("BCK01", json()));
            // The item name is looked up only when the key is all digits. Otherwise, or when no
            // row is found, the line falls back to "品种 <key>"; departments follow the same rule.
            std::string name = item.find_first_not_of("0123456789") == std::string::npos && !item.empty()
                                   ? ADb.Value("SELECT BBY05 FROM BBY1 WHERE BBY01 = " + item, "BBY05")
                                   : std::string();
            std::string deptName = dept.find_first_not_of("0123456789") == std::string::npos && !dept.empty()
                                       ? ADb.Value("SELECT BCK03 FROM BCK1 WHERE BCK01 = " + dept, "BCK03")
                                       : std::string();
            if (name.empty()) name = "品种 " + item;
            if (deptName.empty()) deptName = "科室 " + dept;
            A.Stock.push_back(name + "（" + deptName + "，库存 " + Text(after.value("DSK01", json())) + "）：" +
                              Text(before.value("DSK05", json())) + " → " + Text(after.value("DSK05", json())));
        }
}

void ReadReceipts(const json& T, TRunAccount& A) {
    // Receipts come from three sources in this order: reports printed, device requests starting
    // with Print=, and files under bank-receipts/.
    for (const json& p : T["prints"])
        A.Receipts.push_back("报表 " + Text(p["report_code"]) + " #" + Text(p["report_id"]) + " → " +
                             std::filesystem::path(Text(p["file"])).filename().string());
    // A device asked to print (the member-card device prints the fee list).
    for (const json& r : T["requests"]) {
        const std::string request = Text(r["request"]);
        if (request.rfind("Print=", 0) != 0) continue;
        A.Receipts.push_back(Text(r["component"]) + " 打印 “" + OneLine(request) + "” → " +
                             OneLine(Text(r["reply"])));
    }
    // The bank receipt library's slips, written into the working folder.
    for (const json& f : T["files"]) {
        const std::string path = Text(f["path"]);
        if (path.find("bank-receipts/") == std::string::npos) continue;
        std::string line = path;
        if (f.contains("text")) {
            const std::string text = Text(f["text"]);
            const size_t nl = text.find('\n');
            const size_t second = nl == std::string::npos ? std::string::npos : text.find('\n', nl + 1);
            // Keeps the slip's second line. "A\nB\nC" gives "B", and "A\nB" gives "B". A text
            // without a newline leaves only the path.
            if (nl != std::string::npos) line += "：" + text.substr(nl + 1, second == std::string::npos ? second : second - nl - 1);
        }
        A.Receipts.push_back("银行小票 " + line);
    }
}

void ReadInsurance(const json& T, TRunAccount& A) {
    if (!T.contains("insurance")) return;
    for (const json& s : T["insurance"]["settlements"]) {
        std::string links;
        // Each link reads fee record → insurance record and is marked when cancelled; several
        // links are joined with 、.
        for (const json& l : s["links"])
            links += (links.empty() ? "" : "、") + Text(l["VAI01"]) + "→" + Text(l["IAS01"]) +
                     (l.value("cancelled", false) ? "（已撤销）" : "");
        A.Insurance.push_back("医保结算（命令 " + Text(s["command"]) + "，保险机构 " + Text(s["insurer"]) +
                              "）：" + links);
    }
    for (const json& c : T["insurance"]["cancellations"])
        A.Insurance.push_back("撤销医保结算（命令 " + Text(c["command"]) + "）：返回 " + Text(c["result"]) +
                              (Text(c["error"]).empty() ? std::string() : "，" + Text(c["error"])));
}

// How the run ended, from what it left behind and the windows the user answered.
std::string OutcomeOf(const json& T, const TRunAccount& A) {
    bool executed = false;
    // The checks run in this order. A run with no execute call ends first. Any added settlement
    // row then wins over everything else. A payment path without a settlement means unsettled.
    // Only after that do the windows decide.
    for (const json& c : T["calls"])
        executed = executed || Text(c["kind"]) == "execute";
    if (!executed) return "只有框架命令";
    if (!A.Settlements.empty()) return "已结算";
    bool cancelled = false;
    if (T.contains("insurance"))
        for (const json& c : T["insurance"]["cancellations"])
            cancelled = cancelled || (c["result"].is_number_integer() && c["result"].get<int>() == 1);
    if (!A.Path.empty()) return cancelled ? "未结算，医保结算已撤销" : "未结算";
    const json& windows = T["windows"];
    // With no payment path and no window, the command was refused outright.
    if (windows.empty()) return "命令不受理";
    const json& first = windows.front();
    // Only a TMsgBoxEx answered with 7 (否) as the first window counts as declining. Comparing the
    // JSON with 7 fails for any non-number.
    if (Text(first["class"]) == "TMsgBoxEx" && first["result"] == 7) return "未结算，确认框选“否”";
    return "未付款，结算窗口关闭";
}

} // namespace

std::string MoneyText(const std::string& AValue) {
    char* end = nullptr;
    const double v = std::strtod(AValue.c_str(), &end);
    // The whole text must parse. "12.5" gives "12.50", while "12.5x", "" and "abc" come back
    // unchanged. %.2f rounds, so "3.456" gives "3.46".
    if (AValue.empty() || end == AValue.c_str() || *end != '\0') return AValue;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

TRunAccount AccountOf(const json& T) {
    TRunAccount A;
    // The database is opened once and shared by ReadFees, ReadDatabaseRows and the name lookups.
    const TRunDatabase db(T);
    const json calls = T.value("calls", json::array());
    ReadFees(db, calls, A);

    std::vector<std::string> paths;
    for (const json& r : T.value("requests", json::array()))
        if (const char* p = PathOf(r); p && (paths.empty() || paths.back() != p)) paths.emplace_back(p);
    for (const std::string& p : paths)
        A.Path += (A.Path.empty() ? "" : "+") + p;

    for (const json& w : T.value("windows", json::array()))
        if (IsMessageBox(Text(w["class"])))
            A.Messages.push_back("「" + Text(w["caption"]) + "」" + OneLine(Text(w["text"])) + " → " +
                                 Answer(w["result"]));
    for (const json& b : T.value("host_message_boxes", json::array()))
        A.Messages.push_back("主程序消息框「" + Text(b["caption"]) + "」" + OneLine(Text(b["text"])) + " → " +
                             Answer(b["result"]));
    for (const json& c : calls) {
        const std::string kind = Text(c["kind"]);
        if (kind != "execute" && kind != "command") continue;
        // The execute or command number goes through Text, so it prints as it appears in the
        // transcript.
        std::string r = (kind == "execute" ? "Execute(" : "框架命令(") + Text(c["number"]) + ") ";
        if (c.contains("result"))
            r += "返回 " + Text(c["result"]) + "，文本 “" + OneLine(Text(c.value("text", json()))) + "”";
        if (c.contains("error")) r += "，错误：" + Text(c["error"]);
        A.Replies.push_back(r);
    }
    ReadDatabaseRows(db, T.value("database", json::object()), A);
    ReadReceipts(T, A);
    ReadInsurance(T, A);
    for (const json& l : T.value("clinic_log", json::array()))
        A.ClinicLog.push_back(Text(l));
    // Runs last because it reads Settlements and Path filled in above.
    A.Outcome = OutcomeOf(T, A);
    return A;
}

void PrintAccount(const TRunAccount& A, std::ostream& AOut) {
    auto orNone = [](const std::string& AText) { return AText.empty() ? std::string("—") : AText; };
    // An empty list prints 无, a single item prints on the title line, and two or more print
    // indented, one per line.
    auto list = [&](const char* ATitle, const std::vector<std::string>& AItems) {
        AOut << ATitle << "：";
        if (AItems.empty()) {
            AOut << "无\n";
        } else if (AItems.size() == 1) {
            AOut << AItems.front() << "\n";
        } else {
            AOut << "\n";
            for (const std::string& i : AItems)
                AOut << "  " << i << "\n";
        }
    };
    AOut << "---- 概要 ----\n"
         << "患者：" << orNone(A.Patient) << "；费用单据：" << orNone(A.FeeKeys) << "；金额：" << orNone(A.Amount)
         << "\n"
         << "支付方式：" << orNone(A.Path) << "；结果：" << A.Outcome << "\n";
    list("用户看到的消息", A.Messages);
    list("主程序收到的返回", A.Replies);
    list("结算号", A.Settlements);
    list("支付记录", A.Payments);
    list("库存变动", A.Stock);
    list("打印", A.Receipts);
    // The insurance section is printed only when there is something to show; the other sections
    // always print.
    if (!A.Insurance.empty()) list("医保", A.Insurance);
    std::vector<std::string> log;
    for (const std::string& l : A.ClinicLog)
        log.push_back(Cut(l, 160));
    // Each log line is cut to 160 bytes, while the title still counts all the lines.
    list(("诊间日志（" + std::to_string(A.ClinicLog.size()) + " 行）").c_str(), log);
}

std::string OneLine(const std::string& AText) {
    std::string out;
    // CR and LF become the two-character texts \r and \n, so a multi-line reply stays on one
    // output line.
    for (char c : AText) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string Cut(const std::string& AText, size_t ALimit, const std::string& ANote) {
    if (AText.size() <= ALimit) return AText;
    size_t cut = ALimit;
    // Steps back while the byte at cut is a UTF-8 continuation byte (10xxxxxx), so the kept prefix
    // ends before a character's lead byte. With limit 4 and "ab中" (bytes a, b, E4, B8, AD), it
    // goes from AD to B8 to E4 and keeps "ab".
    while (cut > 0 && (static_cast<unsigned char>(AText[cut]) & 0xC0) == 0x80)
        --cut; // not inside a UTF-8 sequence
    // The note reports the full length in bytes, not in characters.
    return AText.substr(0, cut) + "…（共 " + std::to_string(AText.size()) + " 字节" + ANote + "）";
}
