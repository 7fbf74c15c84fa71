// The program association table (PID 0, table 0x00): services and their PMT PIDs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tables/section.h"

constexpr std::uint8_t PAT_TABLE_ID = 0x00;
// More services than any multiplex carries; beyond, a PAT is cut.
constexpr std::size_t MAX_PAT_PROGRAMS = 1024;

struct PatProgram {
    std::uint16_t program_number;  // the service id
    std::uint16_t pmt_pid;
};

struct Pat {
    std::uint16_t transport_stream_id = 0;
    std::optional<std::uint16_t> network_pid;  // program 0: the NIT's PID
    std::vector<PatProgram> programs;          // in the table's order
};

// Adds the entries of one PAT section to `pat`. False when the section is
// not one of a PAT.
bool decode_pat_section(const Section& section, Pat& pat);
