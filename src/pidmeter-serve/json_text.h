// The pieces of pidmeter-serve's JSON answers: strings that are always
// valid UTF-8 whatever the air sent, and rates in kbit/s with one decimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Appends `size` bytes as a JSON string, quotes included: '"' and '\'
// escaped with a backslash, every control character (below U+0020, and
// U+007F) as \u00XX, bytes that are no well-formed UTF-8 each as U+FFFD.
void append_json_string(std::vector<char>& out, const char* text, std::size_t size);
void append_json_string(std::vector<char>& out, const std::vector<char>& text);

// Bytes carried in a number of seconds (more than 0).
struct BytesInSeconds {
    std::uint64_t bytes;
    std::uint64_t seconds;
};

// The rate as kbit/s (bytes * 8 / 1000 a second), rounded half up to one
// decimal: "3841.2".
void append_kbit_s(std::vector<char>& out, BytesInSeconds carried);
