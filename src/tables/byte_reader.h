// A reader over bytes from the air: every take checks the length against
// what is left, and a failed take leaves the reader empty.
#pragma once

#include <cstddef>
#include <cstdint>

struct ByteReader {
    const std::uint8_t* at;
    std::size_t left;
};

// The 13-bit PID after three reserved bits.
constexpr std::uint16_t PID_MASK = 0x1FFF;
// A 12-bit length after four reserved bits.
constexpr std::uint16_t LENGTH12_MASK = 0x0FFF;

bool take_u8(ByteReader& reader, std::uint8_t& out);
bool take_u16(ByteReader& reader, std::uint16_t& out);
// Skips `count` bytes.
bool skip_bytes(ByteReader& reader, std::size_t count);
// Moves the next `count` bytes into `out`, a reader of their own.
bool take_bytes(ByteReader& reader, std::size_t count, ByteReader& out);
