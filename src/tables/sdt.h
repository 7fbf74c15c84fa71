// The service description table of the actual stream (PID 17, table 0x42):
// the services' names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tables/section.h"

constexpr std::uint8_t SDT_ACTUAL_TABLE_ID = 0x42;
constexpr std::size_t MAX_SDT_SERVICES = 1024;

struct SdtService {
    std::uint16_t service_id;
    std::uint8_t service_type;           // of the service descriptor; 0 without one
    std::vector<std::uint8_t> name;      // the DVB string as sent, not yet decoded
    std::vector<std::uint8_t> provider;  // the same, of the service's provider
};

struct Sdt {
    std::uint16_t transport_stream_id = 0;
    std::uint16_t original_network_id = 0;
    std::vector<SdtService> services;
};

// Adds the services of one SDT section to `sdt`; a service whose
// descriptors run past the section ends the loop before it. False when the
// section is not one of an SDT of the actual stream.
bool decode_sdt_section(const Section& section, Sdt& sdt);
