#include "names/dvb_text.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/utf8_check.h"

namespace {

std::string decode(const std::vector<std::uint8_t>& bytes) {
    std::vector<char> out;
    append_dvb_text(bytes.data(), bytes.size(), out);
    return {out.begin(), out.end()};
}

struct TextCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* expected;
};

void expect_cases(const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases) {
        EXPECT_EQ(decode(c.bytes), c.expected) << c.name;
    }
}

TEST(DvbText, DefaultTableIsIso6937WithTheEuroSign) {
    expect_cases({
        {"empty string", {}, ""},
        {"ASCII", {'B', 'B', 'C', ' ', '1', '~'}, "BBC 1~"},
        {"euro sign at 0xA4", {'9', 0xA4}, "9\u20AC"},
        {"currency sign at 0xA8", {0xA8}, "\u00A4"},
        {"0xA6 is undefined", {'a', 0xA6, 'b'}, "a?b"},
        {"row 0xE0 and 0xF0 letters", {0xE8, 0xF2, 0xFB, 0xEA}, "\u0141\u0111\u00DF\u0152"},
        {"symbols", {0xD4, 0xD5, 0xAC, 0xDC}, "\u2122\u266A\u2190\u215B"},
        {"undefined bytes 0xC0, 0xD8, 0xE5", {0xC0, 0xD8, 0xE5}, "???"},
    });
}

TEST(DvbText, NonSpacingMarksJoinTheFollowingCharacter) {
    expect_cases({
        {"diaeresis u: precomposed", {'M', 0xC8, 'u', 'n', 'c', 'h', 'e', 'n'}, "M\u00FCnchen"},
        {"acute, caron, ogonek, double acute, ring",
         {0xC2, 'e', 0xCF, 's', 0xCE, 'a', 0xCD, 'o', 0xCA, 'A'},
         "\u00E9\u0161\u0105\u0151\u00C5"},
        {"cedilla c, breve g, dot above Z",
         {0xCB, 'c', 0xC6, 'g', 0xC7, 'Z'},
         "\u00E7\u011F\u017B"},
        {"acute on a space: the spacing accent", {0xC2, ' '}, "\u00B4"},
        {"no precomposed form: letter and combining mark", {0xC8, 'x'}, "x\u0308"},
        {"mark on a digit", {0xC1, '1'}, "1\u0300"},
        {"mark on a character of row 0xE0", {0xC5, 0xE1}, "\u00C6\u0304"},
        {"lone mark at the end", {'a', 0xC2}, "a?"},
        {"mark alone", {0xCF}, "?"},
        {"mark before a mark: the first is lost", {0xC2, 0xC2, 'e'}, "?\u00E9"},
        {"mark before a control", {0xC2, 0x86, 'e'}, "?e"},
        {"mark before an undefined byte", {0xC3, 0xA6}, "??"},
        {"0xC9 and 0xCC are no marks", {0xC9, 'a', 0xCC, 'o'}, "?a?o"},
    });
}

TEST(DvbText, ControlCodesAreDroppedOrBecomeASpace) {
    expect_cases({
        {"emphasis on and off dropped", {'A', 0x86, 'B', 0x87, 'C'}, "ABC"},
        {"DVB line break is a space", {'N', 'e', 'w', 's', 0x8A, 'H', 'D'}, "News HD"},
        {"tab, LF, CR, DEL, NUL padding",
         {'A', 0x09, 'B', 0x0A, 'C', 0x0D, 0x7F, 'D', 0x00, 0x00},
         "ABCD"},
        {"reserved C1 codes", {'x', 0x80, 0x85, 0x9F, 'y'}, "xy"},
        {"line break in an ISO/IEC 8859 table", {0x05, 'a', 0x8A, 'b', 0x86, 0x09}, "a b"},
    });
}

