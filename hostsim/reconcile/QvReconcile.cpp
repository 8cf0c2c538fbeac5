// The reconciliation of payments taken, insurance settlements and the settlements of the
// hospital database.
#include "QvReconcile.h"

#include "QvText.h"

#include <pugixml.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// These four prefixes mark the clinic log lines that Reconcile reads. Each is matched only at the
// start of a line's text, after SplitLine has removed the time, and the rest of the text is the
// payload: payment fields, an insurance answer as XML, a cancel request as XML, or a cancel
// result.
const std::string kPaymentRecord = "诊间支付收款记录==";
const std::string kInsuranceAnswer = "诊间医保结算后返回xml==";
const std::string kCancelRequest = "诊间取消医保结算传入xml==";
const std::string kCancelResult = "诊间取消医保结算返回值==";

// Turns a PayKind code into the path label shown in the report. An unlisted code such as 7 still
// gets a label: the generic prefix with the number appended.
std::string PathName(int32_t APayKind) {
    switch (APayKind) {
    case 1:
        return "医保";
    case 2:
        return "银行POS";
    case 3:
        return "微信";
    case 4:
        return "支付宝";
    case 5:
        return "会员卡";
    }
    return "支付方式" + std::to_string(APayKind);
}

// Trims the text before parsing it. Text that does not parse gives a default-constructed Currency
// instead of throwing.
Currency Money(const std::string& AText) {
    Currency c;
    return TryStrToCurr(Trim(AText), c) ? c : Currency{};
}

// Gives "" for any JSON value that is not a string, including null and numbers. Int reads through
// Str, so a database id that arrives as a JSON number, such as 42, becomes 0.
std::string Str(const json& AValue) {
    return AValue.is_string() ? AValue.get<std::string>() : std::string();
}
int64_t Int(const json& AValue) {
    int64_t v = 0;
    const std::string s = Trim(Str(AValue));
    return TryStrToInt64(s, v) ? v : 0;
}

// Blank or non-numeric items are skipped and duplicates collapse. For example, " 3,1,x,3" gives
// {1,3}.
std::set<int64_t> FeeSet(const std::string& AList) {
    std::set<int64_t> fees;
    std::stringstream in(AList);
    std::string item;
    while (std::getline(in, item, ',')) {
        int64_t v = 0;
        if (TryStrToInt64(Trim(item), v)) fees.insert(v);
    }
    return fees;
}

// The ids come out in set order, so {3,1} prints as "1,3". An empty set gives "".
std::string FeeText(const std::set<int64_t>& AFees) {
    std::string s;
    for (int64_t f : AFees)
        s += (s.empty() ? "" : ",") + std::to_string(f);
    return s;
}

// A clinic log line split into time and text.
struct TLogLine {
    std::string Time, Text;
};
// Splits at the first "--". If there is no "--", or it comes after position 25, the whole line is
// text and the time is empty, so a "--" inside a payload is not taken for the separator.
TLogLine SplitLine(const std::string& ALine) {
    const size_t at = ALine.find("--");
    if (at == std::string::npos || at > 25) return {{}, ALine};
    return {ALine.substr(0, at), ALine.substr(at + 2)};
}

// A payment record of the clinic log.
struct TPayment {
    std::string Time;
    int32_t PayKind = 0;
    Currency Amount;
    int32_t FAF01 = 0;
    int32_t VAA07 = 0;
    std::set<int64_t> Fees;
    int64_t ClaimedVAK01 = 0;
    // Set when the payment is the self-paid part left after insurance. It adds a prefix to the
    // row's path.
    bool Remainder = false;
    std::string OrderNo;
};

