#include "sys/demux_path.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// Room for the sign and ten digits of any 32-bit number, and a terminator.
constexpr std::size_t DECIMAL_ROOM = 12;

// Appends `text` at `at`, as far as it fits before the terminator's place
// `last`; the caller writes the terminator.
char* append_text(char* at, const char* last, const char* text) {
    const std::size_t room = static_cast<std::size_t>(last - at);
    std::size_t length = std::strlen(text);
    if (length > room) {
        length = room;
    }
    std::copy_n(text, length, at);
    return at + length;
}

char* append_decimal(char* at, const char* last, std::int32_t value) {
    std::array<char, DECIMAL_ROOM> digits{};
    const std::to_chars_result result =
        std::to_chars(digits.data(), digits.data() + digits.size() - 1, value);
    *result.ptr = '\0';
    return append_text(at, last, digits.data());
}

}  // namespace

DevicePath build_demux_path(std::int32_t adapter, std::int32_t demux) {
    DevicePath path{};
    char* const last = path.data() + path.size() - 1;
    char* at = append_text(path.data(), last, "/dev/dvb/adapter");
    at = append_decimal(at, last, adapter);
    at = append_text(at, last, "/demux");
    at = append_decimal(at, last, demux);
    *at = '\0';
    return path;
}
