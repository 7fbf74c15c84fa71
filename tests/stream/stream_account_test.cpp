// The whole stream read by read: the counters whatever the reads' sizes,
// resynchronisation, and the tables put together from the packets.
#include "stream/stream_account.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include <string>
#include <vector>

#include "names/map_lines.h"
#include "support/section_bytes.h"
#include "ts_packets.h"

namespace {

void read_all(StreamAccount& account, const Bytes& bytes, std::int64_t now_ms = 0) {
    account_read(account, now_ms, bytes.data(), bytes.size());
}

Bytes counted_stream() {
    return join({ts_packet({256, 0}), ts_packet({256, 1}), ts_packet({NULL_PID, 0}),
                 ts_packet({256, 3}), ts_packet({NULL_PID, 0}), ts_packet({257, 5})});
}

void expect_counted(const StreamAccount& account) {
    EXPECT_EQ(account.pids[256].packets, 3U);
    EXPECT_EQ(account.pids[256].continuity_errors, 1U);
    EXPECT_EQ(account.pids[NULL_PID].packets, 2U);
    EXPECT_EQ(account.pids[NULL_PID].continuity_errors, 0U);
    EXPECT_EQ(account.pids[257].packets, 1U);
    EXPECT_EQ(account.sync_losses, 0U);
}

TEST(StreamAccount, TwoReadsCutAnywhereCountAsOne) {
    const Bytes stream = counted_stream();
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        StreamAccount account;
        start_account(account);
        account_read(account, 0, stream.data(), cut);
        account_read(account, 0, stream.data() + cut, stream.size() - cut);
        SCOPED_TRACE(cut);
        expect_counted(account);
    }
}

TEST(StreamAccount, ReadsOfOneByte) {
    const Bytes stream = counted_stream();
    StreamAccount account;
    start_account(account);
    for (const std::uint8_t byte : stream) {
        account_read(account, 0, &byte, 1);
    }
    expect_counted(account);
}

// Out of sync, as a stream starts, the reader takes the next sync byte as
// a packet's start; fewer than five packets in a row do not give the sync,
// so nothing is lost.
TEST(StreamAccount, OutOfSyncSkipsToTheNextSyncByte) {
    Bytes garbage{0x00, 0x12, 0x34};
    const Bytes stream = join(
        {garbage, ts_packet({256, 0}), garbage, garbage, ts_packet({256, 1}), ts_packet({257, 0})});
    StreamAccount account;
    start_account(account);
    read_all(account, Bytes(stream.begin(), stream.begin() + 190));
    read_all(account, Bytes(stream.begin() + 190, stream.end()));
    EXPECT_EQ(account.pids[256].packets, 2U);
    EXPECT_EQ(account.pids[257].packets, 1U);
    EXPECT_EQ(account.sync_losses, 0U);
    EXPECT_FALSE(account.in_sync);
}

// In sync, a wrong sync byte passes its packet over and the next packet
// keeps its place; bytes slipped in lose the sync at the second place,
// the reader looks for the next sync byte, and the sync is back five
// packets on, whatever the reads' sizes.
TEST(StreamAccount, InSyncKeepsThePlacesAndLosesItAtTheSecondWrongByte) {
    Bytes wrong = ts_packet({258, 0});
    wrong[0] = 0x00;
    const Bytes garbage{0x00, 0x12, 0x34};
    Bytes stream;
    for (std::uint8_t c = 0; c < 5; ++c) {
        stream = join({stream, ts_packet({256, c})});
    }
    // One wrong sync byte, then bytes slipped in before 257's packets.
    stream =
        join({stream, wrong, ts_packet({256, 5}), garbage, ts_packet({257, 0}), ts_packet({257, 1}),
              ts_packet({257, 2}), ts_packet({257, 3}), ts_packet({257, 4}), ts_packet({257, 5})});
    for (const std::size_t read : {stream.size(), std::size_t{1}, std::size_t{100}}) {
        SCOPED_TRACE(read);
        StreamAccount account;
        start_account(account);
        for (std::size_t at = 0; at < stream.size(); at += read) {
            account_read(account, 0, stream.data() + at, std::min(read, stream.size() - at));
        }
        EXPECT_EQ(account.pids[256].packets, 6U);
        EXPECT_EQ(account.pids[258].packets, 0U);  // passed over
        // The first packet after the slip was passed over at the first
        // wrong place; the others are taken.
        EXPECT_EQ(account.pids[257].packets, 5U);
        EXPECT_EQ(account.sync_losses, 1U);
        const IndicatorCounts& errors = account.tr101290.stream_errors;
        EXPECT_EQ(errors[static_cast<std::size_t>(Indicator::sync_byte_error)], 3U);
        EXPECT_EQ(errors[static_cast<std::size_t>(Indicator::ts_sync_loss)], 1U);
        EXPECT_TRUE(account.in_sync);
    }
}

