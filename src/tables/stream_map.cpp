#include "tables/stream_map.h"

#include <algorithm>

namespace {

void add_programs(StreamMap& map) {
    for (const PatProgram& program : map.pat->programs) {
        const bool known = std::any_of(
            map.programs.begin(), map.programs.end(),
            [&](const ProgramSlot& slot) { return slot.program_number == program.program_number; });
        if (!known) {
            map.programs.push_back(ProgramSlot{program.program_number, program.pmt_pid, {}, {}});
        }
    }
}

// Puts the section into a table not yet whole; once the table is whole,
// decodes its sections in order into it. True when this section made it
// whole.
template <typename Table>
bool take_table(TableAssembly& assembly, std::optional<Table>& table,
                bool (*decode)(const Section&, Table&), const Section& section,
                const std::uint8_t* bytes) {
    if (table) {
        return false;
    }
    add_section(assembly, section, bytes);
    if (!table_complete(assembly)) {
        return false;
    }
    Table whole;
    for (const Section& held : held_sections(assembly)) {
        (void)decode(held, whole);
    }
    table = std::move(whole);
    return true;
}

void take_pmt(StreamMap& map, std::uint16_t pid, const Section& section,
              const std::uint8_t* bytes) {
    for (ProgramSlot& slot : map.programs) {
        if (slot.pmt_pid == pid && slot.program_number == section.table_id_extension &&
            take_table(slot.assembly, slot.pmt, decode_pmt_section, section, bytes)) {
            slot.pmt->program_number = slot.program_number;
        }
    }
}

// The PAT, the PMT and the CAT are at most 1024 bytes long.
bool fits_its_table(const Section& section) {
    const bool psi = section.table_id == PAT_TABLE_ID || section.table_id == CAT_TABLE_ID ||
                     section.table_id == PMT_TABLE_ID;
    return !psi || section.total_size <= MAX_PSI_SECTION_SIZE;
}

void take_section(StreamMap& map, std::uint16_t pid, const Section& section,
                  const std::uint8_t* bytes) {
    if (!fits_its_table(section)) {
        return;
    }
    const std::uint8_t table = section.table_id;
    if (pid == PAT_PID && table == PAT_TABLE_ID && section.long_form) {
        map.pat_seen = true;
        if (take_table(map.pat_assembly, map.pat, decode_pat_section, section, bytes)) {
            add_programs(map);
        }
    }
    if (pid == CAT_PID && table == CAT_TABLE_ID && section.long_form) {
        map.cat_seen = true;
        (void)take_table(map.cat_assembly, map.cat, decode_cat_section, section, bytes);
    }
    if (pid == SDT_PID && table == SDT_ACTUAL_TABLE_ID && section.long_form) {
        map.sdt_seen = true;
        (void)take_table(map.sdt_assembly, map.sdt, decode_sdt_section, section, bytes);
    }
    if (pid == EIT_PID) {
        map.eit_seen = true;
    }
    if (pid == TDT_PID) {
        map.tdt_seen = true;
    }
    if (table == PMT_TABLE_ID && section.long_form) {
        take_pmt(map, pid, section, bytes);
    }
}

}  // namespace

void take_sections(StreamMap& map, std::uint16_t pid, const std::uint8_t* data, std::size_t size) {
    std::size_t offset = 0;
    while (offset < size) {
        // The next section starts where this one's length says; past a cut
        // one there is nothing left to trust.
        const std::size_t claimed = claimed_section_size(data + offset, size - offset);
        if (claimed == 0 || claimed > size - offset) {
            return;
        }
        const std::optional<Section> section = parse_section(data + offset, claimed);
        if (section) {
            take_section(map, pid, *section, data + offset);
        }
        offset += claimed;
    }
}

std::vector<Section> held_sections(const TableAssembly& table) {
    std::vector<Section> sections;
    for (const std::vector<std::uint8_t>& bytes : table.sections) {
        const std::optional<Section> section = parse_section(bytes.data(), bytes.size());
        if (section) {
            sections.push_back(*section);
        }
    }
    return sections;
}

const SdtService* sdt_service(const StreamMap& map, std::uint16_t service_id) {
    if (!map.sdt) {
        return nullptr;
    }
    const auto found =
        std::find_if(map.sdt->services.begin(), map.sdt->services.end(),
                     [&](const SdtService& service) { return service.service_id == service_id; });
    return found == map.sdt->services.end() ? nullptr : &*found;
}

bool services_complete(const StreamMap& map) {
    return map.pat && std::all_of(map.programs.begin(), map.programs.end(),
                                  [](const ProgramSlot& slot) { return slot.pmt.has_value(); });
}

bool tables_complete(const StreamMap& map) {
    return services_complete(map) && map.sdt;
}

bool extras_complete(const StreamMap& map) {
    return map.cat && map.eit_seen && map.tdt_seen;
}
