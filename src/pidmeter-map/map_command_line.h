// The command line: pidmeter-map [-t <seconds>] <adapterid> <demuxid>
#pragma once

#include <cstdint>

constexpr std::int32_t DEFAULT_TIME_LIMIT_S = 5;
constexpr std::int32_t MIN_TIME_LIMIT_S = 1;
constexpr std::int32_t MAX_TIME_LIMIT_S = 3600;

struct MapCommandLine {
    std::int32_t adapter;
    std::int32_t demux;
    std::int32_t time_limit_s;  // held within MIN_TIME_LIMIT_S and MAX_TIME_LIMIT_S
};

// Fills `out` from the arguments, numbers converted as atoi() does; false
// when the adapter or the demux is missing, -t has no value, another option
// is given or more than two numbers are.
bool parse_map_command_line(int argc, const char* const* argv, MapCommandLine& out);

// Writes the usage line to the descriptor `fd` in one write().
void write_map_usage(int fd, const char* program);
