// What a PES filter with DMX_OUT_TAP takes from one transport packet.
#pragma once

#include <cstddef>
#include <cstdint>

namespace demux_emu {

inline std::uint32_t packet_pid(const std::uint8_t* packet) {
    return (static_cast<std::uint32_t>(packet[1] & 0x1F) << 8) | packet[2];
}

// The payload size: 184 without adaptation field, 183 minus its length with
// both (nothing when that length exceeds 183), nothing without payload.
// The payload is the last bytes of the packet.
inline std::size_t payload_size(const std::uint8_t* packet) {
    const bool has_payload = (packet[3] & 0x10) != 0;
    const bool has_adaptation = (packet[3] & 0x20) != 0;
    if (!has_payload) {
        return 0;
    }
    if (!has_adaptation) {
        return 184;
    }
    return packet[4] > 183 ? 0 : 183 - static_cast<std::size_t>(packet[4]);
}

}  // namespace demux_emu
