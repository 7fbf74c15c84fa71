// What the stream's tables have told so far: the PAT, the PMTs it names,
// the SDT of the actual stream, the CAT, and which SI PIDs carried sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tables/cat.h"
#include "tables/pat.h"
#include "tables/pmt.h"
#include "tables/sdt.h"
#include "tables/section.h"
#include "tables/table_assembly.h"

constexpr std::uint16_t PAT_PID = 0;
constexpr std::uint16_t CAT_PID = 1;
constexpr std::uint16_t SDT_PID = 17;
constexpr std::uint16_t EIT_PID = 18;
constexpr std::uint16_t TDT_PID = 20;

// One service of the PAT and its PMT.
struct ProgramSlot {
    std::uint16_t program_number;
    std::uint16_t pmt_pid;
    TableAssembly assembly;
    std::optional<Pmt> pmt;  // once whole
};

struct StreamMap {
    bool pat_seen = false;  // a section of the table came, whole or not
    TableAssembly pat_assembly;
    std::optional<Pat> pat;             // the first whole PAT; it holds for the run
    std::vector<ProgramSlot> programs;  // from `pat`, in its order, each service once

    bool sdt_seen = false;
    TableAssembly sdt_assembly;
    std::optional<Sdt> sdt;

    bool cat_seen = false;
    TableAssembly cat_assembly;
    std::optional<Cat> cat;

    bool eit_seen = false;  // any section on PID 18
    bool tdt_seen = false;  // any section on PID 20
};

// Takes what a filter on `pid` read: whole sections back to back. A section
// that is too long for its table or fails its CRC is dropped; one cut short
// is dropped with everything after it.
void take_sections(StreamMap& map, std::uint16_t pid, const std::uint8_t* data, std::size_t size);

// The headers of the sections a complete table holds, in section order.
std::vector<Section> held_sections(const TableAssembly& table);

// The SDT's entry of the service, or null while the SDT is not whole or
// does not name it.
const SdtService* sdt_service(const StreamMap& map, std::uint16_t service_id);

// The PAT and the PMT of every service in it are whole.
bool services_complete(const StreamMap& map);
// That, and the SDT is whole too: the map needs nothing more.
bool tables_complete(const StreamMap& map);
// The CAT is whole and PIDs 18 and 20 showed a section.
bool extras_complete(const StreamMap& map);
