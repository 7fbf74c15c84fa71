// The driver calls that carry out a plan of filter turns, and the reads of
// the open section filters, for every reader of the map. Inline, so that
// the self-contained files keep their sizes.
#pragma once

#include <sys/select.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "sections/filter_turns.h"
#include "sections/filter_wishes.h"
#include "sections/section_filter.h"
#include "sys/descriptor_set.h"
#include "sys/restart_io.h"
#include "tables/stream_map.h"

// Closes what the plan gives way or no longer needs, from the highest index
// down, so that the lower ones stay valid.
inline void close_planned(FilterTurns& turns, const FilterPlan& plan,
                          const std::vector<FilterWish>& wanted, std::int32_t now_ms) {
    for (std::size_t k = plan.to_close.size(); k > 0; --k) {
        const std::size_t index = plan.to_close[k - 1];
        close_section_filter(turns.open[index].fd);
        filter_closed(turns, index, wanted, now_ms);
    }
}

// Opens the plan's filters on the demux at `path` in order; stops at the
// first the driver refuses (for want of room: the capacity becomes what it
// gave), the rest tried again on a later pass.
inline void open_planned(FilterTurns& turns, const FilterPlan& plan, const char* path,
                         std::int32_t now_ms) {
    for (const FilterWish& wish : plan.to_open) {
        const int fd = open_section_filter(path, wish);
        if (fd == -EMFILE || fd == -ENFILE) {
            driver_full(turns);  // keep to what it gave
            return;
        }
        if (fd < 0) {
            return;  // tried again on a later pass
        }
        filter_opened(turns, fd, wish, now_ms);
    }
}

// Hands what every open filter marked in `ready` holds to the map, one read
// of `buffer`'s size each (SECTION_BUFFER_SIZE takes all a filter holds).
// Overflow and other failures lose sections that come again.
inline void read_sections(const FilterTurns& turns, const fd_set& ready,
                          std::vector<std::uint8_t>& buffer, StreamMap& map) {
    for (const OpenFilter& filter : turns.open) {
        if (!is_marked(ready, filter.fd)) {
            continue;
        }
        const std::int32_t got =
            read_restart(filter.fd, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        if (got > 0) {
            take_sections(map, filter.wish.pid, buffer.data(), static_cast<std::size_t>(got));
        }
    }
}
