#include "sys/demux_path.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace {

// A 32-bit number in decimal: the sign and ten digits.
constexpr std::size_t INT32_DECIMAL_SIZE = 11;

// Copies `text` to `at`, as far as it fits before `end`; returns where it stopped.
char* append_text(char* at, const char* end, std::string_view text) {
    const std::size_t length = std::min(text.size(), static_cast<std::size_t>(end - at));
    return std::copy_n(text.data(), length, at);
}

char* append_decimal(char* at, const char* end, std::int32_t value) {
    std::array<char, INT32_DECIMAL_SIZE> digits{};
    const std::to_chars_result result =
        std::to_chars(digits.data(), digits.data() + digits.size(), value);
    return append_text(
        at, end,
        std::string_view(digits.data(), static_cast<std::size_t>(result.ptr - digits.data())));
}

}  // namespace

DevicePath build_demux_path(std::int32_t adapter, std::int32_t demux) {
    DevicePath path{};
    // The last byte stays the terminator.
    const char* const end = path.data() + path.size() - 1;
    char* at = append_text(path.data(), end, "/dev/dvb/adapter");
    at = append_decimal(at, end, adapter);
    at = append_text(at, end, "/demux");
    (void)append_decimal(at, end, demux);
    return path;
}
