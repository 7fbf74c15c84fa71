// From sections to the map's lines, and what is reported missing.
#include "pidmeter-map/write_map_lines.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "pidmeter-map/missing_tables.h"
#include "support/section_bytes.h"

namespace {

void give(StreamMap& map, std::uint16_t pid, const Bytes& bytes) {
    take_sections(map, pid, bytes.data(), bytes.size());
}

std::string written(const std::vector<MapLine>& lines) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    EXPECT_TRUE(write_map_lines(fileno(file), lines));
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text += static_cast<char>(c);
    }
    (void)std::fclose(file);
    return text;
}

std::string text_of(const std::vector<char>& chars) {
    return std::string(chars.begin(), chars.end());
}

const Bytes DEU = descriptor(0x0A, text_bytes("deu") + Bytes{0x00});
const Bytes ENG = descriptor(0x0A, text_bytes("eng") + Bytes{0x00});

// Three services: the first with video, audio and an ECM, the second
// sharing that audio PID and with a PCR of its own, the third without its PMT.
StreamMap three_services() {
    StreamMap map;
    give(map, 0, pat(1, {{0, 16}, {1, 0x100}, {2, 0x200}, {3, 0x300}}));
    give(map, 0x100,
         pmt(1, 0x101, {{0x1B, 0x101, {}}, {0x03, 0x102, DEU}}, ca_descriptor(0x0B00, 0x150)));
    give(map, 0x200, pmt(2, 0x210, {{0x06, 0x102, ENG + descriptor(0x6A, {0x00})}}));
    // "Café" in ISO/IEC 8859-15 (selector 0x0B), "Two" in the default table.
    give(map, 17, sdt(1, {{1, Bytes{0x0B, 'C', 'a', 'f', 0xE9}}, {2, text_bytes("Two")}, {4, {}}}));
    give(map, 1, cat(ca_descriptor(0x0B00, 0x20)));
    give(map, 18, long_section({0x4E, 1}, Bytes(6, 0)));
    return map;
}

TEST(MapLines, EveryPidOncePerServiceInPidOrder) {
    EXPECT_EQ(written(map_lines(three_services())),
              "0\tpat\t-\t-\t-\n"
              "1\tcat\t-\t-\t-\n"
              "16\tnit\t-\t-\t-\n"
              "17\tsdt\t-\t-\t-\n"
              "18\teit\t-\t-\t-\n"
              "32\temm\t0x0B00\t-\t-\n"
              "256\tpmt\t-\t1\tCaf\xC3\xA9\n"
              "257\tvideo\tH.264\t1\tCaf\xC3\xA9\n"
              "258\taudio\tMPEG-1 deu\t1\tCaf\xC3\xA9\n"
              "258\taudio\tAC-3 eng\t2\tTwo\n"
              "336\tecm\t0x0B00\t1\tCaf\xC3\xA9\n"
              "512\tpmt\t-\t2\tTwo\n"
              "528\tpcr\t-\t2\tTwo\n"
              "768\tpmt\t-\t3\t-\n");
    EXPECT_EQ(text_of(missing_tables(three_services())), "no PMT of service 3 (PID 768)");
}

TEST(MapLines, NothingSeenNothingListed) {
    const StreamMap map;
    EXPECT_EQ(written(map_lines(map)), "");
    EXPECT_EQ(text_of(missing_tables(map)), "no PAT");
}

TEST(MapLines, PidWithTwoRolesInOneServiceKeepsTheFirst) {
    StreamMap map;
    give(map, 0, pat(1, {{7, 0x100}}));
    // PCR on the PMT PID, and one PID listed twice.
    give(map, 0x100, pmt(7, 0x100, {{0x1B, 0x101, {}}, {0x03, 0x101, {}}}));
    EXPECT_EQ(written(map_lines(map)),
              "0\tpat\t-\t-\t-\n"
              "256\tpmt\t-\t7\t-\n"
              "257\tvideo\tH.264\t7\t-\n");
    EXPECT_EQ(text_of(missing_tables(map)), "");
}

TEST(MapLines, ServiceWithoutPcr) {
    StreamMap map;
    give(map, 0, pat(1, {{7, 0x100}}));
    give(map, 0x100, pmt(7, 0x1FFF, {{0x06, 0x120, descriptor(0x56, {})}}));
    EXPECT_EQ(written(map_lines(map)),
              "0\tpat\t-\t-\t-\n"
              "256\tpmt\t-\t7\t-\n"
              "288\tteletext\t-\t7\t-\n");
}

TEST(MissingTables, LongListIsCut) {
    StreamMap map;
    std::vector<PatEntry> entries;
    for (std::uint16_t i = 1; i <= 10; ++i) {
        entries.push_back({i, static_cast<std::uint16_t>(0x100 + i)});
    }
    give(map, 0, pat(1, entries));
    give(map, 0x102, pmt(2, 0x1FFF, {}));
    EXPECT_EQ(text_of(missing_tables(map)),
              "no PMT of service 1 (PID 257), service 3 (PID 259), service 4 (PID 260), "
              "service 5 (PID 261), service 6 (PID 262), service 7 (PID 263), "
              "service 8 (PID 264), service 9 (PID 265) and 1 more");
}

}  // namespace