TEST(DvbText, Iso8859PartsByTheirSelectors) {
    expect_cases({
        {"0x01: part 5, Cyrillic", {0x01, 0xB0, 0xD0}, "\u0410\u0430"},
        {"0x02: part 6, Arabic", {0x02, 0xC7}, "\u0627"},
        {"0x03: part 7, Greek", {0x03, 0xC1, 0xE1}, "\u0391\u03B1"},
        {"0x04: part 8, Hebrew", {0x04, 0xE0}, "\u05D0"},
        {"0x05: part 9, Turkish", {0x05, 0xDD, 0xFD}, "\u0130\u0131"},
        {"0x07: part 11, Thai", {0x07, 0xA1}, "\u0E01"},
        {"0x0B: part 15, euro sign", {0x0B, 'R', 'T', 'L', 0xA4}, "RTL\u20AC"},
        {"ASCII below 0xA0", {0x01, 'T', 'V', ' ', '1'}, "TV 1"},
        {"selector alone", {0x05}, ""},
        {"undefined byte of part 3", {0x10, 0x00, 0x03, 0xA5}, "?"},
        {"undefined byte of part 7", {0x03, 0xAE, 'x'}, "?x"},
        {"three bytes: part 1", {0x10, 0x00, 0x01, 0xE9}, "\u00E9"},
        {"three bytes: part 2", {0x10, 0x00, 0x02, 0xB1}, "\u0105"},
        {"three bytes: part 15", {0x10, 0x00, 0x0F, 0xBD}, "\u0153"},
        {"three bytes alone", {0x10, 0x00, 0x04}, ""},
    });
}

TEST(DvbText, UnknownSelectorsGiveOneQuestionMark) {
    expect_cases({
        {"0x08 would be part 12", {0x08, 'a', 'b'}, "?"},
        {"0x0C to 0x0F reserved", {0x0C, 'a'}, "?"},
        {"0x0F reserved", {0x0F, 'a'}, "?"},
        {"0x00 reserved", {0x00, 'a'}, "?"},
        {"0x12 Korean", {0x12, 0xB0, 0xA1}, "?"},
        {"0x13 Chinese", {0x13, 0xB0, 0xA1}, "?"},
        {"0x14 Big5", {0x14, 0xA4, 0x40}, "?"},
        {"0x16 reserved", {0x16, 'a'}, "?"},
        {"0x1F encoding type", {0x1F, 0x01, 'a'}, "?"},
        {"three bytes: no part 12", {0x10, 0x00, 0x0C, 'a'}, "?"},
        {"three bytes: no part 0", {0x10, 0x00, 0x00, 'a'}, "?"},
        {"three bytes: part 16 not selectable", {0x10, 0x00, 0x10, 'a'}, "?"},
        {"three bytes: second byte not 0", {0x10, 0x01, 0x01, 'a'}, "?"},
        {"three bytes cut after one", {0x10}, "?"},
        {"three bytes cut after two", {0x10, 0x00}, "?"},
    });
}

TEST(DvbText, Ucs2BigEndian) {
    expect_cases({
        {"Latin, euro, CJK",
         {0x11, 0x00, 'A', 0x00, 0xE9, 0x20, 0xAC, 0x4E, 0x2D},
         "A\u00E9\u20AC\u4E2D"},
        {"selector alone", {0x11}, ""},
        {"DVB controls in two bytes",
         {0x11, 0x00, 'a', 0xE0, 0x86, 0xE0, 0x8A, 0xE0, 0x87, 0x00, 'b'},
         "a b"},
        {"reserved DVB controls", {0x11, 0xE0, 0x80, 0xE0, 0x9F, 0x00, 'c'}, "c"},
        {"private use beyond the controls kept", {0x11, 0xE0, 0xA0}, "\uE0A0"},
        {"C0, DEL and C1 dropped", {0x11, 0x00, 0x09, 0x00, 0x7F, 0x00, 0x85, 0x00, 'd'}, "d"},
        {"surrogates", {0x11, 0xD8, 0x3D, 0xDE, 0x00, 0x00, 'e'}, "??e"},
        {"odd byte at the end", {0x11, 0x00, 'A', 0x00}, "A?"},
    });
}

