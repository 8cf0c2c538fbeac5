// A front door to the hospital database stand-in that speaks SQL Server's wire protocol
// (TDS 7.4), so that a real ODBC driver (FreeTDS) and FreeTDS's `tsql` reach it as they
// would reach a hospital's SQL Server.
//
// Each client gets its own connection object to the database (any provider; the stand-in
// "QvHospitalLite" on one database file in practice), so transactions stay per client.
// Supported: pre-login without encryption, login with user name and password, SQL
// batches, remote procedure calls (the database's procedures by name, sp_executesql,
// sp_prepare / sp_prepexec / sp_execute / sp_unprepare) with input and output parameters
// and return status, transaction requests, attention. A request it does not support gets
// a server error; a client that sends garbage or goes away mid-packet is dropped while
// the others keep being served.
#pragma once

#include "AdoInt.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct TTdsServerOptions {
    std::string ConnectionString;   // of the database each client is connected to
    std::string Address = "127.0.0.1";
    int Port = 0;                   // 0: any free port (see TTdsServer::Port)
    std::string User = "sa";
    std::string Password = "qvhost";
    std::string Database = "QvHospital"; // the name the login reports
    // For tests: the connection is cut after this many rows of a result set (-1: never).
    int CutAfterRows = -1;
    // When set, each client is served on the connection it returns (already open) instead
    // of one made from ConnectionString; the connection stays open afterwards, the caller's.
    std::function<ComPtr<_Connection>()> Connection;
};

// The bytes one client session talks over: its socket in the server, a buffer in tests.
class TTdsStream {
public:
    virtual ~TTdsStream() = default;
    // Reads up to n bytes; 0 when the client has gone.
    virtual size_t Read(void* p, size_t n) = 0;
    // Writes all n bytes; false when the client has gone.
    virtual bool Write(const void* p, size_t n) = 0;
    // Ends the connection in both directions.
    virtual void Cut() = 0;
};

// Serves one client on a stream until it goes or sends what cannot be served; never
// raises. The server runs one of these per accepted socket.
void ServeTdsSession(TTdsStream& stream, const TTdsServerOptions& options);

class TTdsServer {
public:
    explicit TTdsServer(TTdsServerOptions options);
    ~TTdsServer(); // stops
    TTdsServer(const TTdsServer&) = delete;
    TTdsServer& operator=(const TTdsServer&) = delete;

    // Binds and listens; when it returns, clients can connect. Raises std::runtime_error
    // with the reason when the address cannot be bound.
    void Start();
    // Closes the listening socket and every client connection, and waits for them.
    void Stop();
    int Port() const { return FPort; }
    // Clients served so far (logged in or not).
    int Accepted() const { return FAccepted; }

private:
    struct TClient {
        int Fd = -1;
        std::thread Thread;
        std::atomic<bool> Done{false};
    };

    void AcceptLoop();
    void Reap(bool all);

    TTdsServerOptions FOptions;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStopping{false};
    std::atomic<int> FAccepted{0};
    std::thread FAcceptThread;
    std::mutex FLock;
    std::list<std::unique_ptr<TClient>> FClients;
};
