// The fault matrix: each payment path, run once without faults to count its database
// statements and device and component calls, then once per fault: every statement failing
// (and, for statements that write, the connection dropping before and after the commit,
// and answering beyond the time-out), every device or component call failing, refusing
// or raising. The reconciliation of each run's working folder and database is the oracle.
#include "QvReconcile.h"
#include "QvScenario.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <tuple>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct TPathCase {
    const char* Name;
    const char* Scenario; // the path's scenario without faults
    const char* FeeKeys;  // the fee records it settles
};

// The user confirms, presses the path's button (and for the remainder picks WeChat in the
// chooser); every later window (messages) is closed from its title bar, as a user who
// reads and dismisses it.
const TPathCase kPaths[] = {
    {.Name = "WeChat",
     .Scenario = R"({"components": {"IQVNetPOSWeChat": {"device": "netpos"}},
        "calls": [{"execute": 10000028, "text": "ACF01=1\r\nsVAI01=1023,1024",
                   "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_WeChat"}]}]})",
     .FeeKeys = "1023,1024"},
    {.Name = "Alipay",
     .Scenario = R"({"components": {"IQVNetPOSAliPay": {"device": "netpos"}},
        "calls": [{"execute": 10000028, "text": "ACF01=1\r\nsVAI01=3001",
                   "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_alipay"}]}]})",
     .FeeKeys = "3001"},
    {.Name = "BankPOS",
     .Scenario = R"({"components": {"IQVPOSClient": {"device": "pos"}},
        "calls": [{"execute": 10000028, "text": "ACF01=1\r\nsVAI01=2001",
                   "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_posKard"}]}]})",
     .FeeKeys = "2001"},
    {.Name = "MemberCard",
     .Scenario = R"({"components": {"IQVIDCard": {"device": "idcard", "balance": 500}},
        "calls": [{"execute": 10000028, "text": "ACF01=1\r\nsVAI01=1023,1024",
                   "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_VBUPay"}]}]})",
     .FeeKeys = "1023,1024"},
    {.Name = "Insurance",
     .Scenario = R"({"components": {"Qv.Insurance": {}},
        "calls": [{"execute": 10000028, "text": "ACF01=1\r\nsVAI01=1023,1024",
                   "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_ybkard"}]}]})",
     .FeeKeys = "1023,1024"},
    {.Name = "InsuranceRemainder",
     .Scenario =
         R"({"components": {"Qv.Insurance": {"shares": [{"vai01": 1023, "ias45": "20", "ias46": "0"}]},
                                    "IQVNetPOSWeChat": {"device": "netpos"}},
        "calls": [{"execute": 10000028, "text": "ACF01=1\r\nsVAI01=1023,1024",
                   "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_ybkard"},
                            {"do": "press", "target": "btn_WeChat"}]}]})",
     .FeeKeys = "1023,1024"},
};

void PrintTo(const TPathCase& APath, std::ostream* AOut) {
    *AOut << APath.Name;
}

// The devices and components whose calls are failed in turn.
const std::set<std::string> kPaymentComponents = {"IQVNetPOSWeChat", "IQVNetPOSAliPay", "IQVPOSClient",
                                                  "IQVIDCard", "Qv.Insurance"};

// Connection mode 1: the plug-in uses the host's connection object; 0: it opens its own
// (through the provider that injects the faults) and reconnects after a broken link.
TScenario PathScenario(const TPathCase& APath, int AConnectionMode, json AFaults) {
    json j = json::parse(APath.Scenario);
    j["database"] = {{"clock", "2024-03-05 09:30:00"}};
    j["host"] = {{"connection_mode", AConnectionMode}};
    j["faults"] = std::move(AFaults);
    return ParseScenario(j.dump());
}

struct TRun {
    json Transcript;
    TReconcileReport Report;
    json Fees; // the path's fee records with their settlement id after the run
};

TRun RunOnce(const TPathCase& APath, int AConnectionMode, const json& AFaults) {
    TScenarioRunOptions o = DefaultRunOptions();
    const std::string base = std::string("matrix-") + APath.Name + "-mode" + std::to_string(AConnectionMode);
    const fs::path work = fs::path(QV_RUN_DIR) / (base + ".work");
    o.WorkFolder = work;
    o.PrintFolder = fs::path(QV_RUN_DIR) / (base + ".prints");
    TRun run;
    run.Transcript = RunScenario(PathScenario(APath, AConnectionMode, AFaults), o);
    const TQvHostDatabase db("Provider=QvHospitalLite;Data Source=" +
                             (work / ".qvhost" / "hospital.db").string());
    TReconcileSources sources;
    sources.ClinicLog = ReadClinicLogs(work);
    sources.Insurance = ReadInsuranceRecord(work);
    run.Report = Reconcile(sources, db);
    run.Fees = db.Query(std::string("SELECT VAI01, VAK01 FROM VAI1 WHERE VAI01 IN (") + APath.FeeKeys + ")");
    return run;
}

