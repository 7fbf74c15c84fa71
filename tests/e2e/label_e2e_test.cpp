// pidmeter-label end to end: the shell script around the real pidmeter
// under the demux emulator, run by the shells and awks of a desktop and by
// BusyBox's, as a box has them.
#include <cerrno>
#include <ctime>
#include <ostream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "emu_run.h"

namespace {

const std::string NODE = "node /dev/dvb/adapter0/demux0\n";
// 500 bytes in the first second, 250 in the next: "3 3 3 3", "1 3 2 1".
const std::string WORKED_EXAMPLE = "at 1000 256 500\nat 2000 256 250\n";

struct ToolsCase {
    const char* name;
    LabelTools tools;
};

const std::vector<ToolsCase> TOOLS = {
    {"system", {{"sh"}, "", false}},
    {"dash_mawk", {{"dash"}, "mawk", false}},
    {"bash_gawk", {{"bash"}, "gawk", false}},
    // BusyBox's sh, with its applets (awk, date, cat) the only commands.
    {"busybox", {{"busybox", "sh"}, "", true}},
};

std::ostream& operator<<(std::ostream& os, const ToolsCase& c) {
    return os << c.name;
}

// A group's header line, its time of day masked.
std::string header(int group) {
    const std::string number = std::to_string(group);
    return "group " + number + std::string(7 - number.size(), ' ') +
           "      min      max      avg      cur  kbit/s at hh:mm:ss\n";
}

int seconds_of_day(std::time_t when) {
    std::tm local{};
    (void)localtime_r(&when, &local);
    return (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec;
}

constexpr int DAY = 24 * 60 * 60;
const std::regex HEADER_TIME(" at ([0-9]{2}):([0-9]{2}):([0-9]{2})\n");

// The time of day of each header line, in seconds.
std::vector<int> header_times(const std::string& out) {
    std::vector<int> times;
    for (std::sregex_iterator match(out.begin(), out.end(), HEADER_TIME), none; match != none;
         ++match) {
        times.push_back((std::stoi((*match)[1]) * 60 + std::stoi((*match)[2])) * 60 +
                        std::stoi((*match)[3]));
    }
    return times;
}

// The output with the time of day of each header as hh:mm:ss, once it is
// checked to lie between the start and the end of the run.
std::string with_times_masked(const std::string& out, std::time_t start, std::time_t end) {
    const int from = seconds_of_day(start);
    for (const int at : header_times(out)) {
        EXPECT_LE((at - from + DAY) % DAY, end - start) << "header time " << at << " s";
    }
    return std::regex_replace(out, HEADER_TIME, " at hh:mm:ss\n");
}

struct TimedResult {
    EmuResult result;
    std::string out;  // with the header times masked
};

TimedResult run_timed(const EmuRun& run, const LabelTools& tools) {
    const std::time_t start = std::time(nullptr);
    TimedResult timed{run_label(run, tools), ""};
    timed.out = with_times_masked(timed.result.out, start, std::time(nullptr));
    return timed;
}

struct LabelCase {
    const char* name;
    std::string config;
    std::vector<std::string> args;
    std::string out;  // the table, header times as hh:mm:ss
    std::string err;
    int exit_status;
    std::string end;  // the emulator's last record line; "(no record)": pidmeter never ran
};

std::ostream& operator<<(std::ostream& os, const LabelCase& c) {
    return os << c.name;
}

class LabelRun : public ::testing::TestWithParam<std::tuple<LabelCase, ToolsCase>> {};

TEST_P(LabelRun, ShowsTheTable) {
    const LabelCase& c = std::get<0>(GetParam());
    const TimedResult run = run_timed({c.config, c.args}, std::get<1>(GetParam()).tools);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.result.err, c.err);
    EXPECT_EQ(run.result.exit_status, c.exit_status);
    EXPECT_EQ(end_of_run(run.result), c.end);
}

const std::vector<std::string> THREE_PIDS = {"0", "0", "256", "257", "258"};

const std::vector<LabelCase> LABEL_CASES = {
    // The silent PID keeps its row at zeros.
    {"groups_with_a_silent_pid", NODE + WORKED_EXAMPLE + "rate 258 0 2000 125000\n", THREE_PIDS,
     header(1) +
         "   256 0x0100        3        3        3        3\n"
         "   257 0x0101        0        0        0        0\n"
         "   258 0x0102      990      990      990      990\n" +
         header(2) +
         "   256 0x0100        1        3        2        1\n"
         "   257 0x0101        0        0        0        0\n"
         "   258 0x0102      990      990      990      990\n",
     "", 0, "end 3000 ms"},
    // The second read fails between the groups: the line goes to standard
    // error and the rows of the next group stay in place.
    {"read_failed_between_groups",
     NODE + WORKED_EXAMPLE + "fault read 2 EOVERFLOW\n",
     {"0", "0", "256", "257"},
     header(1) +
         "   256 0x0100        3        3        3        3\n"
         "   257 0x0101        0        0        0        0\n" +
         header(2) +
         "   256 0x0100        0        3        1        0\n"
         "   257 0x0101        0        0        0        0\n",
     "read failed " + std::to_string(EOVERFLOW) + "\n",
     0,
     "end 3000 ms"},
    {"select_failed_after_two_groups",
     NODE + WORKED_EXAMPLE + "fault select 3 EBADF\n",
     {"0", "0", "256"},
     header(1) + "   256 0x0100        3        3        3        3\n" + header(2) +
         "   256 0x0100        1        3        2        1\n",
     "select failed " + std::to_string(EBADF) + "\n",
     0,
     "end 2000 ms"},
    // pidmeter's own usage rule and status; pidmeter is not started.
    {"too_few_arguments",
     NODE + WORKED_EXAMPLE,
     {"0", "0"},
     "",
     "usage: ./pidmeter-label <adapterid> <demuxid> <pid> [..<pidN>]\n",
     255,
     "(no record)"},
    {"missing_node", WORKED_EXAMPLE, THREE_PIDS, "", "", 0, "end 1000 ms"},
};

std::string case_name(const ::testing::TestParamInfo<std::tuple<LabelCase, ToolsCase>>& param) {
    return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
}

INSTANTIATE_TEST_SUITE_P(Label, LabelRun,
                         ::testing::Combine(::testing::ValuesIn(LABEL_CASES),
                                            ::testing::ValuesIn(TOOLS)),
                         case_name);

class LabelShells : public ::testing::TestWithParam<ToolsCase> {};

// Each row names the PID its filter was set up with: the argument converted
// as pidmeter converts it (atoi, held to 32 bits) and cut to 16 bits.
TEST_P(LabelShells, RowsNameTheFilterPid) {
    const TimedResult run =
        run_timed({NODE + "at 1000 42 500\nat 1000 8192 1880\n",
                   {"0", "0", " 42", "abc", "17junk", "-1", "8192", "99999999999", "-99999999999"}},
                  GetParam().tools);
    EXPECT_EQ(run.out, header(1) +
                           "    42 0x002a        3        3        3        3\n"
                           "     0 0x0000        0        0        0        0\n"
                           "    17 0x0011        0        0        0        0\n"
                           " 65535 0xffff        0        0        0        0\n"
                           "  8192 0x2000       14       14       14       14\n"
                           " 65535 0xffff        0        0        0        0\n"
                           "     0 0x0000        0        0        0        0\n");
    std::string filter_pids;
    const std::regex filter("DMX_SET_PES_FILTER pid=([0-9]+) ");
    for (const std::string& line : run.result.log) {
        std::smatch match;
        if (std::regex_search(line, match, filter)) {
            filter_pids += match[1].str() + " ";
        }
    }
    EXPECT_EQ(filter_pids, "42 0 17 65535 8192 65535 0 ");
    EXPECT_EQ(run.result.exit_status, 0);
}

// Nobody reads the table (SIGPIPE ignored, as pidmeter's own test has it):
// the run ends long before its data does, with pidmeter's status 0. (Until
// awk ends, pidmeter writes at most a pipe's worth, some 4000 reports.)
TEST_P(LabelShells, GoneReaderEndsTheRun) {
    constexpr long long DATA_MS = 20000000;
    EmuRun run(NODE + "rate 256 0 " + std::to_string(DATA_MS) + " 125000 every 1000\n",
               {"0", "0", "256"});
    run.stdout_without_reader = true;
    const EmuResult result = run_label(run, GetParam().tools);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const std::regex end("end ([0-9]+) ms");
    std::smatch match;
    const std::string last = end_of_run(result);
    ASSERT_TRUE(std::regex_match(last, match, end)) << last;
    EXPECT_LT(std::stoll(match[1].str()), DATA_MS);
}

// In real time each group shows as it comes, not when the run ends: the
// headers of the first and the last of about three groups a second apart
// name different seconds.
TEST_P(LabelShells, GroupsShowAsTheyCome) {
    const EmuResult result = run_label(
        {NODE + "mode real\nrate 256 0 3500 125000\n", {"0", "0", "256"}}, GetParam().tools);
    EXPECT_EQ(result.exit_status, 0);
    const std::vector<int> times = header_times(result.out);
    ASSERT_GE(times.size(), 3u) << result.out;
    EXPECT_GE((times.back() - times.front() + DAY) % DAY, 1) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Label, LabelShells, ::testing::ValuesIn(TOOLS),
                         [](const ::testing::TestParamInfo<ToolsCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
