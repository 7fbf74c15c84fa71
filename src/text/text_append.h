// Text built up in a vector of chars, without printf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

void append_text(std::vector<char>& out, const char* text);
void append_decimal(std::vector<char>& out, std::uint32_t value);
// "0x" and four upper-case hexadecimal digits.
void append_hex(std::vector<char>& out, std::uint16_t value);
// "0x" and two upper-case hexadecimal digits.
void append_hex_byte(std::vector<char>& out, std::uint8_t value);
