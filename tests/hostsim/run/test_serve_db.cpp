// `qvhost serve-db`: the hospital database behind the TDS listener, queried with FreeTDS's
// own `tsql` as IT staff would, and stopped by SIGTERM without leaving its file behind.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string ReadLine(FILE* f) {
    std::string line;
    for (int c; (c = std::fgetc(f)) != EOF && c != '\n';)
        line.push_back(static_cast<char>(c));
    return line;
}

// What a command line prints, standard error included.
std::string Output(const std::string& ACommand) {
    return RunCommandLine(ACommand).second;
}

TEST(ServeDb, TsqlQueriesTheStandInAndSigtermStopsIt) {
    if (Output("command -v tsql").empty()) GTEST_SKIP() << "tsql is not installed (package freetds-bin)";
    // The shell prints its pid, then becomes qvhost: the pid is the server's.
    FILE* server = popen((std::string("echo $$; exec \"") + QV_QVHOST + "\" serve-db --port 0").c_str(), "r");
    ASSERT_NE(server, nullptr);
    const pid_t pid = std::stoi(ReadLine(server));
    // "正在监听 127.0.0.1:PORT，数据库 FILE"
    const std::string ready = ReadLine(server);
    const size_t colon = ready.find("127.0.0.1:");
    ASSERT_NE(colon, std::string::npos) << ready;
    const int port = std::stoi(ready.substr(colon + 10));
    const std::string marker = "，数据库 ";
    const fs::path db = ready.substr(ready.find(marker) + marker.size());
    EXPECT_TRUE(fs::exists(db)) << ready;

    const std::string out =
        Output("printf 'SELECT VAI01, VAI05 FROM VAI1 WHERE VAA01 = 1 ORDER BY VAI01\\ngo\\n"
               "SELECT * FROM NoSuchTable\\ngo\\nexit\\n' | tsql -H 127.0.0.1 -p " +
               std::to_string(port) + " -U sa -P qvhost");
    EXPECT_NE(out.find("1023\t西药处方"), std::string::npos) << out;
    EXPECT_NE(out.find("1024\t检查申请"), std::string::npos) << out;
    EXPECT_NE(out.find("对象名 'NoSuchTable' 无效。"), std::string::npos) << out;
    const std::string refused = Output("printf 'exit\\n' | tsql -H 127.0.0.1 -p " + std::to_string(port) +
                                       " -U sa -P wrong");
    EXPECT_NE(refused.find("Msg 18456"), std::string::npos) << refused;

    kill(pid, SIGTERM);
    const int status = pclose(server);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(db));
}

} // namespace
