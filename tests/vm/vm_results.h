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
    Delivered end_seen;              // its counts at the end, the command ended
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

// vidtv's loop (vidtv_mux.c, vidtv_mux_tick) hands the demux one batch a
// turn and sleeps at least VIDTV_SLEEP_MS between turns; a batch holds at
// most one packet of each table. The bounds of the checks take the lines to
// reach vm-stamp before a second batch follows the one a report counted:
// at most one batch, and at most EDGE_MS, lie between pidmeter's clock
// reading and the witness's count at the lines' arrival.
inline constexpr long long VIDTV_SLEEP_MS = 10;
inline constexpr long long EDGE_MS = 2 * VIDTV_SLEEP_MS;
// A table's packet carries 184 bytes of payload; a batch holds at most one.
inline constexpr std::uint64_t TABLE_PACKET_BYTES = 184;
inline constexpr std::uint64_t TS_PACKET_BYTES = 188;
// pidmeter reports once at least this much time has passed on its clock.
inline constexpr std::uint64_t REPORT_PERIOD_MS = 1000;
// A rate as pidmeter prints it: kbit/s, bytes times 8 and scaled by 99/100.
inline constexpr double SCALED_BITS_PER_BYTE = 8.0 * 99.0 / 100.0;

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

// What pidmeter's averages of `slot`, from the run's first report to its
// last, allow for the bytes it counted between them, as SCALED_BITS_PER_BYTE
// times those bytes: x * S / 7.92 bytes by a report, S the time since its
// start and x its average before the truncations (at most 2 kbit/s above
// the printed one), so between the first report (S0: at least a report
// period, at most from the start stamp to its arrival) and the last (S0
// plus the reports' distance, give or take EDGE_MS)
//     7.92 * bytes = x_last * (S0 + distance) - x_first * S0.
struct ScaledBytesBand {
    double fewest = 0.0;
    double most = 0.0;
};
ScaledBytesBand averages_band(const StampedRun& run, std::size_t slot);

// Whether bytes that the witness saw between the first report's arrival
// and the last's, give or take one batch of the driver (`batch`: the
// most one drain brought) at either end, fit that band; a message if not.
bool fits_averages(const StampedRun& run, std::size_t slot, std::uint64_t bytes,
                   std::uint64_t batch, std::string* why);

// One line of pidmeter-map's output.
struct MapEntry {
    unsigned pid;
    const char* kind;
    const char* detail;
    const char* service;
    const char* name;
};

// The map of vidtv's stream, line by line, in pidmeter-map's order: one
// radio service, 0x880, named Beethoven.
const std::vector<MapEntry>& vidtv_map();

// Those lines as pidmeter-map prints them: tabs between the fields.
std::string vidtv_map_lines();

// Reads a whole file; false when it cannot be opened.
bool read_file(const std::string& path, std::string& text);

// The folder of one executable's results (PIDMETER_VM_RESULTS, else ".").
std::string results_dir();

// A file of that folder, whole; a test failure when it cannot be read.
std::string result_file(const std::string& name);

// The test program's main: ctest's skip status (77), the reason printed,
// where the run left SKIPPED in the results folder; else the tests run.
int run_vm_tests(int argc, char** argv);
