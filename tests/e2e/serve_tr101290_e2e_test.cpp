// TR 101 290's indicators of pidmeter-serve end to end: the stream writer's
// faults played paced as on the air and as fast as they are read give the
// same counts, each as the plan says (a clean stream 0 on every indicator),
// and the series scraped before them equal to their indicators. Series are
// matched by their indicator and PID, whatever other labels they carry.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emu_run.h"
#include "serve_run.h"

namespace {

const std::string FAMILY = "pidmeter_tr101290_errors_total";

std::string labels(const std::string& indicator, int pid = -1) {
    return "{indicator=\"" + indicator + "\"" +
           (pid >= 0 ? ",pid=\"" + std::to_string(pid) + "\"" : "") + "}";
}

// The value of the label `name` in a series' labels; "" without it.
std::string label_value(const std::string& series, const std::string& name) {
    const std::string key = name + "=\"";
    std::size_t at = series.find(key);
    while (at != std::string::npos && at > 0 && series[at - 1] != '{' && series[at - 1] != ',') {
        at = series.find(key, at + 1);
    }
    if (at == std::string::npos) {
        return "";
    }
    at += key.size();
    return series.substr(at, series.find('"', at) - at);
}

// The series by their indicator and PID alone, whatever other labels the
// server gives them.
std::map<std::string, std::string> by_indicator(const std::map<std::string, std::string>& series) {
    std::map<std::string, std::string> out;
    for (const auto& one : series) {
        const std::string pid = label_value(one.first, "pid");
        out[labels(label_value(one.first, "indicator"), pid.empty() ? -1 : std::stoi(pid))] =
            one.second;
    }
    return out;
}

std::map<std::string, std::string> indicators_of(const std::string& config,
                                                 const std::vector<std::string>& options,
                                                 std::uint64_t bytes, std::string& text) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"0", "0"});
    ServeProcess serve(config, args);
    text = scrape_when_through(serve.port(), bytes);
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    return by_indicator(samples(text, FAMILY));
}

struct Tr101290Case {
    const char* name;
    std::vector<std::string> faults;              // the writer's options
    std::map<std::string, std::string> expected;  // series the faults set
    std::vector<std::string> options = {};        // the server's
    std::uint64_t unread = 0;                     // packets passed over for their sync byte
};

std::ostream& operator<<(std::ostream& os, const Tr101290Case& c) {
    return os << c.name;
}

class ServeIndicators : public ::testing::TestWithParam<Tr101290Case> {};

