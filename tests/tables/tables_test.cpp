// The decoders of the PAT, PMT, SDT and CAT, on good sections and on ones
// whose inner lengths lie.
#include <gtest/gtest.h>

#include "support/section_bytes.h"
#include "tables/cat.h"
#include "tables/pat.h"
#include "tables/pmt.h"
#include "tables/sdt.h"

namespace {

Section parsed(const Bytes& bytes) {
    const auto section = parse_section(bytes.data(), bytes.size());
    EXPECT_TRUE(section.has_value());
    return section.value_or(Section{});
}

TEST(Pat, ProgramsAndTheNetworkPid) {
    const Bytes bytes = pat(7, {{0, 0x10}, {1, 0x100}, {2, 0x1FFF}});
    Pat table;
    ASSERT_TRUE(decode_pat_section(parsed(bytes), table));
    EXPECT_EQ(table.transport_stream_id, 7);
    EXPECT_EQ(table.network_pid, 0x10);
    ASSERT_EQ(table.programs.size(), 2U);
    EXPECT_EQ(table.programs[0].program_number, 1);
    EXPECT_EQ(table.programs[0].pmt_pid, 0x100);
    EXPECT_EQ(table.programs[1].pmt_pid, 0x1FFF);
}

TEST(Pat, PartialEntryAtTheEndIsLeftOut) {
    const Bytes bytes = long_section({0x00, 1}, pat_payload({{1, 0x100}}) + Bytes{0x00, 0x02});
    Pat table;
    ASSERT_TRUE(decode_pat_section(parsed(bytes), table));
    EXPECT_EQ(table.programs.size(), 1U);
}

TEST(Pat, HeldAtItsCap) {
    Pat table;
    for (std::uint16_t s = 0; s < 6; ++s) {
        std::vector<PatEntry> entries;
        for (std::uint16_t i = 1; i <= 250; ++i) {
            entries.push_back({static_cast<std::uint16_t>(s * 250 + i), 0x100});
        }
        (void)decode_pat_section(parsed(pat(1, entries)), table);
    }
    EXPECT_EQ(table.programs.size(), MAX_PAT_PROGRAMS);
}

TEST(Decoders, RefuseAnotherTable) {
    const Bytes bytes = pat(1, {{1, 0x100}});
    const Section section = parsed(bytes);
    Pmt pmt_table;
    Sdt sdt_table;
    Cat cat_table;
    EXPECT_FALSE(decode_pmt_section(section, pmt_table));
    EXPECT_FALSE(decode_sdt_section(section, sdt_table));
    EXPECT_FALSE(decode_cat_section(section, cat_table));
}

TEST(Pmt, PcrStreamsDescriptorsAndEcms) {
    const Bytes lang = descriptor(0x0A, text_bytes("deu") + Bytes{0});
    const Bytes bytes =
        pmt(5, 0x101, {{0x1B, 0x101, {}}, {0x03, 0x102, lang + ca_descriptor(0x0B00, 0x150)}},
            ca_descriptor(0x0500, 0x140));
    Pmt table;
    ASSERT_TRUE(decode_pmt_section(parsed(bytes), table));
    EXPECT_EQ(table.program_number, 5);
    EXPECT_EQ(table.pcr_pid, 0x101);
    ASSERT_EQ(table.streams.size(), 2U);
    EXPECT_EQ(table.streams[0].stream_type, 0x1B);
    EXPECT_EQ(table.streams[1].pid, 0x102);
    EXPECT_EQ(table.streams[1].descriptors, lang + ca_descriptor(0x0B00, 0x150));
    ASSERT_EQ(table.ecms.size(), 2U);
    EXPECT_EQ(table.ecms[0].ca_system_id, 0x0500);
    EXPECT_EQ(table.ecms[0].pid, 0x140);
    EXPECT_EQ(table.ecms[1].pid, 0x150);
}

TEST(Pmt, ServiceDescriptorsPastTheSectionDropIt) {
    // program_info_length 0x0FF, with two bytes there.
    const Bytes bytes = long_section({0x02, 1}, Bytes{0xE1, 0x00, 0xF0, 0xFF, 0x09, 0x00});
    Pmt table;
    EXPECT_FALSE(decode_pmt_section(parsed(bytes), table));
    EXPECT_TRUE(table.streams.empty());
}

TEST(Pmt, StreamWhoseDescriptorsRunPastTheSectionEndsTheLoop) {
    Bytes payload = pmt_payload(0x101, {}, {{0x1B, 0x101, {}}});
    payload = payload + Bytes{0x03, 0xE1, 0x02, 0xF0, 0x40, 0x0A, 0x04};
    Pmt table;
    ASSERT_TRUE(decode_pmt_section(parsed(long_section({0x02, 1}, payload)), table));
    ASSERT_EQ(table.streams.size(), 1U);
    EXPECT_EQ(table.streams[0].pid, 0x101);
}

TEST(Pmt, DescriptorRunningPastItsLoopIsCutOff) {
    // The language descriptor claims 8 bytes; its loop holds the CA
    // descriptor and 3 bytes of it.
    const Bytes loop = ca_descriptor(0x0B00, 0x150) + Bytes{0x0A, 0x08, 'd'};
    Pmt table;
    ASSERT_TRUE(decode_pmt_section(parsed(pmt(1, 0x101, {{0x03, 0x102, loop}})), table));
    ASSERT_EQ(table.streams.size(), 1U);
    EXPECT_EQ(table.streams[0].descriptors, ca_descriptor(0x0B00, 0x150));
    EXPECT_EQ(table.ecms.size(), 1U);
}

TEST(Pmt, ThousandsOfStreamsAreHeldAtTheCap) {
    Pmt table;
    std::vector<EsEntry> streams(200, EsEntry{0x06, 0x200, {}});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(decode_pmt_section(parsed(pmt(1, 0x101, streams)), table));
    }
    EXPECT_EQ(table.streams.size(), MAX_PMT_STREAMS);
}

