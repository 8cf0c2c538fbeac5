// The reconciliation of a day: every payment the plug-in took (its clinic log's payment
// records: scan-pay order numbers, POS transactions, member-card consumptions, the
// self-paid part after insurance) and every insurance settlement (the insurance
// component's own record, else the clinic log's answers and cancellations) beside the
// settlement in the hospital database that records it, with what does not add up:
// money taken and not settled, a settlement (payment row) without a payment, insurance
// settled and neither settled locally nor cancelled, fee records settled twice, and
// settlements that are not whole (payment rows not adding up to the amount due, no fee
// records, a member-card row without its card movement, an insurance row without links).
#pragma once

#include "QvHostDb.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

enum class TReconcileFlag {
    TakenNotSettled,       // 收款未结算
    SettledWithoutPayment, // 结算无收款
    InsuranceOpen,         // 医保未结算未取消
    SettledTwice,          // 费用重复结算
    Incomplete             // 结算不完整
};

// The flag as the report writes it.
std::string ReconcileFlagText(TReconcileFlag AFlag);

// One line of the report: a payment taken, an insurance settlement, or a settlement or fee
// record that something is wrong with.
struct TReconcileRow {
    std::string Kind; // "收款", "医保", "结算", "费用"
    std::string Path; // 微信, 支付宝, 银行POS, 会员卡, 医保; the self-paid part: 医保自付-微信, ...
    std::string Time;      // the clinic log line's time (empty for rows from the database only)
    int32_t VAA07 = 0;     // visit
    std::string Fees;      // fee records, "1023,1024"
    std::string Amount;    // yuan
    std::string Reference; // order number, "POS 1001", insurance settlement records
    int64_t VAK01 = 0;     // the settlement that records it (0: none)
    std::string Status;    // 已结算, 已取消, 未结算, ...
    std::vector<TReconcileFlag> Flags;
};

struct TReconcileReport {
    std::vector<TReconcileRow> Rows;
    size_t Count(TReconcileFlag AFlag) const;
    size_t Flagged() const; // rows with a flag
};

// What the reconciliation reads besides the database.
struct TReconcileSources {
    std::vector<std::string> ClinicLog; // lines "yyyy-mm-dd hh:nn:ss--text" (UTF-8), in order
    // The insurance component's record ({"settlements": [{"links": [{"IAS01", "VAI01",
    // "cancelled"}]}], ...}); null: taken from the clinic log instead.
    nlohmann::json Insurance;
};

// Reconciles the sources with the hospital database. ADay ("yyyy-mm-dd"), when given,
// limits the settlements to those of that day.
TReconcileReport Reconcile(const TReconcileSources& ASources, const TQvHostDatabase& ADatabase,
                           const std::string& ADay = {});

// The clinic log files of a working folder ("qvClinicLog<day>.log", ANSI) as UTF-8 lines,
// file by file in name order; ADay limits them to that day's file.
std::vector<std::string> ReadClinicLogs(const std::filesystem::path& AWorkFolder,
                                        const std::string& ADay = {});
// The insurance component's record that the stand-in host leaves in a working folder
// (".qvhost/insurance.json"); null when there is none.
nlohmann::json ReadInsuranceRecord(const std::filesystem::path& AWorkFolder);

// The report as a table for a terminal (a summary line at the end) and as CSV (UTF-8,
// header line, fields quoted where needed).
void PrintReconcileTable(const TReconcileReport& AReport, std::ostream& AOut);
std::string ReconcileCsv(const TReconcileReport& AReport);
