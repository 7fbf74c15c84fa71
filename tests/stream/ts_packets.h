// Transport stream packets built byte by byte, for the stream's tests.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct PacketFields {
    PacketFields(std::uint16_t packet_pid, std::uint8_t packet_counter, bool starts_unit = false,
                 Bytes bytes = {})
        : pid(packet_pid),
          counter(packet_counter),
          unit_start(starts_unit),
          payload(std::move(bytes)) {}

    std::uint16_t pid;
    std::uint8_t counter;
    bool unit_start;
    Bytes payload;  // padded with 0xFF to fill the packet
    bool payload_flag = true;
    bool adaptation = false;  // an adaptation field of 1 + flags byte
    bool discontinuity = false;
    bool transport_error = false;
    std::uint8_t scrambling = 0;
};

Bytes ts_packet(const PacketFields& fields);

// The packets that carry `sections` (back to back) on `pid` from `counter`
// on: a pointer field of 0 in the first, the rest 0xFF.
Bytes section_packets(std::uint16_t pid, std::uint8_t counter, const Bytes& sections);

Bytes join(const std::vector<Bytes>& parts);
