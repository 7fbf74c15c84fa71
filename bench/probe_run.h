// One run of a reader under the probe (probe.cpp): what the probe wrote of
// the program's loop thread, and the run's peak RSS.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "own_peak_rss.h"

struct ProbeRun {
    std::map<std::string, double> probe;  // the probe's "key value" lines
    double peak_rss_kib = 0;
    bool ok = false;  // ended with 0, and the probe wrote

    // The probe's figure `key`; 0 where it wrote none.
    double get(const std::string& key) const;
    // The loop thread's user and system time.
    double cpu_seconds() const;
};

// The run that `own` tells of, with what the probe wrote to `probe_out`.
ProbeRun probe_run(const OwnRun& own, const std::string& probe_out);

// The run of median CPU time of `runs` (one at least).
template <typename Run>
const Run& median_run(const std::vector<Run>& runs) {
    std::vector<const Run*> sorted;
    for (const Run& run : runs) {
        sorted.push_back(&run);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const Run* a, const Run* b) { return a->cpu_seconds() < b->cpu_seconds(); });
    return *sorted[sorted.size() / 2];
}
