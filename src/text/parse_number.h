// Numbers of the command lines, converted the same way by every program.
#pragma once

#include <cstdint>

// Converts as atoi() does: leading white space, an optional sign, then
// decimal digits up to the first other character; no digits give 0. Values
// beyond the 32-bit range are held at its nearest end.
std::int32_t parse_number(const char* text);