TEST(StreamAccount, GapForgetsTheCutPacketAndTheCounters) {
    const Bytes first = ts_packet({256, 0});
    StreamAccount account;
    start_account(account);
    read_all(account, join({first, Bytes(first.begin(), first.begin() + 100)}));
    account_gap(account);
    read_all(account, join({ts_packet({256, 9}), ts_packet({256, 10})}));
    EXPECT_EQ(account.pids[256].packets, 3U);
    EXPECT_EQ(account.pids[256].continuity_errors, 0U);
    EXPECT_EQ(account.sync_losses, 0U);
}

// A service with a PMT on 4096 and a video stream on 256, named by the SDT.
Bytes service_tables(std::uint16_t ts_id, std::uint8_t version, const std::string& name) {
    const Bytes pat_section = long_section({0x00, ts_id, version}, pat_payload({{1, 4096}}));
    const Bytes pmt_section =
        long_section({0x02, 1, version}, pmt_payload(256, {}, {{0x02, 256, {}}}));
    const Bytes sdt_section =
        long_section({0x42, ts_id, version}, sdt_payload(0x2001, {{1, text_bytes(name)}}));
    return join({section_packets(0, version, pat_section),
                 section_packets(4096, version, pmt_section),
                 section_packets(17, version, sdt_section)});
}

std::vector<std::string> lines_of(const StreamAccount& account) {
    std::vector<std::string> out;
    for (const MapLine& line : map_lines(account.tables.map)) {
        out.push_back(std::to_string(line.pid) + " " + kind_word(line.kind) + " " +
                      std::to_string(line.service_id) + " " +
                      std::string(line.name.begin(), line.name.end()));
    }
    return out;
}

const std::vector<std::string> ONE_SERVICE = {"0 pat -1 ", "17 sdt -1 ", "256 video 1 Eins",
                                              "4096 pmt 1 Eins"};

TEST(StreamTables, TablesFromThePackets) {
    const Bytes stream = service_tables(1, 0, "Eins");
    StreamAccount account;
    start_account(account);
    for (std::size_t at = 0; at < stream.size(); at += 100) {
        const std::size_t size = std::min<std::size_t>(100, stream.size() - at);
        account_read(account, 0, stream.data() + at, size);
    }
    EXPECT_EQ(lines_of(account), ONE_SERVICE);
}

TEST(StreamTables, NewVersionReplacesAndAnotherStreamStartsAfresh) {
    StreamAccount account;
    start_account(account);
    read_all(account, service_tables(1, 0, "Eins"));
    read_all(account, service_tables(1, 1, "Zwei"));
    // The new name once it has stood its time.
    read_all(account, service_tables(1, 1, "Zwei"), NAME_HOLD_MS);
    EXPECT_EQ(lines_of(account), (std::vector<std::string>{"0 pat -1 ", "17 sdt -1 ",
                                                           "256 video 1 Zwei", "4096 pmt 1 Zwei"}));
    // Another transport stream: its PAT alone so far, nothing of the last.
    const Bytes other_pat = long_section({0x00, 2, 1}, pat_payload({{7, 4200}}));
    read_all(account, section_packets(0, 2, other_pat));
    EXPECT_EQ(lines_of(account), (std::vector<std::string>{"0 pat -1 ", "4200 pmt 7 "}));
}

