#include <algorithm>
#include <array>

#include "names/dvb_charsets.h"

namespace {

struct Iso6937Pair {
    std::uint8_t mark;
    std::uint8_t base;
    std::uint16_t code_point;
};

#include "names/iso6937_tables.inc"

// DVB's own change to ISO/IEC 6937 (its Latin table 00).
constexpr std::uint8_t EURO_BYTE = 0xA4;
constexpr std::uint16_t EURO_SIGN = 0x20AC;

constexpr std::uint8_t FIRST_MARK = 0xC1;
constexpr std::uint8_t LAST_MARK = 0xCF;

// The combining marks of the bytes 0xC1 to 0xCF, by the names ISO/IEC 6937
// gives them. 0xC9 and 0xCC have none in DVB's table (older editions had a
// second diaeresis and a low line there): they are undefined bytes.
constexpr std::array<std::uint16_t, LAST_MARK - FIRST_MARK + 1> COMBINING_MARKS = {{
    0x0300,  // 0xC1 grave accent
    0x0301,  // 0xC2 acute accent
    0x0302,  // 0xC3 circumflex accent
    0x0303,  // 0xC4 tilde
    0x0304,  // 0xC5 macron
    0x0306,  // 0xC6 breve
    0x0307,  // 0xC7 dot above
    0x0308,  // 0xC8 diaeresis
    0x0000,  // 0xC9
    0x030A,  // 0xCA ring above
    0x0327,  // 0xCB cedilla
    0x0000,  // 0xCC
    0x030B,  // 0xCD double acute accent
    0x0328,  // 0xCE ogonek
    0x030C,  // 0xCF caron
}};

}  // namespace

std::uint16_t dvb_default_character(std::uint8_t byte) {
    if (byte == EURO_BYTE) {
        return EURO_SIGN;
    }
    if (byte < HIGH_HALF_FIRST) {
        return 0;
    }
    return ISO6937_HIGH_HALF[byte - HIGH_HALF_FIRST];
}

std::uint16_t combining_mark_of(std::uint8_t byte) {
    if (byte < FIRST_MARK || byte > LAST_MARK) {
        return 0;
    }
    return COMBINING_MARKS[byte - FIRST_MARK];
}

std::uint16_t precomposed_character(std::uint8_t mark, std::uint8_t base) {
    const auto before = [](const Iso6937Pair& pair, const Iso6937Pair& key) {
        return pair.mark < key.mark || (pair.mark == key.mark && pair.base < key.base);
    };
    const Iso6937Pair key{mark, base, 0};
    const auto* found = std::lower_bound(ISO6937_PAIRS.begin(), ISO6937_PAIRS.end(), key, before);
    if (found == ISO6937_PAIRS.end() || found->mark != mark || found->base != base) {
        return 0;
    }
    return found->code_point;
}
