// The exposition: label values escaped and made UTF-8, the families and
// their samples, PIDs that left.
#include "pidmeter-serve/exposition.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "map/section_bytes.h"
#include "pidmeter-serve/label_text.h"
#include "stream/ts_packets.h"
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

std::string exposition_of(const StreamAccount& account, std::int64_t now_ms) {
    std::vector<char> out;
    write_exposition(out, account, DemuxState{true, 2}, now_ms);
    return std::string(out.begin(), out.end());
}

bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(Exposition, CountersAndInfoOfAStream) {
    StreamAccount account;
    start_account(account);
    const Bytes pat_section = pat(5, {{1, 4096}});
    const Bytes pmt_section = pmt(1, 256, {{0x1B, 256, {}}});
    const Bytes sdt_section = sdt(5, {{1, text_bytes("Quote\" \x80")}});
    PacketSpec scrambled(256, 0);
    scrambled.scrambling = 3;
    const Bytes stream = join(
        {section_packets(0, 0, pat_section), section_packets(4096, 0, pmt_section),
         section_packets(17, 0, sdt_section), ts_packet(scrambled), ts_packet(PacketSpec(256, 5))});
    account_read(account, 1000, stream.data(), stream.size());
    const std::string text = exposition_of(account, 1250);
    EXPECT_TRUE(has_line(text, "pidmeter_demux_up 1"));
    EXPECT_TRUE(has_line(text, "pidmeter_demux_overflows_total 2"));
    EXPECT_TRUE(has_line(text, "pidmeter_bytes_total{pid=\"256\"} 376"));
    EXPECT_TRUE(has_line(text, "pidmeter_continuity_errors_total{pid=\"256\"} 1"));
    EXPECT_TRUE(has_line(text, "pidmeter_scrambled_packets_total{pid=\"256\"} 1"));
    EXPECT_TRUE(has_line(text, "pidmeter_last_packet_age_seconds{pid=\"256\"} 0.250"));
    EXPECT_TRUE(has_line(text,
                         "pidmeter_stream_info{transport_stream_id=\"5\","
                         "original_network_id=\"1\"} 1"));
    // 0x80 is a control code of the DVB default table: the name drops it.
    EXPECT_TRUE(has_line(text,
                         "pidmeter_pid_info{pid=\"256\",kind=\"video\",detail=\"H.264\","
                         "service_id=\"1\",service_name=\"Quote\\\" \"} 1"))
        << text;
    EXPECT_TRUE(has_line(text,
                         "pidmeter_pid_info{pid=\"0\",kind=\"pat\",detail=\"\","
                         "service_id=\"\",service_name=\"\"} 1"));
}

TEST(Exposition, PidSilentForAMinuteLeaves) {
    StreamAccount account;
    start_account(account);
    const Bytes packet = ts_packet(PacketSpec(300, 0));
    account_read(account, 0, packet.data(), packet.size());
    EXPECT_NE(exposition_of(account, PID_FORGET_MS - 1).find("{pid=\"300\"}"), std::string::npos);
    EXPECT_EQ(exposition_of(account, PID_FORGET_MS).find("{pid=\"300\"}"), std::string::npos);
}

}  // namespace
