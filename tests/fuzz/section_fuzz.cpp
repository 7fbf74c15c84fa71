// The section decoders on any bytes, as reads of filters on several PIDs:
// nothing is read outside the bytes given, and the lines made from what
// was taken stay well-formed (clean UTF-8 fields, PID order, one line per
// PID and service).
//
// The input is a run of reads, each [selector][length: 2 bytes][bytes]
// (section_reads_format.h): the selector chooses the PID and can have the
// CRC of the read's first section made to match. The seeds are reads of
// the stream writer's tables, made by the section_reads tool, and a few
// written by hand.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "names/map_lines.h"
#include "pidmeter-map/missing_tables.h"
#include "section_reads/section_reads_format.h"
#include "sections/filter_turns.h"
#include "sections/filter_wishes.h"
#include "support/utf8_check.h"
#include "tables/crc32.h"
#include "tables/section.h"
#include "tables/stream_map.h"

namespace {

using section_reads::FIX_CRC;
using section_reads::PID_BITS;
using section_reads::PIDS;

void fix_crc(std::vector<std::uint8_t>& read) {
    const std::size_t size = claimed_section_size(read.data(), read.size());
    if (size < LONG_HEADER_SIZE + CRC_SIZE || size > read.size()) {
        return;
    }
    const std::uint32_t crc = crc32_mpeg2(read.data(), size - CRC_SIZE);
    for (std::size_t i = 0; i < CRC_SIZE; ++i) {
        read[size - CRC_SIZE + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    }
}

void check_lines(const StreamMap& map) {
    const std::vector<MapLine> lines = map_lines(map);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const MapLine& line = lines[i];
        if (!is_clean_utf8(line.detail.data(), line.detail.size()) ||
            !is_clean_utf8(line.name.data(), line.name.size())) {
            std::abort();
        }
        if (i > 0) {
            const MapLine& before = lines[i - 1];
            const bool ordered = before.pid < line.pid ||
                                 (before.pid == line.pid && before.service_id < line.service_id);
            if (!ordered) {
                std::abort();
            }
        }
    }
    const std::vector<char> missing = missing_tables(map);
    if (!is_clean_utf8(missing.data(), missing.size())) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t FRAME_HEADER = section_reads::READ_HEADER;
    StreamMap map;
    std::size_t at = 0;
    while (size - at >= FRAME_HEADER) {
        const std::uint8_t selector = data[at];
        std::size_t length = static_cast<std::size_t>(data[at + 1]) << 8U | data[at + 2];
        at += FRAME_HEADER;
        if (length > size - at) {
            length = size - at;
        }
        // A copy of exactly the read's bytes, so that the sanitizer sees any
        // byte read past them.
        std::vector<std::uint8_t> read(data + at, data + at + length);
        at += length;
        if ((selector & FIX_CRC) != 0) {
            fix_crc(read);
        }
        take_sections(map, PIDS[selector & PID_BITS], read.data(), read.size());
    }
    check_lines(map);
    // The filters the map would ask for next, with room for two.
    const std::vector<FilterWish> wanted = wanted_filters(map);
    (void)plan_filters({}, wanted, 0, {}, 2);
    return 0;
}
