// The map's lines: one per PID and service, in PID order, then by service.
#pragma once

#include <cstdint>
#include <vector>

#include "names/kind.h"
#include "tables/stream_map.h"

// The service field of a PID that belongs to no service (SI tables, EMMs).
constexpr std::int32_t NO_SERVICE = -1;

struct MapLine {
    std::uint16_t pid;
    Kind kind;
    std::vector<char> detail;  // empty: "-"
    std::int32_t service_id;   // NO_SERVICE: "-"
    std::vector<char> name;    // the service's name in UTF-8; empty: "-"
};

// Every PID the tables name or that carried SI sections, each once per
// service: a PID that two services share has a line for each, and within a
// service the first role found holds (its PMT, then its streams, ECMs and
// PCR, in that order).
std::vector<MapLine> map_lines(const StreamMap& map);
