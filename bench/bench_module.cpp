// The host's life with the module: load, CreateInstance, ReleaseInstance, unload. Cold is
// the first cycle of the process (measured once, before any other benchmark loads the
// module); warm is every cycle after.
#include "QvHostSim.h"
#include "QvPluginModule.h"
#include "QvScenario.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

double GColdSeconds = -1;

// One cycle; answers false when the module did not hand out its package or stays mapped.
bool ModuleCycle(const std::string& AModule, TQvHost& AHost) {
    TPluginModule module(AModule);
    bool created = false;
    {
        ComPtr<IQVExtention> ext;
        module.CreateInstance()(ext.out(), AHost.Application().get());
        created = static_cast<bool>(ext);
    }
    module.ReleaseInstance()();
    return module.Unload() && created;
}

std::string ModuleFile() { return DefaultRunOptions().DefaultModule.string(); }

void BM_ModuleCycle_Cold(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(GColdSeconds);
    if (GColdSeconds < 0) state.SkipWithError("the cold cycle failed");
}
BENCHMARK(BM_ModuleCycle_Cold)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ModuleCycle_Warm(benchmark::State& state) {
    const std::string file = ModuleFile();
    TQvHost host;
    for (auto _ : state)
        if (!ModuleCycle(file, host)) {
            state.SkipWithError("the module did not load, create its package or unload");
            break;
        }
}
BENCHMARK(BM_ModuleCycle_Warm)->Unit(benchmark::kMillisecond);

} // namespace

void MeasureColdModuleCycle() {
    try {
        const std::string file = ModuleFile();
        TQvHost host;
        const auto start = std::chrono::steady_clock::now();
        if (ModuleCycle(file, host))
            GColdSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } catch (const std::exception&) {
        GColdSeconds = -1;
    }
}
