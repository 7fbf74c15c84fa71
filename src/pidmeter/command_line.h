// The command line: pidmeter <adapterid> <demuxid> <pid> [..<pidN>]
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

struct CommandLine {
    std::int32_t adapter;
    std::int32_t demux;
    std::vector<std::int32_t> pids;  // command-line order, repeats kept
};

// Converts as atoi() does: leading white space, an optional sign, then
// decimal digits up to the first other character; no digits give 0. Values
// beyond the 32-bit range are held at its nearest end.
std::int32_t parse_number(const char* text);

// Fills `out` from the arguments; false when fewer than three are given.
bool parse_command_line(int argc, const char* const* argv, CommandLine& out);

void write_usage(std::FILE* out, const char* program);
