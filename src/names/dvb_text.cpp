#include "names/dvb_text.h"

#include "names/dvb_charsets.h"
#include "names/utf8.h"
#include "sys/units.h"

// Control characters are left out rather than shown as '?': DVB text has
// no use for the C0 controls (0x00 to 0x1F are selectors, and only as the
// first byte), the C1 range holds DVB's own display controls, of which only
// the line break means anything in one line of text, and what turns up in
// practice is padding (NUL bytes after a name) that has to vanish. Tab, CR
// and LF in a name would break the tab-separated lines it is printed in.

namespace {

constexpr char UNDECODABLE = '?';
constexpr char SPACE = ' ';

// The first byte of a string: below 0x20 it selects the table.
constexpr std::uint8_t FIRST_TEXT_BYTE = 0x20;
constexpr std::uint8_t SELECTOR_ISO8859_FIRST = 0x01;  // ISO/IEC 8859-5
constexpr std::uint8_t SELECTOR_ISO8859_LAST = 0x0B;   // ISO/IEC 8859-15
constexpr unsigned SELECTOR_TO_ISO8859_PART = 4;
constexpr std::uint8_t SELECTOR_ISO8859_ANY = 0x10;  // then 0x00 and the part
constexpr std::size_t SELECTOR_ISO8859_ANY_SIZE = 3;
constexpr std::uint8_t SELECTOR_UCS2 = 0x11;
constexpr std::uint8_t SELECTOR_UTF8 = 0x15;

constexpr std::uint8_t DELETE = 0x7F;
constexpr std::uint8_t FIRST_C1 = 0x80;
constexpr std::uint8_t LINE_BREAK = 0x8A;
// DVB's controls in the two-byte form: U+E080 to U+E09F for 0x80 to 0x9F.
constexpr std::uint32_t WIDE_CONTROLS = 0xE000;
constexpr std::uint32_t WIDE_FIRST_CONTROL = WIDE_CONTROLS + FIRST_C1;
constexpr std::uint32_t WIDE_LAST_CONTROL = WIDE_CONTROLS + HIGH_HALF_FIRST - 1;

bool is_control(std::uint32_t code_point) {
    return code_point < FIRST_TEXT_BYTE || (code_point >= DELETE && code_point < HIGH_HALF_FIRST);
}

// The character of a code point from UCS-2 or UTF-8, with DVB's controls in
// their two-byte form.
void append_wide_character(std::uint32_t code_point, std::vector<char>& out) {
    if (code_point == WIDE_CONTROLS + LINE_BREAK) {
        out.push_back(SPACE);
    } else if (code_point >= WIDE_FIRST_CONTROL && code_point <= WIDE_LAST_CONTROL) {
        return;
    } else if (code_point >= FIRST_SURROGATE && code_point <= LAST_SURROGATE) {
        out.push_back(UNDECODABLE);
    } else if (!is_control(code_point)) {
        append_utf8(code_point, out);
    }
}

// A byte below 0xA0 in any one-byte table: ASCII, or a control.
void append_low_byte(std::uint8_t byte, std::vector<char>& out) {
    if (byte == LINE_BREAK) {
        out.push_back(SPACE);
    } else if (!is_control(byte)) {
        out.push_back(static_cast<char>(byte));
    }
}

// A code point from a one-byte table, 0 for a byte the table does not have.
void append_table_character(std::uint16_t code_point, std::vector<char>& out) {
    if (code_point == 0) {
        out.push_back(UNDECODABLE);
    } else {
        append_utf8(code_point, out);
    }
}

void append_iso8859(unsigned part, const std::uint8_t* data, std::size_t size,
                    std::vector<char>& out) {
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] < HIGH_HALF_FIRST) {
            append_low_byte(data[i], out);
        } else {
            append_table_character(iso8859_character(part, data[i]), out);
        }
    }
}

// The character a byte of the default table stands for on its own: an
// ASCII graphic character or one of 0xA0 to 0xFF; 0 for anything else
// (controls, marks, undefined bytes).
std::uint16_t default_base_character(std::uint8_t byte) {
    if (byte >= FIRST_TEXT_BYTE && byte < DELETE) {
        return byte;
    }
    return dvb_default_character(byte);
}

// The default table: a non-spacing mark comes before the character it goes
// on. The pair becomes one precomposed character where Unicode has it, else
// the character followed by the combining mark. A mark with nothing to go
// on (at the end, before a control, another mark or an undefined byte) is
// undecodable.
void append_default_table(const std::uint8_t* data, std::size_t size, std::vector<char>& out) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = data[i];
        if (byte < HIGH_HALF_FIRST) {
            append_low_byte(byte, out);
            continue;
        }
        const std::uint16_t mark = combining_mark_of(byte);
        if (mark == 0) {
            append_table_character(dvb_default_character(byte), out);
            continue;
        }
        const std::uint8_t next = i + 1 < size ? data[i + 1] : 0;
        const std::uint16_t precomposed = precomposed_character(byte, next);
        const std::uint16_t base = default_base_character(next);
        if (precomposed != 0) {
            append_utf8(precomposed, out);
            ++i;
        } else if (base != 0) {
            append_utf8(base, out);
            append_utf8(mark, out);
            ++i;
        } else {
            out.push_back(UNDECODABLE);
        }
    }
}

void append_ucs2(const std::uint8_t* data, std::size_t size, std::vector<char>& out) {
    std::size_t i = 0;
    for (; i + 1 < size; i += 2) {
        append_wide_character(static_cast<std::uint32_t>(data[i] << BITS_PER_BYTE) | data[i + 1],
                              out);
    }
    if (i < size) {  // half a character at the end
        out.push_back(UNDECODABLE);
    }
}

void append_utf8_text(const std::uint8_t* data, std::size_t size, std::vector<char>& out) {
    std::size_t i = 0;
    while (i < size) {
        std::uint32_t code_point = 0;
        i += decode_utf8(data + i, size - i, code_point);
        if (code_point == NOT_A_CHARACTER) {
            out.push_back(UNDECODABLE);
        } else {
            append_wide_character(code_point, out);
        }
    }
}

}  // namespace

void append_dvb_text(const std::uint8_t* data, std::size_t size, std::vector<char>& out) {
    if (size == 0) {
        return;
    }
    const std::uint8_t selector = data[0];
    if (selector >= FIRST_TEXT_BYTE) {
        append_default_table(data, size, out);
        return;
    }
    unsigned part = 0;
    std::size_t selector_size = 1;
    if (selector >= SELECTOR_ISO8859_FIRST && selector <= SELECTOR_ISO8859_LAST) {
        part = selector + SELECTOR_TO_ISO8859_PART;
    } else if (selector == SELECTOR_ISO8859_ANY && size >= SELECTOR_ISO8859_ANY_SIZE &&
               data[1] == 0) {
        part = data[2];
        selector_size = SELECTOR_ISO8859_ANY_SIZE;
    } else if (selector == SELECTOR_UCS2) {
        append_ucs2(data + 1, size - 1, out);
        return;
    } else if (selector == SELECTOR_UTF8) {
        append_utf8_text(data + 1, size - 1, out);
        return;
    }
    if (!iso8859_part_exists(part)) {
        out.push_back(UNDECODABLE);
        return;
    }
    append_iso8859(part, data + selector_size, size - selector_size, out);
}
