#include "tables/table_assembly.h"

namespace {

void start_table(TableAssembly& table, const Section& section) {
    table.started = true;
    table.table_id_extension = section.table_id_extension;
    table.version = section.version;
    table.last_section_number = section.last_section_number;
    table.sections.assign(static_cast<std::size_t>(section.last_section_number) + 1, {});
    table.received = 0;
}

}  // namespace

void add_section(TableAssembly& table, const Section& section, const std::uint8_t* bytes) {
    if (!section.long_form || !section.current ||
        section.section_number > section.last_section_number) {
        return;
    }
    if (!table.started || section.version != table.version ||
        section.table_id_extension != table.table_id_extension ||
        section.last_section_number != table.last_section_number) {
        start_table(table, section);
    }
    std::vector<std::uint8_t>& held = table.sections[section.section_number];
    if (!held.empty()) {
        return;
    }
    held.assign(bytes, bytes + section.total_size);
    ++table.received;
}

bool table_complete(const TableAssembly& table) {
    return table.started && table.received == table.sections.size();
}
