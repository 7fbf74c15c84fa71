// UTF-8 both ways: writing a code point, reading one character with every
// rule of well-formed UTF-8 checked, and text of unknown bytes made
// well-formed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::uint32_t LAST_CODE_POINT = 0x10FFFF;
constexpr std::uint32_t FIRST_SURROGATE = 0xD800;
constexpr std::uint32_t LAST_SURROGATE = 0xDFFF;

// What decode_utf8 gives for bytes that are no character.
constexpr std::uint32_t NOT_A_CHARACTER = 0xFFFFFFFF;

// Appends `code_point` as UTF-8. It must be a Unicode scalar value: at most
// LAST_CODE_POINT and no surrogate.
void append_utf8(std::uint32_t code_point, std::vector<char>& out);

// Reads the character at the start of `data` (`size` > 0) into
// `code_point` and returns the number of bytes it takes. Bytes that are no
// well-formed UTF-8 (a stray continuation byte, a sequence cut short, an
// overlong form, a surrogate, beyond U+10FFFF) give NOT_A_CHARACTER, and
// the count is that of the longest start of a valid sequence there (at
// least 1), so that the next read starts at the first byte that broke it.
std::size_t decode_utf8(const std::uint8_t* data, std::size_t size, std::uint32_t& code_point);

// Writes one character of append_valid_utf8's text in an escaped form and
// returns true, or returns false to have its bytes copied as they are.
using CharacterEscape = bool (*)(std::uint32_t code_point, std::vector<char>& out);

constexpr std::uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Appends `size` bytes of text from anywhere (the air, the network) as
// well-formed UTF-8: a byte that is no well-formed UTF-8 becomes U+FFFD
// (one for each as decode_utf8 reads them), and every character goes to
// `escape` first.
void append_valid_utf8(std::vector<char>& out, const char* text, std::size_t size,
                       CharacterEscape escape);
