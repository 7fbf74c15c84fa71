#include "tables/crc32.h"

#include <array>

#include "sys/units.h"

namespace {

constexpr std::uint32_t POLYNOMIAL = 0x04C11DB7U;
constexpr std::uint32_t INITIAL = 0xFFFFFFFFU;
constexpr std::uint32_t TOP_BIT = 0x80000000U;
constexpr unsigned BYTE_VALUES = 256;
constexpr unsigned TOP_BYTE_SHIFT = 24;

// The table of the byte-wise CRC, built on first use: in memory, not in
// the file (1 KiB of each self-contained executable). Single-threaded, as
// the map is.
const std::array<std::uint32_t, BYTE_VALUES>& crc_table() {
    static std::array<std::uint32_t, BYTE_VALUES> table{};
    static bool built = false;
    if (!built) {
        for (unsigned byte = 0; byte < BYTE_VALUES; ++byte) {
            std::uint32_t crc = static_cast<std::uint32_t>(byte) << TOP_BYTE_SHIFT;
            for (unsigned bit = 0; bit < BITS_PER_BYTE; ++bit) {
                crc = (crc & TOP_BIT) != 0 ? (crc << 1U) ^ POLYNOMIAL : crc << 1U;
            }
            table[byte] = crc;
        }
        built = true;
    }
    return table;
}

}  // namespace

std::uint32_t crc32_mpeg2(const std::uint8_t* data, std::size_t size) {
    const std::array<std::uint32_t, BYTE_VALUES>& table = crc_table();
    std::uint32_t crc = INITIAL;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint32_t index = ((crc >> TOP_BYTE_SHIFT) ^ data[i]) & 0xFFU;
        crc = (crc << BITS_PER_BYTE) ^ table[index];
    }
    return crc;
}