bool SawMessage(const json& ATranscript, const std::vector<std::string>& AParts) {
    for (const json& w : ATranscript["windows"]) {
        const std::string text = w.value("text", "");
        bool all = true;
        for (const std::string& p : AParts)
            all = all && text.find(p) != std::string::npos;
        if (all) return true;
    }
    return false;
}

bool LogHas(const json& ATranscript, const std::string& APart) {
    for (const json& l : ATranscript["clinic_log"])
        if (l.get<std::string>().find(APart) != std::string::npos) return true;
    return false;
}

// Money a device took in the run: successful sales and scan payments (the member card's
// money moves in the hospital database, inside the settlement itself).
std::vector<json> MoneyTaken(const json& ATranscript) {
    std::vector<json> taken;
    for (const json& r : ATranscript["requests"]) {
        const std::string c = r["component"];
        if (r["operation"] != "Trans" || r.contains("error")) continue;
        const bool scan = c.rfind("IQVNetPOS", 0) == 0 && r["result"].get<int>() > 0;
        const bool sale =
            c == "IQVPOSClient" && r["result"].get<int>() == 1 && r["command"] != 7 && r["command"] != 8;
        if (scan || sale) taken.push_back(r);
    }
    return taken;
}

// Every check of one run; the faults of what does not hold, as text.
std::vector<std::string> Check(const TRun& ARun) {
    std::vector<std::string> faults;
    const json& t = ARun.Transcript;
    const TReconcileReport& r = ARun.Report;
    if (!t["calls"][0].contains("result"))
        faults.push_back("the command did not return: " + t["calls"][0].dump());
    // The database holds the whole settlement or none of it.
    if (r.Count(TReconcileFlag::Incomplete)) faults.push_back("a settlement is not whole");
    std::set<std::string> ids;
    for (const json& f : ARun.Fees)
        ids.insert(f["VAK01"].is_null() ? std::string("-") : f["VAK01"].dump());
    if (ids.size() != 1) faults.push_back("the fee records are partly settled: " + ARun.Fees.dump());
    const bool settled = !ids.count("-") && ids.size() == 1;
    // No fee record settled twice; no settlement without its payment.
    if (r.Count(TReconcileFlag::SettledTwice)) faults.push_back("a fee record is settled twice");
    if (r.Count(TReconcileFlag::SettledWithoutPayment)) faults.push_back("a settlement has no payment");
    // Every payment taken is on record in the clinic log; one not settled was told.
    size_t recorded = 0;
    for (const TReconcileRow& row : r.Rows)
        if (row.Kind == "收款" && row.Path.find("会员卡") == std::string::npos) ++recorded;
    const size_t taken = MoneyTaken(t).size();
    if (recorded != taken)
        faults.push_back("devices took " + std::to_string(taken) + " payments, the clinic log records " +
                         std::to_string(recorded));
    if (r.Count(TReconcileFlag::TakenNotSettled) && !SawMessage(t, {"收费处"}))
        faults.push_back("money taken and not settled without a message");
    // Insurance that settled is settled locally or cancelled; where the cancellation itself
    // or the check of the local state failed, the user is told and the log holds it.
    if (r.Count(TReconcileFlag::InsuranceOpen)) {
        const bool told = SawMessage(t, {"收费处"}) && (SawMessage(t, {"医保"}) || SawMessage(t, {"核对"}));
        const bool cancelFailed =
            LogHas(t, "诊间取消医保结算返回值==") && !LogHas(t, "诊间取消医保结算返回值==1");
        const bool stateUnknown = LogHas(t, "本地结账核对==无法确认") || LogHas(t, "本地结账核对==部分结算");
        if (!(told && (cancelFailed || stateUnknown)))
            faults.push_back("insurance settled, neither settled locally nor cancelled");
    }
    // The host's reply is 1 only when a settlement was recorded.
    const std::string reply = t["calls"][0].value("text", "");
    if (reply.find("reMsgID= 1\r\n") != std::string::npos && !settled)
        faults.push_back("reply 1 without a settlement");
    return faults;
}

