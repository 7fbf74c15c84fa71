// Tables put together from sections as the filters deliver them: in any
// order, repeated, damaged, several to a read, and a version change.
#include "tables/stream_map.h"

#include <gtest/gtest.h>

#include "support/section_bytes.h"

namespace {

void give(StreamMap& map, std::uint16_t pid, const Bytes& bytes) {
    take_sections(map, pid, bytes.data(), bytes.size());
}

Bytes pat_part(std::uint8_t version, std::uint8_t number, std::uint8_t last,
               const std::vector<PatEntry>& entries) {
    return long_section({0x00, 1, version, number, last}, pat_payload(entries));
}

TEST(StreamMap, TableOfSeveralSectionsInAnyOrderOnceEach) {
    StreamMap map;
    give(map, 0, pat_part(3, 2, 2, {{3, 0x300}}));
    give(map, 0, pat_part(3, 2, 2, {{3, 0x300}}));
    give(map, 0, pat_part(3, 0, 2, {{1, 0x100}}));
    EXPECT_TRUE(map.pat_seen);
    EXPECT_FALSE(map.pat.has_value());
    give(map, 0, pat_part(3, 1, 2, {{2, 0x200}}));
    ASSERT_TRUE(map.pat.has_value());
    ASSERT_EQ(map.programs.size(), 3U);
    EXPECT_EQ(map.programs[0].program_number, 1);
    EXPECT_EQ(map.programs[1].program_number, 2);
    EXPECT_EQ(map.programs[2].pmt_pid, 0x300);
}

TEST(StreamMap, NewVersionStartsTheTableAnew) {
    StreamMap map;
    give(map, 0, pat_part(3, 0, 1, {{1, 0x100}}));
    give(map, 0, pat_part(4, 1, 1, {{2, 0x200}}));
    EXPECT_FALSE(map.pat.has_value());
    give(map, 0, pat_part(4, 0, 1, {{5, 0x500}}));
    ASSERT_TRUE(map.pat.has_value());
    ASSERT_EQ(map.programs.size(), 2U);
    EXPECT_EQ(map.programs[0].program_number, 5);
    EXPECT_EQ(map.programs[1].program_number, 2);
}

TEST(StreamMap, NextTableAndSectionNumberPastTheLastChangeNothing) {
    StreamMap map;
    give(map, 0, long_section({0x00, 1, 0, 0, 0, false}, pat_payload({{1, 0x100}})));
    give(map, 0, pat_part(0, 2, 1, {{1, 0x100}}));
    EXPECT_FALSE(map.pat.has_value());
}

TEST(StreamMap, SeveralSectionsInOneReadAndDamagedOnesAmongThem) {
    StreamMap map;
    Bytes damaged = pmt(2, 0x201, {{0x03, 0x202, {}}});
    damaged[damaged.size() - 2] ^= 0x01U;
    // PMTs of two services on one PID; the first copy of service 2 damaged.
    give(map, 0, pat(1, {{1, 0x100}, {2, 0x100}}));
    give(map, 0x100,
         damaged + pmt(1, 0x101, {{0x1B, 0x101, {}}}) + pmt(2, 0x201, {{0x03, 0x202, {}}}));
    ASSERT_TRUE(services_complete(map));
    EXPECT_EQ(map.programs[1].pmt->streams.at(0).pid, 0x202);
}

TEST(StreamMap, SectionCutShortEndsTheRead) {
    StreamMap map;
    give(map, 0, pat(1, {{1, 0x100}}));
    const Bytes one = pmt(1, 0x101, {{0x1B, 0x101, {}}});
    Bytes read = Bytes(one.begin(), one.end() - 1) + one;
    give(map, 0x100, read);
    EXPECT_FALSE(services_complete(map));
}

TEST(StreamMap, PmtOnAnotherPidOrOfAnotherServiceIsNotTaken) {
    StreamMap map;
    give(map, 0, pat(1, {{1, 0x100}}));
    give(map, 0x101, pmt(1, 0x101, {}));
    give(map, 0x100, pmt(9, 0x101, {}));
    EXPECT_FALSE(services_complete(map));
    give(map, 0x100, pmt(1, 0x101, {}));
    EXPECT_TRUE(services_complete(map));
}

TEST(StreamMap, PatSectionOverPsiSizeIsDropped) {
    std::vector<PatEntry> entries(254, PatEntry{1, 0x100});  // 1016 payload bytes
    StreamMap map;
    give(map, 0, pat(1, entries));
    EXPECT_FALSE(map.pat_seen);
}

TEST(StreamMap, CompletenessOfTablesAndExtras) {
    StreamMap map;
    EXPECT_FALSE(services_complete(map));
    give(map, 0, pat(1, {}));
    EXPECT_TRUE(services_complete(map));
    EXPECT_FALSE(tables_complete(map));
    give(map, 17, sdt(1, {}));
    EXPECT_TRUE(tables_complete(map));
    EXPECT_FALSE(extras_complete(map));
    give(map, 1, cat({}));
    give(map, 18, long_section({0x4E, 1}, Bytes(6, 0)));
    EXPECT_FALSE(extras_complete(map));
    give(map, 20, Bytes{0x70, 0x70, 0x05, 0xE6, 0x5D, 0x12, 0x00, 0x00});
    EXPECT_TRUE(extras_complete(map));
}

TEST(StreamMap, TablesOnTheirOwnPidsOnly) {
    StreamMap map;
    give(map, 0x30, pat(1, {}));
    give(map, 0x30, sdt(1, {}));
    give(map, 0x30, cat({}));
    EXPECT_FALSE(map.pat_seen || map.sdt_seen || map.cat_seen);
}

}  // namespace
