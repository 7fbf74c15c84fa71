// The exposition: label values escaped and made UTF-8, the families and
// their samples, PIDs that left.
#include "pidmeter-serve/exposition.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "pidmeter-serve/label_text.h"
#include "pidmeter-serve/tuner_families.h"
#include "stream/ts_packets.h"
#include "support/section_bytes.h"
#include "support/utf8_check.h"

namespace {

struct LabelCase {
    const char* name;
    std::string text;
    std::string label;
};

// Test names show the case alone.
void PrintTo(const LabelCase& param, std::ostream* out) {
    *out << param.name;
}

class LabelValues : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelValues, EscapedAndUtf8) {
    std::vector<char> out;
    append_label_value(out, GetParam().text.data(), GetParam().text.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), GetParam().label);
    EXPECT_TRUE(is_clean_utf8(out.data(), out.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LabelValues,
    ::testing::Values(LabelCase{"Plain", "Télé 1", "Télé 1"},
                      LabelCase{"Escapes", "a\\b\"c\nd", "a\\\\b\\\"c\\nd"},
                      LabelCase{"StrayContinuation", "a\x80z", "a\xEF\xBF\xBDz"},
                      LabelCase{"CutSequence", "a\xE2\x82", "a\xEF\xBF\xBD"},
                      LabelCase{"Overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      LabelCase{"Surrogate", "\xED\xA0\x80",
                                "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const ::testing::TestParamInfo<LabelCase>& param_info) { return param_info.param.name; });

// The wall clock of the scrapes: 2027-01-01 00:00 UTC at the reads' 0.
constexpr std::int64_t UNIX_AT_ZERO_MS = 1798761600000;

std::string exposition_of(const StreamAccount& account, std::int64_t now_ms,
                          const DemuxState& demux = DemuxState{true, 2}) {
    std::vector<char> out;
    RateHistory* const no_history = nullptr;
    const TunerView tuner{&account, &demux, no_history};
    write_exposition(out, TunerViews{&tuner, 1}, ExpositionClock{now_ms, UNIX_AT_ZERO_MS + now_ms});
    return std::string(out.begin(), out.end());
}

bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The lines of the text that begin with `prefix`, in their order.
std::string lines_of(const std::string& text, const std::string& prefix) {
    std::istringstream lines(text);
    std::string found;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) {
            found += line + "\n";
        }
    }
    return found;
}

TEST(Exposition, CountersAndInfoOfAStream) {
    StreamAccount account;
    start_account(account);
    const Bytes pat_section = pat(5, {{1, 4096}});
    const Bytes pmt_section = pmt(1, 256, {{0x1B, 256, {}}});
    const Bytes sdt_section = sdt(5, {{1, text_bytes("Quote\" \x80")}});
    PacketFields scrambled(256, 0);
    scrambled.scrambling = 3;
    const Bytes stream =
        join({section_packets(0, 0, pat_section), section_packets(4096, 0, pmt_section),
              section_packets(17, 0, sdt_section), ts_packet(scrambled),
              ts_packet(PacketFields(256, 5))});
    account_read(account, 1000, stream.data(), stream.size());
    const std::string text = exposition_of(account, 1250);
    EXPECT_TRUE(has_line(text, "pidmeter_demux_up{adapter=\"0\",demux=\"0\"} 1"));
    EXPECT_TRUE(has_line(text, "pidmeter_demux_overflows_total{adapter=\"0\",demux=\"0\"} 2"));
    EXPECT_TRUE(has_line(text, "pidmeter_stream_quiet{adapter=\"0\",demux=\"0\"} 0"));
    EXPECT_TRUE(has_line(text, "pidmeter_stream_bytes_total{adapter=\"0\",demux=\"0\"} " +
                                   std::to_string(stream.size())));
    EXPECT_TRUE(has_line(text, "pidmeter_build_info{version=\"" PIDMETER_VERSION "\"} 1"));
    EXPECT_TRUE(has_line(text, "pidmeter_bytes_total{adapter=\"0\",demux=\"0\",pid=\"256\"} 376"));
    EXPECT_TRUE(has_line(text, "pidmeter_packets_total{adapter=\"0\",demux=\"0\",pid=\"256\"} 2"));
    EXPECT_TRUE(has_line(
        text, "pidmeter_continuity_errors_total{adapter=\"0\",demux=\"0\",pid=\"256\"} 1"));
    EXPECT_TRUE(has_line(
        text, "pidmeter_scrambled_packets_total{adapter=\"0\",demux=\"0\",pid=\"256\"} 1"));
    EXPECT_TRUE(has_line(
        text, "pidmeter_last_packet_age_seconds{adapter=\"0\",demux=\"0\",pid=\"256\"} 0.250"));
    EXPECT_TRUE(has_line(text,
                         "pidmeter_last_packet_timestamp_seconds{adapter=\"0\",demux=\"0\",pid="
                         "\"256\"} 1798761601.000"));
    EXPECT_TRUE(has_line(text,
                         "pidmeter_stream_info{adapter=\"0\",demux=\"0\",transport_stream_id=\"5\","
                         "original_network_id=\"1\"} 1"));
    EXPECT_EQ(lines_of(text, "pidmeter_pid_info{adapter=\"0\",demux=\"0\","),
              "pidmeter_pid_info{adapter=\"0\",demux=\"0\",pid=\"0\",kind=\"pat\",codec=\"\","
              "language=\"\","
              "ca_system_id=\"\"} 1\n"
              "pidmeter_pid_info{adapter=\"0\",demux=\"0\",pid=\"17\",kind=\"sdt\",codec=\"\","
              "language=\"\","
              "ca_system_id=\"\"} 1\n"
              "pidmeter_pid_info{adapter=\"0\",demux=\"0\",pid=\"256\",kind=\"video\",codec=\"H."
              "264\",language=\"\","
              "ca_system_id=\"\"} 1\n"
              "pidmeter_pid_info{adapter=\"0\",demux=\"0\",pid=\"4096\",kind=\"pmt\",codec=\"\","
              "language=\"\","
              "ca_system_id=\"\"} 1\n");
    // 0x80 is a control code of the DVB default table: the name drops it.
    EXPECT_EQ(lines_of(text, "pidmeter_service_info{adapter=\"0\",demux=\"0\","),
              "pidmeter_service_info{adapter=\"0\",demux=\"0\",service_id=\"1\",service_name="
              "\"Quote\\\" \","
              "provider=\"Provider\",pmt_pid=\"4096\",service_type=\"1\"} 1\n");
    EXPECT_EQ(
        lines_of(text, "pidmeter_service_pid_info{adapter=\"0\",demux=\"0\","),
        "pidmeter_service_pid_info{adapter=\"0\",demux=\"0\",service_id=\"1\",pid=\"256\"} 1\n"
        "pidmeter_service_pid_info{adapter=\"0\",demux=\"0\",service_id=\"1\",pid=\"4096\"} 1\n");
    EXPECT_TRUE(has_line(exposition_of(account, 2000),
                         "pidmeter_stream_quiet{adapter=\"0\",demux=\"0\"} 1"));
}

// A PID that two services name (a teletext PID here) has one info series
// and a membership series in each: a join on the PID matches one to one.
TEST(Exposition, PidOfTwoServicesHasOneInfoSeries) {
    StreamAccount account;
    start_account(account);
    const Bytes teletext = descriptor(0x56, text_bytes("deu") + Bytes{0x09, 0x00});
    const Bytes stream =
        join({section_packets(0, 0, pat(5, {{1, 4096}, {3, 4128}})),
              section_packets(4096, 0, pmt(1, 256, {{0x02, 256, {}}, {0x06, 258, teletext}})),
              section_packets(4128, 0, pmt(3, 768, {{0x24, 768, {}}, {0x06, 258, teletext}})),
              ts_packet(PacketFields(258, 0))});
    account_read(account, 1000, stream.data(), stream.size());
    const std::string text = exposition_of(account, 1000);
    EXPECT_EQ(lines_of(text, "pidmeter_pid_info{adapter=\"0\",demux=\"0\",pid=\"258\""),
              "pidmeter_pid_info{adapter=\"0\",demux=\"0\",pid=\"258\",kind=\"teletext\",codec="
              "\"\",language=\"deu\","
              "ca_system_id=\"\"} 1\n");
    EXPECT_TRUE(has_line(
        text,
        "pidmeter_service_pid_info{adapter=\"0\",demux=\"0\",service_id=\"1\",pid=\"258\"} 1"));
    EXPECT_TRUE(has_line(
        text,
        "pidmeter_service_pid_info{adapter=\"0\",demux=\"0\",service_id=\"3\",pid=\"258\"} 1"));
    // Without an SDT the service's names are empty, its PMT PID known.
    EXPECT_TRUE(has_line(text,
                         "pidmeter_service_info{adapter=\"0\",demux=\"0\",service_id=\"3\",service_"
                         "name=\"\",provider=\"\","
                         "pmt_pid=\"4128\",service_type=\"\"} 1"));
    // Named, never carried a packet: counters at 0, no time of a last packet.
    EXPECT_TRUE(has_line(text, "pidmeter_bytes_total{adapter=\"0\",demux=\"0\",pid=\"768\"} 0"));
    EXPECT_TRUE(has_line(
        text, "pidmeter_continuity_errors_total{adapter=\"0\",demux=\"0\",pid=\"768\"} 0"));
    EXPECT_EQ(text.find("_seconds{pid=\"768\"}"), std::string::npos);
}

struct DetailCase {
    const char* name;
    std::uint8_t stream_type;
    Bytes descriptors;
    std::string labels;              // kind, codec, language, ca_system_id
    std::uint16_t stream_pid = 300;  // another when PID 300 is the stream's ECM
};

void PrintTo(const DetailCase& param, std::ostream* out) {
    *out << param.name;
}

class PidInfoLabels : public ::testing::TestWithParam<DetailCase> {};

// The codec, the first language and the CA system each a label of its own.
TEST_P(PidInfoLabels, OneFactEach) {
    StreamAccount account;
    start_account(account);
    const Bytes stream =
        join({section_packets(0, 0, pat(5, {{1, 4096}})),
              section_packets(
                  4096, 0,
                  pmt(1, 0x1FFF,
                      {{GetParam().stream_type, GetParam().stream_pid, GetParam().descriptors}}))});
    account_read(account, 0, stream.data(), stream.size());
    EXPECT_EQ(
        lines_of(exposition_of(account, 0),
                 "pidmeter_pid_info{adapter=\"0\",demux=\"0\",pid=\"300\""),
        "pidmeter_pid_info{adapter=\"0\",demux=\"0\",pid=\"300\"," + GetParam().labels + "} 1\n");
}

Bytes language(const std::string& codes) {
    Bytes body;
    for (std::size_t at = 0; at + 3 <= codes.size(); at += 4) {
        body = body + text_bytes(codes.substr(at, 3)) + Bytes{0x00};
    }
    return descriptor(0x0A, body);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PidInfoLabels,
    ::testing::Values(
        DetailCase{"VideoCodecAlone",
                   0x1B,
                   {},
                   "kind=\"video\",codec=\"H.264\",language=\"\",ca_system_id=\"\""},
        DetailCase{"AudioWithLanguage", 0x04, language("pol"),
                   "kind=\"audio\",codec=\"MPEG-2\",language=\"pol\",ca_system_id=\"\""},
        DetailCase{"FirstOfSeveralLanguages", 0x06, descriptor(0x6A, {}) + language("eng,deu"),
                   "kind=\"audio\",codec=\"AC-3\",language=\"eng\",ca_system_id=\"\""},
        DetailCase{"CodecOfTwoWords", 0x11, descriptor(0x7C, {0x60}),
                   "kind=\"audio\",codec=\"HE-AAC v2\",language=\"\",ca_system_id=\"\""},
        DetailCase{"CodecOfTwoWordsAndLanguage", 0x11, descriptor(0x7C, {0x60}) + language("fra"),
                   "kind=\"audio\",codec=\"HE-AAC v2\",language=\"fra\",ca_system_id=\"\""},
        DetailCase{"CodecNamedByRegistration", 0x06, descriptor(0x05, text_bytes("BSSD")),
                   "kind=\"audio\",codec=\"SMPTE 302M\",language=\"\",ca_system_id=\"\""},
        DetailCase{"TeletextLanguageAlone", 0x06,
                   descriptor(0x56, text_bytes("ita") + Bytes{0x09, 0x00}),
                   "kind=\"teletext\",codec=\"\",language=\"ita\",ca_system_id=\"\""},
        DetailCase{"DataOfAType",
                   0x06,
                   {},
                   "kind=\"data\",codec=\"type 0x06\",language=\"\",ca_system_id=\"\""},
        DetailCase{"EcmOfTheStream", 0x02, ca_descriptor(0x0B00, 300),
                   "kind=\"ecm\",codec=\"\",language=\"\",ca_system_id=\"0x0B00\"", 301}),
    [](const ::testing::TestParamInfo<DetailCase>& param_info) { return param_info.param.name; });

// Measured with a PES filter per PID: the payload bytes, no counts that
// need the packets' headers, and the gauge says so.
TEST(Exposition, BytesAloneFromFiltersPerPid) {
    StreamAccount account;
    start_account(account);
    count_tapped(TappedBytes{1840}, account.pids[256], 1000);
    count_tapped(TappedBytes{184}, account.pids[256], 1100);
    DemuxState demux{true, 0};
    demux.whole_stream = false;
    const std::string text = exposition_of(account, 1500, demux);
    EXPECT_TRUE(has_line(text, "pidmeter_demux_whole_stream{adapter=\"0\",demux=\"0\"} 0"));
    EXPECT_TRUE(has_line(text, "pidmeter_bytes_total{adapter=\"0\",demux=\"0\",pid=\"256\"} 2024"));
    EXPECT_TRUE(has_line(text, "pidmeter_stream_bytes_total{adapter=\"0\",demux=\"0\"} 2024"));
    EXPECT_TRUE(has_line(
        text, "pidmeter_last_packet_age_seconds{adapter=\"0\",demux=\"0\",pid=\"256\"} 0.400"));
    for (const char* name : {"pidmeter_packets_total{adapter=\"0\",demux=\"0\",",
                             "pidmeter_continuity_errors_total{adapter=\"0\",demux=\"0\",",
                             "pidmeter_scrambled_packets_total{adapter=\"0\",demux=\"0\",",
                             "pidmeter_transport_error_packets_total{adapter=\"0\",demux=\"0\","}) {
        EXPECT_EQ(text.find(name), std::string::npos) << name;
    }
    EXPECT_TRUE(has_line(exposition_of(account, 1500),
                         "pidmeter_demux_whole_stream{adapter=\"0\",demux=\"0\"} 1"));
}

constexpr const char* TR = "pidmeter_tr101290_errors_total";

TEST(Exposition, Tr101290StreamIndicatorsFromTheStart) {
    StreamAccount account;
    start_account(account);
    const std::string text = exposition_of(account, 0);
    for (const char* name :
         {"TS_sync_loss", "Sync_byte_error", "PAT_error_2", "PMT_error_2", "CAT_error"}) {
        EXPECT_TRUE(has_line(
            text, std::string(TR) + "{adapter=\"0\",demux=\"0\",indicator=\"" + name + "\"} 0"))
            << name;
    }
    // Of the per-PID indicators only CRC_error applies before a packet came:
    // on the PIDs whose tables are read.
    EXPECT_TRUE(has_line(
        text, std::string(TR) + "{adapter=\"0\",demux=\"0\",indicator=\"CRC_error\",pid=\"0\"} 0"));
    EXPECT_EQ(text.find("Continuity_count_error\",pid"), std::string::npos);
}

// The old series and the indicators count the same, on the PIDs they apply to.
TEST(Exposition, Tr101290PerPidBesideTheOldSeries) {
    StreamAccount account;
    start_account(account);
    Bytes bad_pmt = pmt(1, 256, {{0x1B, 256, {}}});
    bad_pmt.back() = static_cast<std::uint8_t>(bad_pmt.back() ^ 1);
    PacketFields damaged(256, 1);
    damaged.transport_error = true;
    const Bytes garbage{0x00, 0x01};
    const Bytes stream =
        join({section_packets(0, 0, pat(5, {{1, 4096}})), section_packets(4096, 0, bad_pmt),
              ts_packet(PacketFields(256, 0)), ts_packet(damaged), ts_packet(PacketFields(256, 9)),
              garbage, ts_packet(PacketFields(256, 10))});
    account_read(account, 1000, stream.data(), stream.size());
    const std::string text = exposition_of(account, 1250);
    const std::string tr(TR);
    EXPECT_TRUE(has_line(
        text, "pidmeter_continuity_errors_total{adapter=\"0\",demux=\"0\",pid=\"256\"} 1"));
    EXPECT_TRUE(has_line(
        text,
        tr + "{adapter=\"0\",demux=\"0\",indicator=\"Continuity_count_error\",pid=\"256\"} 1"));
    EXPECT_TRUE(has_line(
        text, "pidmeter_transport_error_packets_total{adapter=\"0\",demux=\"0\",pid=\"256\"} 1"));
    EXPECT_TRUE(has_line(
        text, tr + "{adapter=\"0\",demux=\"0\",indicator=\"Transport_error\",pid=\"256\"} 1"));
    EXPECT_TRUE(has_line(
        text, tr + "{adapter=\"0\",demux=\"0\",indicator=\"Transport_error\",pid=\"0\"} 0"));
    EXPECT_TRUE(has_line(text, "pidmeter_sync_losses_total{adapter=\"0\",demux=\"0\"} 1"));
    EXPECT_TRUE(has_line(text, tr + "{adapter=\"0\",demux=\"0\",indicator=\"TS_sync_loss\"} 1"));
    // In sync from the fifth packet: the garbage's place and the next are
    // wrong, two in a row.
    EXPECT_TRUE(has_line(text, tr + "{adapter=\"0\",demux=\"0\",indicator=\"Sync_byte_error\"} 2"));
    EXPECT_TRUE(
        has_line(text, tr + "{adapter=\"0\",demux=\"0\",indicator=\"CRC_error\",pid=\"4096\"} 1"));
    EXPECT_TRUE(
        has_line(text, tr + "{adapter=\"0\",demux=\"0\",indicator=\"CRC_error\",pid=\"0\"} 0"));
    // No PCR, no PTS: those indicators have no PID yet.
    EXPECT_EQ(text.find("PCR_repetition_error\",pid"), std::string::npos);
    EXPECT_EQ(text.find("PTS_error\",pid"), std::string::npos);
}

TEST(Exposition, Tr101290NotMeasuredWithoutTheWholeStream) {
    StreamAccount account;
    start_account(account);
    DemuxState demux{true, 0};
    demux.whole_stream = false;
    const std::string text = exposition_of(account, 0, demux);
    EXPECT_NE(text.find(std::string("# TYPE ") + TR + " counter\n"), std::string::npos);
    EXPECT_EQ(text.find(std::string(TR) + "{"), std::string::npos);
}

// A PID that no table names leaves after UNNAMED_PID_FORGET_MS; one that
// the tables name stays, however long it is silent, and the time of its
// last packet stays where it was.
TEST(Exposition, SilentPidLeavesUnlessTheTablesNameIt) {
    StreamAccount account;
    start_account(account);
    const Bytes stream = join({section_packets(0, 0, pat(5, {{1, 4096}})),
                               section_packets(4096, 0, pmt(1, 0x1FFF, {{0x02, 256, {}}})),
                               ts_packet(PacketFields(256, 0)), ts_packet(PacketFields(300, 0))});
    account_read(account, 0, stream.data(), stream.size());
    const std::string before = exposition_of(account, UNNAMED_PID_FORGET_MS - 1);
    EXPECT_NE(before.find(",pid=\"300\"}"), std::string::npos);
    const std::string after = exposition_of(account, UNNAMED_PID_FORGET_MS);
    EXPECT_EQ(after.find(",pid=\"300\"}"), std::string::npos);
    const std::string much_later = exposition_of(account, 100 * UNNAMED_PID_FORGET_MS);
    EXPECT_TRUE(
        has_line(much_later, "pidmeter_bytes_total{adapter=\"0\",demux=\"0\",pid=\"256\"} 188"));
    EXPECT_TRUE(has_line(much_later,
                         "pidmeter_last_packet_timestamp_seconds{adapter=\"0\",demux=\"0\",pid="
                         "\"256\"} 1798761600.000"));
    EXPECT_TRUE(has_line(much_later, "pidmeter_stream_bytes_total{adapter=\"0\",demux=\"0\"} " +
                                         std::to_string(stream.size())));
}

// Three tuners, two of them on one adapter: each family's lines together,
// its HELP and TYPE once, every tuner's series with its own labels and
// counts, the front end of an adapter once, the build once.
// Checks that each family of an exposition of tuners stands together
// with its HELP once and that each tuner's sample begins with its labels;
// returns the count of samples by those labels.
std::map<std::string, int> tuner_samples_by_labels(const std::string& text) {
    std::istringstream lines(text);
    std::string family_name;
    std::map<std::string, int> helps;
    std::map<std::string, int> labelled;  // samples by their tuner's labels
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# HELP ", 0) == 0) {
            family_name = line.substr(7, line.find(' ', 7) - 7);
            ++helps[family_name];
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            continue;
        }
        const std::string name = line.substr(0, line.find_first_of("{ "));
        EXPECT_EQ(name, family_name) << line;
        if (name != "pidmeter_build_info" && name.rfind("pidmeter_frontend_", 0) != 0) {
            // The labels up to the demux's: `{adapter="A",demux="D"`.
            const std::size_t demux = line.find(",demux=\"");
            EXPECT_EQ(line.compare(name.size(), 10, "{adapter=\""), 0) << line;
            if (demux == std::string::npos) {
                ADD_FAILURE() << line;
                continue;
            }
            ++labelled[line.substr(name.size(), line.find('"', demux + 8) + 1 - name.size())];
        }
    }
    for (const auto& help : helps) {
        EXPECT_EQ(help.second, 1) << help.first;
    }
    return labelled;
}

