// The kernel buffer each demux filter asks for. The bytes waiting in all
// buffers together are bounded by the multiplex (about 12.5 MB a second at
// most), not by the number of PIDs, so one budget serves the whole run: a
// run with few PIDs gives each filter 1 MiB, a larger one shares the
// budget, and no PID list can take the box's memory.
#pragma once

#include <cstdint>

#include "sys/machine_ram.h"
#include "sys/units.h"

// What a filter asks for while the budget allows.
constexpr std::uint64_t FULL_FILTER_BUFFER = 1048576;  // 1 MiB
// The budget of all filters together: 1/8 of the machine's RAM, at most
// 64 MiB (reached from 512 MiB of RAM on).
constexpr std::uint64_t RAM_SHARE_DIVISOR = 8;
constexpr std::uint64_t LARGEST_BUDGET = 67108864;  // 64 MiB
// Where the machine's RAM cannot be read: 1 MiB for each of up to 32 PIDs,
// as a small box of 256 MiB would give, and their 32 MiB shared past that.
constexpr std::uint64_t UNKNOWN_RAM_FULL_BUFFER_PIDS = 32;
constexpr std::uint64_t UNKNOWN_RAM_BUDGET = UNKNOWN_RAM_FULL_BUFFER_PIDS * FULL_FILTER_BUFFER;
// A shared size is whole pages (the kernel allocates pages anyway), and
// never below 16 KiB: the driver's own default of 8 KiB overflows after a
// few hundred packets.
constexpr std::uint64_t SMALLEST_FILTER_BUFFER = 16384;  // 16 KiB

// The budget of all filters of a run on a machine with `ram_bytes` of RAM
// (or UNKNOWN_RAM).
std::uint64_t buffer_budget(std::uint64_t ram_bytes);

// The buffer each of `pid_count` filters asks for: min(1 MiB, budget /
// pid_count), rounded down to whole pages, at least 16 KiB.
std::uint64_t filter_buffer_size(std::uint64_t ram_bytes, std::uint64_t pid_count);
