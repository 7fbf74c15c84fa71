// pidmeter-serve on a 40 Mbit/s multiplex of 100 PIDs, fed by the demux
// emulator's real-time mode, against pidmeter reading the same whole
// stream (`pidmeter 0 0 8192`) and pidmeter measuring each of the PIDs the
// stream carries (one filter each); then the time of one scrape of the 100
// PIDs and the peak RSS; then one process measuring one demux and four
// (two on each of two adapters, each the same stream). Prints Markdown
// tables; never fails on a figure.
//
// Usage: serve_bench PIDMETER_SERVE PIDMETER PROBE_SO DEMUX_EMU_SO TS_WRITER
//
// The probe (probe.cpp) takes the CPU time of the program's loop thread
// from its first select() on, so that the emulator's feeding thread is not
// billed to it; the three readers take turns, and the median run counts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"
#include "own_peak_rss.h"
#include "probe_run.h"
#include "work_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Files of 1 s played ten times: 10 s of stream.
constexpr int PASSES = 10;
constexpr double STREAM_SECONDS = PASSES;
// The stream starts half a second after the open, once the filters are set.
constexpr double START_SECONDS = 0.5;
constexpr int ROUNDS = 3;
constexpr int SCRAPES = 50;

struct Tools {
    std::string serve;
    std::string pidmeter;
    std::string probe;
    std::string emulator;
    std::string work_dir;
};

struct Stream {
    std::string file;
    unsigned mux_rate = 0;
    std::vector<unsigned> pids;  // every PID it carries
    std::size_t file_bytes = 0;  // of one second: the emulator holds them in the process
};

// The multiplex of the packet loop's benchmark (stream_bench.cpp) with 83
// more services: their PMTs make 100 PIDs. `pes` gives the seven PES PIDs'
// rates in bytes a second.
Stream write_stream(const std::string& writer, const std::string& dir, const std::string& name,
                    unsigned mux_rate, const unsigned (&pes)[7]) {
    Stream stream;
    stream.file = dir + "/" + name + ".ts";
    stream.mux_rate = mux_rate;
    const std::string plan = dir + "/plan";
    std::string command = writer + " -o " + stream.file + " --mux-rate " +
                          std::to_string(mux_rate) + " --seconds 1 --tables --extra-services 83";
    const char* const kinds[] = {"256:%u:video", "257:%u:audio", "258:%u:teletext", "512:%u:video",
                                 "513:%u:audio", "768:%u:video", "769:%u:audio"};
    for (std::size_t k = 0; k < 7; ++k) {
        char word[32];
        (void)std::snprintf(word, sizeof word, kinds[k], pes[k]);
        command += std::string(" ") + word;
    }
    command += " > " + plan;
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "serve_bench: %s failed\n", command.c_str());
        std::exit(1);
    }
    std::ifstream in(plan);
    std::string word;
    while (in >> word) {
        if (word == "pid") {
            unsigned pid = 0;
            in >> pid;
            stream.pids.push_back(pid);
        }
    }
    stream.file_bytes = static_cast<std::size_t>(std::ifstream(stream.file, std::ios::ate).tellg());
    (void)std::remove(plan.c_str());
    return stream;
}

// One GET /metrics, read to the server's close; "" when nobody answers.
std::string scrape(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[65536];
        for (ssize_t count = 0; (count = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            answer.append(buffer, static_cast<std::size_t>(count));
        }
    }
    (void)close(fd);
    return answer;
}

using Run = ProbeRun;

constexpr const char* ONE_DEMUX = "node /dev/dvb/adapter0/demux0\n";

std::string emulator_config(const Stream& stream, const std::string& nodes) {
    return "mode real\n" + nodes + "max-filters 2048\nts " + stream.file + " muxrate " +
           std::to_string(stream.mux_rate) + " start " +
           std::to_string(static_cast<int>(START_SECONDS * 1000)) + " loop " +
           std::to_string(PASSES) + "\n";
}

// One program over the stream under the probe; `stop_after` for one that
// runs until told (0: it ends by itself on a quiet second).
Run run_reader(const Tools& tools, const Stream& stream, const std::vector<std::string>& arguments,
               double stop_after, const std::string& nodes = ONE_DEMUX) {
    const std::string probe_out = tools.work_dir + "/probe";
    const std::string config = tools.work_dir + "/emulator.conf";
    (void)std::remove(probe_out.c_str());
    std::ofstream(config) << emulator_config(stream, nodes);
    const OwnRun own = run_measuring_own_peak(
        arguments,
        {"BENCH_PROBE_OUT=" + probe_out, "LD_PRELOAD=" + tools.probe + " " + tools.emulator,
         "DEMUX_EMU_CONFIG=" + config},
        stop_after);
    return probe_run(own, probe_out);
}

