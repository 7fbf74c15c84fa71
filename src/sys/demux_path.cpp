#include "sys/demux_path.h"

#include <charconv>
#include <cstring>

namespace {

// Appends `text` at `at`, as far as it fits before the terminator's place.
char* append_text(char* at, char* last, const char* text) {
    const std::size_t room = static_cast<std::size_t>(last - at);
    std::size_t length = std::strlen(text);
    if (length > room) {
        length = room;
    }
    std::memcpy(at, text, length);
    return at + length;
}

char* append_decimal(char* at, char* last, std::int32_t value) {
    // Room for the sign and ten digits of any 32-bit number.
    std::array<char, 12> digits{};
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
