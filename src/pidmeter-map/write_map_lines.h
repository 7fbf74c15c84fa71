// pidmeter-map's output: the map's lines as text.
#pragma once

#include <vector>

#include "names/map_lines.h"

// Writes "pid\tkind\tdetail\tservice\tname\n" for each line to the
// descriptor `fd`, all in one write(). False when the lines could not all
// be written.
bool write_map_lines(int fd, const std::vector<MapLine>& lines);
