#include "names/utf8.h"

namespace {

constexpr std::uint32_t LAST_ONE_BYTE = 0x7F;
constexpr std::uint32_t LAST_TWO_BYTES = 0x7FF;
constexpr std::uint32_t LAST_THREE_BYTES = 0xFFFF;

constexpr std::uint8_t CONTINUATION = 0x80;
constexpr std::uint8_t CONTINUATION_LAST = 0xBF;
constexpr std::uint8_t CONTINUATION_BITS = 0x3F;
constexpr unsigned BITS_PER_CONTINUATION = 6;

constexpr std::uint8_t LEAD_OF_TWO = 0xC0;
constexpr std::uint8_t LEAD_OF_THREE = 0xE0;
constexpr std::uint8_t LEAD_OF_FOUR = 0xF0;
// The bits of the code point in each kind of lead byte.
constexpr std::uint8_t PAYLOAD_OF_TWO = 0x1F;
constexpr std::uint8_t PAYLOAD_OF_THREE = 0x0F;
constexpr std::uint8_t PAYLOAD_OF_FOUR = 0x07;

// Lead bytes of well-formed sequences (0xC0, 0xC1 and 0xF5 up would only
// start overlong forms or code points beyond U+10FFFF).
constexpr std::uint8_t FIRST_LEAD = 0xC2;
constexpr std::uint8_t LAST_LEAD = 0xF4;

struct Range {
    std::uint8_t first;
    std::uint8_t last;
};

constexpr Range ANY_CONTINUATION = {CONTINUATION, CONTINUATION_LAST};

// The lead bytes whose second byte has a narrower range: without it they
// would start overlong forms, surrogates or code points beyond U+10FFFF.
constexpr std::uint8_t LEAD_OVERLONG_THREE = 0xE0;
constexpr Range AFTER_OVERLONG_THREE = {0xA0, CONTINUATION_LAST};
constexpr std::uint8_t LEAD_SURROGATES = 0xED;
constexpr Range AFTER_SURROGATES = {CONTINUATION, 0x9F};
constexpr std::uint8_t LEAD_OVERLONG_FOUR = 0xF0;
constexpr Range AFTER_OVERLONG_FOUR = {0x90, CONTINUATION_LAST};
constexpr std::uint8_t LEAD_LAST_PLANE = 0xF4;
constexpr Range AFTER_LAST_PLANE = {CONTINUATION, 0x8F};

Range second_byte_range(std::uint8_t lead) {
    switch (lead) {
        case LEAD_OVERLONG_THREE:
            return AFTER_OVERLONG_THREE;
        case LEAD_SURROGATES:
            return AFTER_SURROGATES;
        case LEAD_OVERLONG_FOUR:
            return AFTER_OVERLONG_FOUR;
        case LEAD_LAST_PLANE:
            return AFTER_LAST_PLANE;
        default:
            return ANY_CONTINUATION;
    }
}

}  // namespace

void append_utf8(std::uint32_t code_point, std::vector<char>& out) {
    const auto put = [&out](std::uint32_t byte) { out.push_back(static_cast<char>(byte)); };
    const auto continuation = [](std::uint32_t bits) {
        return CONTINUATION | (bits & CONTINUATION_BITS);
    };
    if (code_point <= LAST_ONE_BYTE) {
        put(code_point);
    } else if (code_point <= LAST_TWO_BYTES) {
        put(LEAD_OF_TWO | (code_point >> BITS_PER_CONTINUATION));
        put(continuation(code_point));
    } else if (code_point <= LAST_THREE_BYTES) {
        put(LEAD_OF_THREE | (code_point >> (2 * BITS_PER_CONTINUATION)));
        put(continuation(code_point >> BITS_PER_CONTINUATION));
        put(continuation(code_point));
    } else {
        put(LEAD_OF_FOUR | (code_point >> (3 * BITS_PER_CONTINUATION)));
        put(continuation(code_point >> (2 * BITS_PER_CONTINUATION)));
        put(continuation(code_point >> BITS_PER_CONTINUATION));
        put(continuation(code_point));
    }
}

std::size_t decode_utf8(const std::uint8_t* data, std::size_t size, std::uint32_t& code_point) {
    const std::uint8_t lead = data[0];
    code_point = NOT_A_CHARACTER;
    if (lead <= LAST_ONE_BYTE) {
        code_point = lead;
        return 1;
    }
    if (lead < FIRST_LEAD || lead > LAST_LEAD) {
        return 1;
    }
    std::size_t length = 2;
    std::uint32_t value = lead & PAYLOAD_OF_TWO;
    if (lead >= LEAD_OF_FOUR) {
        length = 4;
        value = lead & PAYLOAD_OF_FOUR;
    } else if (lead >= LEAD_OF_THREE) {
        length = 3;
        value = lead & PAYLOAD_OF_THREE;
    }
    Range allowed = second_byte_range(lead);
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= size || data[i] < allowed.first || data[i] > allowed.last) {
            return i;
        }
        value = (value << BITS_PER_CONTINUATION) | (data[i] & CONTINUATION_BITS);
        allowed = ANY_CONTINUATION;
    }
    code_point = value;
    return length;
}

void append_valid_utf8(std::vector<char>& out, const char* text, std::size_t size,
                       CharacterEscape escape) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
    std::size_t at = 0;
    while (at < size) {
        std::uint32_t code_point = 0;
        const std::size_t length = decode_utf8(bytes + at, size - at, code_point);
        if (code_point == NOT_A_CHARACTER) {
            append_utf8(REPLACEMENT_CHARACTER, out);
        } else if (!escape(code_point, out)) {
            out.insert(out.end(), text + at, text + at + length);
        }
        at += length;
    }
}
