// The pidmeter executable end to end, under the demux emulator in virtual
// time: every run below takes milliseconds however long it lasts for the
// program.
#include <linux/dvb/dmx.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emu_run.h"

namespace {

const std::string NODE = "node /dev/dvb/adapter0/demux0\n";
// 500 bytes in the first second, 250 in the next: "3 3 3 3", "1 3 2 1".
const std::string WORKED_EXAMPLE = "at 1000 256 500\nat 2000 256 250\n";

struct LinesCase {
    const char* name;
    std::string config;
    std::vector<std::string> args;
    std::string out;  // every line pidmeter writes
    std::string end;  // the emulator's time when the program ended
};

std::ostream& operator<<(std::ostream& os, const LinesCase& c) {
    return os << c.name;
}

class ReportLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ReportLines, AreExact) {
    const LinesCase& c = GetParam();
    const EmuResult result = run_pidmeter({c.config, c.args});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(end_of_run(result), "end " + c.end);
}

const std::vector<std::string> ONE_PID = {"0", "0", "256"};

// pidmeter prints the platform's own errno: EOVERFLOW is 75 on ARM and x86,
// 79 on MIPS.
std::string failed(const char* call, int error) {
    return std::string(call) + " failed " + std::to_string(error) + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Meter, ReportLines,
    ::testing::Values(
        LinesCase{"worked_example", NODE + WORKED_EXAMPLE, ONE_PID, "3 3 3 3\n1 3 2 1\n",
                  "3000 ms"},
        // 125 bytes per millisecond, handed over every 10 ms.
        LinesCase{"rate_990", NODE + "rate 256 0 2000 125000\n", ONE_PID,
                  "990 990 990 990\n990 990 990 990\n", "3000 ms"},
        LinesCase{"minimum_stays_at_start_value", NODE + "rate 256 0 3000 7000000\n", ONE_PID,
                  "50000 55440 55440 55440\n50000 55440 55440 55440\n"
                  "50000 55440 55440 55440\n",
                  "4000 ms"},
        // Groups in command-line order; the silent PID prints four zeros.
        LinesCase{"groups_in_command_line_order",
                  NODE + WORKED_EXAMPLE + "rate 258 0 2000 125000\n",
                  {"0", "0", "256", "257", "258"},
                  "3 3 3 3\n0 0 0 0\n990 990 990 990\n1 3 2 1\n0 0 0 0\n990 990 990 990\n",
                  "3000 ms"},
        // Two filters on one PID both get the data; the failed open of the
        // middle one leaves its slot at zeros.
        LinesCase{"repeated_pid_and_failed_open",
                  NODE + WORKED_EXAMPLE + "fault open 2 EACCES\n",
                  {"0", "0", "256", "256", "256"},
                  "3 3 3 3\n0 0 0 0\n3 3 3 3\n1 3 2 1\n0 0 0 0\n1 3 2 1\n",
                  "3000 ms"},
        LinesCase{"quiet_first_second", NODE, ONE_PID, "", "1000 ms"},
        LinesCase{"data_after_a_quiet_second", NODE + "at 1001 256 500\n", ONE_PID, "", "1000 ms"},
        LinesCase{"missing_node", "", ONE_PID, "", "1000 ms"},
        LinesCase{"wrong_adapter", NODE + WORKED_EXAMPLE, {"1", "0", "256"}, "", "1000 ms"},
        // 1350 bytes every 900 ms: reports every 1800 ms, divided by it.
        LinesCase{"data_every_900_ms", NODE + "rate 256 0 9000 1500 every 900\n", ONE_PID,
                  "11 11 11 11\n11 11 11 11\n11 11 11 11\n11 11 11 11\n11 11 11 11\n", "10000 ms"},
        LinesCase{"wall_clock_set_back",
                  NODE + WORKED_EXAMPLE + "wall-step 500 -3600000\nwall-step 1500 -1000\n", ONE_PID,
                  "3 3 3 3\n1 3 2 1\n", "3000 ms"},
        LinesCase{"wall_clock_set_forward", NODE + WORKED_EXAMPLE + "wall-step 1500 86400000\n",
                  ONE_PID, "3 3 3 3\n1 3 2 1\n", "3000 ms"},
        // Interrupted 600 ms into the first wait: the restarted wait gets a
        // whole second again, so the data at 1500 ms still comes in time.
        LinesCase{"select_interrupted",
                  NODE + "at 1500 256 500\nat 2500 256 250\nfault select 1 EINTR after 600\n",
                  ONE_PID, "1 1 1 1\n1 1 1 1\n", "3500 ms"},
        LinesCase{"read_interrupted",
                  NODE + WORKED_EXAMPLE + "fault read 1 EINTR\nfault read 3 EINTR\n", ONE_PID,
                  "3 3 3 3\n1 3 2 1\n", "3000 ms"},
        // 2 MB at once do not fit the 1 MiB buffer: one EOVERFLOW read
        // empties it, and the run goes on.
        LinesCase{"buffer_overflow", NODE + WORKED_EXAMPLE + "at 1500 256 2000000\n", ONE_PID,
                  "3 3 3 3\n" + failed("read", EOVERFLOW) + "1 3 2 1\n", "3000 ms"},
        // A failed read counts nothing on that pass; the data waits.
        LinesCase{"read_fails", NODE + WORKED_EXAMPLE + "fault read 2 EIO\n", ONE_PID,
                  "3 3 3 3\n" + failed("read", EIO) + "0 3 1 0\n", "3000 ms"},
        LinesCase{"select_fails_at_once", NODE + WORKED_EXAMPLE + "fault select 1 EBADF\n", ONE_PID,
                  failed("select", EBADF), "0 ms"},
        LinesCase{"select_fails_later", NODE + WORKED_EXAMPLE + "fault select 3 EBADF\n", ONE_PID,
                  "3 3 3 3\n1 3 2 1\n" + failed("select", EBADF), "2000 ms"}),
    [](const ::testing::TestParamInfo<LinesCase>& param) { return std::string(param.param.name); });