TEST(Exposition, TunersTogetherByFamily) {
    StreamAccount first;
    StreamAccount second;
    StreamAccount third;
    for (StreamAccount* account : {&first, &second, &third}) {
        start_account(*account);
    }
    const Bytes tables = join({section_packets(0, 0, pat(5, {{1, 4096}})),
                               section_packets(4096, 0, pmt(1, 256, {{0x1B, 256, {}}}))});
    const Bytes clean =
        tables + join({ts_packet(PacketFields(256, 0)), ts_packet(PacketFields(256, 1))});
    const Bytes broken =
        tables + join({ts_packet(PacketFields(256, 0)), ts_packet(PacketFields(256, 5))});
    account_read(first, 1000, clean.data(), clean.size());
    account_read(second, 1000, broken.data(), broken.size());
    FrontendState adapter0;
    adapter0.up = true;
    adapter0.status = FRONTEND_HAS_LOCK;
    FrontendState adapter1;
    adapter1.adapter = 1;
    DemuxState demuxes[3];
    const TunerId ids[3] = {{0, 0}, {0, 1}, {1, 0}};
    for (std::size_t k = 0; k < 3; ++k) {
        demuxes[k].up = true;
        demuxes[k].id = ids[k];
        demuxes[k].frontend = k < 2 ? &adapter0 : &adapter1;
    }
    const RateHistory* const no_history = nullptr;
    const TunerView tuners[3] = {{&first, &demuxes[0], no_history},
                                 {&second, &demuxes[1], no_history},
                                 {&third, &demuxes[2], no_history}};
    std::vector<char> out;
    write_exposition(out, TunerViews{tuners, 3}, ExpositionClock{1250, UNIX_AT_ZERO_MS + 1250});
    const std::string text(out.begin(), out.end());

    const std::map<std::string, int> found = tuner_samples_by_labels(text);
    // Nine families of a tuner without PIDs at least, each for each tuner.
    ASSERT_EQ(found.size(), 3U);
    EXPECT_GT(found.at("{adapter=\"0\",demux=\"0\""), 9);
    EXPECT_GT(found.at("{adapter=\"0\",demux=\"1\""), 9);
    EXPECT_GT(found.at("{adapter=\"1\",demux=\"0\""), 9);
    EXPECT_TRUE(has_line(
        text, "pidmeter_continuity_errors_total{adapter=\"0\",demux=\"0\",pid=\"256\"} 0"));
    EXPECT_TRUE(has_line(
        text, "pidmeter_continuity_errors_total{adapter=\"0\",demux=\"1\",pid=\"256\"} 1"));
    EXPECT_TRUE(has_line(text, "pidmeter_stream_bytes_total{adapter=\"1\",demux=\"0\"} 0"));
    EXPECT_EQ(lines_of(text, "pidmeter_frontend_up{"),
              "pidmeter_frontend_up{adapter=\"0\"} 1\npidmeter_frontend_up{adapter=\"1\"} 0\n");
    EXPECT_EQ(lines_of(text, "pidmeter_frontend_locked{"),
              "pidmeter_frontend_locked{adapter=\"0\"} 1\n");
    EXPECT_EQ(lines_of(text, "pidmeter_build_info"),
              "pidmeter_build_info{version=\"" PIDMETER_VERSION "\"} 1\n");
}

