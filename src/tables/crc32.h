// CRC-32/MPEG-2, the check word at the end of every long-form section.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC of `size` bytes: polynomial 0x04C11DB7, initial value 0xFFFFFFFF,
// no reflection, no final inversion. Over a whole section, check word
// included, it is 0 when the section is intact.
std::uint32_t crc32_mpeg2(const std::uint8_t* data, std::size_t size);
