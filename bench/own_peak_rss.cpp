#include "own_peak_rss.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "child_process.h"

namespace {

// ptrace() takes its data argument as a pointer.
void* as_data(int value) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(value));
}

constexpr useconds_t SAMPLE_INTERVAL_US = 10000;

// Resident KiB from the page tables; -1 once the process is gone.
long resident_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    while (rollup >> key) {
        if (key == "Rss:") {
            long kib = -1;
            rollup >> kib;
            return kib;
        }
        rollup.ignore(4096, '\n');
    }
    return -1;
}

}  // namespace

OwnRun run_measuring_own_peak(const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment,
                              double stop_after_seconds) {
    const pid_t child = start_child(arguments, environment, true);
    const auto stop_at = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(stop_after_seconds));
    bool stopped = stop_after_seconds <= 0;
    OwnRun run;
    if (child < 0) {
        return run;
    }
    bool execed = false;
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(child, &status, WNOHANG);
        if (got == 0) {
            if (!stopped && std::chrono::steady_clock::now() >= stop_at) {
                stopped = true;
                (void)kill(child, SIGTERM);
            }
            if (execed) {
                run.peak_rss_kib = std::max(run.peak_rss_kib, resident_kib(child));
            }
            (void)usleep(SAMPLE_INTERVAL_US);
            continue;
        }
        if (got != child || WIFEXITED(status) || WIFSIGNALED(status)) {
            run.exit_zero = got == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            break;
        }
        int deliver = 0;
        if (!execed && WSTOPSIG(status) == SIGTRAP) {
            // The stop after exec(): from here on, stop once more on the way out.
            execed = true;
            (void)ptrace(PTRACE_SETOPTIONS, child, nullptr, as_data(PTRACE_O_TRACEEXIT));
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            run.peak_rss_kib = std::max(run.peak_rss_kib, resident_kib(child));
        } else {
            deliver = WSTOPSIG(status);  // a signal for the program: pass it on
        }
        (void)ptrace(PTRACE_CONT, child, nullptr, as_data(deliver));
    }
    if (!execed) {
        run.peak_rss_kib = -1;  // not traced: what was sampled is unknown
    }
    return run;
}
