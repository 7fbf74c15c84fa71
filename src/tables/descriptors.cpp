#include "tables/descriptors.h"

bool next_descriptor(ByteReader& loop, Descriptor& out) {
    std::uint8_t tag = 0;
    std::uint8_t length = 0;
    ByteReader body{};
    if (!take_u8(loop, tag) || !take_u8(loop, length) || !take_bytes(loop, length, body)) {
        return false;
    }
    out = Descriptor{tag, body.at, body.left};
    return true;
}

std::optional<CaRecord> parse_ca_descriptor(const Descriptor& descriptor) {
    ByteReader reader{descriptor.data, descriptor.size};
    CaRecord record{};
    if (descriptor.tag != CA_DESCRIPTOR || !take_u16(reader, record.ca_system_id) ||
        !take_u16(reader, record.pid)) {
        return std::nullopt;
    }
    record.pid &= PID_MASK;
    return record;
}
