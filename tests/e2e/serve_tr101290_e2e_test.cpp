// TR 101 290's indicators of pidmeter-serve end to end: the stream writer's
// faults played paced as on the air and as fast as they are read give the
// same counts, each as the plan or a small checker of the file's own says,
// and the series scraped before them equal to their indicators.
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emu_run.h"
#include "serve_run.h"

namespace {

const std::string FAMILY = "pidmeter_tr101290_errors_total";
constexpr std::uint64_t PCR_SPACING_PACKETS = 40;  // 40 ms

std::string labels(const std::string& indicator, int pid = -1) {
    return "{indicator=\"" + indicator + "\"" +
           (pid >= 0 ? ",pid=\"" + std::to_string(pid) + "\"" : "") + "}";
}

// Intervals of more than 40 ms between two PCRs of `pid`, from the second
// on (the first PCRs give the stream its rate), at the writer's packet rate.
std::uint64_t late_pcrs(const std::string& file, unsigned pid) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint64_t late = 0;
    std::uint64_t seen = 0;
    std::uint64_t last = 0;
    for (std::size_t at = 0; at + PACKET_SIZE <= bytes.size(); at += PACKET_SIZE) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const unsigned packet_pid = ((p[1] & 0x1Fu) << 8) | p[2];
        const bool pcr = (p[3] & 0x20) != 0 && p[4] >= 7 && (p[5] & 0x10) != 0;
        if (packet_pid != pid || !pcr) {
            continue;
        }
        const std::uint64_t packet = at / PACKET_SIZE;
        if (seen >= 2 && packet - last > PCR_SPACING_PACKETS) {
            ++late;
        }
        ++seen;
        last = packet;
    }
    return late;
}

std::map<std::string, std::string> indicators_of(const std::string& config,
                                                 const WriterStream& stream, std::string& text) {
    ServeProcess serve(config, {"0", "0"});
    text = scrape_when_through(serve.port(), stream_bytes(stream));
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    return tuner_samples(text, FAMILY);
}

struct Tr101290Case {
    const char* name;
    std::vector<std::string> faults;              // the writer's options
    std::map<std::string, std::string> expected;  // series the faults set
};

std::ostream& operator<<(std::ostream& os, const Tr101290Case& c) {
    return os << c.name;
}

class ServeIndicators : public ::testing::TestWithParam<Tr101290Case> {};

TEST_P(ServeIndicators, PacedAndFastAlike) {
    const Tr101290Case& c = GetParam();
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, c.faults);
    std::string fast_text;
    std::string paced_text;
    const auto fast = indicators_of(stream_config(stream.file), stream, fast_text);
    // Paced as on the air, the stream a second after the demux opens: a
    // live stream waits for no filter, and one started late (a slow CPU
    // under emulation) would miss its first hand-over.
    const auto paced = indicators_of("mode real\nnode /dev/dvb/adapter0/demux0\nts " + stream.file +
                                         " muxrate 1504000 start 1000\n",
                                     stream, paced_text);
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
        {labels("PCR_repetition_error", 256), std::to_string(late_pcrs(stream.file, 256))},
        {labels("PCR_discontinuity_indicator_error", 256), "0"},
        {labels("PCR_accuracy_error", 256), "0"},
        {labels("CRC_error", 0), "0"},
        {labels("CRC_error", 4096), "0"},
    };
    for (const auto& series : c.expected) {
        expected[series.first] = series.second;
    }
    for (const auto& series : expected) {
        EXPECT_EQ(fast.count(series.first) ? fast.at(series.first) : "none", series.second)
            << series.first;
    }
    // The series scraped before the indicators count as they do.
    for (const auto& old : tuner_samples(fast_text, "pidmeter_continuity_errors_total")) {
        const std::string pid = old.first.substr(6, old.first.size() - 8);
        EXPECT_EQ(fast.at(labels("Continuity_count_error", std::stoi(pid))), old.second) << pid;
    }
    for (const auto& old : tuner_samples(fast_text, "pidmeter_transport_error_packets_total")) {
        const std::string pid = old.first.substr(6, old.first.size() - 8);
        EXPECT_EQ(fast.at(labels("Transport_error", std::stoi(pid))), old.second) << pid;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Emulator, ServeIndicators,
    ::testing::Values(
        Tr101290Case{"clean", {}, {}},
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
        Tr101290Case{"pmt_scrambled", {"--scrambled", "4112:3"}, {{labels("PMT_error_2"), "3"}}}),
    [](const ::testing::TestParamInfo<Tr101290Case>& param) {
        return std::string(param.param.name);
    });

}  // namespace
