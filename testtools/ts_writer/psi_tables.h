// The tables of the catalogue as sections (PAT, CAT, NIT, SDT actual, one
// PMT per service), the damage that can be done to them on request, and
// the map a reader of the stream should make of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psi_catalogue.h"

namespace ts_writer {

enum class DamageKind {
    CRC,         // the CRC is wrong
    LONG,        // section_length claims 16 bytes more than the section has
    SHORT,       // section_length claims 8 bytes fewer
    DESCRIPTOR,  // the first descriptor's length runs 5 bytes past its loop (CRC right)
    MISSING,     // the last section is never sent: the table never completes
    HUGE,        // a PMT of 4096 bytes listing streams until it is cut (CRC right)
    TABLE_ID,    // table_id's lowest bit flipped (CRC right): another table on the PID
};

// `--damage KIND:TABLE[:once]`; TABLE is pat, cat, nit, sdt or pmtN (the
// PMT of service N). Damage is done to the table's first section (MISSING:
// its last), in every repetition, or in the first alone with `once`.
struct Damage {
    DamageKind kind;
    std::string table;
    bool once;
};

// False with a reason when `text` names no damage the catalogue can take.
bool parse_damage(const std::string& text, const Catalogue& catalogue, Damage& damage,
                  std::string& error);

struct PidSections {
    std::uint16_t pid;
    std::vector<std::vector<std::uint8_t>> sections;
};

// Every table's sections in the order they go out: PAT, CAT, NIT, SDT,
// then the PMTs by service; `damages` are those to do in this repetition.
std::vector<PidSections> table_sections(const Catalogue& catalogue, unsigned version,
                                        const std::vector<Damage>& damages);

// The tables a reader never gets whole: those damaged in every repetition,
// but for a descriptor run past its loop (the section itself is sound).
std::vector<std::string> lost_tables(const std::vector<Damage>& damages);

// What pidmeter-map prints for the stream, one line per PID and service in
// PID order: "PID<TAB>kind<TAB>detail<TAB>service id<TAB>service name", "-"
// for an empty field. Damage done in every repetition takes out what the
// reader can no longer get (README.md, "The map to expect").
std::vector<std::string> expected_map(const Catalogue& catalogue,
                                      const std::vector<Damage>& damages);

}  // namespace ts_writer