TEST(Sdt, ServicesWithAndWithoutNames) {
    Bytes payload = sdt_payload(0x22, {{1, text_bytes("One")}});
    // A service with an empty descriptor loop.
    payload = payload + Bytes{0x00, 0x02, 0xFC, 0x80, 0x00};
    Sdt table;
    ASSERT_TRUE(decode_sdt_section(parsed(long_section({0x42, 9}, payload)), table));
    EXPECT_EQ(table.transport_stream_id, 9);
    EXPECT_EQ(table.original_network_id, 0x22);
    ASSERT_EQ(table.services.size(), 2U);
    EXPECT_EQ(table.services[0].service_id, 1);
    EXPECT_EQ(table.services[0].service_type, 0x01);
    EXPECT_EQ(table.services[0].name, text_bytes("One"));
    EXPECT_EQ(table.services[0].provider, text_bytes("Provider"));
    EXPECT_EQ(table.services[1].service_id, 2);
    EXPECT_TRUE(table.services[1].name.empty());
    EXPECT_TRUE(table.services[1].provider.empty());
}

TEST(Sdt, NameOrProviderLongerThanItsDescriptorIsNoName) {
    // Service descriptor: type 1, provider "", name length 9 with 3 bytes.
    const Bytes loop = descriptor(0x48, Bytes{0x01, 0x00, 0x09} + text_bytes("abc"));
    Bytes payload{0x00, 0x01, 0xFF, 0x00, 0x01, 0xFC, 0x80, static_cast<std::uint8_t>(loop.size())};
    payload = payload + loop;
    Sdt table;
    ASSERT_TRUE(decode_sdt_section(parsed(long_section({0x42, 1}, payload)), table));
    ASSERT_EQ(table.services.size(), 1U);
    EXPECT_TRUE(table.services[0].name.empty());
    // A provider longer than the descriptor: neither name.
    const Bytes cut = descriptor(0x48, Bytes{0x01, 0x09} + text_bytes("abc"));
    Bytes cut_payload{0x00, 0x01, 0xFF, 0x00,
                      0x01, 0xFC, 0x80, static_cast<std::uint8_t>(cut.size())};
    cut_payload = cut_payload + cut;
    Sdt cut_table;
    ASSERT_TRUE(decode_sdt_section(parsed(long_section({0x42, 1}, cut_payload)), cut_table));
    ASSERT_EQ(cut_table.services.size(), 1U);
    EXPECT_TRUE(cut_table.services[0].name.empty());
    EXPECT_TRUE(cut_table.services[0].provider.empty());
}

TEST(Sdt, LoopPastTheSectionEndsTheServices) {
    Bytes payload = sdt_payload(1, {{1, text_bytes("One")}});
    payload = payload + Bytes{0x00, 0x02, 0xFC, 0x8F, 0xFF, 0x48};
    Sdt table;
    ASSERT_TRUE(decode_sdt_section(parsed(long_section({0x42, 1}, payload)), table));
    EXPECT_EQ(table.services.size(), 1U);
}

TEST(Cat, EmmPidsOfItsCaDescriptors) {
    const Bytes bytes = cat(ca_descriptor(0x0B00, 0x20) + descriptor(0x05, text_bytes("ABCD")) +
                            ca_descriptor(0x1800, 0x21) + Bytes{0x09, 0x02, 0x01, 0x00});
    Cat table;
    ASSERT_TRUE(decode_cat_section(parsed(bytes), table));
    ASSERT_EQ(table.emms.size(), 2U);
    EXPECT_EQ(table.emms[0].ca_system_id, 0x0B00);
    EXPECT_EQ(table.emms[0].pid, 0x20);
    EXPECT_EQ(table.emms[1].ca_system_id, 0x1800);
    EXPECT_EQ(table.emms[1].pid, 0x21);
}

}  // namespace
