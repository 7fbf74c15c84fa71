// Which section filters the map still needs.
#pragma once

#include <cstdint>
#include <vector>

#include "tables/stream_map.h"

struct FilterWish {
    std::uint16_t pid;
    std::uint8_t table_id;
    std::uint8_t mask;  // of the table_id; 0 takes every table
    // Gives way to the next when filters run short: every filter but the
    // PAT's, which names all the others.
    bool takes_turns;
};

bool same_filter(const FilterWish& a, const FilterWish& b);
// Whether `wishes` holds the same filter as `wish`.
bool has_wish(const std::vector<FilterWish>& wishes, const FilterWish& wish);

// In the order they are opened when filters run short: the PAT until whole;
// the PMT PIDs whose services lack their PMT, in the PAT's order, each PID
// once; the SDT and the CAT until whole; PIDs 18 and 20 until a section came
// on each.
std::vector<FilterWish> wanted_filters(const StreamMap& map);
