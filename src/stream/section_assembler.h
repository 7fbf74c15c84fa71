// Sections put together from the payload of one PID's packets, as a demux's
// section filter does: a pointer field where a unit starts, sections that
// run over packets and several in one packet, stuffing after the last.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "stream/pid_counters.h"
#include "tables/section.h"

struct SectionAssembler {
    std::uint16_t pid = 0;
    bool collecting = false;  // within a section or between two of one unit
    std::size_t filled = 0;   // bytes of the section under way
    std::array<std::uint8_t, MAX_SECTION_SIZE> bytes{};
};

// Where whole sections go: called with the section's bytes as its length
// claims them, before the next packet is taken.
using SectionSink = void (*)(void* context, std::uint16_t pid, const std::uint8_t* section,
                             std::size_t size);

// Takes one packet's payload (from `payload`, `size` bytes), the packet
// having started a unit or not and followed its predecessor as
// `continuity` says. A break drops the section under way and everything up
// to the next unit start; a pointer field that points past the payload
// drops the packet's payload; a section that claims more than
// MAX_SECTION_SIZE bytes is dropped.
void take_payload(SectionAssembler& assembler, Continuity continuity, bool unit_start,
                  const std::uint8_t* payload, std::size_t size, SectionSink sink, void* context);

// Drops the section under way; sections come again with the next unit start.
void drop_section(SectionAssembler& assembler);