// What readers see of the names as new SDT versions come: the first at
// once, another once it has stood NAME_HOLD_MS, none of a stream that
// renames faster; nothing vanishes while a new version is under way.
TEST(StreamTables, NamesAreTakenOnceTheyHeld) {
    struct Version {
        std::int64_t at_ms;
        std::uint8_t version;
        const char* name;
        const char* shown;
    };
    const std::int64_t HOLD = NAME_HOLD_MS;
    const struct {
        const char* name;
        std::vector<Version> versions;
    } cases[] = {
        {"a rename that stands is taken at its time",
         {{0, 0, "Eins", "Eins"},
          {100, 1, "Zwei", "Eins"},
          {100 + HOLD - 1, 1, "Zwei", "Eins"},
          {100 + HOLD, 1, "Zwei", "Zwei"}}},
        {"a rename every 100 ms is never taken",
         [&] {
             std::vector<Version> versions = {{0, 0, "Eins", "Eins"}};
             static const char* const names[] = {"A", "B", "C", "D"};
             for (int k = 1; k <= 3 * HOLD / 100; ++k) {
                 versions.push_back(
                     Version{k * 100, static_cast<std::uint8_t>(k % 32), names[k % 4], "Eins"});
             }
             return versions;
         }()},
        {"back to the name in force before the hold: no change",
         {{0, 0, "Eins", "Eins"},
          {100, 1, "Zwei", "Eins"},
          {200, 2, "Eins", "Eins"},
          {200 + HOLD, 2, "Eins", "Eins"}}},
        {"a name that comes back starts its hold again",
         {{0, 0, "Eins", "Eins"},
          {100, 1, "Zwei", "Eins"},
          {200, 2, "Drei", "Eins"},
          {300, 3, "Zwei", "Eins"},
          {100 + HOLD, 3, "Zwei", "Eins"},
          {300 + HOLD, 3, "Zwei", "Zwei"}}},
    };
    for (const auto& one : cases) {
        StreamAccount account;
        start_account(account);
        const Version* last = nullptr;
        for (const Version& version : one.versions) {
            // The last version goes on in between, so that the stream is
            // never quiet long enough to start afresh.
            for (std::int64_t at = last != nullptr ? last->at_ms + QUIET_RESTART_MS / 2 : 0;
                 last != nullptr && at < version.at_ms; at += QUIET_RESTART_MS / 2) {
                read_all(account, service_tables(1, last->version, last->name), at);
            }
            last = &version;
            read_all(account, service_tables(1, version.version, version.name), version.at_ms);
            const std::string shown = version.shown;
            EXPECT_EQ(lines_of(account),
                      (std::vector<std::string>{"0 pat -1 ", "17 sdt -1 ", "256 video 1 " + shown,
                                                "4096 pmt 1 " + shown}))
                << one.name << " at " << version.at_ms;
        }
    }
}

TEST(StreamTables, NewPatVersionKeepsTheServicesThatStay) {
    StreamAccount account;
    start_account(account);
    read_all(account, service_tables(1, 0, "Eins"));
    const Bytes pat_v1 = long_section({0x00, 1, 1}, pat_payload({{1, 4096}, {2, 4112}}));
    read_all(account, section_packets(0, 1, pat_v1));
    EXPECT_EQ(lines_of(account),
              (std::vector<std::string>{"0 pat -1 ", "17 sdt -1 ", "256 video 1 Eins",
                                        "4096 pmt 1 Eins", "4112 pmt 2 "}));
    // The new service's PMT is read from its PID now.
    const Bytes pmt2 = long_section({0x02, 2, 0}, pmt_payload(300, {}, {{0x1B, 300, {}}}));
    read_all(account, section_packets(4112, 0, pmt2));
    EXPECT_EQ(lines_of(account).size(), 6U);
}

// A new PAT of two sections: the one in force holds until both came.
TEST(StreamTables, NewPatVersionHoldsUntilWhole) {
    StreamAccount account;
    start_account(account);
    read_all(account, service_tables(1, 0, "Eins"));
    const Bytes first = long_section({0x00, 1, 1, 0, 1}, pat_payload({{1, 4096}}));
    const Bytes second = long_section({0x00, 1, 1, 1, 1}, pat_payload({{3, 4128}}));
    read_all(account, section_packets(0, 1, first));
    EXPECT_EQ(lines_of(account), ONE_SERVICE);
    ASSERT_TRUE(account.tables.map.pat);
    EXPECT_EQ(account.tables.map.pat->programs.size(), 1U);
    read_all(account, section_packets(0, 2, second));
    EXPECT_EQ(lines_of(account),
              (std::vector<std::string>{"0 pat -1 ", "17 sdt -1 ", "256 video 1 Eins",
                                        "4096 pmt 1 Eins", "4128 pmt 3 "}));
}

TEST(StreamTables, QuietSecondStartsTheTablesAfresh) {
    StreamAccount account;
    start_account(account);
    read_all(account, service_tables(1, 0, "Eins"), 0);
    read_all(account, ts_packet({256, 5}), QUIET_RESTART_MS - 1);
    EXPECT_EQ(lines_of(account), ONE_SERVICE);
    read_all(account, ts_packet({256, 9}), 2 * QUIET_RESTART_MS - 1);
    EXPECT_TRUE(lines_of(account).empty());
    EXPECT_EQ(account.pids[256].continuity_errors, 0U);
}

