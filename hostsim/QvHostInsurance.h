// The host's medical insurance component "Qv.Insurance", scripted for tests and the demo.
//
// Settle commands (100110, 100139) read the request's fee records (/Root/CheckoutInfo/
// VAIList/VAI01, the amount in VAI23) and answer with one /Root/PayInfo/Ie per record
// (IAS01, VAI01, IAS45, IAS46) placed first inside Root, followed by the request's own
// content. Cancel commands (100111, 100140) take such an answer with a RefundInfo element
// and mark the settlements they name cancelled. Scripted replies replace the computed
// answer: another result (3 with an error text for GetMessage), a whole reply text, or a
// failure. Every call goes into the shared journal; settlements and cancellations are kept.
#pragma once

#include "QvHostComponents.h"
#include "QvInsuranceIntf.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What insurance pays of one fee record, as the texts the component writes.
struct TInsuranceShare {
    std::string IAS45 = {};
    std::string IAS46 = "0";
};

// One scripted answer; used once, by the first call whose command matches (or any).
struct TInsuranceReply {
    std::optional<int32_t> Command = {};
    int32_t Result = 1;
    std::optional<std::string> Reply = {}; // the whole text handed back; else computed
    std::string Fail = {};                 // the call fails with this message
    std::string Message = {};              // the error text GetMessage answers afterwards
};

struct TQvInsuranceSettings {
    // By fee record (VAI01); a record not listed: DefaultShare, else all of its VAI23 as
    // IAS45 and "0" as IAS46 (nothing left for the patient).
    std::map<int32_t, TInsuranceShare> Shares;
    std::optional<TInsuranceShare> DefaultShare;
    std::deque<TInsuranceReply> Replies;
    int32_t FirstIAS01 = 90001; // the insurance settlement records are numbered from here
    // A person answers at a display each settlement no scripted reply answers: told the
    // fee records (VAI01 and VAI23 as the request carries them), they fill in AShares, or
    // answer a reply (e.g. a refusal). Cancellations are not asked.
    std::function<std::optional<TInsuranceReply>(
        const std::vector<std::pair<std::string, std::string>>& AFees,
        std::map<int32_t, TInsuranceShare>& AShares)>
        Ask;
};

// What the component settled and cancelled.
struct TQvInsuranceRecord {
    struct TLink {
        std::string IAS01, VAI01;
        bool Cancelled = false;
    };
    struct TSettlement {
        int32_t Command = 0, Insurer = 0;
        std::vector<TLink> Links;
    };
    struct TCancellation {
        int32_t Command = 0, Insurer = 0;
        std::string Request;            // the whole text received
        bool Parsed = false;            // the text was XML
        std::string ParseError;         // why not
        std::string RefundInfo;         // the RefundInfo element as received
        std::vector<std::string> IAS01; // the settlement records it named (PayInfo)
        bool RefundFirst = false;       // RefundInfo was the first child of Root
        int32_t Result = 0;
        std::string Error; // the failure the command was scripted to raise
    };
    std::vector<TSettlement> Settlements;
    std::vector<TCancellation> Cancellations;
};

ComPtr<IQVExtention> NewInsuranceComponent(TQvInsuranceSettings ASettings,
                                           std::shared_ptr<TQvComponentJournal> AJournal,
                                           std::shared_ptr<TQvInsuranceRecord> ARecord);
