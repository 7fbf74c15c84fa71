// The input of the section fuzz target (tests/fuzz/section_fuzz.cpp): a run
// of reads of section filters, each [selector][length: 2 bytes, big-endian]
// [bytes]. The selector's low four bits choose the PID the read came from;
// with its top bit set the CRC of the read's first section is made to
// match, so that the fuzzer reaches the table decoders behind the check.
#pragma once

#include <cstddef>
#include <cstdint>

namespace section_reads {

constexpr std::size_t READ_HEADER = 3;
constexpr std::uint8_t PID_BITS = 0x0F;
constexpr std::uint8_t FIX_CRC = 0x80;

// The SI PIDs the map reads (PAT, CAT, SDT, EIT, TDT), two PMT PIDs, the
// null PID; then the stream writer's NIT and the PMTs of its services
// (five, and the first two extra ones).
constexpr std::uint16_t PIDS[PID_BITS + 1] = {
    0,      1,      17,     18,     20,     0x0100, 0x0200, 0x1FFF,
    0x0010, 0x1000, 0x1010, 0x1020, 0x1030, 0x1040, 0x0801, 0x0802,
};

}  // namespace section_reads
