#include "tables/section.h"

#include "sys/units.h"
#include "tables/crc32.h"

namespace {

constexpr std::uint8_t SYNTAX_BIT = 0x80;
constexpr std::uint8_t LENGTH_HIGH_MASK = 0x0F;
constexpr std::uint8_t VERSION_MASK = 0x1F;
constexpr std::uint8_t CURRENT_BIT = 0x01;

std::uint16_t be16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>((at[0] << BITS_PER_BYTE) | at[1]);
}

}  // namespace

std::size_t claimed_section_size(const std::uint8_t* data, std::size_t size) {
    if (size < SECTION_PREFIX_SIZE || data[0] == STUFFING_TABLE_ID) {
        return 0;
    }
    const std::size_t length = static_cast<std::size_t>(data[1] & LENGTH_HIGH_MASK)
                               << BITS_PER_BYTE;
    return SECTION_PREFIX_SIZE + (length | data[2]);
}

std::optional<Section> parse_section(const std::uint8_t* data, std::size_t size) {
    const std::size_t total = claimed_section_size(data, size);
    if (total == 0 || total > size || total > MAX_SECTION_SIZE) {
        return std::nullopt;
    }
    Section section{};
    section.table_id = data[0];
    section.long_form = (data[1] & SYNTAX_BIT) != 0;
    section.total_size = total;
    if (!section.long_form) {
        section.payload = data + SECTION_PREFIX_SIZE;
        section.payload_size = total - SECTION_PREFIX_SIZE;
        return section;
    }
    if (total < LONG_HEADER_SIZE + CRC_SIZE || crc32_mpeg2(data, total) != 0) {
        return std::nullopt;
    }
    constexpr std::size_t VERSION_BYTE = 5;
    constexpr std::size_t SECTION_NUMBER_BYTE = 6;
    constexpr std::size_t LAST_SECTION_NUMBER_BYTE = 7;
    section.table_id_extension = be16(data + SECTION_PREFIX_SIZE);
    section.version = static_cast<std::uint8_t>((data[VERSION_BYTE] >> 1U) & VERSION_MASK);
    section.current = (data[VERSION_BYTE] & CURRENT_BIT) != 0;
    section.section_number = data[SECTION_NUMBER_BYTE];
    section.last_section_number = data[LAST_SECTION_NUMBER_BYTE];
    section.payload = data + LONG_HEADER_SIZE;
    section.payload_size = total - LONG_HEADER_SIZE - CRC_SIZE;
    return section;
}
