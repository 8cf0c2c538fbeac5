// A whole WeChat payment: the real plug-in module in the stand-in host, on the embedded
// hospital database, the scripted user pressing through the settlement window. Timed from
// the command object's Execute to its reply; the run's set-up (database copy, module load)
// is outside the timing.
//
// Counters per payment: SQLite statements run while Execute runs (the plug-in's own and
// those inside the database's procedures), the round trips (what the plug-in sent: a
// procedure call counts once), SQLite's share of the time, host log entries and their
// bytes, clinic log bytes, and the bytes of the settlement's debug script (the whole
// charge document the plug-in hands to the settlement procedure, logged in full).
//
// The time split, from the stand-in host's meter (QvHostMeter.h): the database's (every
// operation of the connection object and of the recordsets it hands out: statements, the
// settlement procedure, rows handed over and freed), the host
// log's, the host XML documents' and the other host operations'; the rest is the
// plug-in's own code with its runtime and the windows. The plug-in's own work is that
// rest plus the XML documents it builds and reads through the host.
#include "QvHostMeter.h"
#include "QvScenario.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Statements counted while a payment's Execute runs. Every SQLite connection the process
// opens gets the trace (the database stand-in is a provider module in this process).
bool GCounting = false;
int64_t GStatements = 0; // every statement SQLite ran, those inside procedures included
int64_t GRequests = 0;   // what the plug-in sent: statements outside procedures, a call once
int GProcedureDepth = 0;
int64_t GDatabaseNs = 0; // SQLite's own time for the statements

bool StartsWith(const char* AText, const char* APrefix) {
    return std::strncmp(AText, APrefix, std::strlen(APrefix)) == 0;
}

int TraceStatement(unsigned AEvent, void*, void* AStatement, void* AData) {
    if (!GCounting) return 0;
    if (AEvent == SQLITE_TRACE_PROFILE) {
        GDatabaseNs += *static_cast<sqlite3_int64*>(AData);
        return 0;
    }
    // Statements run by triggers come as "-- " comments of their own; count real ones only.
    const char* sql = static_cast<const char*>(AData);
    if (!sql || StartsWith(sql, "--")) return 0;
    ++GStatements;
    // The database stand-in runs each procedure call inside the savepoint qv_procedure.
    if (StartsWith(sql, "SAVEPOINT qv_procedure")) {
        if (GProcedureDepth++ == 0) ++GRequests;
    } else if (StartsWith(sql, "RELEASE qv_procedure")) {
        if (GProcedureDepth > 0) --GProcedureDepth;
    } else if (GProcedureDepth == 0 && !StartsWith(sql, "ROLLBACK TO qv_procedure")) {
        ++GRequests;
    }
    (void)AStatement;
    return 0;
}

int TraceConnection(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, TraceStatement, nullptr);
    return SQLITE_OK;
}

const int kItemsPerRecord = 10;

// Fee records 500001.. for patient 1, visit 1001, each with ten examination items of one
// yuan (no stock to move), and the scenario paying them all by WeChat.
TScenario PaymentScenario(int ARecords) {
    std::string records = "INSERT INTO VAI1 (VAI01, VAA01, VAC01, ACF01, VAI04, VAI05, VAI13, BCK01B, BCE01A, "
                          "VAI22, VAI23) VALUES ";
    std::string items = "INSERT INTO VAJ1 (VAJ01, VAI01, ROWNR, BDN01, BBY01, VAJ24, VAJ25, VAF01, BCK01D, "
                        "BCK01E, VAJ30, VAJ35, VAJ36, VAJ37, VAJ38, BCK01C, BCE01B, DSK01, VAJ57) VALUES ";
    std::string ids;
    for (int r = 0; r < ARecords; ++r) {
        const std::string vai01 = std::to_string(500001 + r);
        records += (r ? ", (" : "(") + vai01 + ", 1, 1001, 1, 'JC" + vai01 +
                   "', '检查申请', 2, 101, 1001, cy('10.00'), cy('10.00'))";
        for (int i = 0; i < kItemsPerRecord; ++i) {
            const std::string vaj01 = std::to_string((500001 + r) * 100 + i);
            items += (r || i ? ", (" : "(") + vaj01 + ", " + vai01 + ", " + std::to_string(i + 1) + ", '6', 6001, " +
                     "cy('1.00'), cy('1.00'), 504, 101, 401, 1, '次', cy('1.00'), cy('1.00'), cy('1.00'), 101, "
                     "1001, NULL, NULL)";
        }
        ids += (r ? "," : "") + vai01;
    }
    const nlohmann::json scenario = {
        {"name", "WeChat payment of " + std::to_string(ARecords) + " fee records"},
        {"database",
         {{"clock", "2024-03-05 09:30:00"}, {"sql", {"UPDATE BLP1 SET BLP05 = 1 WHERE BLP01 = 139", records, items}}}},
        {"components", {{"IQVNetPOSWeChat", {{"device", "netpos"}}}}},
        {"calls",
         {{{"execute", 10000028},
           {"text", "ACF01=1\r\nsVAI01=" + ids},
           {"user",
            {{{"do", "press"}, {"target", "Yes"}},
             {{"do", "expect-class"}, {"value", "TFrmClinicRateVAK"}},
             {{"do", "press"}, {"target", "btn_WeChat"}},
             {{"do", "expect-text"}, {"value", "微信扫码支付结算成功，请到医技科室做检查或取药."}},
             {{"do", "press"}, {"target", "OK"}}}}}}},
        {"expect", {{"/calls/0/result", 1}}}};
    return ParseScenario(scenario.dump());
}

