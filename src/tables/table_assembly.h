// A table of one or more sections, put together by section number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tables/section.h"

struct TableAssembly {
    bool started = false;
    std::uint16_t table_id_extension = 0;
    std::uint8_t version = 0;
    std::uint8_t last_section_number = 0;
    // The bytes of each section, by section number; empty while missing.
    std::vector<std::vector<std::uint8_t>> sections;
    std::size_t received = 0;
};

// Adds a long-form section (`bytes`: its whole bytes, `section`: their
// header). A section of another version, extension or last section number
// starts the table anew; a section not yet current (current_next 0), a
// section number past the last, and one already held change nothing.
void add_section(TableAssembly& table, const Section& section, const std::uint8_t* bytes);

bool table_complete(const TableAssembly& table);
