#include "tables/byte_reader.h"

#include "sys/units.h"

namespace {

bool fail(ByteReader& reader) {
    reader.at += reader.left;
    reader.left = 0;
    return false;
}

}  // namespace

bool take_u8(ByteReader& reader, std::uint8_t& out) {
    if (reader.left < 1) {
        return fail(reader);
    }
    out = reader.at[0];
    reader.at += 1;
    reader.left -= 1;
    return true;
}

bool take_u16(ByteReader& reader, std::uint16_t& out) {
    if (reader.left < 2) {
        return fail(reader);
    }
    out = static_cast<std::uint16_t>((reader.at[0] << BITS_PER_BYTE) | reader.at[1]);
    reader.at += 2;
    reader.left -= 2;
    return true;
}

bool skip_bytes(ByteReader& reader, std::size_t count) {
    if (reader.left < count) {
        return fail(reader);
    }
    reader.at += count;
    reader.left -= count;
    return true;
}

bool take_bytes(ByteReader& reader, std::size_t count, ByteReader& out) {
    if (reader.left < count) {
        out = ByteReader{reader.at, 0};
        return fail(reader);
    }
    out = ByteReader{reader.at, count};
    reader.at += count;
    reader.left -= count;
    return true;
}
