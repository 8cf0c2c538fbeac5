// A short readable account of one run: who paid what by which path, what the user was
// told, what the host got back and what the run left in the database, on paper and in the
// clinic log. Everything is read from the run's transcript and from the database file the
// run left behind, never from what the run was meant to do.
#pragma once

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

struct TRunAccount {
    std::string Patient;  // "张三（MZ000001）"; empty when no fee record names one
    std::string FeeKeys;  // the fee-record keys sent ("1023,1024"); empty when none
    std::string Amount;   // the amount due for those records ("105.50"); empty when unknown
    std::string Path;     // the payment paths tried, in order ("医保+微信"); empty when none
    std::string Outcome;  // how the run ended ("已结算", "未结算，医保结算已撤销", ...)
    std::vector<std::string> Messages;    // each message box: caption, text, the answer
    std::vector<std::string> Replies;     // each command call: result and reply text
    std::vector<std::string> Settlements; // settlement ids (VAK01) recorded
    std::vector<std::string> Payments;    // payment rows (VBL1) recorded
    std::vector<std::string> Stock;       // material stock rows (DSK1) changed
    std::vector<std::string> Receipts;    // reports, device printouts, bank receipts
    std::vector<std::string> Insurance;   // insurance settlements and cancellations
    std::vector<std::string> ClinicLog;   // the clinic log lines, as written
};

// Reads the account from a transcript of `RunScenario`. The database part comes from the
// file named by the transcript's "database_file" (when the run had a database); the
// tables VAK1, VBL1 and DSK1 must have been watched for their rows to appear.
TRunAccount AccountOf(const nlohmann::json& ATranscript);

// The account in a few lines of Chinese; long clinic log lines are cut for the console.
void PrintAccount(const TRunAccount& AAccount, std::ostream& AOut);

// Money text as the database gives it ("105.5", "25.50") with two decimals ("105.50");
// the text unchanged when it is not a number.
std::string MoneyText(const std::string& AValue);

// CR and LF shown as \r and \n, so that a reply text stays on one line.
std::string OneLine(const std::string& AText);

// At most ALimit bytes, cut at a character boundary, with the full length said (and ANote
// after it, e.g. where the whole text is).
std::string Cut(const std::string& AText, size_t ALimit, const std::string& ANote = {});
