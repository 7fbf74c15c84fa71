// The driver calls that carry out a plan of filter turns, and the reads of
// the open section filters, for every reader of the map.
#pragma once

#include <sys/select.h>

#include <cstdint>
#include <vector>

#include "sections/filter_turns.h"
#include "sections/filter_wishes.h"
#include "tables/stream_map.h"

// Closes what the plan gives way or no longer needs, from the highest index
// down, so that the lower ones stay valid.
void close_planned(FilterTurns& turns, const FilterPlan& plan,
                   const std::vector<FilterWish>& wanted, std::int32_t now_ms);

// Opens the plan's filters on the demux at `path` in order; stops at the
// first the driver refuses (for want of room: the capacity becomes what it
// gave), the rest tried again on a later pass.
void open_planned(FilterTurns& turns, const FilterPlan& plan, const char* path,
                  std::int32_t now_ms);

// Hands what every open filter marked in `ready` holds to the map, one read
// of `buffer`'s size each (SECTION_BUFFER_SIZE takes all a filter holds).
// Overflow and other failures lose sections that come again.
void read_sections(const FilterTurns& turns, const fd_set& ready, std::vector<std::uint8_t>& buffer,
                   StreamMap& map);
