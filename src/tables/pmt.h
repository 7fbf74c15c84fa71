// The program map table (table 0x02): one service's streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tables/descriptors.h"
#include "tables/section.h"

constexpr std::uint8_t PMT_TABLE_ID = 0x02;
// A PMT section holds at most about 200; beyond this, a PMT is cut.
constexpr std::size_t MAX_PMT_STREAMS = 256;
constexpr std::size_t MAX_PMT_ECMS = 64;
// The PCR PID of a service without a PCR.
constexpr std::uint16_t NO_PCR_PID = 0x1FFF;

struct PmtStream {
    std::uint8_t stream_type;
    std::uint16_t pid;
    std::vector<std::uint8_t> descriptors;  // the stream's descriptor loop, whole descriptors
};

struct Pmt {
    std::uint16_t program_number = 0;
    std::uint16_t pcr_pid = NO_PCR_PID;
    std::vector<CaRecord> ecms;  // from the CA descriptors of the service and of its streams
    std::vector<PmtStream> streams;
};

// Adds one PMT section to `pmt`. False when the section is not one of a PMT
// or its service descriptors run past it; a stream whose descriptors run
// past the section ends the stream loop before it.
bool decode_pmt_section(const Section& section, Pmt& pmt);
