// pidmeter-serve's lines on standard error.
#pragma once

#include <vector>

// "pidmeter-serve: <text>\n" on standard error, in one write().
void write_serve_message(const std::vector<char>& text);
