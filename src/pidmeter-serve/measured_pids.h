// Which PIDs get a PES filter of their own when the demux gives no whole
// stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "names/map_lines.h"

// The PIDs of the map's lines, each once, at most `bound`: those of the
// services (their PMTs, streams, ECMs and PCRs) first, then the others (SI
// tables, EMMs), each group in PID order, as the lines come.
std::vector<std::uint16_t> measured_pids(const std::vector<MapLine>& lines, std::size_t bound);
