#include "text/text_append.h"

#include <array>
#include <charconv>
#include <cstring>

void append_text(std::vector<char>& out, const char* text) {
    out.insert(out.end(), text, text + std::strlen(text));
}

void append_decimal(std::vector<char>& out, std::uint32_t value) {
    constexpr std::size_t MAX_DIGITS = 10;
    std::array<char, MAX_DIGITS> digits{};
    const std::to_chars_result result =
        std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.insert(out.end(), digits.data(), result.ptr);
}

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
constexpr unsigned NIBBLE_BITS = 4;
constexpr unsigned NIBBLE_MASK = 0xF;

template <unsigned DIGITS>
void append_nibbles(std::vector<char>& out, unsigned value) {
    append_text(out, "0x");
    for (unsigned i = DIGITS; i > 0; --i) {
        out.push_back(HEX_DIGITS[(value >> ((i - 1) * NIBBLE_BITS)) & NIBBLE_MASK]);
    }
}

}  // namespace

void append_hex(std::vector<char>& out, std::uint16_t value) {
    constexpr unsigned DIGITS = 4;
    append_nibbles<DIGITS>(out, value);
}

void append_hex_byte(std::vector<char>& out, std::uint8_t value) {
    constexpr unsigned DIGITS = 2;
    append_nibbles<DIGITS>(out, value);
}
