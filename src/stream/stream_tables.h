// The stream's tables as they stand now: the map's decoders fed section by
// section, each table taken anew when a new version of it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tables/stream_map.h"

struct StreamTables {
    StreamMap map;
    // The PIDs whose sections are wanted changed (a new PAT): the caller
    // sets its section assemblers anew and clears the flag.
    bool pids_changed = true;
    // A new version of the PAT put together beside the one in force, which
    // holds until it is whole.
    StreamMap next_pat;
};

// Takes one whole section that came on `pid`. A current section of a new
// version replaces the table it belongs to: a PAT of another
// transport_stream_id every table of the stream, a new PAT version (once
// whole) the services, keeping the PMTs of those that stay; a PMT its
// service's streams, an SDT the names, a CAT the EMMs.
void take_table_section(StreamTables& tables, std::uint16_t pid, const std::uint8_t* section,
                        std::size_t size);

// Forgets every table, as for a stream that was gone and came back.
void start_tables_afresh(StreamTables& tables);

// The PIDs whose sections the tables still need, in order, each once: the
// SI PIDs and the PMTs of the PAT; PIDs 18 and 20 only until one section
// showed there.
std::vector<std::uint16_t> section_pids(const StreamTables& tables);
