// The usage line of every program.
#pragma once

#include <cstdio>

// Writes "usage: <program> <arguments>\n" to `out`.
void write_usage_line(std::FILE* out, const char* program, const char* arguments);
