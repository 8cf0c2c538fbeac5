// The benchmarks' main: a Qt application (the settlement window needs one; offscreen
// unless told otherwise) and Google Benchmark's own main. `make bench` writes the results
// to build/bench/results.json.
#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

// Times the module's first load in this process before any benchmark touches it.
void MeasureColdModuleCycle();

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    MeasureColdModuleCycle();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