// The descriptor an "open ... = N" line of the record reports; false for
// other lines.
bool opened_descriptor(const std::string& line, int& fd) {
    const std::size_t equals = line.rfind(" = ");
    if (line.rfind("open ", 0) != 0 || equals == std::string::npos) {
        return false;
    }
    fd = std::stoi(line.substr(equals + 3));
    return true;
}

// Gives every descriptor in the record a name by its first appearance, so
// that the expected record holds whatever numbers the system handed out.
std::vector<std::string> with_named_descriptors(const std::vector<std::string>& log) {
    std::map<std::string, std::string> names;
    std::vector<std::string> named;
    for (const std::string& line : log) {
        std::istringstream words(line);
        std::string call, fd;
        words >> call >> fd;
        int opened = -1;
        if (opened_descriptor(line, opened) && opened >= 0) {
            const std::string name = "fd" + std::to_string(names.size());
            names[std::to_string(opened)] = name;
            named.push_back(line.substr(0, line.rfind(" = ") + 3) + name);
        } else if ((call == "fcntl" || call == "ioctl" || call == "close") &&
                   names.count(fd) != 0) {
            named.push_back(call + " " + names[fd] + line.substr(call.size() + 1 + fd.size()));
        } else {
            named.push_back(line);
        }
    }
    return named;
}

// The fields after the PID of the filter pidmeter sets, as the record
// prints them, in the numbers of the target's own header.
const std::string PES_FILTER_FIELDS =
    " input=" + std::to_string(DMX_IN_FRONTEND) + " output=" + std::to_string(DMX_OUT_TAP) +
    " pes_type=" + std::to_string(DMX_PES_OTHER) + " flags=" + std::to_string(DMX_IMMEDIATE_START);