json FlagNames(const TReconcileReport& AReport) {
    json names = json::array();
    for (const TReconcileRow& r : AReport.Rows)
        for (TReconcileFlag f : r.Flags)
            names.push_back(ReconcileFlagText(f));
    return names;
}

std::string Describe(const json& AFault) {
    return AFault.dump();
}

class FaultMatrix : public ::testing::TestWithParam<std::tuple<TPathCase, int>> {};

TEST_P(FaultMatrix, EveryRunReconciles) {
    const TPathCase& path = std::get<0>(GetParam());
    const int mode = std::get<1>(GetParam());
    const std::string name = std::string(path.Name) + "-mode" + std::to_string(mode);
    fs::create_directories(QV_RUN_DIR);

    // The fault-free run: it settles, reconciles cleanly, and tells what there is to fail.
    const TRun clean = RunOnce(path, mode, json::array());
    ASSERT_NE(clean.Transcript["calls"][0].value("text", "").find("reMsgID= 1"), std::string::npos)
        << clean.Transcript.dump(1);
    ASSERT_EQ(clean.Report.Flagged(), 0u);
    for (const std::string& f : Check(clean))
        ADD_FAILURE() << "without faults: " << f;

    std::vector<json> cases;
    for (const json& st : clean.Transcript["faults"]["statements"]) {
        const int index = st["index"];
        cases.push_back({{"statement", index}, {"do", "fail"}});
        if (!st["writes"].get<bool>()) continue;
        cases.push_back({{"statement", index}, {"do", "drop-before-commit"}});
        cases.push_back({{"statement", index}, {"do", "drop-after-commit"}});
        cases.push_back({{"statement", index}, {"do", "slow"}, {"delay_ms", 3'600'000}});
    }
    for (const auto& [component, count] : clean.Transcript["faults"]["component_calls"].items()) {
        if (!kPaymentComponents.count(component)) continue;
        for (int call = 1; call <= count.get<int>(); ++call)
            for (const char* action : {"fail", "refuse", "raise"})
                cases.push_back({{"component", component}, {"call", call}, {"do", action}});
    }

    json results = json::array();
    size_t failing = 0;
    const json cleanCalls = clean.Transcript["faults"]["component_calls"];
    for (size_t i = 0; i < cases.size(); ++i) {
        const json fault = cases[i]; // a copy: cases grows below
        const TRun run = RunOnce(path, mode, fault.is_array() ? fault : json::array({fault}));
        // Calls that only a fault brings about (the insurance cancellation after a failed
        // local settlement): each fails in turn too, together with the fault that led there.
        if (!fault.is_array())
            for (const auto& [component, count] : run.Transcript["faults"]["component_calls"].items()) {
                if (!kPaymentComponents.count(component)) continue;
                for (int call = cleanCalls.value(component, 0) + 1; call <= count.get<int>(); ++call)
                    for (const char* action : {"fail", "refuse", "raise"})
                        cases.push_back(
                            json::array({fault, {{"component", component}, {"call", call}, {"do", action}}}));
            }
        const std::vector<std::string> faults = Check(run);
        json line = {{"fault", fault},
                     {"reply", run.Transcript["calls"][0].value("text", "")},
                     {"flags", FlagNames(run.Report)},
                     {"faults", faults}};
        results.push_back(line);
        if (faults.empty()) continue;
        ++failing;
        for (const std::string& f : faults)
            ADD_FAILURE() << name << " " << Describe(fault) << ": " << f;
    }
    // The matrix's record, for docs/reliability.md.
    std::ofstream(fs::path(QV_RUN_DIR) / ("matrix-" + name + ".json"))
        << json({{"path", path.Name},
                 {"connection_mode", mode},
                 {"statements", clean.Transcript["faults"]["statements"].size()},
                 {"component_calls", clean.Transcript["faults"]["component_calls"]},
                 {"runs", cases.size()},
                 {"failing", failing},
                 {"results", results}})
               .dump(1);
    std::cout << name << ": " << clean.Transcript["faults"]["statements"].size() << " statements, "
              << cases.size() << " runs with a fault, " << failing << " failing\n";
}

INSTANTIATE_TEST_SUITE_P(Paths, FaultMatrix,
                         ::testing::Combine(::testing::ValuesIn(kPaths), ::testing::Values(1, 0)),
                         [](const ::testing::TestParamInfo<std::tuple<TPathCase, int>>& info) {
                             return std::string(std::get<0>(info.param).Name) + "_ConnectionMode" +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace
