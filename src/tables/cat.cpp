#include "tables/cat.h"

#include "tables/byte_reader.h"

bool decode_cat_section(const Section& section, Cat& cat) {
    if (section.table_id != CAT_TABLE_ID || !section.long_form) {
        return false;
    }
    ByteReader loop{section.payload, section.payload_size};
    Descriptor descriptor{};
    while (next_descriptor(loop, descriptor)) {
        const std::optional<CaRecord> record = parse_ca_descriptor(descriptor);
        if (record && cat.emms.size() < MAX_CAT_EMMS) {
            cat.emms.push_back(*record);
        }
    }
    return true;
}
