#include "tables/pat.h"

#include "tables/byte_reader.h"

bool decode_pat_section(const Section& section, Pat& pat) {
    if (section.table_id != PAT_TABLE_ID || !section.long_form) {
        return false;
    }
    pat.transport_stream_id = section.table_id_extension;
    ByteReader loop{section.payload, section.payload_size};
    std::uint16_t program_number = 0;
    std::uint16_t pid = 0;
    // A loop that does not end on a whole entry loses the partial one.
    while (take_u16(loop, program_number) && take_u16(loop, pid)) {
        pid &= PID_MASK;
        if (program_number == 0) {
            pat.network_pid = pid;
        } else if (pat.programs.size() < MAX_PAT_PROGRAMS) {
            pat.programs.push_back(PatProgram{program_number, pid});
        }
    }
    return true;
}
