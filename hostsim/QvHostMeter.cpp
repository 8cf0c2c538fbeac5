#include "QvHostMeter.h"

#include <ctime>
#include <vector>

namespace {

struct TMeter {
    bool Running = false;
    THostMeterTotals Totals;
    std::vector<THostMeterKind> Open; // the scopes entered, innermost last
    int64_t Last = 0;                 // when the innermost scope last started counting
    int64_t Run = 0;                  // which start of the meter the open scopes belong to
};

TMeter& Meter() {
    static TMeter meter;
    return meter;
}

int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Gives the time since the last change to the innermost open scope.
void Charge(TMeter& AMeter, int64_t ANow) {
    if (!AMeter.Open.empty())
        AMeter.Totals.Nanoseconds[static_cast<int>(AMeter.Open.back())] += ANow - AMeter.Last;
    AMeter.Last = ANow;
}

} // namespace

void StartHostMeter() {
    TMeter& m = Meter();
    m.Totals = {};
    m.Open.clear();
    ++m.Run;
    m.Running = true;
}

THostMeterTotals StopHostMeter() {
    TMeter& m = Meter();
    Charge(m, NowNs());
    m.Running = false;
    m.Open.clear();
    return m.Totals;
}

THostMeterScope::THostMeterScope(THostMeterKind AKind) : FRun(Meter().Running ? Meter().Run : 0) {
    if (!FRun) return;
    TMeter& m = Meter();
    Charge(m, NowNs());
    m.Open.push_back(AKind);
    ++m.Totals.Calls[static_cast<int>(AKind)];
}

THostMeterScope::~THostMeterScope() {
    TMeter& m = Meter();
    // A scope opened before the meter was stopped (or started again) ends uncounted.
    if (!FRun || FRun != m.Run || !m.Running || m.Open.empty()) return;
    Charge(m, NowNs());
    m.Open.pop_back();
}
