// Text without printf: the one place where text and decimals are built, in
// a fixed buffer (the meter's lines, which allocate nothing) or in a vector
// of chars (the map's lines and messages).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The fixed-buffer forms write at `at`, never at or past `end`, and return
// where the text stops; what does not fit is cut.
char* put_text(char* at, const char* end, const char* text);
// Unsigned decimal without sign, leading zeros or grouping.
char* put_decimal(char* at, const char* end, std::uint64_t value);
// Signed decimal, '-' before a negative value.
char* put_signed_decimal(char* at, const char* end, std::int32_t value);

void append_text(std::vector<char>& out, const char* text);
void append_decimal(std::vector<char>& out, std::uint32_t value);
void append_long_decimal(std::vector<char>& out, std::uint64_t value);
// "0x" and four upper-case hexadecimal digits.
void append_hex(std::vector<char>& out, std::uint16_t value);
// "0x" and two upper-case hexadecimal digits.
void append_hex_byte(std::vector<char>& out, std::uint8_t value);
