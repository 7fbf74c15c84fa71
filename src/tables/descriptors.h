// Descriptor loops: tag, length, bytes; and the CA descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tables/byte_reader.h"

constexpr std::uint8_t CA_DESCRIPTOR = 0x09;

struct Descriptor {
    std::uint8_t tag;
    const std::uint8_t* data;
    std::size_t size;
};

// The next descriptor of `loop`. False at the loop's end, and at a
// descriptor whose length runs past the loop: the rest is dropped.
bool next_descriptor(ByteReader& loop, Descriptor& out);

// A conditional access system and the PID of its ECMs (in a PMT) or EMMs
// (in the CAT).
struct CaRecord {
    std::uint16_t ca_system_id;
    std::uint16_t pid;
};

// The record of a CA descriptor (tag 0x09, at least four bytes).
std::optional<CaRecord> parse_ca_descriptor(const Descriptor& descriptor);
