// pidmeter-serve's front end end to end under the emulator (real time): a
// reception that fades and comes back while the stream is measured, counts
// that restart without a series going down, and a front end absent,
// refusing to open or failing its calls, told once and tried again.
#include <linux/dvb/frontend.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "serve_json.h"
#include "serve_run.h"
#include "support/json_value.h"

namespace {

const std::string FRONTEND = "/dev/dvb/adapter0/frontend0";
const std::string NODES = "mode real\nnode /dev/dvb/adapter0/demux0\nnode " + FRONTEND + "\n";
const std::string ADAPTER = "{adapter=\"0\"}";

// The value of a front-end series of adapter 0, "" while it has none.
std::string value_of(std::uint16_t port, const std::string& name) {
    const auto found = samples(body_of(http_get(port, "/metrics")), name);
    const auto sample = found.find(ADAPTER);
    return sample == found.end() ? "" : sample->second;
}

// Scrapes until the series reads `value`; returns what it read last.
std::string wait_for(std::uint16_t port, const std::string& name, const std::string& value) {
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    std::string got = value_of(port, name);
    while (got != value && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        got = value_of(port, name);
    }
    return got;
}

std::string down_line(const char* why, int error) {
    return std::string("pidmeter-serve: ") + why + " " + FRONTEND + ": " + std::strerror(error) +
           ", measuring the stream without it and trying again every second\n";
}

// Locked with a CNR that sinks, lock lost at 3 s (CNR and counts gone,
// the strength a value no signal has, as vidtv's), regained at 8 s with
// a block count that started again.
TEST(ServeFrontend, LockLostAndRegained) {
    ServeProcess serve(NODES +
                           "frontend 0 status 0x1f\n"
                           "frontend 0 delivery-system " +
                           std::to_string(SYS_DVBT) +
                           "\n"
                           "frontend 0 frequency 474000000\n"
                           "frontend 0 modulation " +
                           std::to_string(QAM_64) +
                           "\n"
                           "frontend 0 strength decibel -34000\n"
                           "frontend 0 cnr decibel 30000\n"
                           "frontend 0 total-blocks counter 1000\n"
                           "frontend 1500 cnr decibel 12500\n"
                           "frontend 1500 total-blocks counter 1500\n"
                           "frontend 3000 status 0x00\n"
                           "frontend 3000 cnr none\n"
                           "frontend 3000 total-blocks none\n"
                           "frontend 3000 strength decibel -87134000\n"
                           "frontend 8000 status 0x1f\n"
                           "frontend 8000 strength decibel -35000\n"
                           "frontend 8000 cnr decibel 29000\n"
                           "frontend 8000 total-blocks counter 200\n",
                       {"0", "0"});
    EXPECT_EQ(wait_for(serve.port(), "pidmeter_frontend_up", "1"), "1");
    EXPECT_EQ(wait_for(serve.port(), "pidmeter_frontend_cnr_db", "12.500"), "12.500");
    const std::string text = body_of(http_get(serve.port(), "/metrics"));
    EXPECT_EQ(samples(text, "pidmeter_frontend_info"),
              (std::map<std::string, std::string>{
                  {"{adapter=\"0\",delivery_system=\"DVBT\",frequency_hz=\"474000000\","
                   "modulation=\"QAM_64\"}",
                   "1"}}));
    EXPECT_EQ(samples(text, "pidmeter_frontend_blocks_total").at(ADAPTER), "1500");

    EXPECT_EQ(wait_for(serve.port(), "pidmeter_frontend_locked", "0"), "0");
    const std::string unlocked = body_of(http_get(serve.port(), "/metrics"));
    EXPECT_EQ(samples(unlocked, "pidmeter_frontend_status").at(ADAPTER), "0");
    EXPECT_TRUE(samples(unlocked, "pidmeter_frontend_cnr_db").empty()) << unlocked;
    EXPECT_TRUE(samples(unlocked, "pidmeter_frontend_signal_strength_dbm").empty()) << unlocked;
    // The count is not available: its sum stays.
    EXPECT_EQ(samples(unlocked, "pidmeter_frontend_blocks_total").at(ADAPTER), "1500");

    EXPECT_EQ(wait_for(serve.port(), "pidmeter_frontend_locked", "1"), "1");
    const std::string relocked = body_of(http_get(serve.port(), "/metrics"));
    EXPECT_EQ(samples(relocked, "pidmeter_frontend_signal_strength_dbm").at(ADAPTER), "-35.000");
    // 200 after 1500: a count that started again adds itself.
    EXPECT_EQ(samples(relocked, "pidmeter_frontend_blocks_total").at(ADAPTER), "1700");
    const JsonValue live = only_tuner_of(http_get(serve.port(), "/live.json"));
    EXPECT_TRUE(live["frontend"]["locked"].boolean);
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_EQ(serve.err(), "");
}

struct DownCase {
    const char* name;
    std::string config;
    const char* why;
    int error;
};

void PrintTo(const DownCase& each, std::ostream* out) {
    *out << each.name;
}

class ServeFrontendDown : public testing::TestWithParam<DownCase> {};

// The stream is measured on, one line tells of the front end, and it is
// tried again every second, in the passes the scrapes make (a quiet demux
// makes none).
TEST_P(ServeFrontendDown, ToldOnceAndTriedAgain) {
    const DownCase& param = GetParam();
    ServeProcess serve(param.config, {"0", "0"});
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (count_of(serve.log(), "open " + FRONTEND) < 3 &&
           std::chrono::steady_clock::now() < until) {
        (void)http_get(serve.port(), "/metrics");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(count_of(serve.log(), "open " + FRONTEND), 3U) << serve.log();
    const std::string text = body_of(http_get(serve.port(), "/metrics"));
    EXPECT_EQ(samples(text, "pidmeter_frontend_up").at(ADAPTER), "0");
    EXPECT_TRUE(samples(text, "pidmeter_frontend_locked").empty()) << text;
    EXPECT_EQ(tuner_samples(text, "pidmeter_demux_up"),
              (std::map<std::string, std::string>{{"", "1"}}));
    const JsonValue live = only_tuner_of(http_get(serve.port(), "/live.json"));
    EXPECT_FALSE(live["frontend"]["up"].boolean);
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_EQ(serve.err(), down_line(param.why, param.error));
}

INSTANTIATE_TEST_SUITE_P(
    Frontends, ServeFrontendDown,
    testing::Values(
        DownCase{"absent", "mode real\nnode /dev/dvb/adapter0/demux0\n# no frontend node\n",
                 "cannot open the front end", ENOENT},
        DownCase{"held_exclusively", NODES + "fault open " + FRONTEND + " EBUSY\n",
                 "cannot open the front end", EBUSY},
        DownCase{"permission", NODES + "fault open " + FRONTEND + " EACCES\n",
                 "cannot open the front end", EACCES},
        // Opens, but its status read fails: closed and opened again.
        DownCase{"calls_fail", NODES + "frontend 0 fail EIO\n", "cannot read the front end", EIO}),
    [](const testing::TestParamInfo<DownCase>& each) { return std::string(each.param.name); });

// A front end that fails for a while comes back: up again, and a new
// outage would be told anew.
TEST(ServeFrontend, FailingCallsComeBack) {
    ServeProcess serve(NODES +
                           "frontend 0 status 0x1f\nfrontend 1000 fail EIO\n"
                           "frontend 5000 fail none\n",
                       {"0", "0"});
    EXPECT_EQ(wait_for(serve.port(), "pidmeter_frontend_up", "0"), "0");
    EXPECT_EQ(wait_for(serve.port(), "pidmeter_frontend_up", "1"), "1");
    EXPECT_EQ(value_of(serve.port(), "pidmeter_frontend_locked"), "1");
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_EQ(serve.err(), down_line("cannot read the front end", EIO));
}

}  // namespace

namespace {

// promtool finds nothing to lint in the front end's series, every count
// given; each old call shows raw, one the driver fails is left out.
TEST(ServeFrontend, PromtoolChecksItsSeries) {
    if (system("command -v promtool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "promtool is not installed (scripts/install-deps.sh installs it)";
    }
    std::string config = NODES +
                         "frontend 0 status 0x1f\nfrontend 0 strength relative 40000\n"
                         "frontend 0 cnr decibel 25000\n";
    for (const char* count :
         {"pre-error", "pre-total", "post-error", "post-total", "error-blocks", "total-blocks"}) {
        config += std::string("frontend 0 ") + count + " counter 5\n";
    }
    config +=
        "frontend 0 read-signal-strength 100\nfrontend 0 read-snr 200\n"
        "frontend 0 read-ber fail 524\nfrontend 0 read-uncorrected-blocks 7\n";
    ServeProcess serve(config, {"0", "0"});
    EXPECT_EQ(wait_for(serve.port(), "pidmeter_frontend_up", "1"), "1");
    const std::string text = body_of(http_get(serve.port(), "/metrics"));
    EXPECT_EQ(samples(text, "pidmeter_frontend_signal_strength_ratio").at(ADAPTER), "0.610360");
    EXPECT_EQ(samples(text, "pidmeter_frontend_post_fec_measured_total").at(ADAPTER), "5");
    EXPECT_EQ(samples(text, "pidmeter_frontend_signal_strength_raw").at(ADAPTER), "100");
    EXPECT_EQ(samples(text, "pidmeter_frontend_snr_raw").at(ADAPTER), "200");
    EXPECT_TRUE(samples(text, "pidmeter_frontend_ber_raw").empty()) << text;
    EXPECT_EQ(samples(text, "pidmeter_frontend_uncorrected_blocks_raw").at(ADAPTER), "7");
    ScratchDir dir;
    EXPECT_EQ(promtool_findings(dir, text), "") << text;
}

}  // namespace
