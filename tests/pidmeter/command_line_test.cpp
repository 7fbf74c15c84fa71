#include "pidmeter/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_process.h"

namespace {

TEST(ParseCommandLine, KeepsPidsInOrderWithRepeats) {
    const char* argv[] = {"pidmeter", "1", "-2", "256", "256", "abc", "17junk"};
    CommandLine line{};
    ASSERT_TRUE(parse_command_line(7, argv, line));
    EXPECT_EQ(line.adapter, 1);
    EXPECT_EQ(line.demux, -2);
    EXPECT_EQ(line.pids, (std::vector<std::int32_t>{256, 256, 0, 17}));
}

TEST(ParseCommandLine, OnePidIsEnough) {
    const char* argv[] = {"pidmeter", "0", "0", "18"};
    CommandLine line{};
    ASSERT_TRUE(parse_command_line(4, argv, line));
    EXPECT_EQ(line.pids, std::vector<std::int32_t>{18});
}

TEST(ParseCommandLine, FewerThanThreeArgumentsAreRefused) {
    const char* argv[] = {"pidmeter", "0", "0"};
    CommandLine line{};
    for (int argc = 0; argc <= 3; ++argc) {
        EXPECT_FALSE(parse_command_line(argc, argv, line)) << argc;
    }
}

TEST(Executable, TooFewArgumentsPrintUsageAndExit255) {
    const std::vector<std::vector<std::string>> argument_lists = {{}, {"0"}, {"0", "0"}};
    for (const auto& arguments : argument_lists) {
        std::vector<std::string> argv = {PIDMETER_EXECUTABLE};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const ProcessResult result = run_process(argv, "/opt/box/pidmeter");
        EXPECT_EQ(result.exit_status, 255) << arguments.size() << " arguments";
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "usage: /opt/box/pidmeter <adapterid> <demuxid> <pid> [..<pidN>]\n");
    }
}

TEST(Executable, MissingDeviceEndsQuietlyWithStatus0) {
    // No demux behind this adapter number: nothing to read, so the first
    // one-second wait runs out and the run ends without a line.
    const ProcessResult result = run_process({PIDMETER_EXECUTABLE, "-77", "0", "256"}, "pidmeter");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

}  // namespace
