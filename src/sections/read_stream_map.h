// Reads the stream's tables from a demux into a StreamMap.
#pragma once

#include <cstdint>

#include "tables/stream_map.h"

// After the PAT, every PMT and the SDT are whole, how long the run goes on
// for the CAT and for sections on PIDs 18 and 20.
constexpr std::int32_t EXTRAS_GRACE_MS = 250;

// How a reading of the map ended: with the tables or at the time limit
// (NONE), or at a failure of the call named, with its errno.
enum class MapReadFailure { NONE, OPEN, WAIT };
struct MapReadEnd {
    MapReadFailure failure;
    int error;
};

// Reads sections from the demux at `path` into `map` until the PAT, every
// PMT and the SDT are whole (and, for at most EXTRAS_GRACE_MS more, the
// extras), or `time_limit_ms` has passed. Ends with OPEN when the demux
// refuses the first filter, with WAIT when waiting for sections fails (the
// map then holds what came before).
MapReadEnd read_stream_map(const char* path, std::int32_t time_limit_ms, StreamMap& map);
