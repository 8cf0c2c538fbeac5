// Where the time of a call goes, seen from the stand-in host: while the meter runs, the
// host adds up the time spent inside its own operations, by kind. The benchmarks read it
// to split a payment into the database's part, the host's and the plug-in's own (the
// rest). Off, a scope costs one test of a flag.
//
// Scopes nest: time inside an inner scope is the inner kind's only (a host call that runs
// a statement gives the statement's time to the database).
#pragma once

#include <array>
#include <cstdint>

enum class THostMeterKind {
    Database,    // the connection object's operations (statements, procedures, transactions)
    HostLog,     // writing host log entries
    XmlDocument, // host XML documents and nodes (building, reading, printing, saving)
    OtherHost,   // every other operation of the host application and library
};
inline constexpr int HostMeterKinds = 4;

struct THostMeterTotals {
    std::array<int64_t, HostMeterKinds> Nanoseconds{};
    std::array<int64_t, HostMeterKinds> Calls{};
    int64_t operator[](THostMeterKind AKind) const { return Nanoseconds[static_cast<int>(AKind)]; }
};

// Zeroes the totals and starts metering (this process, every thread counted together;
// the host runs on one).
void StartHostMeter();
// Stops metering and answers the totals since the start.
THostMeterTotals StopHostMeter();

class THostMeterScope {
public:
    explicit THostMeterScope(THostMeterKind AKind);
    ~THostMeterScope();
    THostMeterScope(const THostMeterScope&) = delete;
    THostMeterScope& operator=(const THostMeterScope&) = delete;

private:
    int64_t FRun; // the meter's run this scope counts in; 0 when it was off
};
