// Checks what pidmeter printed inside the VM, where the kernel's own demux
// is fed by its virtual DVB adapter (tests/vm/guest/cases.sh made the files).
//
// The adapter's stream: PAT 0, NIT 16, SDT 17, EIT 18 and PMT 257 in a
// packet each per table period, audio PES on 273, PCR on 512 in packets
// without payload, null packets on 8191. How many of them come in a second
// follows the emulated machine's speed, so the lines are judged against
// what the kernel delivered in the same run: vm-stamp's witness, a
// whole-stream filter opened before pidmeter starts, counts per PID what a
// filter of it receives, drained each time report lines arrive. The
// adapter's demux has 256 filters (vidtv_bridge.c: filternum), one of them
// the witness's.
//
// vidtv's loop (vidtv_mux.c, vidtv_mux_tick) hands the demux one batch a
// turn and sleeps at least VIDTV_SLEEP_MS between turns; a batch holds at
// most one packet of each table. The bounds below take the lines to reach
// vm-stamp before a second batch follows the one a report counted: at most
// one batch, and at most EDGE_MS, lie between pidmeter's clock reading and
// the witness's count at the lines' arrival.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "meter/buffer_budget.h"
#include "vm_results.h"

namespace {

// pidmeter ends after a wait of this long without data.
constexpr long long QUIET_SECOND_MS = 1000;
constexpr unsigned FE_HAS_LOCK_BIT = 0x10;
constexpr unsigned FULL_LOCK_STATUS = 0x1f;
constexpr std::size_t DEMUX_FILTERS = 256;
constexpr std::size_t WITNESS_FILTERS = 1;
// vm_stamp.c: WITNESS_BUFFER_SIZE.
constexpr std::uint64_t WITNESS_BUFFER_BYTES = 2 * 1024 * 1024;
constexpr std::size_t MANY_PIDS = 300;
constexpr std::uint64_t BYTES_PER_KB = 1024;

// The guest's number of an error code or signal, as vm-errno printed it.
int guest_number(const std::string& name) {
    std::istringstream lines(result_file("errno"));
    std::string key;
    int number = 0;
    while (lines >> key >> number) {
        if (key == name) {
            return number;
        }
    }
    ADD_FAILURE() << "vm-errno gave no number for " << name;
    return -1;
}

std::uint64_t guest_memory_kb() {
    return std::stoull(result_file("memory"));
}

// What a PID's line must show.
enum class Role {
    Table,   // a packet of 184 payload bytes each table period
    Stream,  // a positive rate (audio, null packets)
    Zero,    // no payload ever: "0 0 0 0"
    Whole,   // PID 8192, every packet of the stream
};

struct RunCase {
    const char* name;
    std::vector<Role> roles;  // one per PID, in command line order
    std::size_t min_groups;
    std::vector<std::string> failed_reads;  // error names of the "read failed N" lines
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RunCase& run_case, std::ostream* out) {
    *out << run_case.name;
}

// 300 PIDs: PAT, NIT, SDT, EIT, 250 absent ones, PMT as the 255th (the
// witness holds the 256th filter), then audio and null packets with no
// filter left, and 43 more absent ones.
std::vector<Role> many_pids_roles() {
    std::vector<Role> roles(4, Role::Table);
    roles.resize(DEMUX_FILTERS - WITNESS_FILTERS - 1, Role::Zero);
    roles.push_back(Role::Table);
    roles.resize(MANY_PIDS, Role::Zero);
    return roles;
}

const std::vector<RunCase>& run_cases() {
    using R = Role;
    static const std::vector<RunCase> cases = {
        // pidmeter 0 0 0 16 17 18 257 273 512 8191, twenty seconds
        {"eight_pids",
         {R::Table, R::Table, R::Table, R::Table, R::Table, R::Stream, R::Zero, R::Stream},
         18,
         {}},
        // pidmeter 0 0 8192 4000 0 16 17 18 257 273 512 8191, eight seconds
        {"absent_and_whole",
         {R::Whole, R::Zero, R::Table, R::Table, R::Table, R::Table, R::Table, R::Stream, R::Zero,
          R::Stream},
         6,
         {}},
        // pidmeter 0 0 8191 0, stopped for three seconds in the middle
        {"overflow", {R::Stream, R::Table}, 5, {"EOVERFLOW"}},
        // pidmeter 0 0 followed by 300 PIDs (many_pids_roles), eight seconds
        {"many_pids", many_pids_roles(), 3, {}},
    };
    return cases;
}

const RunCase& run_case(const std::string& name) {
    for (const RunCase& candidate : run_cases()) {
        if (name == candidate.name) {
            return candidate;
        }
    }
    std::abort();
}

struct LoadedRun {
    StampedRun run;
    TuneLine tune;
    TuneLine away;
};

void load_run(const RunCase& run_case, LoadedRun& loaded) {
    const std::string name = run_case.name;
    std::string error;
    ASSERT_TRUE(
        parse_stamped_run(result_file(name + ".out"), run_case.roles.size(), loaded.run, &error))
        << name << ": " << error;
    ASSERT_TRUE(parse_tune_line(result_file(name + ".tune"), loaded.tune)) << name;
    ASSERT_TRUE(parse_tune_line(result_file(name + ".away"), loaded.away)) << name;
}

// What the kernel delivered to the witness for `slot` from the start
// stamp, or the arrival of the group before, to the arrival of group `index`.
std::uint64_t delivered_in(const StampedRun& run, std::size_t index, std::size_t slot) {
    const Delivered& from = index == 0 ? run.start_seen : run.groups[index - 1].seen;
    return run.groups[index].seen[slot] - from[slot];
}

std::uint64_t delivered_since_start(const StampedRun& run, std::size_t index, std::size_t slot) {
    return run.groups[index].seen[slot] - run.start_seen[slot];
}

// The rates a table PID's report `index` can print, from what the witness
// saw delivered in the same window.
//
// A later report's interval runs from one clock reading of pidmeter's to
// the next, each at most one batch (a table packet) and EDGE_MS before the
// witness's count at that report's arrival: the meter's bytes are the
// witness's give or take a packet, its interval at least REPORT_PERIOD_MS
// and at most the arrivals' distance plus EDGE_MS.
//
// The first interval starts at pidmeter's first clock reading, after its
// start stamp (exec, the opens) and REPORT_PERIOD_MS before its first report
// at the latest; it lasts at most from the start stamp to the arrival. The
// meter counts from its filter's open, after the start stamp: at most what
// the witness counted, and at least that less one packet a turn of the
// loop from the start stamp to a second before the arrival, and less the
// batch at the end.
RateBand table_band(const StampedRun& run, std::size_t index, std::size_t slot) {
    const std::uint64_t seen = delivered_in(run, index, slot);
    const long long previous = index == 0 ? run.start_ms : run.groups[index - 1].arrived_ms;
    const long long apart = run.groups[index].arrived_ms - previous;
    if (index == 0) {
        const long long before_clock =
            std::max(0LL, apart - static_cast<long long>(REPORT_PERIOD_MS));
        const std::uint64_t missed =
            TABLE_PACKET_BYTES * static_cast<std::uint64_t>(2 + before_clock / VIDTV_SLEEP_MS);
        return byte_band(seen > missed ? seen - missed : 0, seen, REPORT_PERIOD_MS,
                         static_cast<std::uint64_t>(apart));
    }
    const std::uint64_t fewest = seen > TABLE_PACKET_BYTES ? seen - TABLE_PACKET_BYTES : 0;
    return byte_band(fewest, seen + TABLE_PACKET_BYTES, REPORT_PERIOD_MS,
                     static_cast<std::uint64_t>(apart + EDGE_MS));
}

std::string describe(const RateLine& line) {
    return std::to_string(line.min) + " " + std::to_string(line.max) + " " +
           std::to_string(line.avg) + " " + std::to_string(line.cur);
}

// Whether a report is one of the two after a failed read. The pass that
// failed counts nothing for its PID, and a run stopped right after select()
// went on with the ready set of before the stop: a table PID missing from
// it is read only a pass later, its data split between the two reports.
bool close_after_failure(const StampedRun& run, std::size_t group) {
    return std::any_of(run.failure_before.begin(), run.failure_before.end(),
                       [group](std::size_t first) { return group == first || group == first + 1; });
}

class MeasuredRun : public ::testing::TestWithParam<RunCase> {
  protected:
    void SetUp() override {
        load_run(GetParam(), loaded_);
    }
    LoadedRun loaded_;
};

TEST_P(MeasuredRun, TunedThenEndedByItselfWithStatusZero) {
    const StampedRun& run = loaded_.run;
    EXPECT_EQ(loaded_.tune.status, FULL_LOCK_STATUS);
    EXPECT_EQ(loaded_.away.status & FE_HAS_LOCK_BIT, 0u);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(run.unexpected_lines.empty()) << run.unexpected_lines.front();
    std::vector<std::string> failures;
    for (const std::string& name : GetParam().failed_reads) {
        failures.push_back("read failed " + std::to_string(guest_number(name)));
    }
    EXPECT_EQ(run.failures, failures);
}

TEST_P(MeasuredRun, ReportsWholeGroupsAtMostOnceASecond) {
    // Parsing has checked that the lines come in groups of one per PID.
    // The spacing is read from the meter's own clock, not from the lines'
    // arrival: by report g at least g + 1 report periods have passed on it,
    // and the average of each PID over that time can only have counted what
    // the kernel delivered to the witness from the start stamp to the
    // report's arrival. That bounds the time from above, from the average's
    // truncations (longest_interval_ms), with no tolerance at all.
    const StampedRun& run = loaded_.run;
    const std::vector<Role>& roles = GetParam().roles;
    EXPECT_GE(run.groups.size(), GetParam().min_groups);
    for (std::size_t g = 0; g < run.groups.size(); ++g) {
        const std::uint64_t at_least_ms = REPORT_PERIOD_MS * (g + 1);
        for (std::size_t slot = 0; slot < roles.size(); ++slot) {
            const std::uint64_t avg = run.groups[g].lines[slot].avg;
            if (roles[slot] == Role::Zero || avg == 0) {
                continue;
            }
            const std::uint64_t bytes = delivered_since_start(run, g, slot);
            EXPECT_GE(longest_interval_ms(bytes, avg), at_least_ms)
                << "group " << g << " line " << slot << ": average " << avg << " of at most "
                << bytes << " bytes";
        }
    }
}

TEST_P(MeasuredRun, EndsWithinTwoSecondsOfLosingTheSignal) {
    // No data for a whole second ends the run; the stream stops as soon as
    // the demodulator has lost its lock. The quiet second counts from the
    // last data the kernel delivered to any of pidmeter's filters, which the
    // witness read at most EDGE_MS after it came; a second quiet second
    // would be a meter that waits too long.
    const StampedRun& run = loaded_.run;
    const std::vector<Role>& roles = GetParam().roles;
    ASSERT_TRUE(run.ended);
    long long last_data_ms = -1;
    for (std::size_t slot = 0; slot < roles.size(); ++slot) {
        if (roles[slot] != Role::Zero) {
            last_data_ms = std::max(last_data_ms, run.last_ms[slot]);
        }
    }
    ASSERT_GE(last_data_ms, run.start_ms) << "the witness saw no data";
    const long long quiet_ms = run.end_ms - last_data_ms;
    EXPECT_GE(quiet_ms, QUIET_SECOND_MS - EDGE_MS);
    EXPECT_LT(quiet_ms, 2 * QUIET_SECOND_MS);
}

TEST_P(MeasuredRun, EachLineShowsWhatItsPidCarries) {
    const StampedRun& run = loaded_.run;
    const std::vector<Role>& roles = GetParam().roles;
    for (std::size_t g = 0; g < run.groups.size(); ++g) {
        for (std::size_t slot = 0; slot < roles.size(); ++slot) {
            const RateLine& line = run.groups[g].lines[slot];
            const std::string where = "group " + std::to_string(g) + " line " +
                                      std::to_string(slot) + ": " + describe(line);
            if (roles[slot] == Role::Zero) {
                EXPECT_EQ(describe(line), "0 0 0 0") << where;
                continue;
            }
            EXPECT_LE(line.min, line.cur) << where;
            EXPECT_LE(line.cur, line.max) << where;
            EXPECT_LE(line.min, line.avg) << where;
            EXPECT_LE(line.avg, line.max) << where;
            if (close_after_failure(run, g)) {
                continue;  // Overflow checks these
            }
            if (roles[slot] == Role::Table) {
                const RateBand band = table_band(run, g, slot);
                const std::string seen =
                    ", delivered " + std::to_string(delivered_in(run, g, slot)) + " bytes";
                EXPECT_GE(line.cur, band.low) << where << seen;
                EXPECT_LE(line.cur, band.high) << where << seen;
            } else {
                EXPECT_GT(line.cur, 0u) << where;
            }
        }
    }
}

TEST_P(MeasuredRun, AverageOverTheRunIsWhatTheKernelDelivered) {
    // From the first report to the last, pidmeter counted what the kernel
    // delivered between its two clock readings, and the witness what came
    // between the two reports' arrivals: the same bytes bar one batch at
    // either end, over the same time bar EDGE_MS. pidmeter's averages say
    // the same bytes from its side (averages_band, vm_results.h). Over the
    // whole run one batch and EDGE_MS are a small share: a meter whose
    // rates are 1 % off (without the scale to 99/100) misses it.
    const StampedRun& run = loaded_.run;
    const std::vector<Role>& roles = GetParam().roles;
    const bool lost_data = !GetParam().failed_reads.empty();
    ASSERT_GE(run.groups.size(), 2u);
    for (std::size_t slot = 0; slot < roles.size(); ++slot) {
        // The overflowed null PID lost data on purpose (Overflow checks it).
        if (roles[slot] == Role::Zero || (lost_data && roles[slot] == Role::Stream)) {
            continue;
        }
        std::string why;
        EXPECT_TRUE(fits_averages(run, slot,
                                  run.groups.back().seen[slot] - run.groups.front().seen[slot],
                                  run.largest_batch[slot], &why))
            << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Vidtv, MeasuredRun, ::testing::ValuesIn(run_cases()),
                         [](const ::testing::TestParamInfo<RunCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(WholeStream, CountsEvery188BytePacket) {
    // PID 8192 receives every 188-byte packet of the stream, the single
    // PIDs the payload of theirs (184 bytes less any adaptation field, none
    // for the PCR packets). The witness counted both in the same run, so
    // their ratio is known exactly, and pidmeter's averages, all over the
    // same time on its clock, must keep it: counting payload alone would put
    // 8192 2 % below.
    //
    // 8192 is opened and read first, so it has seen everything the single
    // PIDs have, bar one batch from the driver that lands while a pass reads
    // the filters one by one (counted by the later PIDs in the last report,
    // not yet by 8192): well under ONE_BATCH_SHARE of an eight-second run.
    // Each average is truncated twice, under 2 kbit/s. Above, 8192 counts
    // no more than the kernel delivered: no tolerance.
    constexpr double ONE_BATCH_SHARE = 0.005;
    constexpr double TRUNCATION_KBIT = 2.0;
    LoadedRun loaded;
    load_run(run_case("absent_and_whole"), loaded);
    const StampedRun& run = loaded.run;
    ASSERT_FALSE(run.groups.empty());
    const std::size_t last_index = run.groups.size() - 1;
    const std::vector<RateLine>& last = run.groups.back().lines;
    double payload_kbit = 0.0;
    std::uint64_t payload_bytes = 0;
    for (std::size_t slot = 1; slot < last.size(); ++slot) {
        payload_kbit += static_cast<double>(last[slot].avg);
        payload_bytes += delivered_since_start(run, last_index, slot);
    }
    const std::uint64_t whole_bytes = delivered_since_start(run, last_index, 0);
    ASSERT_GT(payload_bytes, 0u);
    const double packets_per_payload =
        static_cast<double>(whole_bytes) / static_cast<double>(payload_bytes);
    const double whole_kbit = static_cast<double>(last[0].avg);
    const double fewest_kbit = (payload_kbit * packets_per_payload) * (1.0 - ONE_BATCH_SHARE) -
                               TRUNCATION_KBIT * static_cast<double>(last.size());
    EXPECT_GE(whole_kbit, fewest_kbit)
        << "the witness's packets per payload byte: " << packets_per_payload;
    EXPECT_GE(longest_interval_ms(whole_bytes, last[0].avg), REPORT_PERIOD_MS * run.groups.size())
        << "8192's average " << last[0].avg << " counts more than the " << whole_bytes
        << " bytes delivered";
}

TEST(Overflow, FailedReadDropsOnlyTheOverflowedPid) {
    // While stopped, the null PID's 1 MiB buffer overflows and its next read
    // fails with EOVERFLOW; the table PID's buffer kept all of its data, so
    // its average over the whole run is what the kernel delivered to it.
    // The meter's clock ran at most from the start stamp to the last
    // report's arrival, and at least a report period per report. Its count
    // holds, at most, what the witness counted from the start; at least, what
    // it counted from the first report's arrival (pidmeter's filter was open
    // by then) to the last's, less the one packet that may come after
    // pidmeter's last clock reading.
    LoadedRun loaded;
    load_run(run_case("overflow"), loaded);
    const StampedRun& run = loaded.run;
    ASSERT_EQ(run.failures.size(), 1u);
    const std::size_t after = run.failure_before[0];
    ASSERT_LT(after + 2, run.groups.size()) << "fewer than two reports after the failed read";
    const RateLine& null_pid = run.groups[after].lines[0];
    EXPECT_LT(null_pid.cur, null_pid.max) << "the lost data still counted";
    const std::size_t last_index = run.groups.size() - 1;
    const ReportGroup& last = run.groups.back();
    const std::uint64_t most = delivered_since_start(run, last_index, 1);
    const std::uint64_t after_first = last.seen[1] - run.groups[0].seen[1];
    const RateBand band =
        byte_band(after_first > TABLE_PACKET_BYTES ? after_first - TABLE_PACKET_BYTES : 0, most,
                  REPORT_PERIOD_MS * run.groups.size(),
                  static_cast<std::uint64_t>(last.arrived_ms - run.start_ms));
    const RateLine& table_pid = last.lines[1];
    EXPECT_GE(table_pid.avg, band.low) << describe(table_pid) << ", " << after_first << " bytes";
    EXPECT_LE(table_pid.avg, band.high) << describe(table_pid) << ", " << most << " bytes";
}

TEST(ManyPids, KernelNeverRunsShortOfMemory) {
    // The filters share one budget of kernel buffer, so that a guest of a
    // small box's 256 MB holds them all: no out-of-memory kill, no failed
    // allocation (a refused buffer would leave its filter the driver's
    // 8 KiB). MeasuredRun checks the lines and the status of the run.
    EXPECT_EQ(result_file("many_pids.kernel"), "");
}

TEST(ManyPids, EveryStartedFilterHasTheSharedBuffer) {
    // The kernel's own list of its vmalloc areas, taken while the run
    // measured: one area of dvb-core's per started filter, each of the size
    // pidmeter asks for on this guest's RAM, and the witness's of its own
    // size (larger than any pidmeter asks for). An area holds a guard page
    // after its pages.
    const std::uint64_t asked = filter_buffer_size(guest_memory_kb() * BYTES_PER_KB, MANY_PIDS);
    std::istringstream areas(result_file("many_pids.buffers"));
    std::size_t count = 0;
    std::size_t witness_areas = 0;
    std::uint64_t size = 0;
    std::uint64_t pages = 0;
    while (areas >> size >> pages) {
        ASSERT_GT(pages, 0u);
        const std::uint64_t buffer = size / (pages + 1) * pages;
        if (buffer == WITNESS_BUFFER_BYTES) {
            ++witness_areas;
            continue;
        }
        ++count;
        EXPECT_EQ(buffer, asked) << "area " << count << ": " << size << " bytes, " << pages
                                 << " pages";
    }
    EXPECT_EQ(count, DEMUX_FILTERS - WITNESS_FILTERS);
    EXPECT_EQ(witness_areas, WITNESS_FILTERS);
}

TEST(NoAdapter, PrintsNothingAndExitsWithZero) {
    EXPECT_EQ(result_file("no_adapter.out"), "");
    EXPECT_EQ(result_file("no_adapter.status"), "0\n");
}

}  // namespace

int main(int argc, char** argv) {
    return run_vm_tests(argc, argv);
}
