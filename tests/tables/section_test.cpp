// The section header: lengths against the bytes there, and the CRC.
#include "tables/section.h"

#include <string>

#include <gtest/gtest.h>

#include "support/section_bytes.h"
#include "tables/crc32.h"

namespace {

TEST(Crc32Mpeg2, CheckValueAndZeroOverAWholeSection) {
    const Bytes digits = text_bytes("123456789");
    EXPECT_EQ(crc32_mpeg2(digits.data(), digits.size()), 0x0376E6E7U);
    const Bytes section = pat(1, {{1, 0x100}});
    EXPECT_EQ(crc32_mpeg2(section.data(), section.size()), 0U);
}

const Bytes GOOD = long_section({0x02, 0x1234, 7, 2, 3}, {0xAA, 0xBB});

Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

struct BadCase {
    const char* name;
    Bytes bytes;
};

std::ostream& operator<<(std::ostream& os, const BadCase& c) {
    return os << c.name;
}

class BadSection : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadSection, IsDropped) {
    const Bytes& bytes = GetParam().bytes;
    EXPECT_FALSE(parse_section(bytes.data(), bytes.size()).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Section, BadSection,
    ::testing::Values(BadCase{"empty", {}}, BadCase{"prefix_cut", {0x02, 0xB0}},
                      BadCase{"one_byte_short", cut(GOOD, GOOD.size() - 1)},
                      BadCase{"crc_wrong", with_byte(GOOD, GOOD.size() - 1, 0x00)},
                      BadCase{"payload_byte_changed", with_byte(GOOD, 8, 0xAB)},
                      BadCase{"stuffing", Bytes(16, 0xFF)},
                      // A long-form section too short for its header and CRC.
                      BadCase{"long_form_too_short", {0x02, 0xB0, 0x03, 0x00, 0x01, 0xC1}},
                      // section_length 4094: beyond what any table may have.
                      BadCase{"longer_than_any_table", Bytes{0x42, 0xBF, 0xFE} + Bytes(4094, 0)}));

TEST(Section, HeaderFieldsAndPayloadOfAGoodOne) {
    const Bytes bytes = GOOD + Bytes{0x47, 0x47};  // bytes after it are not looked at
    const auto section = parse_section(bytes.data(), bytes.size());
    ASSERT_TRUE(section.has_value());
    EXPECT_EQ(section->table_id, 0x02);
    EXPECT_TRUE(section->long_form);
    EXPECT_EQ(section->table_id_extension, 0x1234);
    EXPECT_EQ(section->version, 7);
    EXPECT_TRUE(section->current);
    EXPECT_EQ(section->section_number, 2);
    EXPECT_EQ(section->last_section_number, 3);
    EXPECT_EQ(section->total_size, GOOD.size());
    ASSERT_EQ(section->payload_size, 2U);
    EXPECT_EQ(section->payload[0], 0xAA);
    EXPECT_EQ(section->payload, bytes.data() + 8);
}

TEST(Section, ShortFormHasNoCrc) {
    // A TDT: table 0x70, five bytes of time.
    const Bytes tdt{0x70, 0x70, 0x05, 0xE6, 0x5D, 0x12, 0x00, 0x00};
    const auto section = parse_section(tdt.data(), tdt.size());
    ASSERT_TRUE(section.has_value());
    EXPECT_FALSE(section->long_form);
    EXPECT_EQ(section->payload_size, 5U);
}

TEST(Section, ClaimedSize) {
    EXPECT_EQ(claimed_section_size(GOOD.data(), GOOD.size()), GOOD.size());
    EXPECT_EQ(claimed_section_size(GOOD.data(), 2), 0U);
    const Bytes stuffing{0xFF, 0xFF, 0xFF};
    EXPECT_EQ(claimed_section_size(stuffing.data(), stuffing.size()), 0U);
}

}  // namespace
