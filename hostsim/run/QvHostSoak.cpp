// `qvhost soak`: the module's whole life, many times over, in one process.
#include "QvHostSoak.h"

#include <QPixmapCache>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One payment as a doctor's desk takes it: the question answered Yes, WeChat in the
// settlement window, the success message closed. Each round starts from a fresh copy of
// the demo database, so patient 1's two fee records are pending every time.
const char* const SoakScenario = R"({
  "name": "微信扫码支付：扫码付款，本地结算，返回1",
  "database": {"clock": "2024-03-05 09:30:00", "watch": ["VAK1", "VBL1"]},
  "components": {"IQVNetPOSWeChat": {"device": "netpos"}},
  "calls": [
    {"execute": 10000028, "text": "ACF01=1\r\nsVAI01=1023,1024",
     "user": [{"do": "press", "target": "Yes"}, {"do": "press", "target": "btn_WeChat"}, {"do": "press", "target": "OK"}]}
  ],
  "expect": {"/calls/0/result": 1, "/calls/0/text": {"$contains": "reMsgID= 1"},
             "/database/VAK1/added": {"$size": 1}, "/database/VBL1/added": {"$size": 1},
             "/release_instance": 0, "/unloaded": true, "/steps_left": 0}
})";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UnderAddressSanitizer = true;
#else
constexpr bool UnderAddressSanitizer = false;
#endif
#else
constexpr bool UnderAddressSanitizer = false;
#endif

// Under a memory checker (AddressSanitizer, valgrind) the memory and mapping figures are
// the checker's own (quarantine, shadow memory, its allocator): reported, not judged; the
// checker's leak report at exit judges memory instead. Answers its name, or nullptr.
const char* MemoryChecker() {
    if (UnderAddressSanitizer) return "AddressSanitizer";
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload && std::string(preload).find("vgpreload") != std::string::npos) return "valgrind";
    return nullptr;
}

std::string FiguresLine(const TProcessFigures& F) {
    return "RSS " + std::to_string(F.RssKiB) + " KiB，堆已用 " + std::to_string(F.HeapKiB) + " KiB，映射 " +
           std::to_string(F.Mappings) + " 个，文件描述符 " + std::to_string(F.Fds) + " 个";
}

// The first unmet check of a round's transcript, or why the round did not pay.
std::string RoundFault(const json& T) {
    for (const json& c : T["checks"])
        if (!c["ok"].get<bool>())
            return c["pointer"].get<std::string>() + " 应为 " + c["expected"].dump() + "，实际 " +
                   (c.contains("actual") ? c["actual"].dump() : std::string("（不存在）"));
    return "期望未满足";
}

} // namespace

TProcessFigures ProcessFigures() {
    // Qt's pixmap cache keeps the pixmaps of icons drawn (the windows' icons, as the
    // scripted user reads them), keyed by each icon's own pixmaps: every window the module
    // makes adds entries until the cache's limit (10 MiB by default) is reached, then the
    // oldest go. Emptied before the figures are taken, so that they show what is left over
    // beyond that bounded cache.
    QPixmapCache::clear();
    TProcessFigures f;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) f.RssKiB = std::stol(line.substr(6));
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        ++f.Mappings;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++f.Fds;
    // The iterator's own descriptor was among them.
    if (f.Fds > 0) --f.Fds;
    const struct mallinfo2 heap = mallinfo2();
    f.HeapKiB = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
    return f;
}

int RunSoak(const TSoakOptions& O, std::ostream& AOut) {
    if (O.Rounds < 1) throw Exception("轮数必须至少为1。");
    const int warmUp = O.WarmUp >= 0 ? std::min(O.WarmUp, O.Rounds - 1)
                                     : std::min(std::clamp(O.Rounds / 10, 5, 100), O.Rounds - 1);
    const TScenario scenario = ParseScenario(SoakScenario);
    TScenarioRunOptions run = O.Run;
    run.WorkFolder = O.WorkFolder;
    run.PrintFolder.clear();
    run.ShotFolder.clear();

    AOut << "连续 " << O.Rounds << " 轮：加载模块 → CreateInstance → 微信扫码支付并在数据库中结算 → "
         << "ReleaseInstance → 卸载模块\n"
         << "模块：" << run.DefaultModule.string() << "\n工作目录：" << fs::absolute(O.WorkFolder).string() << "\n";
    const TProcessFigures start = ProcessFigures();
    AOut << "开始：" << FiguresLine(start) << "\n";
    TProcessFigures baseline = start;
    const int every = std::max(1, O.Rounds / 10);
    for (int round = 1; round <= O.Rounds; ++round) {
        const json transcript = RunScenario(scenario, run);
        if (!transcript.value("ok", false)) {
            AOut << "第 " << round << " 轮没有按预期付款结算：" << RoundFault(transcript) << "\n";
            return 1;
        }
        if (round == warmUp) {
            baseline = ProcessFigures();
            AOut << "预热 " << warmUp << " 轮后：" << FiguresLine(baseline) << "\n";
        } else if (round % every == 0 && round != O.Rounds) {
            AOut << "第 " << round << " 轮后：" << FiguresLine(ProcessFigures()) << "\n";
        }
    }
    const TProcessFigures end = ProcessFigures();
    AOut << "结束（" << O.Rounds << " 轮）：" << FiguresLine(end) << "\n";

    const long rss = end.RssKiB - baseline.RssKiB, heap = end.HeapKiB - baseline.HeapKiB,
               maps = end.Mappings - baseline.Mappings, fds = end.Fds - baseline.Fds;
    AOut << "预热后增长：RSS " << rss << " KiB（上限 " << O.MaxRssGrowthKiB << "），堆已用 " << heap << " KiB（上限 "
         << O.MaxHeapGrowthKiB << "），映射 " << maps << " 个（上限 " << O.MaxMappingGrowth << "），文件描述符 " << fds
         << " 个（上限 " << O.MaxFdGrowth << "）\n";
    const char* checker = MemoryChecker();
    if (checker)
        AOut << "在" << checker << "下运行：RSS、堆和映射是它自己的，只报告不判断；泄漏由它退出时的检查判断。\n";
    bool ok = fds <= O.MaxFdGrowth;
    if (!checker) ok = ok && rss <= O.MaxRssGrowthKiB && heap <= O.MaxHeapGrowthKiB && maps <= O.MaxMappingGrowth;
    AOut << (ok ? "没有超出上限的增长。\n" : "增长超出上限。\n");
    return ok ? 0 : 1;
}
