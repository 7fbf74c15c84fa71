// The usage line of every program.
#pragma once

#include <cstddef>

// Room for a usage line whatever path the program was called by.
constexpr std::size_t USAGE_LINE_SIZE = 4352;

// Puts "usage: <program> <arguments>\n" at `at`, no further than `end`,
// and returns where it stops; what does not fit is cut, the newline kept.
char* put_usage_line(char* at, const char* end, const char* program, const char* arguments);
