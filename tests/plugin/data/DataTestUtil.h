// Helpers of the data module tests: the stand-in host with the plug-in's facade and
// listeners, and the hospital database stand-in.
#pragma once

#include "ConnectedQvApp.h"
#include "CoreDataModule.h"
#include "QvHostSim.h"
#include "ScriptedConnection.h"
#include "TestUtil.h"
#include "uIApplication.h"
#include "uQvRes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

inline std::string TestSourceDir() {
    const char* s = std::getenv("QV_SOURCE_DIR");
    return s && *s ? s : QV_TEST_SOURCE_DIR;
}

// Providers are found through QV_MODULE_DIR; a test binary run by hand gets the build's.
inline void EnsureModuleDir() {
    setenv("QV_MODULE_DIR", QV_TEST_MODULE_DIR, 0);
}

// A fresh in-memory hospital database with the demo data and a fixed server clock.
inline std::string HospitalConnectionString() {
    return "Provider=QvHospitalLite;Data Source=:memory:;Seed=" + TestSourceDir() +
           "/hostsim/hospitaldb/seed.sql;Clock=2024-03-05 08:09:10";
}

// An opened hospital database connection object, as a host would hold it.
inline ComPtr<_Connection> OpenHospitalObject() {
    EnsureModuleDir();
    ComPtr<_Connection> c = CreateConnectionObject(HospitalConnectionString());
    CheckConnectionResult(c.get(), c->Open(nullptr));
    return c;
}

// ---------------------------------------------------------------------------------------
// The stand-in host with the plug-in's facade connected: QvApp, QvRes and CoreDM exist
// between Start and the end of the test.

class THostedTest : public ::testing::Test {
protected:
    TQvHostConfig Config;
    std::unique_ptr<TQvHost> Host;

    THostedTest() {
        EnsureModuleDir();
        Config.DataFolder = TestSourceDir() + "/hostsim/hospitaldb";
    }
    ~THostedTest() override { Stop(); }

    // Connects the facade to a host made from Config; the listeners make QvRes and CoreDM.
    void Start() {
        Host = std::make_unique<TQvHost>(Config);
        QVUserInfo::ForgetRateMode();
        ConnectQvApp(*Host, [] {
            RegisterQvResListener();
            RegisterCoreDMListener();
        });
    }
    // Frees the facade (phase 1 frees CoreDM and QvRes).
    void Stop() {
        FreeQvApp();
        Host.reset();
    }

    std::vector<THostLogEntry>& Log() { return Host->State().Log; }
    // The titles of the log entries of one source, in order.
    std::vector<std::string> Titles(const std::string& ASource = "CoreDm") {
        std::vector<std::string> out;
        for (const auto& e : Log())
            if (e.Source == ASource) out.push_back(e.Title);
        return out;
    }
    const THostLogEntry* FindLog(const std::string& ATitle) {
        for (const auto& e : Log())
            if (e.Title == ATitle) return &e;
        return nullptr;
    }
};