void BM_WeChatPayment(benchmark::State& state) {
    static const bool traced = sqlite3_auto_extension(reinterpret_cast<void (*)()>(TraceConnection)) == SQLITE_OK;
    if (!traced) {
        state.SkipWithError("SQLite trace not installed");
        return;
    }
    const int records = static_cast<int>(state.range(0));
    const TScenario scenario = PaymentScenario(records);
    TScenarioRunOptions options = DefaultRunOptions();
    options.WorkFolder = std::filesystem::temp_directory_path() / ("qv-bench-payment-" + std::to_string(getpid()));
    std::chrono::steady_clock::time_point start;
    double seconds = 0;
    THostMeterTotals meter;
    options.OnExecute = [&](bool AReturned) {
        if (!AReturned) {
            GStatements = GRequests = GDatabaseNs = 0;
            GProcedureDepth = 0;
            GCounting = true;
            StartHostMeter();
            start = std::chrono::steady_clock::now();
        } else {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            meter = StopHostMeter();
            GCounting = false;
        }
    };
    int64_t statements = 0, requests = 0, databaseNs = 0, logEntries = 0, logBytes = 0, clinicBytes = 0, chargeBytes = 0;
    for (auto _ : state) {
        const nlohmann::json t = RunScenario(scenario, options);
        state.SetIterationTime(seconds);
        if (!t.value("ok", false)) {
            state.SkipWithError("the payment did not go through");
            break;
        }
        statements = GStatements;
        requests = GRequests;
        databaseNs = GDatabaseNs;
        const nlohmann::json& log = t["calls"][0]["host_log"];
        logEntries = static_cast<int64_t>(log.size());
        logBytes = 0;
        chargeBytes = 0;
        for (const nlohmann::json& e : log) {
            for (const auto& [key, value] : e.items())
                if (value.is_string()) logBytes += static_cast<int64_t>(value.get_ref<const std::string&>().size());
            // The settlement's debug script carries the whole charge document.
            const std::string detail = e.value("detail", "");
            if (detail.find("@Debug_XML") != std::string::npos)
                chargeBytes = static_cast<int64_t>(detail.size());
        }
        clinicBytes = 0;
        for (const nlohmann::json& f : t["files"]) {
            const std::string path = f["path"];
            if (path.find("qvClinicLog") != std::string::npos) clinicBytes += f["size"].get<int64_t>();
        }
    }
    std::filesystem::remove_all(options.WorkFolder);
    state.counters["records"] = records;
    state.counters["statements"] = static_cast<double>(statements);
    state.counters["round_trips"] = static_cast<double>(requests);
    // SQLite's share of the payment's wall time; the rest is the plug-in, the stand-in
    // host, the windows and the procedures' own C++.
    state.counters["db_share"] = seconds > 0 ? static_cast<double>(databaseNs) / 1e9 / seconds : 0;
    // Where the time went (milliseconds of the last payment) and the plug-in's own share.
    const auto ms = [&](THostMeterKind AKind) { return static_cast<double>(meter[AKind]) / 1e6; };
    const double total = seconds * 1e3;
    const double rest = total - ms(THostMeterKind::Database) - ms(THostMeterKind::HostLog) -
                        ms(THostMeterKind::XmlDocument) - ms(THostMeterKind::OtherHost);
    state.counters["t_database_ms"] = ms(THostMeterKind::Database);
    state.counters["t_host_log_ms"] = ms(THostMeterKind::HostLog);
    state.counters["t_host_xml_ms"] = ms(THostMeterKind::XmlDocument);
    state.counters["t_host_other_ms"] = ms(THostMeterKind::OtherHost);
    state.counters["t_plugin_ms"] = rest;
    state.counters["plugin_share"] = total > 0 ? (rest + ms(THostMeterKind::XmlDocument)) / total : 0;
    state.counters["host_log_entries"] = static_cast<double>(logEntries);
    state.counters["host_log_bytes"] = static_cast<double>(logBytes);
    state.counters["clinic_log_bytes"] = static_cast<double>(clinicBytes);
    state.counters["settle_script_bytes"] = static_cast<double>(chargeBytes);
}
BENCHMARK(BM_WeChatPayment)->Arg(1)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
