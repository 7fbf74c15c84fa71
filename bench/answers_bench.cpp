// pidmeter-serve's answers at request time and its history's second: the
// CPU of one /metrics, one /live.json and one /history.json with 100 PIDs
// in five services and a full history, their sizes, and the CPU of ending
// one second of the history. Prints one Markdown table; never fails on a
// figure.
//
// Usage: answers_bench TS_WRITER

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pidmeter-serve/exposition.h"
#include "pidmeter-serve/history_json.h"
#include "pidmeter-serve/live_json.h"
#include "pidmeter-serve/rate_history.h"
#include "process_cpu.h"
#include "stream/stream_account.h"
#include "writer_stream.h"

namespace {

constexpr int ROUNDS = 200;
constexpr std::size_t READ_SIZE = 256 * 1024;

// The writer's five services and 85 PIDs more of no service: 100 PIDs with
// the tables' own.
std::vector<std::uint8_t> write_stream(const char* writer) {
    std::string arguments =
        "--mux-rate 8001280 --seconds 2 --tables 256:300000:video"
        " 257:24000:audio 258:18400:teletext";
    for (unsigned pid = 2000; pid < 2085; ++pid) {
        arguments += " " + std::to_string(pid) + ":2000:other";
    }
    return writer_stream("answers_bench", writer, arguments);
}

template <typename Write>
void row(const char* what, Write write) {
    std::vector<char> out;
    double best = 1e9;
    for (int round = 0; round < ROUNDS; ++round) {
        out.clear();
        const double start = process_cpu_seconds();
        write(out);
        best = std::min(best, process_cpu_seconds() - start);
    }
    std::printf("| %s | %.1f | %zu |\n", what, best * 1e6, out.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: answers_bench TS_WRITER\n");
        return 255;
    }
    const std::vector<std::uint8_t> stream = write_stream(argv[1]);
    StreamAccount account;
    start_account(account);
    const auto history = std::make_unique<RateHistory>();
    start_history(*history, 0);
    // The stream read once a second for the history's whole length, 100 ms
    // apart within each second.
    std::int64_t now_ms = 0;
    double second_cpu = 1e9;
    for (std::size_t second = 0; second < HISTORY_SECONDS; ++second) {
        for (std::size_t at = 0; at < stream.size(); at += READ_SIZE) {
            account_read(account, now_ms, stream.data() + at,
                         std::min(READ_SIZE, stream.size() - at));
            now_ms += 100;
        }
        now_ms = static_cast<std::int64_t>(second + 1) * 1000;
        const double start = process_cpu_seconds();
        advance_history(*history, account.pids, now_ms);
        second_cpu = std::min(second_cpu, process_cpu_seconds() - start);
    }
    const std::size_t pids = static_cast<std::size_t>(
        std::count_if(account.pids.begin(), account.pids.end(),
                      [](const PidCounters& counters) { return counters.packets > 0; }));
    const DemuxState demux{true, 0, "/dev/dvb/adapter0/demux0"};
    const TunerView tuner{&account, &demux, history.get()};
    std::printf("\n### pidmeter-serve's answers (%zu PIDs, %zu seconds kept, best of %d)\n\n", pids,
                HISTORY_SECONDS, ROUNDS);
    std::printf("| answer | CPU µs | bytes |\n|---|---:|---:|\n");
    row("/metrics", [&](std::vector<char>& out) {
        write_exposition(out, TunerViews{&tuner, 1}, now_ms);
    });
    row("/live.json", [&](std::vector<char>& out) {
        write_live_json(out, TunerViews{&tuner, 1}, now_ms);
    });
    row("/history.json", [&](std::vector<char>& out) {
        write_history_json(out, TunerViews{&tuner, 1});
    });
    std::printf("| one second of the history ended | %.1f | %zu (the history) |\n",
                second_cpu * 1e6, sizeof(RateHistory));
    return 0;
}