TEST(Exposition, TunersOfEveryStateKeepEachFamilyTogether) {
    // The first tuner reads PES filters (no error series) beside a front
    // end that does not open; the second reads the whole stream beside a
    // locked one. The families merge in the writer's order, so every state
    // writes every family's head: none of the second's samples falls under
    // another family's head.
    StreamAccount filtered;
    StreamAccount whole;
    start_account(filtered);
    start_account(whole);
    const Bytes broken = join({section_packets(0, 0, pat(5, {{1, 4096}})),
                               section_packets(4096, 0, pmt(1, 256, {{0x1B, 256, {}}})),
                               ts_packet(PacketFields(256, 0)), ts_packet(PacketFields(256, 5))});
    account_read(whole, 1000, broken.data(), broken.size());
    FrontendState absent;
    FrontendState locked;
    locked.adapter = 1;
    locked.up = true;
    locked.status = FRONTEND_HAS_LOCK;
    DemuxState demuxes[2];
    demuxes[0].up = true;
    demuxes[0].whole_stream = false;
    demuxes[0].id = TunerId{0, 0};
    demuxes[0].frontend = &absent;
    demuxes[1].up = true;
    demuxes[1].id = TunerId{1, 0};
    demuxes[1].frontend = &locked;
    const RateHistory* const no_history = nullptr;
    const TunerView tuners[2] = {{&filtered, &demuxes[0], no_history},
                                 {&whole, &demuxes[1], no_history}};
    std::vector<char> out;
    write_exposition(out, TunerViews{tuners, 2}, ExpositionClock{1250, UNIX_AT_ZERO_MS + 1250});
    const std::string text(out.begin(), out.end());
    const std::map<std::string, int> found = tuner_samples_by_labels(text);
    EXPECT_EQ(found.size(), 2U);
    EXPECT_TRUE(has_line(
        text, "pidmeter_continuity_errors_total{adapter=\"1\",demux=\"0\",pid=\"256\"} 1"));
    EXPECT_EQ(lines_of(text, "pidmeter_continuity_errors_total{adapter=\"0\""), "");
    EXPECT_EQ(lines_of(text, "pidmeter_frontend_locked{"),
              "pidmeter_frontend_locked{adapter=\"1\"} 1\n");
}