// The highest peak RSS of `runs`, and how many of them ended well.
double peak_rss_kib(const std::vector<Run>& runs) {
    double peak = 0;
    for (const Run& each : runs) {
        peak = std::max(peak, each.peak_rss_kib);
    }
    return peak;
}

int runs_ok(const std::vector<Run>& runs) {
    return static_cast<int>(
        std::count_if(runs.begin(), runs.end(), [](const Run& each) { return each.ok; }));
}

struct Reader {
    const char* name;
    std::vector<std::string> arguments;
    double stop_after;
    std::vector<Run> runs;
};

std::vector<std::string> serve_arguments(const Tools& tools) {
    return {tools.serve, "-l", "127.0.0.1:" + std::to_string(free_port()), "0", "0"};
}

// The stream, and a second for the last reads.
constexpr double SERVE_RUN_SECONDS = START_SECONDS + STREAM_SECONDS + 1;

void cpu_table(const Tools& tools, const Stream& stream) {
    std::vector<std::string> each_pid = {tools.pidmeter, "0", "0"};
    for (const unsigned pid : stream.pids) {
        each_pid.push_back(std::to_string(pid));
    }
    std::vector<Reader> readers = {
        {"pidmeter-serve 0 0 (the whole stream, PID 8192)", {}, SERVE_RUN_SECONDS, {}},
        {"pidmeter 0 0 8192 (the whole stream)", {tools.pidmeter, "0", "0", "8192"}, 0, {}},
        {"pidmeter 0 0 <its 100 PIDs> (a filter each)", each_pid, 0, {}}};
    for (int round = 0; round < ROUNDS; ++round) {
        for (Reader& reader : readers) {
            // A port of its own each run: the last one's may linger.
            const std::vector<std::string> arguments =
                reader.arguments.empty() ? serve_arguments(tools) : reader.arguments;
            reader.runs.push_back(run_reader(tools, stream, arguments, reader.stop_after));
        }
    }
    std::printf(
        "\n### pidmeter-serve at 40 Mbit/s, %zu PIDs, CPU seconds per minute of stream "
        "(demux emulator in real time, median of %d runs of %.0f s)\n\n",
        stream.pids.size(), ROUNDS, STREAM_SECONDS);
    std::printf(
        "| reader | user s/min | system s/min | total s/min | pidmeter-serve's CPU over this | "
        "passes/s | allocations of the loop | peak RSS KiB | runs ok |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const double per_minute = 60 / STREAM_SECONDS;
    const double serve_cpu = median_run(readers[0].runs).cpu_seconds();
    for (const Reader& reader : readers) {
        const Run& run = median_run(reader.runs);
        const double peak = peak_rss_kib(reader.runs);
        const int ok = runs_ok(reader.runs);
        std::printf("| %s | %.3f | %.3f | %.3f | %.2f | %.0f | %.0f | %.0f | %d of %d |\n",
                    reader.name, run.get("loop_user_us") / 1e6 * per_minute,
                    run.get("loop_system_us") / 1e6 * per_minute, run.cpu_seconds() * per_minute,
                    run.cpu_seconds() > 0 ? serve_cpu / run.cpu_seconds() : 0,
                    run.get("passes") / STREAM_SECONDS, run.get("allocations"), peak, ok, ROUNDS);
    }
}

// One pidmeter-serve measuring one demux, then four: two adapters with two
// demuxes each, every one of them given the whole stream by the emulator.
void tuners_table(const Tools& tools, const Stream& stream) {
    struct Tuners {
        const char* name;
        std::vector<std::string> pairs;
        std::string nodes;
        std::vector<Run> runs;
    };
    std::vector<Tuners> sets = {{"1 demux: 0 0", {"0", "0"}, ONE_DEMUX, {}},
                                {"4 demuxes: 0 0 0 1 1 0 1 1",
                                 {"0", "0", "0", "1", "1", "0", "1", "1"},
                                 "node /dev/dvb/adapter0/demux0\nnode /dev/dvb/adapter0/demux1\n"
                                 "node /dev/dvb/adapter1/demux0\nnode /dev/dvb/adapter1/demux1\n",
                                 {}}};
    for (int round = 0; round < ROUNDS; ++round) {
        for (Tuners& set : sets) {
            std::vector<std::string> arguments = serve_arguments(tools);
            arguments.resize(arguments.size() - 2);  // its pair, "0" "0"
            arguments.insert(arguments.end(), set.pairs.begin(), set.pairs.end());
            set.runs.push_back(run_reader(tools, stream, arguments, SERVE_RUN_SECONDS, set.nodes));
        }
    }
    std::printf(
        "\n### pidmeter-serve of one demux and of four, each %.0f Mbit/s of %zu PIDs, CPU "
        "seconds per minute of stream (demux emulator in real time, median of %d runs of %.0f "
        "s)\n\n",
        stream.mux_rate / 1e6, stream.pids.size(), ROUNDS, STREAM_SECONDS);
    std::printf(
        "| demuxes | user s/min | system s/min | total s/min | over one demux | passes/s | "
        "peak RSS KiB | runs ok |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    const double per_minute = 60 / STREAM_SECONDS;
    const double one_cpu = median_run(sets[0].runs).cpu_seconds();
    for (const Tuners& set : sets) {
        const Run& run = median_run(set.runs);
        const double peak = peak_rss_kib(set.runs);
        const int ok = runs_ok(set.runs);
        std::printf("| %s | %.3f | %.3f | %.3f | %.2f | %.0f | %.0f | %d of %d |\n", set.name,
                    run.get("loop_user_us") / 1e6 * per_minute,
                    run.get("loop_system_us") / 1e6 * per_minute, run.cpu_seconds() * per_minute,
                    one_cpu > 0 ? run.cpu_seconds() / one_cpu : 0,
                    run.get("passes") / STREAM_SECONDS, peak, ok, ROUNDS);
    }
}

std::size_t count_lines(const std::string& text, const std::string& start) {
    std::size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        count += line.rfind(start, 0) == 0 ? 1U : 0U;
    }
    return count;
}

struct Scrapes {
    std::vector<double> times_ms;  // sorted
    std::string last;
    Run run;
};

// Scrapes one after another while the stream runs, every PID of it seen.
Scrapes time_scrapes(const Tools& tools, const Stream& stream) {
    const std::vector<std::string> arguments = serve_arguments(tools);
    const auto port = static_cast<std::uint16_t>(std::stoi(arguments[2].substr(10)));
    Scrapes scrapes;
    std::thread scraper([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(START_SECONDS + 3));
        for (int k = 0; k < SCRAPES; ++k) {
            const auto start = Clock::now();
            scrapes.last = scrape(port);
            scrapes.times_ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    scrapes.run = run_reader(tools, stream, arguments, SERVE_RUN_SECONDS);
    scraper.join();
    std::sort(scrapes.times_ms.begin(), scrapes.times_ms.end());
    return scrapes;
}

// The same 100 PIDs at 40 Mbit/s and at 4.5 Mbit/s, whose file (held by the
// emulator in the process) is small beside the program.
void scrape_table(const Tools& tools, const std::vector<const Stream*>& streams) {
    std::printf(
        "\n### One scrape of pidmeter-serve of 100 PIDs, GET /metrics while the stream runs (%d "
        "scrapes one after another), and the peak RSS of the run\n\n",
        SCRAPES);
    std::printf(
        "| stream | PIDs in the answer | answer bytes | fastest ms | median ms | slowest ms | "
        "peak RSS KiB | of it the emulator's stream file KiB | allocations of the loop |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Stream* stream : streams) {
        const Scrapes scrapes = time_scrapes(tools, *stream);
        const std::vector<double>& times = scrapes.times_ms;
        std::printf("| %.1f Mbit/s | %zu | %zu | %.3f | %.3f | %.3f | %.0f | %zu | %.0f |\n",
                    stream->mux_rate / 1e6, count_lines(scrapes.last, "pidmeter_bytes_total{"),
                    scrapes.last.size(), times.empty() ? 0 : times.front(),
                    times.empty() ? 0 : times[times.size() / 2], times.empty() ? 0 : times.back(),
                    scrapes.run.peak_rss_kib, stream->file_bytes / 1024,
                    scrapes.run.get("allocations"));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: %s <pidmeter-serve> <pidmeter> <probe.so> <demux_emu.so> "
                     "<ts_writer>\n",
                     argv[0]);
        return 2;
    }
    const std::string work_dir = make_work_dir("pidmeter-serve-bench");
    if (work_dir.empty()) {
        return 1;
    }
    const Tools tools{argv[1], argv[2], argv[3], argv[4], work_dir};
    // 40 Mbit/s (a whole number of packets a second), and a small stream.
    const Stream fast = write_stream(argv[5], work_dir, "fast", 40000384,
                                     {600000, 24000, 18400, 500000, 24000, 700000, 24000});
    const Stream small = write_stream(argv[5], work_dir, "small", 4512000,
                                      {60000, 8000, 4000, 50000, 8000, 70000, 8000});
    std::printf("## pidmeter-serve benchmark\n");
    cpu_table(tools, fast);
    scrape_table(tools, {&fast, &small});
    tuners_table(tools, fast);
    std::fflush(stdout);
    remove_work_dir(work_dir, {"probe", "emulator.conf", "fast.ts", "small.ts"});
    return 0;
}