// Reads ';'-separated name=value items from the part of the line before "OrderNo=". Items without
// '=' are skipped. Integer fields keep 0 unless their value parses, and a later item with the same
// name overwrites an earlier one. For example,
// "PayKind=3;Amount=12.50;VAA07=88;sVAI01=5,6;OrderNo=A;B" gives kind 3, visit 88, fees {5,6} and
// order number "A;B".
TPayment ParsePayment(const std::string& ATime, const std::string& AValue) {
    TPayment p;
    p.Time = ATime;
    // The order number comes last and takes the rest of the line.
    const size_t order = AValue.find("OrderNo=");
    // When there is no order number, substr up to npos keeps the whole value as the head.
    const std::string head = AValue.substr(0, order);
    if (order != std::string::npos) p.OrderNo = AValue.substr(order + 8);
    std::stringstream in(head);
    std::string item;
    while (std::getline(in, item, ';')) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = item.substr(0, eq), value = item.substr(eq + 1);
        int64_t n = 0;
        // Parsed once per item. Amount and sVAI01 ignore it and read the raw value.
        const bool isInt = TryStrToInt64(Trim(value), n);
        if (name == "PayKind" && isInt)
            p.PayKind = static_cast<int32_t>(n);
        else if (name == "Amount")
            p.Amount = Money(value);
        else if (name == "FAF01" && isInt)
            p.FAF01 = static_cast<int32_t>(n);
        else if (name == "VAA07" && isInt)
            p.VAA07 = static_cast<int32_t>(n);
        else if (name == "sVAI01")
            p.Fees = FeeSet(value);
        else if (name == "VAK01" && isInt)
            p.ClaimedVAK01 = n;
        else if (name == "Remainder")
            p.Remainder = Trim(value) == "1";
    }
    return p;
}

// An insurance settlement: its settlement records (IAS01 -> fee record) and whether it was
// cancelled.
struct TInsurance {
    std::string Time;
    // Pairs of IAS01 and fee record id, in the order of the answer. Reconcile uses the first pair
    // to join a component record to its logged answer.
    std::vector<std::pair<std::string, int64_t>> Links;
    bool Cancelled = false;
    int32_t VAA07 = 0; // from the answer (the request it carries), when logged
    Currency Amount;   // what insurance paid (IAS45 + IAS46), when logged
};

// The visit and the amount paid of a logged insurance answer.
void AnswerDetails(const std::string& AXml, TInsurance& AInsurance) {
    // XML that does not parse leaves the insurance unchanged. The amount adds IAS45 and IAS46 from
    // every PayInfo node. The visit comes from the first CheckoutInfo node's VAC01, and a VAC01
    // that does not parse leaves VAA07 as it was.
    pugi::xml_document doc;
    if (!doc.load_string(AXml.c_str())) return;
    for (const pugi::xpath_node& n : doc.select_nodes("/Root/PayInfo/Ie"))
        for (const char* a : {"IAS45", "IAS46"})
            AInsurance.Amount += Money(n.node().attribute(a).as_string());
    int64_t visit = 0;
    if (TryStrToInt64(Trim(doc.select_node("/Root/CheckoutInfo/Ie").node().attribute("VAC01").as_string()),
                      visit))
        AInsurance.VAA07 = static_cast<int32_t>(visit);
}

// Gives one pair per PayInfo node that has a non-empty IAS01. A VAI01 that does not parse stays 0
// and is still kept.
std::vector<std::pair<std::string, int64_t>> PayInfoLinks(const std::string& AXml) {
    std::vector<std::pair<std::string, int64_t>> links;
    pugi::xml_document doc;
    if (!doc.load_string(AXml.c_str())) return links;
    for (const pugi::xpath_node& n : doc.select_nodes("/Root/PayInfo/Ie")) {
        int64_t vai01 = 0;
        TryStrToInt64(Trim(n.node().attribute("VAI01").as_string()), vai01);
        const std::string ias01 = Trim(n.node().attribute("IAS01").as_string());
        if (!ias01.empty()) links.emplace_back(ias01, vai01);
    }
    return links;
}

// The row's settlement id as text ("" for none).
std::string IdText(int64_t AId) {
    // Ids of zero or below print as an empty cell.
    return AId > 0 ? std::to_string(AId) : std::string();
}

} // namespace

std::string ReconcileFlagText(TReconcileFlag AFlag) {
    switch (AFlag) {
    case TReconcileFlag::TakenNotSettled:
        return "收款未结算";
    case TReconcileFlag::SettledWithoutPayment:
        return "结算无收款";
    case TReconcileFlag::InsuranceOpen:
        return "医保未结算未取消";
    case TReconcileFlag::SettledTwice:
        return "费用重复结算";
    case TReconcileFlag::Incomplete:
        return "结算不完整";
    }
    return {};
}