struct TunerLabelCase {
    const char* name;
    TunerId id;
    std::string part;
    std::string labelled;
};

void PrintTo(const TunerLabelCase& param, std::ostream* out) {
    *out << param.name;
}

class TunerLabels : public ::testing::TestWithParam<TunerLabelCase> {};

TEST_P(TunerLabels, FirstInEverySample) {
    const std::vector<char> part(GetParam().part.begin(), GetParam().part.end());
    std::vector<char> out;
    add_tuner_labels(out, part, GetParam().id);
    EXPECT_EQ(std::string(out.begin(), out.end()), GetParam().labelled);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, TunerLabels,
    ::testing::Values(
        TunerLabelCase{"NoLabels", {0, 0}, "a 1\n", "a{adapter=\"0\",demux=\"0\"} 1\n"},
        TunerLabelCase{"BeforeOthers",
                       {2, 3},
                       "a{pid=\"1\"} 1\n",
                       "a{adapter=\"2\",demux=\"3\",pid=\"1\"} 1\n"},
        // A label value's braces and spaces are not the name's end.
        TunerLabelCase{"ValueWithBraces",
                       {0, 0},
                       "a{n=\"{ }\"} 1\n",
                       "a{adapter=\"0\",demux=\"0\",n=\"{ }\"} 1\n"},
        TunerLabelCase{"AsAtoiGaveThem",
                       {-1, 2147483647},
                       "a 1\n",
                       "a{adapter=\"-1\",demux=\"2147483647\"} 1\n"},
        TunerLabelCase{"CommentsAsTheyAre",
                       {0, 0},
                       "# HELP a x y\n# TYPE a gauge\na 1\n",
                       "# HELP a x y\n# TYPE a gauge\na{adapter=\"0\",demux=\"0\"} 1\n"}),
    [](const ::testing::TestParamInfo<TunerLabelCase>& param_info) {
        return param_info.param.name;
    });

