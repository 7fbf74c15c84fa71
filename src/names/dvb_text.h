// DVB strings (service and provider names, event texts) as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Appends the UTF-8 form of the DVB string `data` (`size` bytes, its
// length byte not included) to `out`. The first byte chooses the character
// table when it is below 0x20: 0x01 to 0x0B the ISO/IEC 8859 parts 5 to 15,
// 0x10 0x00 N part N, 0x11 UCS-2 (big-endian), 0x15 UTF-8; any other byte
// starts text in the default table, ISO/IEC 6937 with the euro sign at 0xA4.
//
// What is written is always well-formed UTF-8 without control characters,
// so that it can stand in one field of a tab-separated line:
// - bytes that are no character of their table become '?', and a selector
//   this decoder does not know (the Korean, Chinese and Big5 tables, the
//   reserved ones, a three-byte selector cut short) makes the whole string
//   one '?';
// - DVB's line break (0x8A; U+E08A in UCS-2 and UTF-8) becomes a space;
// - the emphasis switches (0x86, 0x87; U+E086, U+E087) and every other
//   control character are left out (see dvb_text.cpp).
// An empty string appends nothing.
void append_dvb_text(const std::uint8_t* data, std::size_t size, std::vector<char>& out);
