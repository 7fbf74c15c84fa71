// Reading what the VM runs leave behind: vm-stamp's stamped report lines,
// its witness's counts of what the kernel delivered, and vm-tune's lines,
// and the rate arithmetic to compare them with.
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

// Bytes per PID slot that the kernel delivered to vm-stamp's witness since
// it started: what a filter of that PID received (vm_stamp.c).
using Delivered = std::vector<std::uint64_t>;

struct ReportGroup {
    long long arrived_ms = 0;  // when its first line reached vm-stamp
    std::vector<RateLine> lines;
    Delivered seen;  // the witness's counts just before its first line was read
};

struct StampedRun {
    long long start_ms = 0;
    Delivered start_seen;            // the witness's counts at the start stamp
    std::vector<long long> last_ms;  // per slot, the witness's last read of its data, -1: none
    Delivered largest_batch;         // per slot, the most one drain of the witness brought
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

// Range of rates that fewest to most bytes can print for an interval
// somewhere in [shortest_ms, longest_ms].
struct RateBand {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};
RateBand byte_band(std::uint64_t fewest, std::uint64_t most, std::uint64_t shortest_ms,
                   std::uint64_t longest_ms);

// The longest interval over which at most `bytes` can print the positive
// rate `printed`: the reverse of printed_rate, from its truncations.
std::uint64_t longest_interval_ms(std::uint64_t bytes, std::uint64_t printed);

// Reads a whole file; false when it cannot be opened.
bool read_file(const std::string& path, std::string& text);

// The folder of one executable's results (PIDMETER_VM_RESULTS, else ".").
std::string results_dir();

// A file of that folder, whole; a test failure when it cannot be read.
std::string result_file(const std::string& name);
