// The emulator in real time: kernel pipes fed by a thread, the program's
// own select() and read() against the kernel. Nothing here depends on how
// fast the machine is; only the shape of the run is checked.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "e2e_paths.h"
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

// When the stream starts, shown by the probe, which waits 100 ms between
// the open and the start of its filter and then drains the filter. A paced
// stream runs from the first open on, as a broadcast does: what came before
// the filter started is gone. A fast stream goes as fast as the reader
// drains, so it starts with the first filter: every byte arrives, however
// long the program takes to set its filter up. Each `drain` waits up to 5 s
// for a piece, so only a run that fails takes long. The paced stream's first
// piece comes at the first open, before the filter can start (the probe
// sleeps 100 ms first); its second comes 3 s later, so that a busy machine
// may hold the probe up for almost that long before it starts its filter.
struct StartCase {
    const char* name;
    std::string config;
    std::vector<std::string> calls;
    std::string out;
};

std::ostream& operator<<(std::ostream& os, const StartCase& c) {
    return os << c.name;
}

class StreamStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(StreamStart, DeliversFromTheStartOfTheStream) {
    const StartCase& c = GetParam();
    EmuRun run("mode real\nnode /dev/dvb/adapter0/demux0\n" + c.config, c.calls);
    run.program = DEMUX_PROBE_EXECUTABLE;
    const EmuResult result = run_pidmeter(run);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
}

const std::string PATH = "/dev/dvb/adapter0/demux0";

INSTANTIATE_TEST_SUITE_P(
    RealTime, StreamStart,
    ::testing::Values(
        // 100000 bytes in 100 pieces, far more than the 8192-byte buffer holds.
        StartCase{"fast_stream_starts_with_the_filter",
                  "pace fast\nrate 256 0 1000 100000\n",
                  {"open", PATH, "sleep", "100", "filter", "256", "drain", "100000", "5000",
                   "nonblock", "read", "65536"},
                  "open 0\nsleep 0\nfilter 0\ndrain 100000\nnonblock 0\nread -1 EAGAIN\n"},
        StartCase{"fast_stream_starts_with_dmx_start",
                  "pace fast\nrate 256 0 1000 100000\n",
                  {"open", PATH, "filter", "256", "nostart", "sleep", "100", "start", "drain",
                   "100000", "5000", "nonblock", "read", "65536"},
                  "open 0\nfilter 0\nsleep 0\nstart 0\ndrain 100000\nnonblock 0\n"
                  "read -1 EAGAIN\n"},
        StartCase{"paced_stream_runs_from_the_first_open",
                  "at 0 256 3000\nat 3000 256 500\n",
                  {"open", PATH, "sleep", "100", "filter", "256", "drain", "500", "5000",
                   "nonblock", "read", "65536"},
                  "open 0\nsleep 0\nfilter 0\ndrain 500\nnonblock 0\nread -1 EAGAIN\n"}),
    [](const ::testing::TestParamInfo<StartCase>& param) { return std::string(param.param.name); });

}  // namespace
