#include "pidmeter-serve/label_text.h"

#include <cstdint>

#include "names/utf8.h"

namespace {

constexpr std::uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

}  // namespace

void append_label_value(std::vector<char>& out, const char* text, std::size_t size) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
    std::size_t at = 0;
    while (at < size) {
        std::uint32_t code_point = 0;
        const std::size_t length = decode_utf8(bytes + at, size - at, code_point);
        if (code_point == NOT_A_CHARACTER) {
            append_utf8(REPLACEMENT_CHARACTER, out);
        } else if (code_point == '\\') {
            out.push_back('\\');
            out.push_back('\\');
        } else if (code_point == '"') {
            out.push_back('\\');
            out.push_back('"');
        } else if (code_point == '\n') {
            out.push_back('\\');
            out.push_back('n');
        } else {
            out.insert(out.end(), text + at, text + at + length);
        }
        at += length;
    }
}
