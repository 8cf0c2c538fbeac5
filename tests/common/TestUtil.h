// Small helpers shared by the test programs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <string>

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
