// The transport packet, for every test tool.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testtools {

constexpr std::size_t TS_PACKET_SIZE = 188;
constexpr std::uint64_t TS_PACKET_BITS = TS_PACKET_SIZE * 8;
// In the adaptation field's flags byte.
constexpr std::uint8_t DISCONTINUITY_BIT = 0x80;
constexpr std::uint8_t PCR_FLAG = 0x10;

// The header's fields of a packet at `p`, 188 bytes.
inline std::uint16_t pid_of(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
}

inline bool has_payload(const std::uint8_t* p) {
    return (p[3] & 0x10) != 0;
}

}  // namespace testtools
