// The conditional access table (PID 1, table 0x01): the EMM PIDs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tables/descriptors.h"
#include "tables/section.h"

constexpr std::uint8_t CAT_TABLE_ID = 0x01;
constexpr std::size_t MAX_CAT_EMMS = 64;

struct Cat {
    std::vector<CaRecord> emms;
};

// Adds the CA descriptors of one CAT section to `cat`. False when the
// section is not one of a CAT.
bool decode_cat_section(const Section& section, Cat& cat);
