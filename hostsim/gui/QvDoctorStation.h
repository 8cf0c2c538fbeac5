// `qvhost gui`: a small doctor station for a person at a display. It lists the demo
// hospital's patients with their pending fees, sends a patient's orders through the real
// plug-in module loaded by the stand-in host (command 10000028), lets the simulated
// payment devices and the insurance component ask their questions in their own dialogs,
// and shows afterwards the settlements, payment rows and the day's clinic log.
#pragma once

#include "QvScenario.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

struct TDoctorStationOptions {
    // The station's folder: the demo database (kept between starts until reset), the
    // plug-in's working folder with its clinic logs, the runs' folders and printed reports.
    std::filesystem::path WorkFolder;
    // The user's actions when scripted (the station's test); unset: a person answers.
    std::optional<std::vector<TScriptStep>> Script;
    // Screenshots of every window before each scripted action (empty: none).
    std::filesystem::path ShotFolder;
};

// Exit codes of `qvhost gui`.
enum : int {
    QvGuiOk = 0,
    QvGuiNotRun = 3, // module, database or folder not usable; no display
    QvGuiUnmet = 4,  // a scripted step failed or the script ran out
};

// A script for the station: {"user": [steps]}, the steps written as in a scenario file.
// Raises Exception naming the file and the place of a fault.
std::vector<TScriptStep> LoadStationScript(const std::filesystem::path& AFile);

// The demo database file and the plug-in's working folder inside a station's folder.
std::filesystem::path StationDatabaseFile(const std::filesystem::path& AWorkFolder);

// Runs the station until it is closed. ARunDefaults names the module, the providers, the
// host's data and the seed. Problems that keep it from starting are told on AErr.
int RunDoctorStation(const TDoctorStationOptions& AOptions, const TScenarioRunOptions& ARunDefaults,
                     std::ostream& AErr);

// The dialogs of the simulated devices and of the insurance component, asking the person.
// Used as the devices' and the component's Ask.
std::optional<TScriptedReply> AskDevicePerson(const std::string& ADevice, const std::string& ARequest,
                                              TQvDeviceSettings& ASettings);
std::optional<TInsuranceReply>
AskInsurancePerson(const std::vector<std::pair<std::string, std::string>>& AFees,
                   std::map<int32_t, TInsuranceShare>& AShares);
