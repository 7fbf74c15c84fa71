#include "tables/pmt.h"

#include "tables/byte_reader.h"

namespace {

void add_ecms(ByteReader loop, Pmt& pmt) {
    Descriptor descriptor{};
    while (next_descriptor(loop, descriptor)) {
        const std::optional<CaRecord> record = parse_ca_descriptor(descriptor);
        if (record && pmt.ecms.size() < MAX_PMT_ECMS) {
            pmt.ecms.push_back(*record);
        }
    }
}

// The whole descriptors of a loop, a cut one left out.
std::vector<std::uint8_t> whole_descriptors(ByteReader loop) {
    const std::uint8_t* const start = loop.at;
    const std::uint8_t* end = start;
    Descriptor descriptor{};
    while (next_descriptor(loop, descriptor)) {
        end = descriptor.data + descriptor.size;
    }
    return std::vector<std::uint8_t>(start, end);
}

}  // namespace

bool decode_pmt_section(const Section& section, Pmt& pmt) {
    if (section.table_id != PMT_TABLE_ID || !section.long_form) {
        return false;
    }
    ByteReader reader{section.payload, section.payload_size};
    std::uint16_t pcr_pid = 0;
    std::uint16_t info_length = 0;
    ByteReader program_info{};
    if (!take_u16(reader, pcr_pid) || !take_u16(reader, info_length) ||
        !take_bytes(reader, info_length & LENGTH12_MASK, program_info)) {
        return false;
    }
    pmt.program_number = section.table_id_extension;
    pmt.pcr_pid = pcr_pid & PID_MASK;
    add_ecms(program_info, pmt);

    std::uint8_t stream_type = 0;
    std::uint16_t pid = 0;
    ByteReader stream_info{};
    while (take_u8(reader, stream_type) && take_u16(reader, pid) && take_u16(reader, info_length) &&
           take_bytes(reader, info_length & LENGTH12_MASK, stream_info)) {
        if (pmt.streams.size() >= MAX_PMT_STREAMS) {
            break;
        }
        add_ecms(stream_info, pmt);
        pmt.streams.push_back(PmtStream{stream_type, static_cast<std::uint16_t>(pid & PID_MASK),
                                        whole_descriptors(stream_info)});
    }
    return true;
}
