// The debug script written to the host log before every logged statement: a settlement
// carries its whole charge document as one parameter, logged in full. Beside it, a memcpy
// of the same bytes in the same run: the ratio of the two rates is the figure to watch.
// Both rates are medians of this thread's processor time over rounds of about 64 MB.
#include "CoreDataModule.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstring>
#include <vector>

namespace {

// A charge document of at least ABytes bytes: rows of fee records, each with a quote to
// escape (AQuoted) or none, as most real documents.
std::string ChargeDocument(int64_t ABytes, bool AQuoted) {
    const std::string name = AQuoted ? "O'Neil" : "ONeil";
    std::string xml = "<Root><VAI1>";
    for (int i = 0; static_cast<int64_t>(xml.size()) < ABytes; ++i)
        xml += "<Ie VAI01=\"" + std::to_string(1000 + i) + "\" VAJ38=\"12.5\" BCK01=\"3\" Name=\"" + name +
               "\"/>";
    xml += "</VAI1></Root>";
    return xml;
}

// This thread's processor time in seconds (the machine is shared: wall time would count
// the other processes' turns).
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Bytes per second of AWork over ABytes: the median of rounds of about 64 MB each, both
// figures of the ratio measured the same way.
template <class F> double MedianRate(int64_t ABytes, F&& AWork) {
    const int calls = static_cast<int>(std::max<int64_t>(1, (64 << 20) / ABytes));
    std::vector<double> rates;
    for (int round = 0; round < 7; ++round) {
        const double start = ThreadSeconds();
        for (int c = 0; c < calls; ++c)
            AWork();
        rates.push_back(static_cast<double>(ABytes) * calls / (ThreadSeconds() - start));
    }
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

void BM_DebugScriptOfSettlement(benchmark::State& state) {
    const std::string xml = ChargeDocument(state.range(0), state.range(1) != 0);
    TADOQuery query;
    query.SetParamCheck(true);
    query.SQL().SetText("EXEC QVRate_VAK1_Update :XML, :VAK01 out, :VAK04 out");
    query.Parameters().ParamByName("XML").SetDataType(ftString);
    query.Parameters().ParamByName("XML").SetValue(Variant(xml));
    query.Parameters().ParamByName("VAK01").SetDataType(ftInteger);
    query.Parameters().ParamByName("VAK04").SetDataType(ftString);
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildDebugScript(query));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xml.size()));
    // The script's rate and memcpy's (into a buffer it reuses) for the same bytes.
    const int64_t bytes = static_cast<int64_t>(xml.size());
    const double rate = MedianRate(bytes, [&] { benchmark::DoNotOptimize(BuildDebugScript(query)); });
    std::vector<char> target(xml.size());
    const double copy = MedianRate(bytes, [&] {
        std::memcpy(target.data(), xml.data(), xml.size());
        benchmark::ClobberMemory();
    });
    state.counters["script_B/s"] = rate;
    state.counters["memcpy_B/s"] = copy;
    state.counters["ratio_to_memcpy"] = rate / copy;
}
// Arguments: the document's bytes; 1 for a quote in every row, 0 for none.
BENCHMARK(BM_DebugScriptOfSettlement)
    ->ArgsProduct({{10 << 10, 1 << 20, 10 << 20}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
