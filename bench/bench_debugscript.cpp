// The debug script written to the host log before every logged statement: a settlement
// carries its whole charge document as one parameter, logged in full. Beside it, a memcpy
// of the same bytes in the same run: the ratio of the two rates is the figure to watch.
#include "CoreDataModule.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

// A charge document of at least ABytes bytes (rows of fee records with a quote to escape).
std::string ChargeDocument(int64_t ABytes) {
    std::string xml = "<Root><VAI1>";
    for (int i = 0; static_cast<int64_t>(xml.size()) < ABytes; ++i)
        xml += "<Ie VAI01=\"" + std::to_string(1000 + i) + "\" VAJ38=\"12.5\" BCK01=\"3\" Name=\"O'Neil\"/>";
    xml += "</VAI1></Root>";
    return xml;
}

// Bytes per second of memcpy for AText (best of a few rounds).
double MemcpyRate(const std::string& AText) {
    std::vector<char> target(AText.size());
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        const int copies = static_cast<int>(std::max<int64_t>(1, (64 << 20) / static_cast<int64_t>(AText.size())));
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < copies; ++c) {
            std::memcpy(target.data(), AText.data(), AText.size());
            benchmark::ClobberMemory();
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, static_cast<double>(AText.size()) * copies / s);
    }
    benchmark::DoNotOptimize(target.data());
    return best;
}

void BM_DebugScriptOfSettlement(benchmark::State& state) {
    const std::string xml = ChargeDocument(state.range(0));
    TADOQuery query;
    query.SetParamCheck(true);
    query.SQL().SetText("EXEC QVRate_VAK1_Update :XML, :VAK01 out, :VAK04 out");
    query.Parameters().ParamByName("XML").SetDataType(ftString);
    query.Parameters().ParamByName("XML").SetValue(Variant(xml));
    query.Parameters().ParamByName("VAK01").SetDataType(ftInteger);
    query.Parameters().ParamByName("VAK04").SetDataType(ftString);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildDebugScript(query));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xml.size()));
    const double rate = static_cast<double>(state.iterations()) * static_cast<double>(xml.size()) / s;
    const double copy = MemcpyRate(xml);
    state.counters["memcpy_B/s"] = copy;
    state.counters["ratio_to_memcpy"] = rate / copy;
}
BENCHMARK(BM_DebugScriptOfSettlement)->Arg(10 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);

} // namespace
