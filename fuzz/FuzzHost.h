// The stand-in host behind the plug-in's facade QvApp, for the targets whose code reads
// documents through the host's XML interfaces. Made once per process; each input empties
// its log at the end, so an input leaves nothing behind (libFuzzer would take growth for a
// leak and search the heap after every input).
#pragma once

#include "QvHostSim.h"
#include "uIApplication.h"

inline TQvHost& ConnectFuzzHost() {
    static TQvHost* host = [] {
        auto* h = new TQvHost;
        CreateQvApp();
        QvApp->SetApplication(h->Application().get());
        QvApp->Connect();
        return h;
    }();
    return *host;
}
