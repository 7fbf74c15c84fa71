// Per-PID state of one measurement, indexed by PID slot (the position of
// the PID on the command line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Starting minimum; a PID that never reports a lower rate keeps it.
constexpr std::uint64_t MIN_RATE_START = 50000;

struct PidTable {
    std::vector<std::int32_t> fds;  // -errno where the open failed
    std::vector<std::uint64_t> total_bytes;
    std::vector<std::uint64_t> interval_bytes;
    std::vector<std::uint64_t> min_rate;
    std::vector<std::uint64_t> max_rate;
    std::vector<std::uint64_t> avg_rate;
    std::vector<std::uint64_t> cur_rate;
};

// Appends a slot for `fd` with its counters at their start values.
void add_slot(PidTable& table, std::int32_t fd);

// Reserves room for `count` slots so that adding them allocates once.
void reserve_slots(PidTable& table, std::size_t count);

std::size_t slot_count(const PidTable& table);
