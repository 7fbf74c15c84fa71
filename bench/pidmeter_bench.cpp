// Benchmark of pidmeter against the plain reader on real kernel pipes fed in
// real time (pipe_feeder). Prints Markdown tables; never fails on a figure.
//
// Every run is one child process with the probe and the feeder preloaded;
// the probe reports the reader loop's own passes, reads, allocations and
// CPU time (the feeder's thread is not counted), own_peak_rss the peak RSS.
// pidmeter and the plain reader run alternately, so that a noisy neighbour
// hits both alike; figures of repeated runs are medians, but for the drain
// throughput, where the fastest run counts.
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "key_values.h"
#include "own_peak_rss.h"
#include "peak_memory.h"
#include "probe_run.h"
#include "work_dir.h"

namespace {

constexpr int FIRST_PID = 256;
constexpr double MUX_BYTES_PER_SECOND = 40e6 / 8;  // a 40 Mbit/s multiplex
// Rounds of each pair of runs; the figures shown are of the median run.
constexpr int DRAIN_ROUNDS = 9;
constexpr double DRAIN_SECONDS = 1;
constexpr int COST_ROUNDS = 3;
constexpr double COST_SECONDS = 5;
constexpr double STRACE_SECONDS = 3;
constexpr int SCALING_ROUNDS = 5;
constexpr double SCALING_SECONDS = 3;

struct Tools {
    std::string pidmeter;
    std::string plain_reader;
    std::string probe;
    std::string feeder;
    std::string emulator;
    std::string fifo_feeder;
    std::string work_dir;
};

// What feeds the filters: the benchmark's own pipe feeder, or the real-time
// mode of the demux emulator (paced streams only).
enum class Source { PIPE_FEEDER, EMULATOR };

struct Run : ProbeRun {
    std::map<std::string, double> feeder;  // the pipe feeder's "key value" lines

