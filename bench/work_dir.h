// A benchmark's folder of its own for the files of its runs.
#pragma once

#include <initializer_list>
#include <string>

// A new folder /tmp/<prefix>-XXXXXX; "" (said on standard error) when none
// could be made.
std::string make_work_dir(const std::string& prefix);

// Removes the files `names` in `dir`, then `dir` itself.
void remove_work_dir(const std::string& dir, std::initializer_list<const char*> names);
