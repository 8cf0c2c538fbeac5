// `qvhost soak`: many payments in one process, each through the whole life of the module
// (load, CreateInstance, a WeChat payment settled in the database, ReleaseInstance,
// unload), watching the process for memory, mappings and file descriptors left behind.
#pragma once

#include "QvScenario.h"

#include <filesystem>
#include <ostream>

// What the process holds at one moment (from /proc/self and the allocator), taken after
// emptying Qt's pixmap cache (bounded; see QvHostSoak.cpp).
struct TProcessFigures {
    long RssKiB = 0;   // resident memory (VmRSS)
    long Mappings = 0; // lines of /proc/self/maps
    long Fds = 0;      // entries of /proc/self/fd
    long HeapKiB = 0;  // heap in use (the C library's allocator: allocated, not yet freed)
};
TProcessFigures ProcessFigures();

struct TSoakOptions {
    int Rounds = 1000;
    // Rounds before the figures are taken as the baseline (caches filled, fonts loaded,
    // the allocator's arenas grown); negative: a tenth of the rounds, at least 5, at most 100.
    int WarmUp = -1;
    // The host's working folder, emptied before every round (each round seeds a fresh
    // database there).
    std::filesystem::path WorkFolder;
    TScenarioRunOptions Run; // module, providers, data, seed
    // Growth allowed from the end of the warm-up to the end. Under AddressSanitizer or
    // valgrind the memory and mapping figures are the checker's own and are reported, not
    // judged; its leak check at exit judges memory instead.
    long MaxRssGrowthKiB = 4096;
    long MaxHeapGrowthKiB = 1024;
    long MaxMappingGrowth = 8;
    long MaxFdGrowth = 0;
};

// Runs the rounds and prints the figures at the start, after the warm-up, now and then
// along the way, and at the end. Answers 0 when every round paid and settled and nothing
// grew beyond the bounds, 1 otherwise (the reason printed). Raises Exception when the
// rounds cannot start (module or database missing, working folder refused).
int RunSoak(const TSoakOptions& AOptions, std::ostream& AOut);
