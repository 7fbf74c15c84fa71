#include "tables/sdt.h"

#include <utility>
#include "tables/byte_reader.h"

#include "tables/descriptors.h"

namespace {

constexpr std::uint8_t SERVICE_DESCRIPTOR = 0x48;

// Type and name from the service descriptor, if the loop has a whole one.
void read_service_descriptor(ByteReader loop, SdtService& service) {
    Descriptor descriptor{};
    while (next_descriptor(loop, descriptor)) {
        if (descriptor.tag != SERVICE_DESCRIPTOR) {
            continue;
        }
        ByteReader body{descriptor.data, descriptor.size};
        std::uint8_t type = 0;
        std::uint8_t provider_length = 0;
        std::uint8_t name_length = 0;
        ByteReader provider{};
        ByteReader name{};
        if (take_u8(body, type) && take_u8(body, provider_length) &&
            take_bytes(body, provider_length, provider) && take_u8(body, name_length) &&
            take_bytes(body, name_length, name)) {
            service.service_type = type;
            service.provider.assign(provider.at, provider.at + provider.left);
            service.name.assign(name.at, name.at + name.left);
            return;
        }
    }
}

}  // namespace

bool decode_sdt_section(const Section& section, Sdt& sdt) {
    if (section.table_id != SDT_ACTUAL_TABLE_ID || !section.long_form) {
        return false;
    }
    ByteReader reader{section.payload, section.payload_size};
    std::uint16_t network = 0;
    if (!take_u16(reader, network) || !skip_bytes(reader, 1)) {
        return false;
    }
    sdt.transport_stream_id = section.table_id_extension;
    sdt.original_network_id = network;
    std::uint16_t service_id = 0;
    std::uint16_t loop_length = 0;
    ByteReader loop{};
    while (take_u16(reader, service_id) && skip_bytes(reader, 1) && take_u16(reader, loop_length) &&
           take_bytes(reader, loop_length & LENGTH12_MASK, loop)) {
        if (sdt.services.size() >= MAX_SDT_SERVICES) {
            break;
        }
        SdtService service{service_id, 0, {}, {}};
        read_service_descriptor(loop, service);
        sdt.services.push_back(std::move(service));
    }
    return true;
}
