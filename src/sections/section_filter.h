// Section filters on a demux device: the only calls into the driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sections/filter_wishes.h"

// Bytes the driver holds per filter; one read takes them all, so that no
// section is ever split between reads.
constexpr std::size_t SECTION_BUFFER_SIZE = 16384;

// Opens the demux at `path` (open_demux: read-only, non-blocking) and starts a section filter on
// the wish's PID for the tables whose id matches its table id under its
// mask, CRC checked by the driver. Returns the descriptor, or -errno of the
// call that failed (-EMFILE for a descriptor beyond the select() set).
int open_section_filter(const char* path, const FilterWish& wish);

// Stops the filter and frees it: demuxes have few.
void close_section_filter(int fd);
