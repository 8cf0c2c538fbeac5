// The plug-in's facade QvApp connected to a stand-in host, as the host connects it at load:
// QvApp holds the host's application and has run its connection phases until the test lets
// both go. Shared by the plug-in tests' own fixtures and by TTestHost.
#pragma once

#include "QvHostSim.h"
#include "uIApplication.h"

#include <gtest/gtest.h>

#include <functional>

// Creates QvApp when none exists, hands it the host's application and connects it.
// ABeforeConnect runs once the application is held and before the phases are told, the
// place to register the listeners a test wants told (QvRes, CoreDM, ...).
inline void ConnectQvApp(TQvHost& AHost, const std::function<void()>& ABeforeConnect = {}) {
    CreateQvApp();
    QvApp->SetApplication(AHost.Application().get());
    if (ABeforeConnect) ABeforeConnect();
    QvApp->Connect();
}

// Disconnects QvApp and lets the host's application go; nothing when QvApp was freed.
inline void DisconnectQvApp() {
    if (!QvApp) return;
    QvApp->Disconnect();
    QvApp->SetApplication(nullptr);
}

// A test with a stand-in host of the default configuration, QvApp connected to it from
// SetUp to TearDown. A fixture that overrides either calls this one's.
class TQvAppHostTest : public ::testing::Test {
protected:
    void SetUp() override { ConnectQvApp(Host); }
    void TearDown() override { DisconnectQvApp(); }

    TQvHost Host;
};
