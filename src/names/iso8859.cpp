#include <array>

#include "names/dvb_charsets.h"

namespace {
#include "names/iso8859_tables.inc"
}  // namespace

bool iso8859_part_exists(unsigned part) {
    return part >= 1 && part <= ISO8859_PARTS && ISO8859_PART_EXISTS[part - 1];
}

std::uint16_t iso8859_character(unsigned part, std::uint8_t byte) {
    if (!iso8859_part_exists(part) || byte < HIGH_HALF_FIRST) {
        return 0;
    }
    return ISO8859_HIGH_HALVES[part - 1][byte - HIGH_HALF_FIRST];
}
