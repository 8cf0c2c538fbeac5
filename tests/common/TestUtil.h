// Small helpers shared by the test programs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

// The message of the error of type E a call raises (empty when it raises none); errors of
// other types pass through.
template <class E = std::exception, class F> std::string RaisedMessage(F&& AFunction) {
    try {
        AFunction();
    } catch (const E& e) {
        return e.what();
    }
    return {};
}

// A loopback port nobody listens on: one the system just gave out, free again.
inline int ClosedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return static_cast<int>(ntohs(a.sin_port));
}

// Runs a command line through the shell and answers its exit code (-1 when it could not
// start or did not exit by itself) and what it printed, standard error included. The output
// is read straight from a pipe, so programs run at the same time never share a file.
inline std::pair<int, std::string> RunCommandLine(const std::string& ACommand) {
    std::string output;
    FILE* pipe = ::popen((ACommand + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, {}};
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        output.append(buf, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}
