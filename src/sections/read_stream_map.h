// Reads the stream's tables from a demux into a StreamMap.
#pragma once

#include <cstdint>

#include "tables/stream_map.h"

// After the PAT, every PMT and the SDT are whole, how long the run goes on
// for the CAT and for sections on PIDs 18 and 20.
constexpr std::int32_t EXTRAS_GRACE_MS = 250;
// At most this many filters open at once, fewer when the driver refuses more.
constexpr std::size_t MAX_OPEN_FILTERS = 16;
// When the driver refused every filter, how soon to try again.
constexpr std::int32_t RETRY_MS = 100;

// Reads sections from the demux at `path` into `map` until the PAT, every
// PMT and the SDT are whole (and, for at most EXTRAS_GRACE_MS more, the
// extras), or `time_limit_ms` has passed. False, with -errno in `open_error`,
// when the demux refuses the first filter.
bool read_stream_map(const char* path, std::int32_t time_limit_ms, StreamMap& map, int& open_error);
