// The whole-stream accounting on any bytes, in reads of any size: nothing
// is read outside the bytes given, no packet is counted that the bytes did
// not hold, the tables put together from them give well-formed lines, and
// TR 101 290's counts (PCRs, PTSs, sections, absences) add up: each
// stream-wide total is the sum of its PIDs', each sync loss two wrong sync
// bytes.
//
// The input is two bytes, then the stream. The first byte chooses the
// pattern of read sizes, the second the time between reads (in 100 ms
// steps, low seven bits: from 10 on a quiet second each time) and, with its
// high bit, a gap (as after an overflow) every fifth read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "names/map_lines.h"
#include "stream/stream_account.h"
#include "support/utf8_check.h"

namespace {

constexpr std::array<std::size_t, 8> READ_SIZES = {1, 7, 187, 188, 189, 1000, 4096, 188 * 8};
constexpr std::int64_t STEP_MS = 100;
constexpr std::uint8_t GAP_BIT = 0x80;
constexpr std::size_t GAP_EVERY = 5;

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t pattern = data[0];
    const std::int64_t step_ms = (data[1] & ~GAP_BIT) * STEP_MS;
    const bool gaps = (data[1] & GAP_BIT) != 0;
    const std::uint8_t* stream = data + 2;
    const std::size_t stream_size = size - 2;

    static StreamAccount account;
    account = StreamAccount{};
    start_account(account);
    std::size_t at = 0;
    std::int64_t now_ms = 0;
    for (std::size_t k = 0; at < stream_size; ++k) {
        const std::size_t wanted = READ_SIZES[(pattern + k * (pattern | 1U)) % READ_SIZES.size()];
        const std::size_t read = wanted < stream_size - at ? wanted : stream_size - at;
        account_read(account, now_ms, stream + at, read);
        at += read;
        now_ms += step_ms;
        if (gaps && k % GAP_EVERY == GAP_EVERY - 1) {
            account_gap(account);
        }
    }
    std::uint64_t packets = 0;
    std::uint64_t continuity_errors = 0;
    std::uint64_t transport_errors = 0;
    for (const PidCounters& counters : account.pids) {
        packets += counters.packets;
        continuity_errors += counters.continuity_errors;
        transport_errors += counters.transport_errors;
        check(counters.continuity_errors <= counters.packets);
        check(counters.transport_errors <= counters.packets);
        check(counters.scrambled <= counters.packets);
    }
    check(packets * TS_PACKET_SIZE <= stream_size);
    const Tr101290& tr = account.tr101290;
    check(tr.stream_errors[static_cast<std::size_t>(Indicator::continuity_count_error)] ==
          continuity_errors);
    check(tr.stream_errors[static_cast<std::size_t>(Indicator::transport_error)] ==
          transport_errors);
    check(tr.stream_errors[static_cast<std::size_t>(Indicator::ts_sync_loss)] ==
          account.sync_losses);
    // A loss is two wrong sync bytes in a row, both counted.
    check(tr.stream_errors[static_cast<std::size_t>(Indicator::sync_byte_error)] >=
          2 * account.sync_losses);
    IndicatorCounts by_pids{};
    for (const PidIndicators& pid : tr.pid_errors) {
        check(pid.pid < PID_COUNT);
        for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
            by_pids[i] += pid.errors[i];
        }
    }
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        const auto indicator = static_cast<Indicator>(i);
        if (counted_per_pid(indicator) && indicator != Indicator::continuity_count_error &&
            indicator != Indicator::transport_error) {
            check(by_pids[i] == tr.stream_errors[i]);
        }
    }
    for (const MapLine& line : map_lines(account.tables.map)) {
        check(is_clean_utf8(line.name.data(), line.name.size()));
        check(is_clean_utf8(line.detail.data(), line.detail.size()));
    }
    return 0;
}
