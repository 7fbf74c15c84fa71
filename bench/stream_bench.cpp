// The packet loop of pidmeter-serve: the whole-stream accounting over a
// multiplex in memory, in reads of 256 KiB as the loop makes them, against
// a plain loop that only takes each packet's PID. Prints one Markdown
// table; never fails on a figure.
//
// Usage: stream_bench TS_WRITER
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "process_cpu.h"
#include "stream/stream_account.h"
#include "writer_stream.h"

namespace {

// Every allocation of the process, so that the loop's own can be told.
std::uint64_t allocations = 0;

constexpr std::size_t READ_SIZE = 256 * 1024;
constexpr int ROUNDS = 5;
// 40 Mbit/s, a whole number of packets a second.
constexpr double MUX_RATE = 40000384;

std::vector<std::uint8_t> write_stream(const char* writer) {
    return writer_stream("stream_bench", writer,
                         "--mux-rate 40000384 --seconds 10 --tables --extra-services 20"
                         " 256:600000:video 257:24000:audio 258:18400:teletext"
                         " 512:500000:video 513:24000:audio 768:700000:video"
                         " 769:24000:audio");
}

// The least a loop over the packets does: each one's PID counted.
std::uint64_t plain_loop(const std::vector<std::uint8_t>& stream,
                         std::vector<std::uint64_t>& pids) {
    std::uint64_t packets = 0;
    for (std::size_t at = 0; at + TS_PACKET_SIZE <= stream.size(); at += TS_PACKET_SIZE) {
        ++pids[static_cast<std::size_t>(((stream[at + 1] & 0x1F) << 8) | stream[at + 2])];
        ++packets;
    }
    return packets;
}

}  // namespace

void* operator new(std::size_t size) {
    ++allocations;
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: stream_bench TS_WRITER\n");
        return 255;
    }
    const std::vector<std::uint8_t> stream = write_stream(argv[1]);
    const double stream_seconds = static_cast<double>(stream.size()) * 8 / MUX_RATE;

    StreamAccount account;
    start_account(account);
    double account_cpu = 1e9;
    std::uint64_t loop_allocations = 0;
    std::int64_t now_ms = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const std::uint64_t before = allocations;
        const double start = process_cpu_seconds();
        for (std::size_t at = 0; at < stream.size(); at += READ_SIZE) {
            const std::size_t size = std::min(READ_SIZE, stream.size() - at);
            account_read(account, now_ms, stream.data() + at, size);
            now_ms += 50;  // 256 KiB of 40 Mbit/s
        }
        const double spent = process_cpu_seconds() - start;
        account_cpu = std::min(account_cpu, spent);
        // The first round reads the tables; the later ones only repeat them.
        if (round > 0) {
            loop_allocations += allocations - before;
        }
    }
    std::vector<std::uint64_t> pids(PID_COUNT, 0);
    double plain_cpu = 1e9;
    std::uint64_t packets = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const double start = process_cpu_seconds();
        packets = plain_loop(stream, pids);
        plain_cpu = std::min(plain_cpu, process_cpu_seconds() - start);
    }
    std::printf(
        "\n### Packet loop of pidmeter-serve (%.0f s of a 40 Mbit/s multiplex, %llu "
        "packets, reads of 256 KiB, best of %d)\n\n",
        stream_seconds, static_cast<unsigned long long>(packets), ROUNDS);
    std::printf(
        "| loop | CPU s | ns/packet | Mbit/s per CPU s | CPU share at 40 Mbit/s | "
        "allocations per round after the first |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    const double bits = static_cast<double>(stream.size()) * 8;
    std::printf("| accounting | %.4f | %.1f | %.0f | %.4f | %.1f |\n", account_cpu,
                account_cpu * 1e9 / static_cast<double>(packets), bits / account_cpu / 1e6,
                account_cpu / stream_seconds, static_cast<double>(loop_allocations) / (ROUNDS - 1));
    std::printf("| plain (PID count only) | %.4f | %.1f | %.0f | %.4f | - |\n", plain_cpu,
                plain_cpu * 1e9 / static_cast<double>(packets), bits / plain_cpu / 1e6,
                plain_cpu / stream_seconds);
    std::printf("\nPIDs seen: %zu; tables: %s\n",
                static_cast<std::size_t>(std::count_if(
                    account.pids.begin(), account.pids.end(),
                    [](const PidCounters& counters) { return counters.packets > 0; })),
                account.tables.map.pat ? "PAT whole" : "no PAT");
    return 0;
}