    double drain_mb_per_s() const {
        const double seconds = get("data_ns") / 1e9;
        return seconds > 0 ? get("read_bytes") / seconds / 1e6 : 0;
    }
    // Bytes per second of the reader's own CPU time: what a run gets when
    // the machine's other load takes the processor from it.
    double drain_mb_per_cpu_s() const {
        const double seconds = cpu_seconds();
        return seconds > 0 ? get("read_bytes") / seconds / 1e6 : 0;
    }
};

std::vector<std::string> reader_arguments(const std::string& program, int pid_count) {
    std::vector<std::string> arguments{program, "0", "0"};
    for (int i = 0; i < pid_count; ++i) {
        arguments.push_back(std::to_string(FIRST_PID + i));
    }
    return arguments;
}

// Runs `arguments` with `environment` added, standard output to /dev/null.
bool run_child(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, rusage& usage) {
    const pid_t child = start_child(arguments, environment, false);
    int status = 0;
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string emulator_config(int pid_count, double pid_rate, double seconds) {
    std::string config = "mode real\nnode /dev/dvb/adapter0/demux0\nmax-filters 2048\n";
    for (int i = 0; i < pid_count; ++i) {
        config += "rate " + std::to_string(FIRST_PID + i) + " 0 " +
                  std::to_string(static_cast<std::int64_t>(seconds * 1000)) + " " +
                  std::to_string(static_cast<std::uint64_t>(pid_rate)) + " every 1\n";
    }
    return config;
}

// One reader over `pid_count` filters, each fed `pid_rate` bytes per second
// (0: as fast as it drains; pipe feeder only) for `seconds`.
Run run_reader(const Tools& tools, Source source, const std::string& program, int pid_count,
               double pid_rate, double seconds) {
    const std::string probe_out = tools.work_dir + "/probe";
    const std::string feeder_out = tools.work_dir + "/feeder";
    const std::string config = tools.work_dir + "/emulator.conf";
    (void)std::remove(probe_out.c_str());
    (void)std::remove(feeder_out.c_str());
    std::vector<std::string> environment{"BENCH_PROBE_OUT=" + probe_out};
    if (source == Source::PIPE_FEEDER) {
        environment.push_back("LD_PRELOAD=" + tools.probe + " " + tools.feeder);
        environment.push_back("PIPE_FEEDER_PID_RATE=" +
                              std::to_string(static_cast<std::uint64_t>(pid_rate)));
        environment.push_back("PIPE_FEEDER_SECONDS=" + std::to_string(seconds));
        environment.push_back("PIPE_FEEDER_REPORT=" + feeder_out);
    } else {
        std::ofstream(config) << emulator_config(pid_count, pid_rate, seconds);
        environment.push_back("LD_PRELOAD=" + tools.probe + " " + tools.emulator);
        environment.push_back("DEMUX_EMU_CONFIG=" + config);
    }
    const OwnRun own = run_measuring_own_peak(reader_arguments(program, pid_count), environment);
    return Run{probe_run(own, probe_out), read_pairs(feeder_out)};
}

double ratio(double value, double reference) {
    return reference > 0 ? value / reference : 0;
}

struct Pair {
    std::vector<Run> meter;
    std::vector<Run> plain;
};

// `rounds` runs of pidmeter and of the plain reader, taking turns.
Pair run_pair(const Tools& tools, int rounds, int pid_count, double pid_rate, double seconds,
              Source source = Source::PIPE_FEEDER) {
    Pair pair;
    for (int round = 0; round < rounds; ++round) {
        pair.meter.push_back(
            run_reader(tools, source, tools.pidmeter, pid_count, pid_rate, seconds));
        pair.plain.push_back(
            run_reader(tools, source, tools.plain_reader, pid_count, pid_rate, seconds));
    }
    return pair;
}

// The largest figure of all runs, for what should never appear at all.
double worst(const std::vector<Run>& runs, double (*figure)(const Run&)) {
    double largest = 0;
    for (const Run& run : runs) {
        largest = std::max(largest, figure(run));
    }
    return largest;
}

// The best figure of all runs. The machines are shared: a neighbour's load
// only ever slows a run down, so the fastest run is the closest to what the
// reader can do, as timing tools commonly take the minimum time.
double best_of(const std::vector<Run>& runs, double (Run::*figure)() const) {
    double best = 0;
    for (const Run& run : runs) {
        best = std::max(best, (run.*figure)());
    }
    return best;
}

void drain_throughput(const Tools& tools) {
    std::printf(
        "\n### 1. Drain throughput, filters fed as fast as they drain (fastest of %d runs of %.1f "
        "s)\n\n",
        DRAIN_ROUNDS, DRAIN_SECONDS);
    std::printf(
        "| PIDs | pidmeter MB/s | plain reader MB/s | ratio | pidmeter MB per CPU s | plain MB "
        "per CPU s | ratio |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const int pids : {1, 8, 64}) {
        const Pair pair = run_pair(tools, DRAIN_ROUNDS, pids, 0, DRAIN_SECONDS);
        const double meter = best_of(pair.meter, &Run::drain_mb_per_s);
        const double plain = best_of(pair.plain, &Run::drain_mb_per_s);
        const double meter_cpu = best_of(pair.meter, &Run::drain_mb_per_cpu_s);
        const double plain_cpu = best_of(pair.plain, &Run::drain_mb_per_cpu_s);
        std::printf("| %d | %.0f | %.0f | %.3f | %.0f | %.0f | %.3f |\n", pids, meter, plain,
                    ratio(meter, plain), meter_cpu, plain_cpu, ratio(meter_cpu, plain_cpu));
    }
}

void cost_at_rate(const Tools& tools, Source source) {
    if (source == Source::PIPE_FEEDER) {
        std::printf(
            "\n### 2. Cost at 40 Mbit/s, CPU seconds per minute of stream (median of %d runs of "
            "%.0f s)\n\n",
            COST_ROUNDS, COST_SECONDS);
    } else {
        std::printf(
            "\n### 2b. The same, fed by the demux emulator's real-time mode (median of %d runs of "
            "%.0f s)\n\n",
            COST_ROUNDS, COST_SECONDS);
    }
    std::printf(
        "| PIDs | reader | user s/min | system s/min | total s/min | ratio | passes/s | "
        "allocations after set-up | peak RSS KiB | dropped bytes |\n");
    std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const double per_minute = 60 / COST_SECONDS;
    for (const int pids : {4, 64}) {
        const Pair pair =
            run_pair(tools, COST_ROUNDS, pids, MUX_BYTES_PER_SECOND / pids, COST_SECONDS, source);
        const Run& plain = median_run(pair.plain);
        for (const auto& [name, runs] :
             {std::pair<const char*, const std::vector<Run>&>{"pidmeter", pair.meter},
              {"plain", pair.plain}}) {
            const Run& run = median_run(runs);
            // Only the pipe feeder counts what a full pipe refused.
            const std::string dropped =
                source == Source::PIPE_FEEDER
                    ? std::to_string(static_cast<std::uint64_t>(worst(
                          runs,
                          [](const Run& r) {
                              return r.feeder.count("dropped") != 0 ? r.feeder.at("dropped") : 0;
                          })))
                    : "-";
            std::printf(
                "| %d | %s | %.3f | %.3f | %.3f | %.2f | %.0f | %.0f | %.0f | %s |\n", pids, name,
                run.get("loop_user_us") / 1e6 * per_minute,
                run.get("loop_system_us") / 1e6 * per_minute, run.cpu_seconds() * per_minute,
                ratio(run.cpu_seconds(), plain.cpu_seconds()), run.get("passes") / COST_SECONDS,
                worst(runs, [](const Run& r) { return r.get("allocations"); }),
                worst(runs, [](const Run& r) { return r.peak_rss_kib; }), dropped.c_str());
        }
    }
}

struct SyscallCount {
    std::map<std::string, std::uint64_t> by_name;
    std::uint64_t selects = 0;
    std::uint64_t ready = 0;
    std::uint64_t total = 0;
};

// Counts the system calls of the reader's main thread from its first wait
// to its last, in a full strace log (without -f: the feeder thread is not
// traced; the clock read goes through the vDSO and shows only if it costs a
// system call). glibc's select() is the pselect6 system call.
SyscallCount count_syscalls(const std::string& log_path) {
    std::vector<std::string> names;
    std::vector<std::uint64_t> ready;
    std::ifstream in(log_path);
    std::string line;
    std::size_t last_wait = 0;
    while (std::getline(in, line)) {
        const std::size_t paren = line.find('(');
        if (paren == std::string::npos || line.compare(0, 3, "+++") == 0 ||
            line.compare(0, 3, "---") == 0) {
            continue;
        }
        const std::string name = line.substr(0, paren);
        const bool wait = name == "select" || name == "pselect6";
        if (!wait && names.empty()) {
            continue;  // set-up
        }
        names.push_back(name);
        ready.push_back(0);
        if (wait) {
            last_wait = names.size();
            const std::size_t equals = line.find(") = ");
            if (equals != std::string::npos) {
                ready.back() = std::strtoull(line.c_str() + equals + 4, nullptr, 10);
            }
        }
    }
    SyscallCount count;
    for (std::size_t i = 0; i < last_wait; ++i) {  // what follows is the teardown
        ++count.by_name[names[i]];
        ++count.total;
        if (names[i] == "select" || names[i] == "pselect6") {
            ++count.selects;
            count.ready += ready[i];
        }
    }
    return count;
}

void syscalls_per_pass(const Tools& tools) {
    std::printf("\n### 3. System calls per pass at 40 Mbit/s (strace, reader thread, %.0f s)\n\n",
                STRACE_SECONDS);
    std::printf(
        "| PIDs | reader | passes | ready per pass | minimum per pass (1 + ready) | measured "
        "per pass | calls in the loop |\n");
    std::printf("|---:|---|---:|---:|---:|---:|---|\n");
    const std::string log = tools.work_dir + "/strace";
    for (const int pids : {4, 64}) {
        for (const auto& [name, program] :
             {std::pair<const char*, const std::string&>{"pidmeter", tools.pidmeter},
              {"plain", tools.plain_reader}}) {
            std::vector<std::string> arguments{
                "strace",
                "-qq",
                "-o",
                log,
                "-E",
                "LD_PRELOAD=" + tools.feeder,
                "-E",
                "PIPE_FEEDER_PID_RATE=" +
                    std::to_string(static_cast<std::uint64_t>(MUX_BYTES_PER_SECOND / pids)),
                "-E",
                "PIPE_FEEDER_SECONDS=" + std::to_string(STRACE_SECONDS),
            };
            for (const std::string& argument : reader_arguments(program, pids)) {
                arguments.push_back(argument);
            }
            rusage usage{};
            if (!run_child(arguments, {}, usage)) {
                std::printf("| %d | %s | strace failed | | | | |\n", pids, name);
                continue;
            }
            const SyscallCount count = count_syscalls(log);
            const double passes = static_cast<double>(count.selects);
            std::ostringstream calls;
            for (const auto& [call, number] : count.by_name) {
                calls << (calls.tellp() > 0 ? ", " : "") << call << " " << number;
            }
            std::printf("| %d | %s | %.0f | %.2f | %.3f | %.3f | %s |\n", pids, name, passes,
                        ratio(static_cast<double>(count.ready), passes),
                        ratio(passes + static_cast<double>(count.ready), passes),
                        ratio(static_cast<double>(count.total), passes), calls.str().c_str());
        }
    }
}

// Passes per second depend on how the data falls into the passes, which
// differs from run to run; the CPU per second of stream is the cost that
// compares.
void scaling(const Tools& tools) {
    std::printf(
        "\n### 4. Scaling at 40 Mbit/s split over the PIDs (median of %d runs of %.0f s)\n\n",
        SCALING_ROUNDS, SCALING_SECONDS);
    std::printf(
        "| PIDs | pidmeter passes/s | ready per pass | CPU us/pass | CPU ms/s | plain passes/s | "
        "ready per pass | CPU us/pass | CPU ms/s | CPU ratio |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const int pids : {1, 10, 100, 1000}) {
        const double pid_rate = MUX_BYTES_PER_SECOND / pids;
        const Pair pair = run_pair(tools, SCALING_ROUNDS, pids, pid_rate, SCALING_SECONDS);
        const Run& meter = median_run(pair.meter);
        const Run& plain = median_run(pair.plain);
        std::printf("| %d ", pids);
        for (const Run* run : {&meter, &plain}) {
            std::printf("| %.0f | %.2f | %.2f | %.2f ", run->get("passes") / SCALING_SECONDS,
                        ratio(run->get("ready"), run->get("passes")),
                        ratio(run->cpu_seconds() * 1e6, run->get("passes")),
                        run->cpu_seconds() * 1e3 / SCALING_SECONDS);
        }
        std::printf("| %.2f |\n", ratio(meter.cpu_seconds(), plain.cpu_seconds()));
    }
}

// The kernel buffer pidmeter asks for on this machine, its requests summed
// from the demux emulator's record of a run in virtual time (no data: it
// ends after one emulated second); filters enough for every PID.
void kernel_buffer_line(const Tools& tools) {
    const std::string config = tools.work_dir + "/emulator.conf";
    const std::string log = tools.work_dir + "/calls.log";
    std::ofstream(config) << "node /dev/dvb/adapter0/demux0\nmax-filters 2048\n";
    struct sysinfo info {};
    const double ram_mib =
        sysinfo(&info) == 0 ? static_cast<double>(info.totalram) * info.mem_unit / (1024.0 * 1024.0)
                            : 0;
    std::printf("\nKernel buffer requested on this machine (RAM %.0f MiB):", ram_mib);
    const char* separator = " ";
    for (const int pids : {4, 64, 300}) {
        rusage usage{};
        std::uint64_t total = 0;
        std::uint64_t each = 0;
        if (run_child(reader_arguments(tools.pidmeter, pids),
                      {"LD_PRELOAD=" + tools.emulator, "DEMUX_EMU_CONFIG=" + config,
                       "DEMUX_EMU_LOG=" + log},
                      usage)) {
            std::ifstream calls(log);
            for (std::string line; std::getline(calls, line);) {
                std::istringstream words(line);
                std::string call, fd, request, equals, result;
                std::uint64_t size = 0;
                if (words >> call >> fd >> request >> size >> equals >> result &&
                    request == "DMX_SET_BUFFER_SIZE" && result == "0") {
                    total += size;
                    each = size;
                }
            }
        }
        std::printf("%s%d PIDs %.1f MiB (%llu KiB each)", separator, pids,
                    static_cast<double>(total) / (1024.0 * 1024.0),
                    static_cast<unsigned long long>(each / 1024));
        separator = ", ";
    }
    std::printf("\n");
}

// BENCH_TABLES, e.g. "2 5", runs only those tables; unset, all of them.
bool wanted(const std::string& table) {
    const char* tables = std::getenv("BENCH_TABLES");
    if (tables == nullptr) {
        return true;
    }
    std::istringstream list(tables);
    std::string item;
    while (list >> item) {
        if (item == table) {
            return true;
        }
    }
    return false;
}

void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 10 && argc != 11) {
        std::fprintf(stderr,
                     "usage: %s <pidmeter> <plain_reader> <probe.so> <pipe_feeder.so> "
                     "<demux_emu.so> <fifo_feeder> <pidmeter, static runtime> "
                     "<pidmeter, static on glibc> <plain_reader, static on glibc> "
                     "[<pidmeter, self-contained on musl>]\n",
                     argv[0]);
        return 2;
    }
    const std::string work_dir = make_work_dir("pidmeter-bench");
    if (work_dir.empty()) {
        return 1;
    }
    const Tools tools{argv[1], argv[2], argv[3], argv[4], argv[5], argv[6], work_dir};
    raise_descriptor_limit();
    // Ahead of the machine's background work where allowed (root); the
    // readers and the feeder inherit it.
    (void)setpriority(PRIO_PROCESS, 0, -10);

    std::printf("## pidmeter benchmark\n");
    kernel_buffer_line(tools);
    if (wanted("1")) {
        drain_throughput(tools);
    }
    if (wanted("2")) {
        cost_at_rate(tools, Source::PIPE_FEEDER);
    }
    if (wanted("2b")) {
        cost_at_rate(tools, Source::EMULATOR);
    }
    if (wanted("3")) {
        syscalls_per_pass(tools);
    }
    if (wanted("4")) {
        scaling(tools);
    }
    if (wanted("5")) {
        std::vector<MemoryReader> readers = {{"plain", "shared", tools.plain_reader},
                                             {"plain", "static on glibc", argv[9]},
                                             {"pidmeter", "shared", tools.pidmeter},
                                             {"pidmeter", "static C++ runtime", argv[7]},
                                             {"pidmeter", "static on glibc", argv[8]}};
        if (argc == 11) {
            readers.push_back({"pidmeter", "self-contained on musl", argv[10]});
        }
        peak_memory_table(tools.fifo_feeder, readers);
    }
    std::fflush(stdout);

    remove_work_dir(work_dir, {"probe", "feeder", "strace", "emulator.conf", "calls.log"});
    return 0;
}
