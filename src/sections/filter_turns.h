// Few filters, many PMTs: which filters to close and which to open, so that
// every PMT PID gets its turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sections/filter_wishes.h"

// How long a filter that takes turns stays open while others wait: a PMT
// comes several times a second, an SDT at least every two seconds.
constexpr std::int32_t TURN_MS = 1000;

struct OpenFilter {
    int fd;
    FilterWish wish;
    std::int32_t opened_ms;
};

// When the last turn of a filter that gave way ended.
struct TurnRecord {
    FilterWish wish;
    std::int32_t ended_ms;
};

// Whether a filter for `wish` is among the open ones.
bool is_open(const std::vector<OpenFilter>& open, const FilterWish& wish);

struct FilterPlan {
    std::vector<std::size_t> to_close;  // indices into the open filters, ascending
    std::vector<FilterWish> to_open;    // in the order to open them
};

// With room for `capacity` filters at once: closes what is no longer
// wanted; when wishes wait for room, closes filters whose turn is over, the
// oldest first; opens the waiting wishes, those that do not take turns
// first, then the others by the end of their last turn (never had one:
// first), in the order wanted among equals.
FilterPlan plan_filters(const std::vector<OpenFilter>& open, const std::vector<FilterWish>& wanted,
                        std::int32_t now_ms, const std::vector<TurnRecord>& turns,
                        std::size_t capacity);

// The end of the earliest turn among the open filters that take turns; `fallback` when
// none is open.
std::int32_t next_turn_end(const std::vector<OpenFilter>& open, std::int32_t fallback);
