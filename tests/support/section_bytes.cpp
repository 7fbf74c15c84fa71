#include "support/section_bytes.h"

#include <algorithm>

#include "tables/crc32.h"

namespace {

// A descriptor's tag and length.
constexpr std::ptrdiff_t DESCRIPTOR_HEADER_SIZE = 2;

void put16(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace

Bytes long_section(const SectionHeader& header, const Bytes& payload) {
    const std::size_t length = 5 + payload.size() + 4;
    Bytes out;
    out.push_back(header.table_id);
    put16(out, 0xB000U | static_cast<unsigned>(length));
    put16(out, header.extension);
    out.push_back(static_cast<std::uint8_t>(0xC0U | (header.version & 0x1FU) << 1U |
                                            (header.current ? 1U : 0U)));
    out.push_back(header.number);
    out.push_back(header.last);
    out.insert(out.end(), payload.begin(), payload.end());
    const std::uint32_t crc = crc32_mpeg2(out.data(), out.size());
    put16(out, crc >> 16);
    put16(out, crc & 0xFFFFU);
    return out;
}

Bytes descriptor(std::uint8_t tag, const Bytes& body) {
    // Sized at once and copied into: GCC 12's -Warray-bounds misreads an
    // insert behind a two-byte vector in an optimised build.
    Bytes out(static_cast<std::size_t>(DESCRIPTOR_HEADER_SIZE) + body.size());
    out[0] = tag;
    out[1] = static_cast<std::uint8_t>(body.size());
    std::copy(body.begin(), body.end(), out.begin() + DESCRIPTOR_HEADER_SIZE);
    return out;
}

Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes pat_payload(const std::vector<PatEntry>& entries) {
    Bytes out;
    for (const PatEntry& entry : entries) {
        put16(out, entry.program_number);
        put16(out, 0xE000U | entry.pid);
    }
    return out;
}

Bytes pmt_payload(std::uint16_t pcr_pid, const Bytes& program_descriptors,
                  const std::vector<EsEntry>& streams) {
    Bytes out;
    put16(out, 0xE000U | pcr_pid);
    put16(out, 0xF000U | static_cast<unsigned>(program_descriptors.size()));
    out = out + program_descriptors;
    for (const EsEntry& stream : streams) {
        out.push_back(stream.stream_type);
        put16(out, 0xE000U | stream.pid);
        put16(out, 0xF000U | static_cast<unsigned>(stream.descriptors.size()));
        out = out + stream.descriptors;
    }
    return out;
}

Bytes sdt_payload(std::uint16_t original_network_id, const std::vector<ServiceEntry>& services) {
    Bytes out;
    put16(out, original_network_id);
    out.push_back(0xFF);
    for (const ServiceEntry& service : services) {
        const Bytes provider = text_bytes("Provider");
        Bytes body{0x01, static_cast<std::uint8_t>(provider.size())};
        body = body + provider;
        body.push_back(static_cast<std::uint8_t>(service.name.size()));
        body = body + service.name;
        const Bytes loop = descriptor(0x48, body);
        put16(out, service.service_id);
        out.push_back(0xFC);
        put16(out, 0x8000U | static_cast<unsigned>(loop.size()));
        out = out + loop;
    }
    return out;
}

Bytes ca_descriptor(std::uint16_t ca_system_id, std::uint16_t pid) {
    Bytes body;
    put16(body, ca_system_id);
    put16(body, 0xE000U | pid);
    return descriptor(0x09, body);
}

Bytes pat(std::uint16_t ts_id, const std::vector<PatEntry>& entries) {
    return long_section({0x00, ts_id}, pat_payload(entries));
}

Bytes pmt(std::uint16_t program, std::uint16_t pcr_pid, const std::vector<EsEntry>& streams,
          const Bytes& program_descriptors) {
    return long_section({0x02, program}, pmt_payload(pcr_pid, program_descriptors, streams));
}

Bytes sdt(std::uint16_t ts_id, const std::vector<ServiceEntry>& services) {
    return long_section({0x42, ts_id}, sdt_payload(1, services));
}

Bytes cat(const Bytes& descriptors) {
    return long_section({0x01, 0xFFFF}, descriptors);
}
