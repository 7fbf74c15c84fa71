#include "ts_packets.h"

#include <algorithm>

namespace {

constexpr std::size_t PACKET = 188;
constexpr std::size_t HEADER = 4;

}  // namespace

Bytes ts_packet(const PacketFields& fields) {
    Bytes packet(PACKET, 0xFF);
    packet[0] = 0x47;
    packet[1] =
        static_cast<std::uint8_t>((fields.transport_error ? 0x80 : 0) |
                                  (fields.unit_start ? 0x40 : 0) | ((fields.pid >> 8) & 0x1F));
    packet[2] = static_cast<std::uint8_t>(fields.pid & 0xFF);
    const bool adaptation = fields.adaptation || fields.discontinuity;
    packet[3] =
        static_cast<std::uint8_t>((fields.scrambling << 6) | (adaptation ? 0x20 : 0) |
                                  (fields.payload_flag ? 0x10 : 0) | (fields.counter & 0x0F));
    std::size_t at = HEADER;
    if (adaptation) {
        // Without payload the field fills the packet.
        packet[at] = fields.payload_flag ? 1 : static_cast<std::uint8_t>(PACKET - HEADER - 1);
        packet[at + 1] = fields.discontinuity ? 0x80 : 0;
        at += 1U + packet[at];
    }
    const std::size_t room = PACKET - std::min(at, PACKET);
    std::copy_n(fields.payload.begin(), std::min(room, fields.payload.size()),
                packet.begin() + static_cast<long>(at));
    return packet;
}

Bytes section_packets(std::uint16_t pid, std::uint8_t counter, const Bytes& sections) {
    Bytes out;
    Bytes rest{0};
    rest.insert(rest.end(), sections.begin(), sections.end());
    bool first = true;
    while (!rest.empty()) {
        const std::size_t size = std::min(rest.size(), PACKET - HEADER);
        PacketFields fields{pid, counter, first,
                            Bytes(rest.begin(), rest.begin() + static_cast<long>(size))};
        const Bytes packet = ts_packet(fields);
        out.insert(out.end(), packet.begin(), packet.end());
        rest.erase(rest.begin(), rest.begin() + static_cast<long>(size));
        counter = static_cast<std::uint8_t>((counter + 1) & 0x0F);
        first = false;
    }
    return out;
}

Bytes join(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}
