#include "peak_memory.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>

#include "own_peak_rss.h"

namespace {

constexpr int ROUNDS = 3;
// 40 Mbit/s on one PID in 10 ms steps, for three seconds.
constexpr const char* TICK_BYTES = "50000";
constexpr const char* TICK_MS = "10";
constexpr const char* TICKS = "300";
// An adapter number no box has; the table refuses to run where it exists.
constexpr const char* ADAPTER = "9002";
const std::string DVB_DIR = "/dev/dvb";
const std::string ADAPTER_DIR = DVB_DIR + "/adapter" + ADAPTER;
const std::string DEMUX_PATH = ADAPTER_DIR + "/demux0";

bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

pid_t start_feeder(const std::string& fifo_feeder) {
    const pid_t child = fork();
    if (child == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) {
            _exit(127);
        }
        (void)execl(fifo_feeder.c_str(), fifo_feeder.c_str(), DEMUX_PATH.c_str(), TICK_BYTES,
                    TICK_MS, TICKS, static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

// The largest peak of ROUNDS fed runs; -1 where a run failed or went unmeasured.
long peak_of(const std::string& fifo_feeder, const std::string& program) {
    long largest = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        (void)std::fflush(stdout);
        const pid_t feeder = start_feeder(fifo_feeder);
        const OwnRun run = run_measuring_own_peak({program, ADAPTER, "0", "256"}, {});
        int status = 0;
        if (!run.exit_zero) {
            (void)kill(feeder, SIGKILL);  // it may wait for a reader that never came
        }
        (void)waitpid(feeder, &status, 0);
        const bool fed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!run.exit_zero || !fed || run.peak_rss_kib < 0) {
            return -1;
        }
        largest = std::max(largest, run.peak_rss_kib);
    }
    return largest;
}

}  // namespace

void peak_memory_table(const std::string& fifo_feeder, const std::vector<MemoryReader>& readers) {
    std::printf(
        "\n### 5. Peak memory of each build, no preload, 40 Mbit/s on one PID through a named "
        "pipe (largest of %d runs of 3 s)\n\n",
        ROUNDS);
    if (geteuid() != 0) {
        std::printf("Needs root, to put a named pipe at %s.\n", DEMUX_PATH.c_str());
        return;
    }
    if (exists(ADAPTER_DIR)) {
        std::printf("%s exists; this table uses it for its own named pipe and does not run.\n",
                    ADAPTER_DIR.c_str());
        return;
    }
    const bool made_dvb_dir = !exists(DVB_DIR) && mkdir(DVB_DIR.c_str(), 0755) == 0;
    if (mkdir(ADAPTER_DIR.c_str(), 0755) != 0 || mkfifo(DEMUX_PATH.c_str(), 0600) != 0) {
        std::perror(DEMUX_PATH.c_str());
    } else {
        std::vector<long> peaks;
        for (const MemoryReader& reader : readers) {
            peaks.push_back(peak_of(fifo_feeder, reader.program));
        }
        // The reference: the first plain reader, the shared build.
        long reference = -1;
        for (std::size_t i = 0; i < readers.size() && reference < 0; ++i) {
            reference = readers[i].name == "plain" ? peaks[i] : -1;
        }
        std::printf("| reader | link | peak RSS KiB | ratio to the plain reader, shared |\n");
        std::printf("|---|---|---:|---:|\n");
        for (std::size_t i = 0; i < readers.size(); ++i) {
            std::printf("| %s | %s | ", readers[i].name.c_str(), readers[i].link.c_str());
            if (peaks[i] < 0) {
                std::printf("failed | |\n");
            } else if (reference <= 0) {
                std::printf("%ld | |\n", peaks[i]);
            } else {
                std::printf("%ld | %.2f |\n", peaks[i],
                            static_cast<double>(peaks[i]) / static_cast<double>(reference));
            }
        }
    }
    (void)unlink(DEMUX_PATH.c_str());
    (void)rmdir(ADAPTER_DIR.c_str());
    if (made_dvb_dir) {
        (void)rmdir(DVB_DIR.c_str());
    }
}
