// Runs the built qvhost the way a user at a terminal would, for the tests of its commands.
#pragma once

#include "TestUtil.h"

#include <filesystem>
#include <string>
#include <utility>

// Runs qvhost with AArgs, after APrefix (environment settings, say), in a shell; answers its
// exit code, with what it printed in AOutput. It is killed after a generous time, so that a
// hang fails the test instead of blocking the suite. Runs write below QV_RUN_DIR, which is
// made first.
inline int RunQvhost(const std::string& AArgs, std::string& AOutput, const std::string& APrefix = {}) {
    std::filesystem::create_directories(QV_RUN_DIR);
    auto [code, output] = RunCommandLine(APrefix + "timeout -k 10 600 \"" + QV_QVHOST + "\" " + AArgs);
    AOutput = std::move(output);
    return code;
}
