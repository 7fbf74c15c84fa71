// The services that the stream writer's tables describe (--tables): five
// services with many kinds of streams and names in five character sets,
// any number of plain ones beside them, a network and conditional access.
// Each stream carries the line a map of the stream should show for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ts_writer {

constexpr std::uint16_t PAT_PID_VALUE = 0x0000;
constexpr std::uint16_t CAT_PID = 0x0001;
constexpr std::uint16_t NIT_PID = 0x0010;
constexpr std::uint16_t SDT_PID = 0x0011;
constexpr std::uint16_t TRANSPORT_STREAM_ID = 1;
constexpr std::uint16_t ORIGINAL_NETWORK_ID = 0x2001;
constexpr std::uint16_t NETWORK_ID = 0x3001;
constexpr std::uint16_t CA_SYSTEM_ID = 0x0B00;
constexpr std::uint16_t EMM_PID = 1792;
constexpr unsigned MAX_EXTRA_SERVICES = 500;
constexpr std::uint16_t CODEC_SERVICE_ID = 600;  // beyond the extra services' ids

struct Descriptor {
    std::uint8_t tag;
    std::vector<std::uint8_t> data;
};

struct ElementaryStream {
    std::uint8_t stream_type;
    std::uint16_t pid;
    std::vector<Descriptor> descriptors;
    // What a map shows for it: the kind word and the detail ("-" for none),
    // as pidmeter-map names them.
    std::string kind;
    std::string detail;
    // The same when its descriptors cannot be read (the first of them runs
    // past the end of their loop): the stream type alone names it.
    std::string bare_kind;
    std::string bare_detail;
};

struct Service {
    std::uint16_t id;
    std::uint16_t pmt_pid;
    std::uint16_t pcr_pid;
    std::uint8_t service_type;
    std::vector<std::uint8_t> name;  // as the SDT codes it (EN 300 468 Annex A)
    std::string name_utf8;           // the same name in UTF-8
    std::vector<Descriptor> program_descriptors;
    std::vector<ElementaryStream> streams;
};

struct Catalogue {
    std::vector<Service> services;
    std::uint16_t transport_stream_id = TRANSPORT_STREAM_ID;  // of the PAT, SDT and NIT
};

// Version 0, or 1 after the version change: the first service's name
// and its audio language differ. `codec_service` adds service
// CODEC_SERVICE_ID, whose streams are of the codecs that today's
// broadcasts carry (--codec-service).
Catalogue make_catalogue(unsigned version, unsigned extra_services, bool codec_service);

// --tables-set: 1 is the catalogue above, 2 that of another transport
// stream to zap to (psi_catalogue_zap.cpp), without extra services and
// without the codec service.
constexpr unsigned MAX_TABLES_SET = 2;
Catalogue catalogue_of_set(unsigned set, unsigned version, unsigned extra_services,
                           bool codec_service);

// The CA descriptor (tag 0x09) for CA_SYSTEM_ID and `pid`.
Descriptor ca_descriptor(std::uint16_t pid);

}  // namespace ts_writer
