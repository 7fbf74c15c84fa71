// Reading what the VM runs leave behind: vm-stamp's stamped report lines
// and vm-tune's lines, and the rate arithmetic to compare them with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RateLine {
    std::uint64_t min = 0;
    std::uint64_t max = 0;
    std::uint64_t avg = 0;
    std::uint64_t cur = 0;
};

struct ReportGroup {
    long long arrived_ms = 0;  // when its first line reached vm-stamp
    std::vector<RateLine> lines;
};

struct StampedRun {
    long long start_ms = 0;
    bool ended = false;
    long long end_ms = 0;
    int exit_status = -1;
    std::vector<ReportGroup> groups;
    std::vector<std::string> failures;        // "read failed N" and the like
    std::vector<std::size_t> failure_before;  // index of the group that follows each failure
    std::vector<std::string> unexpected_lines;
};

// Parses vm-stamp's output of a run with pid_count PIDs; false with a
// message when the text is not made of whole report groups.
bool parse_stamped_run(const std::string& text, std::size_t pid_count, StampedRun& run,
                       std::string* error);

struct TuneLine {
    long long at_ms = 0;
    unsigned status = 0;
};

// Parses vm-tune's "<ms> 0x<status>".
bool parse_tune_line(const std::string& text, TuneLine& tune);

// The rate a report prints for bytes over elapsed_ms: bits per millisecond
// truncated, then 99/100 of that truncated.
std::uint64_t printed_rate(std::uint64_t bytes, std::uint64_t elapsed_ms);

// Range of rates that payload_count payloads of 184 bytes can print for an
// interval somewhere in [shortest_ms, longest_ms], payload_count taken from
// [fewest, most].
struct RateBand {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};
RateBand payload_band(std::uint64_t fewest, std::uint64_t most, std::uint64_t shortest_ms,
                      std::uint64_t longest_ms);

// Reads a whole file; false when it cannot be opened.
bool read_file(const std::string& path, std::string& text);

// The folder of one executable's results (PIDMETER_VM_RESULTS, else ".").
std::string results_dir();

// A file of that folder, whole; a test failure when it cannot be read.
std::string result_file(const std::string& name);
