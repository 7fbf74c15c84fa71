// Checks what pidmeter printed inside the VM, where the kernel's own demux
// is fed by its virtual DVB adapter (tests/vm/guest/cases.sh made the files).
//
// The adapter's stream: PAT 0, NIT 16, SDT 17, EIT 18 and PMT 257 at 25
// packets a second (10 on mipsel, arch.sh), audio PES on 273, PCR on 512 in packets without
// payload, null packets on 8191. Audio and null rates follow the speed of
// the emulated machine, so only their consistency is checked; the table
// PIDs hold their pace to within a packet. The adapter's demux has 256
// filters (vidtv_bridge.c: filternum).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "meter/buffer_budget.h"
#include "vm_results.h"

namespace {

constexpr int SKIP_STATUS = 77;

// Arrival stamps of report lines lag the tool's own clock reading by a few
// milliseconds at most; this bounds the error of an interval measured from them.
constexpr long long STAMP_SLACK_MS = 25;
// The tool starts its clock this much after the start stamp at most (exec,
// opening a few filters).
constexpr long long START_SLACK_MS = 200;
// PCR packets: vidtv's pcr_period_msec, 40 ms.
constexpr std::uint64_t PCR_PACKETS_PER_SECOND = 25;
constexpr std::uint64_t MS_PER_SECOND = 1000;
// The first interval also holds what the first filters got while the
// others were still being opened.
constexpr std::uint64_t FIRST_INTERVAL_EXTRA_PAYLOADS = 2;
constexpr std::uint64_t REPORT_PERIOD_MS = 1000;
constexpr long long QUIET_SECOND_MS = 1000;
constexpr long long END_AFTER_SIGNAL_LOSS_MAX_MS = 3000;
constexpr unsigned FE_HAS_LOCK_BIT = 0x10;
constexpr unsigned FULL_LOCK_STATUS = 0x1f;
constexpr std::size_t DEMUX_FILTERS = 256;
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

// vidtv sends its tables once per si_period_msec (40 ms unless the guest
// set another, arch.sh), each table in a packet of its own.
std::uint64_t table_packets_per_second() {
    static const std::uint64_t rate = MS_PER_SECOND / std::stoull(result_file("si_period_ms"));
    return rate;
}

std::uint64_t guest_memory_kb() {
    return std::stoull(result_file("memory"));
}

// What a PID's line must show.
enum class Role {
    Table,   // 25 payloads a second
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

// 300 PIDs: PAT, NIT, SDT, EIT, 251 absent ones, PMT as the 256th, then
// audio and null packets with no filter left, and 42 more absent ones.
std::vector<Role> many_pids_roles() {
    std::vector<Role> roles(4, Role::Table);
    roles.resize(DEMUX_FILTERS - 1, Role::Zero);
    roles.push_back(Role::Table);
    roles.resize(MANY_PIDS, Role::Zero);
    return roles;
}

const std::vector<RunCase>& run_cases() {
    using R = Role;
    static const std::vector<RunCase> cases = {
        // pidmeter 0 0 0 16 17 18 257 273 512 8191, ten seconds
        {"eight_pids",
         {R::Table, R::Table, R::Table, R::Table, R::Table, R::Stream, R::Zero, R::Stream},
         8,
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

// Interval of group `index` as seen from the stamps, and the range of
// table PID rates it allows.
RateBand table_band(const StampedRun& run, std::size_t index) {
    const long long previous = index == 0 ? run.start_ms : run.groups[index - 1].arrived_ms;
    const long long seen = run.groups[index].arrived_ms - previous;
    const auto longest = static_cast<std::uint64_t>(seen + STAMP_SLACK_MS);
    if (index == 0) {
        // The tool starts its clock after exec and opening the filters,
        // somewhere after the start stamp.
        const auto most = static_cast<std::uint64_t>(std::lround(
                              static_cast<double>(table_packets_per_second() * longest) / 1000.0)) +
                          1 + FIRST_INTERVAL_EXTRA_PAYLOADS;
        return payload_band(table_packets_per_second() - 1, most, REPORT_PERIOD_MS, longest);
    }
    const long long shortest_seen = seen - STAMP_SLACK_MS;
    const std::uint64_t shortest = shortest_seen > static_cast<long long>(REPORT_PERIOD_MS)
                                       ? static_cast<std::uint64_t>(shortest_seen)
                                       : REPORT_PERIOD_MS;
    const auto expected = static_cast<std::uint64_t>(std::lround(
        static_cast<double>(table_packets_per_second()) * static_cast<double>(seen) / 1000.0));
    return payload_band(expected - 1, expected + 1, shortest, longest);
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
    const StampedRun& run = loaded_.run;
    EXPECT_GE(run.groups.size(), GetParam().min_groups);
    for (std::size_t g = 1; g < run.groups.size(); ++g) {
        EXPECT_GE(run.groups[g].arrived_ms - run.groups[g - 1].arrived_ms,
                  static_cast<long long>(REPORT_PERIOD_MS) - STAMP_SLACK_MS)
            << "group " << g;
    }
}

TEST_P(MeasuredRun, EndsWithinTwoSecondsOfLosingTheSignal) {
    // No data for a whole second ends the run; the stream stops as soon as
    // the demodulator has lost its lock. vidtv's mux loop hands the demux
    // what it made once a turn, so the last batch may come up to a turn
    // before vm-tune's stamp of the tune away. A turn lasts at most a table
    // period: the loop sends its tables at most once a turn, and they keep
    // their pace (EachLineShowsWhatItsPidCarries). On mipsel with the 256
    // filters of many_pids a turn takes 55 ms, more on a busy host.
    ASSERT_TRUE(loaded_.run.ended);
    const long long after_loss = loaded_.run.end_ms - loaded_.away.at_ms;
    const auto table_period_ms = static_cast<long long>(MS_PER_SECOND / table_packets_per_second());
    EXPECT_GE(after_loss, QUIET_SECOND_MS - table_period_ms);
    EXPECT_LE(after_loss, END_AFTER_SIGNAL_LOSS_MAX_MS);
}

TEST_P(MeasuredRun, EachLineShowsWhatItsPidCarries) {
    const StampedRun& run = loaded_.run;
    const std::vector<Role>& roles = GetParam().roles;
    for (std::size_t g = 0; g < run.groups.size(); ++g) {
        const RateBand band = table_band(run, g);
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
                EXPECT_GE(line.cur, band.low) << where;
                EXPECT_LE(line.cur, band.high) << where;
            } else {
                EXPECT_GT(line.cur, 0u) << where;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Vidtv, MeasuredRun, ::testing::ValuesIn(run_cases()),
                         [](const ::testing::TestParamInfo<RunCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(WholeStream, CountsEvery188BytePacket) {
    // Every payload byte of the single PIDs came in a packet of 188 bytes
    // with at most 184 of payload, and each PCR packet is 188 bytes without
    // any: the whole stream's average is at least that, and only somewhat
    // more (packets padded with an adaptation field). Counting payload
    // alone would put it 2 % below.
    //
    // 8192 is opened first, so it has seen everything the single PIDs
    // have. A batch from the driver that lands while a pass reads the
    // filters one by one may still be counted by the later PIDs in the last
    // report and not yet by 8192: up to one batch, well under
    // ONE_BATCH_SHARE of an eight-second run.
    constexpr double ONE_BATCH_SHARE = 0.005;
    LoadedRun loaded;
    load_run(run_case("absent_and_whole"), loaded);
    ASSERT_FALSE(loaded.run.groups.empty());
    const std::vector<RateLine>& last = loaded.run.groups.back().lines;
    double payload_kbit = 0.0;
    for (std::size_t slot = 1; slot < last.size(); ++slot) {
        payload_kbit += static_cast<double>(last[slot].avg);
    }
    const double pcr_kbit = 188.0 * 8.0 * PCR_PACKETS_PER_SECOND / 1000.0 * 0.99;
    const double packets_kbit = payload_kbit * 188.0 / 184.0 + pcr_kbit;
    const double whole_kbit = static_cast<double>(last[0].avg);
    EXPECT_GE(whole_kbit, packets_kbit * (1.0 - ONE_BATCH_SHARE));
    EXPECT_LE(whole_kbit, packets_kbit * 1.03);
}

TEST(Overflow, FailedReadDropsOnlyTheOverflowedPid) {
    // While stopped, the null PID's 1 MiB buffer overflows and its next read
    // fails with EOVERFLOW; the table PID's buffer kept all of its data, so
    // its average over the whole run holds the pace of the table PIDs.
    LoadedRun loaded;
    load_run(run_case("overflow"), loaded);
    const StampedRun& run = loaded.run;
    ASSERT_EQ(run.failures.size(), 1u);
    const std::size_t after = run.failure_before[0];
    ASSERT_LT(after + 2, run.groups.size()) << "fewer than two reports after the failed read";
    const RateLine& null_pid = run.groups[after].lines[0];
    EXPECT_LT(null_pid.cur, null_pid.max) << "the lost data still counted";
    const ReportGroup& last = run.groups.back();
    const long long span_ms = last.arrived_ms - run.start_ms;
    const auto expected = static_cast<std::uint64_t>(std::lround(
        static_cast<double>(table_packets_per_second()) * static_cast<double>(span_ms) / 1000.0));
    // The tool's clock starts a little after the start stamp (exec, two opens).
    const RateBand band = payload_band(expected - 1, expected + 1 + FIRST_INTERVAL_EXTRA_PAYLOADS,
                                       static_cast<std::uint64_t>(span_ms - START_SLACK_MS),
                                       static_cast<std::uint64_t>(span_ms + STAMP_SLACK_MS));
    const RateLine& table_pid = last.lines[1];
    EXPECT_GE(table_pid.avg, band.low) << describe(table_pid);
    EXPECT_LE(table_pid.avg, band.high) << describe(table_pid);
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
    // pidmeter asks for on this guest's RAM. An area holds a guard page
    // after its pages.
    const std::uint64_t asked = filter_buffer_size(guest_memory_kb() * BYTES_PER_KB, MANY_PIDS);
    std::istringstream areas(result_file("many_pids.buffers"));
    std::size_t count = 0;
    std::uint64_t size = 0;
    std::uint64_t pages = 0;
    while (areas >> size >> pages) {
        ++count;
        ASSERT_GT(pages, 0u);
        EXPECT_EQ(size / (pages + 1) * pages, asked)
            << "area " << count << ": " << size << " bytes, " << pages << " pages";
    }
    EXPECT_EQ(count, DEMUX_FILTERS);
}

TEST(NoAdapter, PrintsNothingAndExitsWithZero) {
    EXPECT_EQ(result_file("no_adapter.out"), "");
    EXPECT_EQ(result_file("no_adapter.status"), "0\n");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string reason;
    if (!GTEST_FLAG_GET(list_tests) && read_file(results_dir() + "/SKIPPED", reason)) {
        std::printf("skipped: %s", reason.c_str());
        return SKIP_STATUS;
    }
    return RUN_ALL_TESTS();
}
