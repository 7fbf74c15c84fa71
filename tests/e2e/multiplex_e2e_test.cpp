// A multiplex from the stream writer, as a tuned front end delivers it: the
// averages of every PID are 0.99 of the payload rates the writer reports.
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e_paths.h"
#include "emu_run.h"

namespace {

constexpr unsigned SECONDS = 10;
const std::string MUX_RATE = "7520000";  // 5000 packets a second

// PID -> payload bytes over the whole stream, from the writer's report.
std::map<std::string, unsigned long long> payload_by_pid(const std::string& report) {
    std::map<std::string, unsigned long long> payload;
    for (const std::string& line : split_lines(report)) {
        std::istringstream words(line);
        std::string key, pid, field;
        unsigned long long bytes = 0;
        if (words >> key >> pid >> field >> bytes && key == "pid" && field == "payload") {
            payload[pid] = bytes;
        }
    }
    return payload;
}

std::string expected_line(unsigned long long bytes_per_second) {
    const unsigned long long rate = bytes_per_second * 8 / 1000 * 99 / 100;
    const std::string r = std::to_string(rate);
    return r + " " + r + " " + r + " " + r;
}

class Multiplex : public ::testing::TestWithParam<const char*> {};

TEST_P(Multiplex, AveragesAreTheScaledPayloadRates) {
    ScratchDir scratch;
    const std::string stream = scratch.path() + "/mux.ts";
    // Video with the PCR in its frames, audio, teletext, a PID of PCRs in
    // adaptation fields alone (no payload), PAT and PMT, null packets.
    const auto payload = payload_by_pid(run_tool(
        TS_WRITER_EXECUTABLE,
        {"-o", stream, "--mux-rate", MUX_RATE, "--seconds", std::to_string(SECONDS), "--pcr-pid",
         "256", "256:750000:video", "257:24000:audio", "258:18400:teletext", "300:0:other"}));
    ASSERT_EQ(payload.count("256"), 1u);
    EXPECT_EQ(payload.at("300"), 0u);

    const std::vector<std::string> pids = {"256", "257", "258", "300", "0", "4096", "8191"};
    std::vector<std::string> group;
    for (const std::string& pid : pids) {
        group.push_back(expected_line(payload.at(pid) / SECONDS));
    }
    // The whole stream: every packet, 188 bytes.
    group.push_back(expected_line(7520000 / 8));
    std::vector<std::string> args = {"0", "0"};
    args.insert(args.end(), pids.begin(), pids.end());
    args.push_back("8192");

    const EmuResult result = run_pidmeter(
        {"node /dev/dvb/adapter0/demux0\nts " + stream + " " + GetParam() + "\n", args});
    std::vector<std::string> expected;
    for (unsigned second = 0; second < SECONDS; ++second) {
        expected.insert(expected.end(), group.begin(), group.end());
    }
    EXPECT_EQ(split_lines(result.out), expected);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(end_of_run(result), "end " + std::to_string(SECONDS * 1000 + 1000) + " ms");
}

INSTANTIATE_TEST_SUITE_P(Paced, Multiplex,
                         ::testing::Values("muxrate 7520000", "pcr", "muxrate 7520000 every 40"));

}  // namespace
