// What every decoded text must be: well-formed UTF-8 (no overlong form, no
// surrogate, nothing beyond U+10FFFF) without control characters (C0, DEL,
// C1). Written apart from the product's own UTF-8 code, so that a fault
// there is not repeated here.
#pragma once

#include <cstddef>
#include <cstdint>

inline bool is_clean_utf8(const char* text, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < size) {
        const unsigned lead = bytes[i];
        std::size_t length = 0;
        std::uint32_t value = 0;
        std::uint32_t smallest = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
            smallest = 0x10000;
        } else {
            return false;
        }
        if (length > size - i) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
            value = (value << 6) | (bytes[i + k] & 0x3F);
        }
        const bool overlong = value < smallest;
        const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
        const bool control = value < 0x20 || (value >= 0x7F && value < 0xA0);
        if (overlong || surrogate || control || value > 0x10FFFF) {
            return false;
        }
        i += length;
    }
    return true;
}
