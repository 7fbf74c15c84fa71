#include "tables/crc32.h"

#include <array>

#include "sys/units.h"

namespace {

constexpr std::uint32_t POLYNOMIAL = 0x04C11DB7U;
constexpr std::uint32_t INITIAL = 0xFFFFFFFFU;
constexpr std::uint32_t TOP_BIT = 0x80000000U;
constexpr unsigned BYTE_VALUES = 256;
constexpr unsigned TOP_BYTE_SHIFT = 24;

constexpr std::array<std::uint32_t, BYTE_VALUES> make_table() {
    std::array<std::uint32_t, BYTE_VALUES> table{};
    for (unsigned byte = 0; byte < BYTE_VALUES; ++byte) {
        std::uint32_t crc = static_cast<std::uint32_t>(byte) << TOP_BYTE_SHIFT;
        for (unsigned bit = 0; bit < BITS_PER_BYTE; ++bit) {
            crc = (crc & TOP_BIT) != 0 ? (crc << 1U) ^ POLYNOMIAL : crc << 1U;
        }
        table[byte] = crc;
    }
    return table;
}

constexpr std::array<std::uint32_t, BYTE_VALUES> CRC_TABLE = make_table();

}  // namespace

std::uint32_t crc32_mpeg2(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = INITIAL;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint32_t index = ((crc >> TOP_BYTE_SHIFT) ^ data[i]) & 0xFFU;
        crc = (crc << BITS_PER_BYTE) ^ CRC_TABLE[index];
    }
    return crc;
}
