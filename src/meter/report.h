// Report arithmetic and the report line of one PID slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "meter/pid_table.h"
#include "sys/units.h"

// Rates are reported at 99/100 of the measured value.
constexpr std::uint64_t RATE_SCALE_NUMERATOR = 99;
constexpr std::uint64_t RATE_SCALE_DENOMINATOR = 100;

// kbit/s (bits per millisecond) of `bytes` over `elapsed_ms`, truncated,
// then scaled to 99/100 and truncated again. Unsigned 64-bit throughout, so
// the multiplications wrap modulo 2^64. An interval of 0 ms gives 0.
std::uint64_t scaled_rate(std::uint64_t bytes, std::uint64_t elapsed_ms);

// Computes the average and current rate of `slot`, follows them with the
// minimum and maximum, and starts a new interval. `since_start_ms` is the
// whole time since the start, `since_last_ms` the time since the previous
// report.
void report_slot(PidTable& table, std::size_t slot, std::uint64_t since_start_ms,
                 std::uint64_t since_last_ms);

// Writes "min max avg cur\n" of `slot` to the descriptor `fd` in one
// write(), so that a reader gets each line at once. False when the line
// could not be written (reader gone, disk full).
bool write_report_line(int fd, const PidTable& table, std::size_t slot);