std::vector<std::string> setup_calls(const std::string& fd, const std::string& pid,
                                     const std::string& filter_result) {
    return {"open /dev/dvb/adapter0/demux0 O_RDONLY|O_NONBLOCK = " + fd,
            "ioctl " + fd + " DMX_SET_BUFFER_SIZE 1048576 = 0",
            "ioctl " + fd + " DMX_SET_PES_FILTER pid=" + pid + PES_FILTER_FIELDS + " = " +
                filter_result};
}

TEST(SetUpCalls, OneFilterPerPidInCommandLineOrder) {
    const EmuResult result =
        run_pidmeter({NODE + "at 1000 256 500\nat 1000 8192 1880\n",
                      {"0", "0", "256", "256", "abc", "17junk", "-1", "8191", "8192"}});
    std::vector<std::string> expected;
    const char* const pids[] = {"256", "256", "0", "17", "65535", "8191", "8192"};
    for (std::size_t slot = 0; slot < std::size(pids); ++slot) {
        const std::string fd = "fd" + std::to_string(slot);
        // -1 is cut to 65535, which the driver refuses.
        const auto calls = setup_calls(fd, pids[slot], slot == 4 ? "-1 EINVAL" : "0");
        expected.insert(expected.end(), calls.begin(), calls.end());
    }
    expected.push_back("end 2000 ms");
    EXPECT_EQ(with_named_descriptors(result.log), expected);
    // The whole-stream filter (PID 8192) gets data of its own.
    EXPECT_EQ(result.out, "3 3 3 3\n3 3 3 3\n0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n14 14 14 14\n");
    EXPECT_EQ(result.exit_status, 0);
}

// Nothing is asked of a descriptor that did not open.
TEST(SetUpCalls, MissingNodeMakesNoFurtherCall) {
    const EmuResult result = run_pidmeter({"", {"3", "1", "256"}});
    EXPECT_EQ(result.log,
              (std::vector<std::string>{
                  "open /dev/dvb/adapter3/demux1 O_RDONLY|O_NONBLOCK = -1 ENOENT", "end 1000 ms"}));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exit_status, 0);
}

// More PIDs than a select() set holds: the filters whose descriptor would
// be 1024 or more are closed at once and print zeros; the rest measure.
TEST(DescriptorSetLimit, SlotsBeyondItPrintZeros) {
    constexpr std::size_t PIDS = 1040;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < PIDS + 64) {
        GTEST_SKIP() << "the descriptor limit cannot be raised to " << PIDS + 64;
    }
    std::vector<std::string> args = {"0", "0"};
    args.insert(args.end(), PIDS, "256");
    EmuRun run(NODE + "max-filters 2000\nat 1000 256 500\n", args);
    run.open_files = PIDS + 64;
    const EmuResult result = run_pidmeter(run);

    std::vector<std::string> expected;
    std::size_t beyond = 0;
    for (const std::string& line : result.log) {
        int fd = -1;
        if (opened_descriptor(line, fd)) {
            const bool fits = fd >= 0 && fd < 1024;
            beyond += fits ? 0 : 1;
            expected.push_back(fits ? "3 3 3 3" : "0 0 0 0");
        }
    }
    ASSERT_EQ(expected.size(), PIDS);
    EXPECT_GT(beyond, 0u);
    EXPECT_LT(beyond, PIDS);
    EXPECT_EQ(split_lines(result.out), expected);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(end_of_run(result), "end 2000 ms");
}

// Nobody reads standard output any more: the first report fails and the run
// ends there instead of measuring on.
TEST(StandardOutput, GoneReaderEndsTheRun) {
    EmuRun run(NODE + "rate 256 0 10000 125000\n", {"0", "0", "256"});
    run.stdout_without_reader = true;
    const EmuResult result = run_pidmeter(run);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(end_of_run(result), "end 1000 ms");
}

}  // namespace