// Whatever the names hold, promtool (Debian's prometheus package) finds
// nothing to lint: quotes, backslashes, bytes that are no UTF-8.
TEST(Exposition, PromtoolTakesNamesFromTheAir) {
    if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "promtool is not installed (scripts/install-deps.sh installs it)";
    }
    StreamAccount account;
    start_account(account);
    const Bytes names[] = {text_bytes("A\"B\\C"), Bytes{0x15, 'X', 0xFF, 0xFE, 0xC0, 0x80},
                           Bytes{0x11, 0xD8, 0x00}, Bytes{0x10, 0x00, 0x05, 0xA0, 0xFF}};
    const Bytes stream =
        join({section_packets(0, 0, pat(9, {{1, 4096}, {2, 4097}, {3, 4098}, {4, 4099}})),
              section_packets(17, 0,
                              sdt(9, {{1, names[0]}, {2, names[1]}, {3, names[2]}, {4, names[3]}})),
              section_packets(4096, 0, pmt(1, 256, {{0x02, 256, {}}})),
              section_packets(4097, 0, pmt(2, 257, {{0x04, 257, {}}})),
              section_packets(4098, 0, pmt(3, 258, {{0x06, 258, {}}})),
              section_packets(4099, 0, pmt(4, 259, {{0x1B, 259, {}}}))});
    account_read(account, 0, stream.data(), stream.size());
    const std::string text = exposition_of(account, 0);
    ASSERT_NE(text.find("service_id=\"4\""), std::string::npos) << text;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(is_clean_utf8(line.data(), line.size())) << line;
    }
    // The process in the name: the suites of several CPUs run side by side.
    const std::string file =
        ::testing::TempDir() + "exposition_names_" + std::to_string(getpid()) + ".txt";
    std::ofstream(file, std::ios::binary) << text;
    const std::string out = file + ".promtool";
    const std::string command = "promtool check metrics < " + file + " > " + out + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ostringstream found;
    found << std::ifstream(out).rdbuf();
    EXPECT_EQ(found.str(), "") << text;
    (void)std::remove(file.c_str());
    (void)std::remove(out.c_str());
}

}  // namespace