// Counts each occurrence of the flag across all rows. Flagged instead counts rows with any flag.
// The two can differ: a settlement row can carry both SettledWithoutPayment and Incomplete, and it
// then adds to two Counts but to Flagged only once.
size_t TReconcileReport::Count(TReconcileFlag AFlag) const {
    size_t n = 0;
    for (const TReconcileRow& r : Rows)
        n += static_cast<size_t>(std::count(r.Flags.begin(), r.Flags.end(), AFlag));
    return n;
}

size_t TReconcileReport::Flagged() const {
    return static_cast<size_t>(
        std::count_if(Rows.begin(), Rows.end(), [](const auto& r) { return !r.Flags.empty(); }));
}

// Loads settlements, payment rows, card movements and insurance links from the database, then
// parses the clinic log. It then emits rows in four passes: payments taken, insurance settlements,
// problem settlements and doubly claimed fees. The order matters. The first two passes set Matched
// on payment rows, and the settlement pass reads it. The payment pass also adds claims that the
// fee pass then reports.
TReconcileReport Reconcile(const TReconcileSources& ASources, const TQvHostDatabase& ADatabase,
                           const std::string& ADay) {
    // --- The database
    struct TSettlement {
        int64_t VAK01 = 0;
        int64_t VAC01 = 0;
        Currency VAK07;
        std::string Time;
        std::set<int64_t> Fees; // fee records that hold this settlement id
    };
    struct TPayRow {
        int64_t VBL01 = 0, VAK01 = 0, VBU01 = 0, FAF01 = 0;
        Currency Amount;
        std::string VBL15, VBL11;
        bool Matched = false;
    };
    std::map<int64_t, TSettlement> settlements;
    std::string where;
    // A non-empty ADay keeps only settlements whose VAK13 starts with it, and doubles single
    // quotes for the SQL literal. Payment rows, fee lists and claims are later limited to these
    // settlements.
    if (!ADay.empty()) where = " WHERE VAK13 LIKE '" + StringReplace(ADay, "'", "''", true, false) + "%'";
    for (const json& r :
         ADatabase.Query("SELECT VAK01, VAC01, cytext(VAK07, 4) AS VAK07, VAK13 FROM VAK1" + where))
        settlements[Int(r["VAK01"])] = {
            Int(r["VAK01"]), Int(r["VAC01"]), Money(Str(r["VAK07"])), Str(r["VAK13"]), {}};
    std::vector<TPayRow> payRows;
    for (const json& r :
         ADatabase.Query("SELECT VBL01, VAK01, VBU01, FAF01, cytext(VBL13, 4) AS VBL13, VBL15, "
                         "VBL11 FROM VBL1 ORDER BY VBL01")) {
        // Payment rows of settlements outside the filter are dropped. Ordering by VBL01 makes the
        // payment pass take the lowest-numbered matching row first.
        if (!settlements.count(Int(r["VAK01"]))) continue;
        payRows.push_back({Int(r["VBL01"]), Int(r["VAK01"]), Int(r["VBU01"]), Int(r["FAF01"]),
                           Money(Str(r["VBL13"])), Trim(Str(r["VBL15"])), Trim(Str(r["VBL11"])), false});
    }
    // Only checked against zero, to see whether a card-paid settlement moved any card money.
    std::map<int64_t, Currency> cardMoves; // VAK01 -> sum of card movements
    for (const json& r :
         ADatabase.Query("SELECT VAK01, cytext(VCA10, 4) AS VCA10 FROM VCA1 WHERE VAK01 IS NOT NULL"))
        cardMoves[Int(r["VAK01"])] += Money(Str(r["VCA10"]));
    std::map<std::string, std::set<int64_t>> localInsurance; // IAS01 -> settlements linking it
    std::map<int64_t, size_t> linkCount;                     // VAK01 -> insurance links
    std::map<int64_t, std::set<int64_t>> claims;             // fee record -> settlements that claim it
    // localInsurance and linkCount take every VAKIAS row, ignoring the day filter. claims takes
    // only rows whose settlement passed the filter.
    for (const json& r : ADatabase.Query("SELECT VAK01, IAS01, VAI01 FROM VAKIAS")) {
        const int64_t vak01 = Int(r["VAK01"]);
        localInsurance[Trim(Str(r["IAS01"]))].insert(vak01);
        ++linkCount[vak01];
        if (settlements.count(vak01)) claims[Int(r["VAI01"])].insert(vak01);
    }
    // A fee record that VAKIAS ties to one settlement while its own VAK01 names another ends up
    // with two settlements in claims.
    for (const json& r : ADatabase.Query("SELECT VAI01, VAK01 FROM VAI1 WHERE VAK01 IS NOT NULL")) {
        const int64_t vak01 = Int(r["VAK01"]);
        const auto it = settlements.find(vak01);
        if (it == settlements.end()) continue;
        it->second.Fees.insert(Int(r["VAI01"]));
        claims[Int(r["VAI01"])].insert(vak01);
    }

    // --- The clinic log
    std::vector<TPayment> payments;
    std::vector<TInsurance> fromLog;
    std::vector<std::pair<std::string, std::vector<std::string>>> cancels; // request's IAS01s, result pending
    std::map<std::string, bool> cancelledByLog;                            // IAS01 -> cancel answered 1
    std::vector<std::string> pendingCancel;
    // Log lines are read in order, because a cancel result applies to the most recent cancel
    // request before it.
    for (const std::string& line : ASources.ClinicLog) {
        const TLogLine l = SplitLine(line);
        if (l.Text.rfind(kPaymentRecord, 0) == 0) {
            payments.push_back(ParsePayment(l.Time, l.Text.substr(kPaymentRecord.size())));
        } else if (l.Text.rfind(kInsuranceAnswer, 0) == 0) {
            const std::string answer = l.Text.substr(kInsuranceAnswer.size());
            TInsurance ins{l.Time, PayInfoLinks(answer), false, 0, {}};
            AnswerDetails(answer, ins);
            fromLog.push_back(std::move(ins));
        } else if (l.Text.rfind(kCancelRequest, 0) == 0) {
            // A new request replaces any pending one that never got a result.
            pendingCancel.clear();
            for (const auto& [ias01, vai01] : PayInfoLinks(l.Text.substr(kCancelRequest.size())))
                pendingCancel.push_back(ias01);
        } else if (l.Text.rfind(kCancelResult, 0) == 0) {
            // Only a result of "1" marks the pending IAS01s as cancelled. Any result clears the
            // pending list, so a second result with no new request changes nothing.
            if (Trim(l.Text.substr(kCancelResult.size())) == "1")
                for (const std::string& ias01 : pendingCancel)
                    cancelledByLog[ias01] = true;
            pendingCancel.clear();
        }
    }

    // The insurance settlements: the component's own record when there is one.
    std::vector<TInsurance> insurance;
    // The component's own record, when present, takes the place of the log's answers.
    if (ASources.Insurance.is_object() && ASources.Insurance.contains("settlements")) {
        for (const json& s : ASources.Insurance["settlements"]) {
            TInsurance ins;
            // Starts true only when there are links, and every link must be marked cancelled. A
            // settlement with no links is never counted as cancelled.
            bool cancelled = !s["links"].empty();
            for (const json& link : s["links"]) {
                int64_t vai01 = 0;
                TryStrToInt64(Trim(link.value("VAI01", std::string())), vai01);
                ins.Links.emplace_back(Trim(link.value("IAS01", std::string())), vai01);
                cancelled = cancelled && link.value("cancelled", false);
            }
            ins.Cancelled = cancelled;
            // The time the plug-in logged the answer, when it did.
            for (const TInsurance& logged : fromLog)
                if (!logged.Links.empty() && !ins.Links.empty() &&
                    logged.Links.front().first == ins.Links.front().first) {
                    ins.Time = logged.Time;
                    ins.VAA07 = logged.VAA07;
                    ins.Amount = logged.Amount;
                }
            insurance.push_back(std::move(ins));
        }
    } else {
        // From the log alone, a settlement counts as cancelled when every one of its IAS01s had a
        // cancel answered "1".
        for (TInsurance ins : fromLog) {
            ins.Cancelled = !ins.Links.empty() &&
                            std::all_of(ins.Links.begin(), ins.Links.end(),
                                        [&](const auto& l) { return cancelledByLog.count(l.first) > 0; });
            insurance.push_back(std::move(ins));
        }
    }

    TReconcileReport report;

    // --- Payments taken, each beside the payment row that records it.
    for (const TPayment& p : payments) {
        // Each row is used at most once, and the amount must match exactly. Rows with VBL15 "03"
        // are left for the insurance pass. The match key is tried in a set order: order number
        // first, then POS FAF01, then visit and fees.
        TPayRow* hit = nullptr;
        for (TPayRow& row : payRows) {
            if (row.Matched || row.Amount != p.Amount || row.VBL15 == "03") continue;
            if (!p.OrderNo.empty()) {
                if (row.VBL11 != p.OrderNo) continue;
            } else if (p.FAF01 != 0) {
                if (row.FAF01 != p.FAF01) continue;
            } else {
                // Member card (or a reply without order number): the visit's settlement of
                // these fee records, on a row without a reference of its own.
                const TSettlement& s = settlements[row.VAK01];
                if (!row.VBL11.empty() || row.FAF01 != 0 || s.VAC01 != p.VAA07) continue;
                // A member card payment (PayKind 5) must land on a row that carries a VBU01.
                if (p.PayKind == 5 && row.VBU01 == 0) continue;
                // The payment's fees must all belong to the settlement. For example, fees {5,6}
                // fit a settlement holding {4,5,6}. An empty fee set always fits.
                if (!std::includes(s.Fees.begin(), s.Fees.end(), p.Fees.begin(), p.Fees.end())) continue;
            }
            hit = &row;
            break;
        }
        TReconcileRow r;
        r.Kind = "收款";
        r.Path = (p.Remainder ? "医保自付-" : "") + PathName(p.PayKind);
        r.Time = p.Time;
        r.VAA07 = p.VAA07;
        r.Fees = FeeText(p.Fees);
        r.Amount = CurrToStr(p.Amount);
        // The reference is the order number if there is one, otherwise "POS n", otherwise empty.
        r.Reference = !p.OrderNo.empty() ? p.OrderNo : p.FAF01 ? "POS " + std::to_string(p.FAF01) : "";
        if (hit) {
            hit->Matched = true;
            r.VAK01 = hit->VAK01;
            r.Status = "已结算";
            // Adding these fees under the matched settlement means that fees paid through one
            // settlement but held by another surface in the fee pass as SettledTwice.
            for (int64_t fee : p.Fees)
                claims[fee].insert(hit->VAK01);
        } else {
            r.Status = "未结算";
            r.Flags.push_back(TReconcileFlag::TakenNotSettled);
        }
        report.Rows.push_back(std::move(r));
    }

    // --- Insurance settlements: settled locally, or cancelled.
    for (const TInsurance& ins : insurance) {
        // local collects the filtered settlements that link any of this insurance settlement's
        // IAS01s through VAKIAS.
        std::set<int64_t> local;
        std::set<int64_t> fees;
        std::string refs;
        for (const auto& [ias01, vai01] : ins.Links) {
            fees.insert(vai01);
            refs += (refs.empty() ? "" : ",") + ias01;
            if (const auto it = localInsurance.find(ias01); it != localInsurance.end())
                for (int64_t vak01 : it->second)
                    if (settlements.count(vak01)) local.insert(vak01);
        }
        TReconcileRow r;
        r.Kind = "医保";
        r.Path = "医保";
        r.Time = ins.Time;
        r.Fees = FeeText(fees);
        r.Reference = refs;
        r.VAA07 = ins.VAA07;
        if (ins.Amount != Currency{}) r.Amount = CurrToStr(ins.Amount);
        if (!local.empty()) {
            // When several settlements link it, the row shows the lowest VAK01.
            r.VAK01 = *local.begin();
            // Marks every "03" row of every linked settlement as matched. Only when the answer
            // gave no amount does the first such row's amount fill in.
            for (TPayRow& row : payRows)
                if (local.count(row.VAK01) && row.VBL15 == "03") {
                    row.Matched = true;
                    if (r.Amount.empty()) r.Amount = CurrToStr(row.Amount);
                }
            if (const auto it = settlements.find(r.VAK01); it != settlements.end())
                r.VAA07 = static_cast<int32_t>(it->second.VAC01);
        }
        // Settled and not cancelled is fine, and cancelled with nothing local is fine. Neither
        // cancelled nor settled is still open. Settled locally but cancelled at insurance is
        // flagged.
        if (!local.empty() && !ins.Cancelled) {
            r.Status = "已结算";
        } else if (local.empty() && ins.Cancelled) {
            r.Status = "已取消";
        } else if (local.empty()) {
            r.Status = "未结算";
            r.Flags.push_back(TReconcileFlag::InsuranceOpen);
        } else {
            // Recorded locally with insurance money that was given back.
            r.Status = "已结算但医保已取消";
            r.Flags.push_back(TReconcileFlag::SettledWithoutPayment);
        }
        report.Rows.push_back(std::move(r));
    }

    // --- Settlements: every payment row paid, the whole settlement present.
    for (const auto& [vak01, s] : settlements) {
        TReconcileRow r;
        r.Kind = "结算";
        r.Time = s.Time;
        r.VAA07 = static_cast<int32_t>(s.VAC01);
        r.Fees = FeeText(s.Fees);
        r.Amount = CurrToStr(s.VAK07);
        r.VAK01 = vak01;
        Currency paid;
        std::string unpaid;
        bool cardMissing = false, linksMissing = false;
        for (const TPayRow& row : payRows) {
            if (row.VAK01 != vak01) continue;
            paid += row.Amount;
            if (!row.Matched) {
                unpaid += (unpaid.empty() ? "" : ",") + (row.VBL15.empty() ? std::string("?") : row.VBL15) +
                          " " + CurrToStr(row.Amount) + (row.VBL11.empty() ? "" : " " + row.VBL11) +
                          (row.FAF01 ? " POS " + std::to_string(row.FAF01) : "");
            }
            // cardMoves[vak01] reads as zero when the settlement has no card movement at all. A
            // card row then marks the card debit as missing.
            if (row.VBU01 != 0 && cardMoves[vak01] == Currency{}) cardMissing = true;
            // An insurance row on a settlement that has no VAKIAS link counts as missing its
            // links.
            if (row.VBL15 == "03" && linkCount[vak01] == 0) linksMissing = true;
        }
        std::vector<std::string> why;
        if (!unpaid.empty()) {
            r.Flags.push_back(TReconcileFlag::SettledWithoutPayment);
            why.push_back("无收款：" + unpaid);
        }
        // Compares the sum of all the settlement's payment rows with VAK07. For example, rows of
        // 30 and 20 against a settlement of 60 give a total of 50 and an Incomplete flag.
        if (paid != s.VAK07) why.push_back("支付合计" + CurrToStr(paid));
        if (s.Fees.empty()) why.push_back("无费用记录");
        if (cardMissing) why.push_back("无会员卡扣款");
        if (linksMissing) why.push_back("无医保关联");
        if (paid != s.VAK07 || s.Fees.empty() || cardMissing || linksMissing)
            r.Flags.push_back(TReconcileFlag::Incomplete);
        // Settlements with no flag get no row of their own.
        if (r.Flags.empty()) continue; // shown beside its payments
        std::string paths;
        // Joins the settlement's VBL15 codes with '+' in VBL01 order, empty codes included.
        for (const TPayRow& row : payRows)
            if (row.VAK01 == vak01) paths += (paths.empty() ? "" : "+") + row.VBL15;
        r.Path = paths;
        r.Status = "";
        for (const std::string& w : why)
            r.Status += (r.Status.empty() ? "" : "；") + w;
        report.Rows.push_back(std::move(r));
    }

    // --- Fee records that more than one settlement claims.
    for (const auto& [fee, ids] : claims) {
        if (ids.size() < 2) continue;
        TReconcileRow r;
        r.Kind = "费用";
        r.Fees = std::to_string(fee);
        r.VAK01 = *ids.begin();
        std::string list;
        for (int64_t id : ids)
            list += (list.empty() ? "" : ",") + std::to_string(id);
        r.Status = "结算" + list;
        r.Flags.push_back(TReconcileFlag::SettledTwice);
        report.Rows.push_back(std::move(r));
    }
    return report;
}

