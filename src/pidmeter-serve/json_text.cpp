#include "pidmeter-serve/json_text.h"

#include "names/utf8.h"
#include "sys/units.h"
#include "text/text_append.h"

namespace {

constexpr std::uint32_t FIRST_PRINTABLE = 0x20;
constexpr std::uint32_t DELETE = 0x7F;
constexpr unsigned NIBBLE_BITS = 4;
constexpr std::uint32_t NIBBLE_MASK = 0xF;
constexpr char HEX_DIGITS[] = "0123456789abcdef";

// kbit/s in tenths: bytes * 8 / 1000 * 10.
constexpr std::uint64_t BYTES_PER_TENTH_KBIT = 100;
constexpr std::uint64_t TENTHS = 10;

bool escape_json_character(std::uint32_t code_point, std::vector<char>& out) {
    if (code_point == '"' || code_point == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(code_point));
        return true;
    }
    if (code_point >= FIRST_PRINTABLE && code_point != DELETE) {
        return false;
    }
    append_text(out, "\\u00");
    out.push_back(HEX_DIGITS[(code_point >> NIBBLE_BITS) & NIBBLE_MASK]);
    out.push_back(HEX_DIGITS[code_point & NIBBLE_MASK]);
    return true;
}

}  // namespace

void append_json_string(std::vector<char>& out, const char* text, std::size_t size) {
    out.push_back('"');
    append_valid_utf8(out, text, size, escape_json_character);
    out.push_back('"');
}

void append_json_string(std::vector<char>& out, const std::vector<char>& text) {
    append_json_string(out, text.data(), text.size());
}

void append_kbit_s(std::vector<char>& out, BytesInSeconds carried) {
    const std::uint64_t per = BYTES_PER_TENTH_KBIT * carried.seconds;
    const std::uint64_t tenths = (carried.bytes * BITS_PER_BYTE + per / 2) / per;
    append_long_decimal(out, tenths / TENTHS);
    out.push_back('.');
    out.push_back(static_cast<char>('0' + tenths % TENTHS));
}
