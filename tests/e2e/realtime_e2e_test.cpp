// The emulator in real time: kernel pipes fed by a thread, the program's
// own select() and read() against the kernel. Nothing here depends on how
// fast the machine is; only the shape of the run is checked.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "emu_run.h"

namespace {

bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

TEST(RealTime, PacedStreamGivesReportGroupsAndEnds) {
    const EmuResult result =
        run_pidmeter({"mode real\nnode /dev/dvb/adapter0/demux0\n"
                      "rate 256 0 2500 125000\n",
                      {"0", "0", "256", "257"}});
    EXPECT_EQ(result.exit_status, 0);
    const auto lines = split_lines(result.out);
    ASSERT_GE(lines.size(), 2u);
    ASSERT_EQ(lines.size() % 2, 0u) << result.out;
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        EXPECT_NE(lines[i], "0 0 0 0");
        EXPECT_EQ(lines[i + 1], "0 0 0 0");  // the silent PID
    }
    EXPECT_TRUE(has_line_starting(result.log, "stream end "));
    EXPECT_TRUE(has_line_starting(result.log, "end "));
}

// As fast as the reader drains: nothing is dropped, so no read overflows.
TEST(RealTime, FastFeedNeverOverflows) {
    const EmuResult result =
        run_pidmeter({"mode real\npace fast\nnode /dev/dvb/adapter0/demux0\n"
                      "rate 256 0 1000 50000000\n",
                      {"0", "0", "256"}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out.find("failed"), std::string::npos) << result.out;
    EXPECT_TRUE(has_line_starting(result.log, "stream end "));
}

}  // namespace
