// The emulator's demux, call by call, through a small probe program: what
// a PES filter delivers, the buffer and overflow rules, the limits, the
// clocks.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_paths.h"
#include "emu_run.h"

namespace {

const std::string NODE = "node /dev/dvb/adapter0/demux0\n";
const std::string PATH = "/dev/dvb/adapter0/demux0";

std::vector<unsigned char> packet(unsigned pid, unsigned char control, int adaptation_length) {
    std::vector<unsigned char> p(188, 0xFF);
    p[0] = 0x47;
    p[1] = static_cast<unsigned char>(pid >> 8);
    p[2] = static_cast<unsigned char>(pid & 0xFF);
    p[3] = control;
    if (adaptation_length >= 0) {
        p[4] = static_cast<unsigned char>(adaptation_length);
        p[5] = 0x00;
    }
    return p;
}

// PID 100: 184 bytes of payload, 173 after a 10-byte adaptation field,
// none from an adaptation field alone, none when the field claims 184 or
// all 183 bytes; then one packet of PID 101.
std::string write_packets(const std::string& dir) {
    const std::string path = dir + "/rules.ts";
    std::ofstream file(path, std::ios::binary);
    for (const auto& p : {packet(100, 0x10, -1), packet(100, 0x31, 10), packet(100, 0x22, 183),
                          packet(100, 0x33, 184), packet(100, 0x34, 183), packet(101, 0x10, -1)}) {
        file.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    }
    return path;
}

struct DriverCase {
    const char* name;
    std::string config;  // "%TS%" stands for the packet file
    std::vector<std::string> calls;
    std::string out;
};

std::ostream& operator<<(std::ostream& os, const DriverCase& c) {
    return os << c.name;
}

class Driver : public ::testing::TestWithParam<DriverCase> {};

TEST_P(Driver, AnswersAsTheLinuxDemux) {
    const DriverCase& c = GetParam();
    ScratchDir scratch;
    std::string config = c.config;
    const std::size_t ts = config.find("%TS%");
    if (ts != std::string::npos) {
        config.replace(ts, 4, write_packets(scratch.path()));
    }
    EmuRun run(config, c.calls);
    run.program = DEMUX_PROBE_EXECUTABLE;
    const EmuResult result = run_pidmeter(run);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
}

// 1000 packets a second: all six are in after 10 ms.
const std::string PACKETS = NODE + "ts %TS% muxrate 1504000\n";

INSTANTIATE_TEST_SUITE_P(
    Emulator, Driver,
    ::testing::Values(
        DriverCase{"payload_of_the_pid",
                   PACKETS,
                   {"open", PATH, "nonblock", "filter", "100", "sleep", "20", "read", "4096",
                    "read", "4096"},
                   "open 0\nnonblock 0\nfilter 0\nsleep 0\nread 357\nread -1 EAGAIN\n"},
        DriverCase{"whole_stream_pid",
                   PACKETS,
                   {"open", PATH, "filter", "8192", "sleep", "20", "read", "4096"},
                   "open 0\nfilter 0\nsleep 0\nread 1128\n"},
        DriverCase{"whole_packets_of_one_pid",
                   PACKETS,
                   {"open", PATH, "filter", "100", "tsdemux", "sleep", "20", "read", "4096"},
                   "open 0\nfilter 0\nsleep 0\nread 940\n"},
        DriverCase{"two_filters_on_one_pid",
                   PACKETS,
                   {"open", PATH, "filter", "100", "open", PATH, "filter", "100", "wait", "1000",
                    "use", "0", "read", "4096", "use", "1", "read", "4096"},
                   "open 0\nfilter 0\nopen 0\nfilter 0\nwait 2\nread 357\nread 357\n"},
        DriverCase{"reads_up_to_the_size_asked",
                   NODE + "at 5 256 1000\n",
                   {"open", PATH, "filter", "256", "wait", "1000", "read", "600", "read", "600"},
                   "open 0\nfilter 0\nwait 1\nread 600\nread 400\n"},
        DriverCase{"default_buffer_holds_8192",
                   NODE + "at 5 256 8192\n",
                   {"open", PATH, "filter", "256", "wait", "1000", "read", "65536"},
                   "open 0\nfilter 0\nwait 1\nread 8192\n"},
        DriverCase{"overflow_then_one_failed_read",
                   NODE + "at 5 256 600\nat 6 256 600\nat 7 256 50\nat 8 256 70\n",
                   {"open", PATH, "nonblock", "size", "1000", "filter", "256", "sleep", "7", "wait",
                    "0", "read", "100", "read", "100", "sleep", "10", "read", "100"},
                   "open 0\nnonblock 0\nsize 0\nfilter 0\nsleep 0\nwait 1\nread -1 EOVERFLOW\n"
                   "read -1 EAGAIN\nsleep 0\nread 70\n"},
        DriverCase{"buffer_size_rules",
                   NODE,
                   {"open", PATH, "size", "0", "size", "4096", "filter", "256", "size", "8192",
                    "stop", "size", "8192", "start", "filter", "8193"},
                   "open 0\nsize -1 EINVAL\nsize 0\nfilter 0\nsize -1 EBUSY\nstop 0\nsize 0\n"
                   "start 0\nfilter -1 EINVAL\n"},
        DriverCase{"refused_filter_never_ready",
                   NODE + "at 5 256 100\n",
                   {"open", PATH, "filter", "65535", "wait", "1000", "read", "100", "clock"},
                   "open 0\nfilter -1 EINVAL\nwait 0\nread 0\nclock 1000\n"},
        // A driver without the whole-stream feed: PID 0x2000 refused, the
        // others as before.
        DriverCase{"whole_stream_refused",
                   NODE + "whole-stream off\nat 5 256 100\nat 5 8192 100\n",
                   {"open", PATH, "filter", "8192", "open", PATH, "filter", "256", "wait", "1000",
                    "read", "100", "use", "0", "read", "100"},
                   "open 0\nfilter -1 EINVAL\nopen 0\nfilter 0\nwait 1\nread 100\nread 0\n"},
        DriverCase{"filter_limit",
                   NODE + "max-filters 2\n",
                   {"open", PATH, "open", PATH, "open", PATH},
                   "open 0\nopen 0\nopen -1 EMFILE\n"},
        DriverCase{"missing_node", NODE, {"open", "/dev/dvb/adapter1/demux0"}, "open -1 ENOENT\n"},
        DriverCase{"blocking_read_waits",
                   NODE + "at 500 256 10\n",
                   {"open", PATH, "filter", "256", "read", "100", "clock"},
                   "open 0\nfilter 0\nread 10\nclock 500\n"},
        DriverCase{"poll_waits_too",
                   NODE + "at 300 256 10\n",
                   {"open", PATH, "filter", "256", "poll", "1000", "clock", "poll", "1000", "read",
                    "100", "poll", "1000", "clock"},
                   "open 0\nfilter 0\npoll 1\nclock 300\npoll 1\nread 10\npoll 0\nclock 1300\n"},
        DriverCase{"wall_clock_steps_alone",
                   NODE + "wall-step 100 -5000\n",
                   {"sleep", "250", "clock", "wall"},
                   "sleep 0\nclock 250\nwall -4750\n"},
        // The adapter unplugged: the filters it had get nothing more and
        // fail (a non-blocking read with nothing waiting is EAGAIN first,
        // as Linux checks that before the device), the node is gone until
        // it comes back; the old descriptors stay dead.
        DriverCase{
            "unplugged_node_fails_its_filters",
            NODE + "at 5 256 100\nunplug " + PATH + " 1000\n",
            {"open",  PATH,       "filter",  "256", "open",   PATH,  "nonblock", "filter", "257",
             "sleep", "1500",     "revents", "0",   "read",   "100", "use",      "0",      "read",
             "100",   "nonblock", "read",    "100", "filter", "256", "open",     PATH,     "clock"},
            "open 0\nfilter 0\nopen 0\nnonblock 0\nfilter 0\nsleep 0\nrevents 2 ERR ERR\n"
            "read -1 EAGAIN\nread -1 ENODEV\nnonblock 0\nread -1 ENODEV\n"
            "filter -1 ENODEV\nopen -1 ENOENT\nclock 1500\n"},
        DriverCase{"waits_end_at_the_unplug",
                   NODE + "unplug " + PATH + " 700\n",
                   {"open", PATH, "filter", "256", "wait", "5000", "clock", "read", "10", "clock"},
                   "open 0\nfilter 0\nwait 1\nclock 700\nread -1 ENODEV\nclock 700\n"},
        DriverCase{"blocking_read_ends_at_the_unplug",
                   NODE + "unplug " + PATH + " 700\n",
                   {"open", PATH, "filter", "256", "read", "10", "clock"},
                   "open 0\nfilter 0\nread -1 ENODEV\nclock 700\n"},
        // In real time the unplug comes on the machine's clock: a wait on
        // the descriptor ends, its reads fail, the node is gone.
        DriverCase{"unplug_in_real_time",
                   "mode real\n" + NODE + "unplug " + PATH + " 300\n",
                   {"open", PATH, "nonblock", "filter", "256", "wait", "20000", "read", "10",
                    "read", "10", "filter", "256", "open", PATH},
                   "open 0\nnonblock 0\nfilter 0\nwait 1\nread -1 ENODEV\nread -1 ENODEV\n"
                   "filter -1 ENODEV\nopen -1 ENOENT\n"},
        DriverCase{"replugged_node_opens_anew",
                   NODE + "rate 256 0 5000 1000 every 100\nunplug " + PATH + " 1000 replug 2000\n",
                   {"open", PATH, "nonblock", "filter", "256", "sleep", "2500", "open", PATH,
                    "filter", "256", "sleep", "200", "read", "1000", "use", "0", "read", "1000"},
                   "open 0\nnonblock 0\nfilter 0\nsleep 0\nopen 0\nfilter 0\nsleep 0\n"
                   "read 200\nread -1 ENODEV\n"},
        DriverCase{"select_fault_after_some_time",
                   NODE + "fault select 2 EBADF after 300\n",
                   {"sleep", "100", "sleep", "1000", "clock", "sleep", "100", "clock"},
                   "sleep 0\nsleep -1 EBADF\nclock 400\nsleep 0\nclock 500\n"}),
    [](const ::testing::TestParamInfo<DriverCase>& param) {
        return std::string(param.param.name);
    });

}  // namespace

namespace {

// A setting the emulator does not know stops the run before the program
// starts, so that a mistyped test cannot pass by accident.
TEST(Settings, MistakeStopsTheRun) {
    const EmuResult result =
        run_pidmeter(EmuRun("node /dev/dvb/adapter0/demux0\nat 1000 256\n", {"0", "0", "256"}));
    EXPECT_EQ(result.exit_status, 97);
    EXPECT_NE(result.err.find("line 2: expected: at MS PID BYTES"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
}

}  // namespace
