#include "meter/report.h"

#include <cinttypes>

std::uint64_t scaled_rate(std::uint64_t bytes, std::uint64_t elapsed_ms) {
    if (elapsed_ms == 0) {
        return 0;
    }
    const std::uint64_t bits_per_ms = bytes * BITS_PER_BYTE / elapsed_ms;
    return bits_per_ms * RATE_SCALE_NUMERATOR / RATE_SCALE_DENOMINATOR;
}

void report_slot(PidTable& table, std::size_t slot, std::uint64_t since_start_ms,
                 std::uint64_t since_last_ms) {
    table.avg_rate[slot] = scaled_rate(table.total_bytes[slot], since_start_ms);
    table.cur_rate[slot] = scaled_rate(table.interval_bytes[slot], since_last_ms);
    table.interval_bytes[slot] = 0;
    if (table.cur_rate[slot] < table.min_rate[slot]) {
        table.min_rate[slot] = table.cur_rate[slot];
    }
    if (table.cur_rate[slot] > table.max_rate[slot]) {
        table.max_rate[slot] = table.cur_rate[slot];
    }
}

bool write_report_line(std::FILE* out, const PidTable& table, std::size_t slot) {
    const int written =
        std::fprintf(out, "%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", table.min_rate[slot],
                     table.max_rate[slot], table.avg_rate[slot], table.cur_rate[slot]);
    const int flushed = std::fflush(out);
    return written >= 0 && flushed == 0;
}
