// The one-byte character tables of DVB text: ISO/IEC 6937 (the default
// table) and the parts of ISO/IEC 8859, bytes 0xA0 to 0xFF. Below 0xA0
// every such table is ASCII and the C1 controls, which the decoder handles
// itself.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint8_t HIGH_HALF_FIRST = 0xA0;
constexpr std::size_t HIGH_HALF_SIZE = 96;
constexpr unsigned ISO8859_PARTS = 15;

// The default table: ISO/IEC 6937, with DVB's euro sign at 0xA4 (a byte
// ISO/IEC 6937 leaves empty). The character of `byte` (0xA0 to 0xFF), or 0
// where the byte is no character of its own: undefined, or a non-spacing mark.
std::uint16_t dvb_default_character(std::uint8_t byte);

// The Unicode combining mark of a non-spacing mark byte (0xC1 to 0xCF), or
// 0 when `byte` is none.
std::uint16_t combining_mark_of(std::uint8_t byte);

// The precomposed character that `mark` followed by `base` makes (e.g.
// 0xC2 'e' gives U+00E9), or 0 when there is none.
std::uint16_t precomposed_character(std::uint8_t mark, std::uint8_t base);

// True for the parts 1 to 15 of ISO/IEC 8859 that were published.
bool iso8859_part_exists(unsigned part);

// The character of `byte` (0xA0 to 0xFF) in an existing ISO/IEC 8859 part,
// or 0 where the part has none.
std::uint16_t iso8859_character(unsigned part, std::uint8_t byte);
