#include "sections/filter_calls.h"

#include <cerrno>

#include "sections/section_filter.h"
#include "sys/descriptor_set.h"
#include "sys/restart_io.h"

void close_planned(FilterTurns& turns, const FilterPlan& plan,
                   const std::vector<FilterWish>& wanted, std::int32_t now_ms) {
    for (std::size_t k = plan.to_close.size(); k > 0; --k) {
        const std::size_t index = plan.to_close[k - 1];
        close_section_filter(turns.open[index].fd);
        filter_closed(turns, index, wanted, now_ms);
    }
}

void open_planned(FilterTurns& turns, const FilterPlan& plan, const char* path,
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

void read_sections(const FilterTurns& turns, const fd_set& ready, std::vector<std::uint8_t>& buffer,
                   StreamMap& map) {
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
