// The command line: pidmeter <adapterid> <demuxid> <pid> [..<pidN>]
#pragma once

#include <cstdint>
#include <vector>

struct CommandLine {
    std::int32_t adapter;
    std::int32_t demux;
    std::vector<std::int32_t> pids;  // command-line order, repeats kept
};

// Fills `out` from the arguments; false when fewer than three are given.
bool parse_command_line(int argc, const char* const* argv, CommandLine& out);

// Writes the usage line to the descriptor `fd` in one write().
void write_usage(int fd, const char* program);