TEST(DvbText, Utf8IsChecked) {
    expect_cases({
        {"valid, up to four bytes",
         {0x15, 'G', 0xC3, 0xBC, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80},
         "G\u00FC\u20AC\U0001F600"},
        {"selector alone", {0x15}, ""},
        {"stray continuation byte", {0x15, 'a', 0x80, 'b'}, "a?b"},
        {"overlong two bytes", {0x15, 0xC0, 0xAF}, "??"},
        {"overlong three bytes", {0x15, 0xE0, 0x80, 0xAF}, "???"},
        {"overlong four bytes", {0x15, 0xF0, 0x8F, 0xBF, 0xBF}, "????"},
        {"surrogate", {0x15, 0xED, 0xA0, 0x80}, "???"},
        {"beyond U+10FFFF", {0x15, 0xF4, 0x90, 0x80, 0x80}, "????"},
        {"lead bytes 0xF5 and 0xFF", {0x15, 0xF5, 0xFF}, "??"},
        {"cut short at the end", {0x15, 'x', 0xE2, 0x82}, "x?"},
        {"cut short by an ASCII byte", {0x15, 0xE2, 0x82, 'A'}, "?A"},
        {"last code point", {0x15, 0xF4, 0x8F, 0xBF, 0xBF}, "\U0010FFFF"},
        {"C0 and C1 dropped", {0x15, 'a', 0x09, 0xC2, 0x85, 0x0A, 'b'}, "ab"},
        {"DVB controls in UTF-8", {0x15, 'a', 0xEE, 0x82, 0x86, 0xEE, 0x82, 0x8A, 'b'}, "a b"},
    });
}

TEST(DvbText, AppendsToWhatIsThere) {
    std::vector<char> out{'x', '\t'};
    const std::uint8_t name[] = {'O', 'n', 'e'};
    append_dvb_text(name, sizeof name, out);
    EXPECT_EQ(std::string(out.begin(), out.end()), "x\tOne");
}

// Every string of a selector and two more bytes, for each table: the
// output is always clean. Covers every byte against every neighbour.
TEST(DvbText, EveryTwoBytesInEveryTableGiveCleanUtf8) {
    const std::vector<std::vector<std::uint8_t>> prefixes = {
        {}, {0x01}, {0x03}, {0x07}, {0x0B}, {0x10, 0x00, 0x03}, {0x11}, {0x15}, {0x12}};
    std::vector<char> out;
    for (const auto& prefix : prefixes) {
        std::vector<std::uint8_t> bytes = prefix;
        bytes.resize(prefix.size() + 2);
        for (unsigned pair = 0; pair < 0x10000; ++pair) {
            bytes[prefix.size()] = static_cast<std::uint8_t>(pair >> 8);
            bytes[prefix.size() + 1] = static_cast<std::uint8_t>(pair);
            out.clear();
            append_dvb_text(bytes.data(), bytes.size(), out);
            ASSERT_TRUE(is_clean_utf8(out.data(), out.size()))
                << "prefix size " << prefix.size() << ", bytes " << std::hex << pair;
        }
    }
}

// What UCS-2 gives for a character, UTF-8 gives back unchanged: the writer
// and the checking reader agree on every character of the BMP.
TEST(DvbText, Utf8ReadsBackWhatUcs2Writes) {
    for (unsigned code_point = 0; code_point < 0x10000; ++code_point) {
        std::vector<char> from_ucs2;
        const std::uint8_t ucs2[] = {0x11, static_cast<std::uint8_t>(code_point >> 8),
                                     static_cast<std::uint8_t>(code_point)};
        append_dvb_text(ucs2, sizeof ucs2, from_ucs2);
        std::vector<std::uint8_t> utf8{0x15};
        utf8.insert(utf8.end(), from_ucs2.begin(), from_ucs2.end());
        EXPECT_EQ(decode(utf8), std::string(from_ucs2.begin(), from_ucs2.end()))
            << std::hex << code_point;
    }
}

}  // namespace
