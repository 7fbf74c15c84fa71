#include "map/text_append.h"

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

void append_hex(std::vector<char>& out, std::uint32_t value, std::size_t digits) {
    constexpr std::uint32_t NIBBLE_BITS = 4;
    constexpr std::uint32_t NIBBLE_MASK = 0xF;
    static const char HEX_DIGITS[] = "0123456789ABCDEF";
    append_text(out, "0x");
    for (std::size_t i = digits; i > 0; --i) {
        const std::uint32_t shift = static_cast<std::uint32_t>(i - 1) * NIBBLE_BITS;
        out.push_back(HEX_DIGITS[(shift < 32 ? value >> shift : 0) & NIBBLE_MASK]);
    }
}
