// What the map lacks for exit status 0, as a few words for standard error.
#pragma once

#include <vector>

#include "tables/stream_map.h"

// "no PAT", or "no PMT of service 1 (PID 4096), service 3 (PID 4098)"; empty
// when the PAT and the PMT of every service in it are whole.
std::vector<char> missing_tables(const StreamMap& map);
