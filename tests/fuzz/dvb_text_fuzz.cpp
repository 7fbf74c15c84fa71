// The text decoder on any bytes: what it writes is well-formed UTF-8
// without control characters, and at most three bytes for each byte read
// (the longest a character of a one-byte table or of UCS-2 takes; a mark
// and its base take two bytes and give at most five).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "names/dvb_text.h"
#include "support/utf8_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t MOST_BYTES_PER_BYTE = 3;
    std::vector<char> out;
    append_dvb_text(data, size, out);
    if (!is_clean_utf8(out.data(), out.size()) || out.size() > MOST_BYTES_PER_BYTE * size) {
        std::abort();
    }
    return 0;
}