// A reader that says when it found the stream empty: a second gone by
// without bytes is a new stream only where a look saw that silence. One
// held up elsewhere finds the bytes that waited for it, the cut packet's
// rest among them, and counts on.
TEST(StreamAccount, QuietOnlyWhereALookFoundItEmpty) {
    struct Case {
        const char* name;
        std::int64_t found_empty_ms;
        std::uint64_t packets;  // of PID 256
        bool tables_kept;
    };
    const Case cases[] = {
        {"looked just after the bytes, held up for 3 s", 10, 2, true},
        {"looked and found a second of silence", QUIET_RESTART_MS + 10, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamAccount account;
        start_account(account);
        read_all(account, service_tables(1, 0, "Eins"), 0);
        const Bytes packets = join({ts_packet({256, 0}), ts_packet({256, 1})});
        const std::size_t cut = packets.size() - 100;
        account_read(account, 5, packets.data(), cut);
        account_found_empty(account, c.found_empty_ms);
        account_read(account, 3 * QUIET_RESTART_MS, packets.data() + cut, packets.size() - cut);
        EXPECT_EQ(account.pids[256].packets, c.packets);
        EXPECT_EQ(account.pids[256].continuity_errors, 0U);
        EXPECT_EQ(lines_of(account).empty(), !c.tables_kept);
    }
}

// A PAT of two sections: one section over two packets, then two sections
// in one packet, the pointer field finishing the first in the second packet.
TEST(SectionAssembly, SectionsOverPacketsAndSeveralInOne) {
    std::vector<PatEntry> many;
    for (std::uint16_t k = 1; k <= 60; ++k) {
        many.push_back({k, static_cast<std::uint16_t>(0x1000 + k)});
    }
    const Bytes first = long_section({0x00, 1, 0, 0, 1}, pat_payload(many));
    const Bytes second = long_section({0x00, 1, 0, 1, 1}, pat_payload({{61, 0x1100}}));
    ASSERT_GT(first.size(), 184U);
    const std::size_t in_first = 183;
    const std::size_t rest = first.size() - in_first;
    Bytes one{0};
    one.insert(one.end(), first.begin(), first.begin() + in_first);
    Bytes two{static_cast<std::uint8_t>(rest)};
    two.insert(two.end(), first.begin() + in_first, first.end());
    two.insert(two.end(), second.begin(), second.end());
    const Bytes stream = join({ts_packet({0, 0, true, one}), ts_packet({0, 1, true, two})});
    StreamAccount account;
    start_account(account);
    read_all(account, stream);
    ASSERT_TRUE(account.tables.map.pat);
    EXPECT_EQ(account.tables.map.pat->programs.size(), 61U);
}

struct BreakCase {
    const char* name;
    std::uint8_t second_counter;
    bool duplicate_first;
    bool pat_whole;
};

// Test names show the case alone.
void PrintTo(const BreakCase& param, std::ostream* out) {
    *out << param.name;
}

class SectionBreaks : public ::testing::TestWithParam<BreakCase> {};

// A section over two packets: a lost packet drops it, a duplicate does not.
TEST_P(SectionBreaks, SectionOverTwoPackets) {
    std::vector<PatEntry> many;
    for (std::uint16_t k = 1; k <= 60; ++k) {
        many.push_back({k, static_cast<std::uint16_t>(0x1000 + k)});
    }
    const Bytes packets = section_packets(0, 0, pat(1, many));
    ASSERT_EQ(packets.size(), 2 * TS_PACKET_SIZE);
    Bytes second(packets.begin() + TS_PACKET_SIZE, packets.end());
    second[3] = static_cast<std::uint8_t>((second[3] & 0xF0) | GetParam().second_counter);
    const Bytes first(packets.begin(), packets.begin() + TS_PACKET_SIZE);
    StreamAccount account;
    start_account(account);
    read_all(account,
             GetParam().duplicate_first ? join({first, first, second}) : join({first, second}));
    EXPECT_EQ(account.tables.map.pat.has_value(), GetParam().pat_whole);
}

INSTANTIATE_TEST_SUITE_P(Counters, SectionBreaks,
                         ::testing::Values(BreakCase{"InOrder", 1, false, true},
                                           BreakCase{"Duplicate", 1, true, true},
                                           BreakCase{"Lost", 2, false, false}),
                         [](const ::testing::TestParamInfo<BreakCase>& param_info) {
                             return param_info.param.name;
                         });

TEST(SectionAssembly, PointerPastThePacketAndStuffingDropTheSection) {
    const Bytes section = pat(1, {{1, 4096}});
    Bytes bad{200};
    bad.insert(bad.end(), section.begin(), section.end());
    Bytes stuffed{0, 0xFF};
    stuffed.insert(stuffed.end(), section.begin(), section.end());
    StreamAccount account;
    start_account(account);
    read_all(account, join({ts_packet({0, 0, true, bad}), ts_packet({0, 1, true, stuffed})}));
    EXPECT_FALSE(account.tables.map.pat);
    read_all(account, section_packets(0, 2, section));
    EXPECT_TRUE(account.tables.map.pat);
}

}  // namespace
