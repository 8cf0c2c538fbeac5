// `qvhost run SCENARIO.json`: a scenario sets up the host (records, library, database,
// components, the user's scripted actions), loads the real plug-in module, runs the
// listed calls and answers a transcript of everything that happened. docs/scenarios.md
// describes both formats.
#pragma once

#include "QvHostComponents.h"
#include "QvHostInsurance.h"
#include "QvHostSim.h"
#include "QvScriptedUser.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One call of a scenario: the command object's Execute, a framework command of the
// package (IQVExtention::Execute), or a step of the module's life as a host takes it:
// CreateInstance (again, or with a nil application), ReleaseInstance, unloading.
struct TScenarioCall {
    enum class TKind { Execute, Command, CreateInstance, ReleaseInstance, Unload };
    TKind Kind = TKind::Execute;
    int32_t Number = 0;
    int32_t Param = 0;           // framework commands only
    bool NilApplication = false; // CreateInstance only: hand nil instead of the host
    std::string Text;
    std::vector<TScriptStep> User; // steps added to the script just before the call
};

struct TScenarioComponent {
    std::string Name;
    bool Interface = false; // GetInterfaceComponent instead of GetLibraryComponent
    TScriptedComponentSettings Settings;
};

// A payment device component (always an interface component).
struct TScenarioDevice {
    std::string Name;
    TQvDeviceSettings Settings;
};

// The bank receipt library placed in the host's first folder before the run.
struct TScenarioBankLibrary {
    enum class TKind { Receipt, NoExport, NotALibrary };
    std::string File; // the name parameter 71 gives (BLP03)
    TKind Kind = TKind::Receipt;
    int32_t Result = 0; // what NewBankTrans answers
};

struct TScenarioDatabase {
    std::optional<std::filesystem::path> Seed; // unset: no seed (the database starts empty)
    std::string Clock;                         // fixed server time; empty: the real clock
    std::vector<std::string> Sql;              // run after the seed, before the module loads
    bool Slave = false;                        // the host offers the connection as read replica
    std::vector<std::string> Watch;            // tables compared before and after
    std::optional<int32_t> CommandTimeout;     // the host connection's, set before the load
    // The plug-in reaches the database as a hospital's SQL Server: through the TDS
    // listener, the SQL Server provider and FreeTDS (connection mode 0).
    bool Tds = false;
    // The database file, kept from run to run (seeded when new); empty: a new file in the
    // run's working folder.
    std::filesystem::path File;
};

struct TScenario {
    std::string Name;
    std::filesystem::path Module; // empty: the built plug-in module
    TQvHostConfig Host;
    std::vector<int32_t> MessageBoxAnswers;
    // The host's message box is shown as a real dialog (class "QvHostMessageBox") that the
    // scripted user answers, instead of taking MessageBoxAnswers.
    bool MessageBoxDialog = false;
    std::optional<TScenarioDatabase> Database;
    std::optional<TQvPrintSettings> Print;   // unset: the host has no "Qv.Print"
    std::optional<TQvSystemSettings> System; // unset: the host has no "QV.System"
    // unset: the host has no "Qv.Insurance"
    std::optional<TQvInsuranceSettings> Insurance;
    std::vector<TScenarioComponent> Components;
    std::vector<TScenarioDevice> Devices;
    std::optional<TScenarioBankLibrary> BankLibrary;
    std::vector<TScriptStep> User;
    std::vector<TScenarioCall> Calls;
    nlohmann::json Expect = nlohmann::json::object(); // JSON pointer into the transcript -> value
};

// Reads a scenario. Raises Exception naming the place of a fault: the JSON parser's line
// and column, or the JSON pointer of the offending value. Relative paths (seed, module)
// are taken from ABaseFolder.
TScenario ParseScenario(const std::string& AText, const std::filesystem::path& ABaseFolder = {});
TScenario LoadScenario(const std::filesystem::path& AFile);

struct TScenarioRunOptions {
    // The host's working folder (the plug-in's clinic log and XML copies land here). It is
    // emptied first when it is a folder an earlier run made; any other non-empty folder
    // is refused.
    std::filesystem::path WorkFolder;
    // Printed reports as text files; screenshots of the windows (empty: none).
    std::filesystem::path PrintFolder;
    std::filesystem::path ShotFolder;
    // The plug-in module when the scenario names none.
    std::filesystem::path DefaultModule;
    // Where the database provider modules are (added to QV_PROVIDER_PATH).
    std::filesystem::path ProviderFolder;
    // The host's data folder (numbered SQL texts, scripts) and the default database seed.
    std::filesystem::path DataFolder;
    std::filesystem::path DefaultSeed;
    // Told a line of progress (what runs now), for a readable account.
    std::function<void(const std::string&)> Progress;
    // Told just before (false) and just after (true) each call of the command object's
    // Execute: the benchmarks time the payment itself, without the run's set-up.
    std::function<void(bool AReturned)> OnExecute;
    // Who answers the windows. By default a scripted user of the run's own, with the
    // scenario's steps. A caller with a scripted user of its own (the doctor station under a
    // script) hands it here: the run adds the scenario's steps to it and records the windows
    // it sees from now on. Person: someone at a display answers, nothing is scripted and no
    // window recorded.
    TScriptedUser* User = nullptr;
    bool Person = false;
};

// Whether a folder is a working folder an earlier run made (a run may empty it).
bool IsRunWorkFolder(const std::filesystem::path& AFolder);

// Adds folders to QV_PROVIDER_PATH (after those already named in it), where the host and the
// plug-in look for database provider modules.
void AddProviderFolders(const std::vector<std::filesystem::path>& AFolders);

// Runs the scenario and answers its transcript. Faults of the set-up (module missing,
// database not opened) raise Exception; what the plug-in does, errors included, goes into
// the transcript. "ok" is false when an expectation was not met.
nlohmann::json RunScenario(const TScenario& AScenario, const TScenarioRunOptions& AOptions);

// The run options the build knows: the built plug-in module, the host's data folder and
// the hospital database seed. AWorkFolder and the output folders are left to the caller.
TScenarioRunOptions DefaultRunOptions();

// A readable account of a transcript (calls, windows, host log, component requests,
// clinic log, files, database changes, expectations).
void PrintTranscript(const nlohmann::json& ATranscript, std::ostream& AOut);

// Raises Exception with a clear message unless AModule is a file that loads as a plug-in
// module (both exports present); checked once before many runs use it.
void CheckPluginModule(const std::filesystem::path& AModule);

// `qvhost demo`: runs the built-in demonstration scenarios against the hospital database
// stand-in, prints the account of each, and leaves under AOutFolder each transcript
// (<n>-<name>.json), the working folders, printed reports and screenshots of the windows.
// Each run states the result and reply id it should end with; a summary table follows the
// accounts. Answers 0 when every run ended as expected, 1 otherwise. An existing output
// folder is reused: what an earlier demo left there under the names the demo writes is
// removed first (every run starts from a fresh copy of the database), anything else stays.
// Raises Exception, before any run, when the module is missing or not a module, or the
// output folder cannot be made, written or cleared, or another demo is using it.
int RunDemo(const std::filesystem::path& AOutFolder, const TScenarioRunOptions& ADefaults,
            std::ostream& AOut);
