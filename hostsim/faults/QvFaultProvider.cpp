// Provider module "QvFaultLite": the hospital database stand-in behind a scenario's fault
// plan, for the connection the plug-in opens itself (connection mode 0).
//
// Its connection string is the hospital database's with "Provider=QvFaultLite" and
// "Plan=<file>": the plan file (written by the scenario runner) holds the run's id, the
// faults, the host's numbered SQL texts and the file to which every statement is appended
// as one JSON line. One plan per run serves every connection object of that run, so the
// statements are counted across reconnections.
#include "AdoProvider.h"
#include "QvFaultFile.h"
#include "QvHostFaults.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

namespace {

std::shared_ptr<TQvFaultPlan> PlanFor(const std::string& AFile) {
    std::ifstream in(AFile, std::ios::binary);
    if (!in) throw Exception("无法读取故障计划“" + AFile + "”。");
    const nlohmann::json plan = nlohmann::json::parse(in);
    // The module may outlive a run: a plan is known by its run's id.
    static std::map<std::string, std::shared_ptr<TQvFaultPlan>> plans;
    const std::string run = plan.value("run", std::string());
    if (auto it = plans.find(run); it != plans.end()) return it->second;
    plans.clear();
    auto p = std::make_shared<TQvFaultPlan>(FaultsFromJson(plan["faults"]));
    std::map<int32_t, std::string> sql;
    for (const auto& [number, text] : plan["sql"].items())
        sql[std::stoi(number)] = text.get<std::string>();
    p->SetSqlTexts(sql);
    const std::string record = plan.value("record", std::string());
    p->OnStatement = [record](const TQvFaultStatement& AStatement, const TQvInjectedFault* AFault) {
        std::ofstream(record, std::ios::binary | std::ios::app)
            << FaultStatementJson(AStatement, AFault).dump() << "\n";
    };
    plans[run] = p;
    return p;
}

} // namespace

extern "C" QV_EXPORT HRESULT QV_STDCALL QvCreateConnection(_Connection** AConnection) {
    if (!AConnection) return E_POINTER;
    *AConnection = nullptr;
    return SafeCall([&] {
        *AConnection = NewFaultProviderConnection([](const TConnectionString& cs) {
                           TQvFaultInner inner;
                           inner.Plan = PlanFor(cs.Value("Plan"));
                           inner.Connection = CreateConnectionObject("Provider=QvHospitalLite;" +
                                                                     cs.Without({"Provider", "Plan"}));
                           return inner;
                       }).Detach();
    });
}