// Takes files in the folder named qvClinicLog*.log. A non-empty ADay keeps only the file with
// exactly that day in its name. A missing folder gives an empty list, because errors go to ec.
// Files are read in sorted path order. Text converts from the ANSI code page, and raw bytes are
// kept if that throws. Empty lines are dropped.
std::vector<std::string> ReadClinicLogs(const fs::path& AWorkFolder, const std::string& ADay) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(AWorkFolder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("qvClinicLog", 0) != 0 || e.path().extension() != ".log") continue;
        if (!ADay.empty() && name != "qvClinicLog" + ADay + ".log") continue;
        files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::ostringstream buf;
        buf << in.rdbuf();
        std::string text;
        try {
            text = AnsiToUtf8(buf.str());
        } catch (const std::exception&) {
            text = buf.str();
        }
        const TStringList list(text);
        for (int i = 0; i < list.Count(); ++i)
            if (!list[i].empty()) lines.push_back(list[i]);
    }
    return lines;
}

// A missing file or invalid JSON gives null. Reconcile treats null as having no component record
// and falls back to the log.
json ReadInsuranceRecord(const fs::path& AWorkFolder) {
    std::ifstream in(AWorkFolder / ".qvhost" / "insurance.json", std::ios::binary);
    if (!in) return nullptr;
    try {
        return json::parse(in);
    } catch (const json::exception&) {
        return nullptr;
    }
}

