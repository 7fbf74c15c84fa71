// Runs a program to its end and takes the peak resident set of the program
// itself.
//
// Neither of the kernel's own figures serves for a program of a few hundred
// KiB: wait4()'s ru_maxrss carries over the high-water mark of the address
// space that exec() replaces, so a child forked from the benchmark is billed
// at least the benchmark's pages; and VmHWM is raised from the per-CPU
// approximations of the page counts, which miss a buffer of 256 KiB touched
// and freed again. So the resident set is taken from the program's page
// tables (Rss of /proc/<pid>/smaps_rollup) every 10 ms from its exec() on and
// once more while it is stopped on its way out (ptrace's exit event); the
// peak is the largest of these.
#pragma once

#include <string>
#include <vector>

struct OwnRun {
    bool exit_zero = false;
    long peak_rss_kib = -1;  // -1: not measured (tracing refused)
};

// Runs `arguments` with `environment` added, standard output to /dev/null;
// a program that runs until told to stop gets SIGTERM `stop_after_seconds`
// after its start (0: it ends by itself).
OwnRun run_measuring_own_peak(const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment,
                              double stop_after_seconds = 0);