TEST_P(ServeIndicators, PacedAndFastAlike) {
    const Tr101290Case& c = GetParam();
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, c.faults);
    const std::uint64_t bytes = stream_bytes(stream) - c.unread * PACKET_SIZE;
    std::string fast_text;
    std::string paced_text;
    const auto fast = indicators_of(stream_config(stream.file), c.options, bytes, fast_text);
    // Paced as on the air, the stream a second after the demux opens: a
    // live stream waits for no filter, and one started late (a slow CPU
    // under emulation) would miss its first hand-over.
    const auto paced = indicators_of("mode real\nnode /dev/dvb/adapter0/demux0\nts " + stream.file +
                                         " muxrate 1504000 start 1000\n",
                                     c.options, bytes, paced_text);
    // Series by series, so that a difference names itself.
    std::map<std::string, std::string> both = fast;
    both.insert(paced.begin(), paced.end());
    for (const auto& series : both) {
        EXPECT_EQ(fast.count(series.first) ? fast.at(series.first) : "none",
                  paced.count(series.first) ? paced.at(series.first) : "none")
            << series.first << " fast, then paced";
    }
    std::map<std::string, std::string> expected = {
        {labels("TS_sync_loss"), "0"},
        {labels("Sync_byte_error"), "0"},
        {labels("PAT_error_2"), "0"},
        {labels("PMT_error_2"), "0"},
        {labels("CAT_error"), "0"},
        {labels("PCR_repetition_error", 256), "0"},
        {labels("PCR_discontinuity_indicator_error", 256), "0"},
        {labels("PCR_accuracy_error", 256), "0"},
        {labels("CRC_error", 0), "0"},
        {labels("CRC_error", 4096), "0"},
        {labels("PTS_error", 256), "0"},
    };
    for (const auto& series : c.expected) {
        expected[series.first] = series.second;
    }
    for (const auto& series : expected) {
        EXPECT_EQ(fast.count(series.first) ? fast.at(series.first) : "none", series.second)
            << series.first;
    }
    // The series scraped before the indicators count as they do.
    for (const auto& old : samples(fast_text, "pidmeter_continuity_errors_total")) {
        const std::string pid = label_value(old.first, "pid");
        EXPECT_EQ(fast.at(labels("Continuity_count_error", std::stoi(pid))), old.second) << pid;
    }
    const auto losses = samples(fast_text, "pidmeter_sync_losses_total");
    ASSERT_EQ(losses.size(), 1U);
    EXPECT_EQ(losses.begin()->second, fast.at(labels("TS_sync_loss")));
    for (const auto& old : samples(fast_text, "pidmeter_transport_error_packets_total")) {
        const std::string pid = label_value(old.first, "pid");
        EXPECT_EQ(fast.at(labels("Transport_error", std::stoi(pid))), old.second) << pid;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Emulator, ServeIndicators,
    ::testing::Values(
        Tr101290Case{"clean",
                     {},
                     {{labels("PTS_error", 257), "0"},
                      {labels("PTS_error", 258), "0"},
                      {labels("PID_error", 256), "0"},
                      {labels("PID_error", 257), "0"},
                      {labels("PID_error", 258), "0"},
                      {labels("Continuity_count_error", 256), "0"},
                      {labels("Transport_error", 256), "0"}}},
        // Damaged packets whose counters follow on: no continuity error.
        Tr101290Case{
            "transport_errors",
            {"--transport-errors", "257:3"},
            {{labels("Transport_error", 257), "3"}, {labels("Continuity_count_error", 257), "0"}}},
        // Damaged packets whose counters are wrong too: nothing was lost.
        Tr101290Case{
            "damaged_counters",
            {"--damaged-counters", "257:3"},
            {{labels("Transport_error", 257), "3"}, {labels("Continuity_count_error", 257), "0"}}},
        // Packets of 256 damaged onto 257: 256 lost them, 257 lost nothing.
        Tr101290Case{"lost_to_errors",
                     {"--lost-to-errors", "256:2"},
                     {{labels("Continuity_count_error", 256), "2"},
                      {labels("Transport_error", 256), "0"},
                      {labels("Transport_error", 257), "2"},
                      {labels("Continuity_count_error", 257), "0"}}},
        Tr101290Case{
            "continuity", {"--cc-errors", "258:2"}, {{labels("Continuity_count_error", 258), "2"}}},
        // Every repetition of service 1's PMT (30 in 3 s) fails its CRC:
        // the PMT is absent from the start, at 0.5, 1, 1.5, 2 and 2.5 s.
        Tr101290Case{"pmt_crc",
                     {"--damage", "crc:pmt1"},
                     {{labels("CRC_error", 4096), "30"}, {labels("PMT_error_2"), "5"}}},
        Tr101290Case{"pmt_scrambled", {"--scrambled", "4112:3"}, {{labels("PMT_error_2"), "3"}}},
        // Two PCRs left out: 80 ms between their neighbours, twice.
        Tr101290Case{
            "pcr_gaps", {"--pcr-gaps", "256:2"}, {{labels("PCR_repetition_error", 256), "2"}}},
        // The PCRs jump 500 ms on: once without the indicator, an error...
        Tr101290Case{"pcr_jump",
                     {"--pcr-jumps", "256:1"},
                     {{labels("PCR_discontinuity_indicator_error", 256), "1"}}},
        // ... and behind it none, nor a continuity error on its packet.
        Tr101290Case{"pcr_discontinuity",
                     {"--pcr-discontinuities", "256:1"},
                     {{labels("Continuity_count_error", 256), "0"}}},
        // Three PCRs 1 us off the line of the others.
        Tr101290Case{
            "pcr_jitter", {"--pcr-jitter", "256:3"}, {{labels("PCR_accuracy_error", 256), "3"}}},
        // 18 frames without a PTS: 760 ms between two.
        Tr101290Case{"pts_gap", {"--pts-gaps", "257:1"}, {{labels("PTS_error", 257), "1"}}},
        // No PAT from 1 s to 2 s: 1.1 s after the one at 0.9 s, two
        // half seconds of absence.
        Tr101290Case{"pat_absent", {"--absent", "0:1000:1000"}, {{labels("PAT_error_2"), "2"}}},
        Tr101290Case{"pmt_absent", {"--absent", "4096:1000:1000"}, {{labels("PMT_error_2"), "2"}}},
        // Scrambled packets of 257 from the start and no CAT: one event
        // for each half second from the first of them.
        Tr101290Case{"cat_absent",
                     {"--absent", "1:0:3000", "--scrambled", "257:all"},
                     {{labels("CAT_error"), "5"}}},
        // Another table_id on the PID in every repetition (30 in 3 s): on
        // PID 0 and 1 each such section counts; on a PMT's PID the PMT is
        // absent from the start, as with a wrong CRC.
        Tr101290Case{"pat_table_id",
                     {"--damage", "table-id:pat"},
                     {{labels("PAT_error_2"), "30"}, {labels("CRC_error", 4096), "none"}}},
        Tr101290Case{"cat_table_id", {"--damage", "table-id:cat"}, {{labels("CAT_error"), "30"}}},
        Tr101290Case{"pmt_table_id", {"--damage", "table-id:pmt1"}, {{labels("PMT_error_2"), "5"}}},
        // 257 absent from 1.2 s on, a PID_error period of 1 s: one event,
        // a second after its last packet (the stream ends before the next).
        Tr101290Case{"pid_absent",
                     {"--absent", "257:1200:1800"},
                     {{labels("PID_error", 257), "1"}},
                     {"-p", "1"}},
        // Null packets with a wrong sync byte, each passed over: one at a
        // time keeps the sync, two in a row lose it, and a run counts as
        // two until the sync is back.
        Tr101290Case{
            "sync_byte", {"--sync-errors", "1:3"}, {{labels("Sync_byte_error"), "3"}}, {}, 3},
        Tr101290Case{"sync_two",
                     {"--sync-errors", "2:3"},
                     {{labels("Sync_byte_error"), "6"}, {labels("TS_sync_loss"), "3"}},
                     {},
                     6},
        Tr101290Case{"sync_run",
                     {"--sync-errors", "6:2"},
                     {{labels("Sync_byte_error"), "4"}, {labels("TS_sync_loss"), "2"}},
                     {},
                     12}),
    [](const ::testing::TestParamInfo<Tr101290Case>& param) {
        return std::string(param.param.name);
    });

}  // namespace