namespace {

// The cell order must match kHeader. A visit of 0 prints as an empty cell.
std::vector<std::string> Cells(const TReconcileRow& r) {
    std::string flags;
    for (TReconcileFlag f : r.Flags)
        flags += (flags.empty() ? "" : ",") + ReconcileFlagText(f);
    return {r.Kind,   r.Path,   r.Time,      r.VAA07 ? std::to_string(r.VAA07) : "",
            r.Fees,   r.Amount, r.Reference, IdText(r.VAK01),
            r.Status, flags};
}

const std::vector<std::string> kHeader = {"类别", "支付方式", "时间",   "就诊ID", "费用记录",
                                          "金额", "凭据",     "结算ID", "状态",   "标记"};

// Display width: a CJK character takes two columns.
size_t Width(const std::string& s) {
    size_t w = 0;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        w += n >= 3 ? 2 : 1;
        i += n;
    }
    return w;
}

} // namespace

// Column widths are capped at 40. A longer cell is printed whole and gets no padding, and the last
// column is never padded. A summary line follows, with the row count, flagged rows and each flag's
// count that is not zero.
void PrintReconcileTable(const TReconcileReport& AReport, std::ostream& AOut) {
    std::vector<std::vector<std::string>> rows{kHeader};
    for (const TReconcileRow& r : AReport.Rows)
        rows.push_back(Cells(r));
    std::vector<size_t> widths(kHeader.size(), 0);
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], std::min<size_t>(Width(row[i]), 40));
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size())
                line += std::string(widths[i] > Width(row[i]) ? widths[i] - Width(row[i]) : 0, ' ') + " | ";
        }
        AOut << line << "\n";
    }
    AOut << "共 " << AReport.Rows.size() << " 行，标记 " << AReport.Flagged() << " 行";
    for (TReconcileFlag f :
         {TReconcileFlag::TakenNotSettled, TReconcileFlag::SettledWithoutPayment,
          TReconcileFlag::InsuranceOpen, TReconcileFlag::SettledTwice, TReconcileFlag::Incomplete})
        if (const size_t n = AReport.Count(f)) AOut << "；" << ReconcileFlagText(f) << " " << n;
    AOut << "\n";
}

// A field holding a comma, quote, CR or LF is wrapped in quotes, with any inner quotes doubled.
// Lines end in CRLF.
std::string ReconcileCsv(const TReconcileReport& AReport) {
    auto field = [](const std::string& s) {
        if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
        return "\"" + StringReplace(s, "\"", "\"\"", true, false) + "\"";
    };
    auto line = [&](const std::vector<std::string>& cells) {
        std::string l;
        for (size_t i = 0; i < cells.size(); ++i)
            l += (i ? "," : "") + field(cells[i]);
        return l + "\r\n";
    };
    std::string csv = line(kHeader);
    for (const TReconcileRow& r : AReport.Rows)
        csv += line(Cells(r));
    return csv;
}
