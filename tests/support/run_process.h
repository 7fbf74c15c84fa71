// Runs a program to its end and collects its output and exit status.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int exit_status;  // 0 to 255, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// argv[0] is the path to run; the program sees `shown_name` as its name.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& shown_name);
