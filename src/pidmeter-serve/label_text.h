// Label values of the Prometheus text format: escaped, and always UTF-8.
#pragma once

#include <cstddef>
#include <vector>

// Appends `size` bytes as a label value: backslash, double quote and line
// feed escaped (\\, \", \n); bytes that are no well-formed UTF-8 each
// become U+FFFD.
void append_label_value(std::vector<char>& out, const char* text, std::size_t size);
