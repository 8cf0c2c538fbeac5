// The fault plan as JSON.
#include "QvFaultFile.h"

using nlohmann::json;

// Each fault becomes one object carrying all eight keys, with the action spelled by ActionName, so
// FaultsFromJson reads back the same values.
json FaultsToJson(const std::vector<TQvFault>& AFaults) {
    json list = json::array();
    for (const TQvFault& f : AFaults)
        list.push_back({{"target", f.Target},
                        {"call", f.Call},
                        {"procedure", f.Procedure},
                        {"sql", f.Sql},
                        {"operation", f.Operation},
                        {"do", TQvFaultPlan::ActionName(f.Action)},
                        {"message", f.Message},
                        {"delay_ms", f.DelayMs}});
    return list;
}

std::vector<TQvFault> FaultsFromJson(const json& AFaults) {
    std::vector<TQvFault> faults;
    for (const json& j : AFaults) {
        TQvFault f;
        // A missing key takes the TQvFault default, so "{}" reads as a database fault with Call 0,
        // which counts statements but never fires.
        f.Target = j.value("target", std::string("db"));
        f.Call = j.value("call", 0);
        f.Procedure = j.value("procedure", std::string());
        f.Sql = j.value("sql", 0);
        f.Operation = j.value("operation", std::string());
        // An unknown "do" name is not an error: ActionByName answers nullopt and the fault becomes
        // Fail.
        f.Action =
            TQvFaultPlan::ActionByName(j.value("do", std::string("fail"))).value_or(TQvFaultAction::Fail);
        f.Message = j.value("message", std::string());
        f.DelayMs = j.value("delay_ms", 0);
        faults.push_back(std::move(f));
    }
    return faults;
}

json FaultStatementJson(const TQvFaultStatement& AStatement, const TQvInjectedFault* AFault) {
    const std::string& text = AStatement.Text;
    json j = {{"index", AStatement.Index},
              {"text", text.size() > 200 ? text.substr(0, 200) + "…" : text},
              {"writes", AStatement.Writes}};
    // An empty procedure and a Sql of 0 are written as null, so every record carries both keys.
    j["procedure"] = AStatement.Procedure.empty() ? json(nullptr) : json(AStatement.Procedure);
    j["sql"] = AStatement.Sql ? json(AStatement.Sql) : json(nullptr);
    if (!AStatement.Fault.empty()) j["fault"] = AStatement.Fault;
    // The message and delay come from the injected fault, and the delay only for Slow.
    if (AFault) {
        if (!AFault->Message.empty()) j["message"] = AFault->Message;
        if (AFault->Action == TQvFaultAction::Slow) j["delay_ms"] = AFault->DelayMs;
    }
    return j;
}
