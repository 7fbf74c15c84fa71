// Sections built byte by byte, CRC included, for the decoders' tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct SectionHeader {
    std::uint8_t table_id;
    std::uint16_t extension;
    std::uint8_t version = 0;
    std::uint8_t number = 0;
    std::uint8_t last = 0;
    bool current = true;
};

// A long-form section around `payload`, its CRC computed.
Bytes long_section(const SectionHeader& header, const Bytes& payload);

Bytes descriptor(std::uint8_t tag, const Bytes& body);
Bytes text_bytes(const std::string& text);
Bytes operator+(Bytes a, const Bytes& b);

struct PatEntry {
    std::uint16_t program_number;
    std::uint16_t pid;
};
Bytes pat_payload(const std::vector<PatEntry>& entries);

struct EsEntry {
    std::uint8_t stream_type;
    std::uint16_t pid;
    Bytes descriptors;
};
Bytes pmt_payload(std::uint16_t pcr_pid, const Bytes& program_descriptors,
                  const std::vector<EsEntry>& streams);

struct ServiceEntry {
    std::uint16_t service_id;
    Bytes name;  // the DVB string of the service descriptor
};
Bytes sdt_payload(std::uint16_t original_network_id, const std::vector<ServiceEntry>& services);

Bytes ca_descriptor(std::uint16_t ca_system_id, std::uint16_t pid);

// Whole sections of one table.
Bytes pat(std::uint16_t ts_id, const std::vector<PatEntry>& entries);
Bytes pmt(std::uint16_t program, std::uint16_t pcr_pid, const std::vector<EsEntry>& streams,
          const Bytes& program_descriptors = {});
Bytes sdt(std::uint16_t ts_id, const std::vector<ServiceEntry>& services);
Bytes cat(const Bytes& descriptors);
