// The PID rate meter: one demux filter per PID, one report line per PID
// about once a second, until a whole second passes without data.
#pragma once

#include <cstdint>
#include <vector>

// Time without data on any PID that ends the run.
constexpr long IDLE_TIMEOUT_SECONDS = 1;
// Least time between two reports.
constexpr std::int32_t REPORT_PERIOD_MS = 1000;
// Bytes taken from one ready filter per pass.
constexpr std::uint32_t READ_BUFFER_SIZE = 262144;

// Measures `pids` on /dev/dvb/adapter<adapter>/demux<demux> and writes the
// report lines to standard output. Returns 0 however the run ends.
std::int32_t measure_pids(std::int32_t adapter, std::int32_t demux, std::vector<std::int32_t> pids);
