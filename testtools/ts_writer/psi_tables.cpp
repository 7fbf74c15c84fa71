#include "psi_tables.h"

#include <algorithm>
#include <tuple>

#include "../common/crc32_mpeg2.h"

namespace ts_writer {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t PAT_ENTRIES_PER_SECTION = 4;
constexpr std::size_t SDT_SERVICES_PER_SECTION = 3;
constexpr std::size_t HUGE_SECTION = 4096;
constexpr unsigned LONGER_BY = 16;
constexpr unsigned SHORTER_BY = 8;
constexpr unsigned PAST_THE_LOOP = 5;

void put16(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

std::string pmt_name(const Service& s) {
    return "pmt" + std::to_string(s.id);
}

// Writes descriptor loops; the first descriptor it writes can be made to
// run past the end of its loop.
struct LoopWriter {
    bool break_next;

    void put(Bytes& out, const std::vector<Descriptor>& descriptors, unsigned top_bits) {
        Bytes loop;
        for (const Descriptor& d : descriptors) {
            loop.push_back(d.tag);
            loop.push_back(static_cast<std::uint8_t>(d.data.size()));
            loop.insert(loop.end(), d.data.begin(), d.data.end());
        }
        if (break_next && !loop.empty()) {
            loop[1] = static_cast<std::uint8_t>(
                std::min<std::size_t>(255, loop.size() - 2 + PAST_THE_LOOP));
            break_next = false;
        }
        put16(out, (top_bits << 12) | static_cast<unsigned>(loop.size()));
        out.insert(out.end(), loop.begin(), loop.end());
    }
};

// A long-form section with its CRC. PSI tables have 0xB0 in the top bits of
// byte 1, the DVB SI tables 0xF0.
Bytes long_section(std::uint8_t table_id, std::uint8_t top_bits, unsigned extension,
                   unsigned version, std::size_t number, std::size_t last, const Bytes& body) {
    Bytes s = {table_id};
    put16(s, (static_cast<unsigned>(top_bits) << 8) | static_cast<unsigned>(body.size() + 9));
    put16(s, extension);
    s.push_back(static_cast<std::uint8_t>(0xC1 | ((version & 0x1F) << 1)));
    s.push_back(static_cast<std::uint8_t>(number));
    s.push_back(static_cast<std::uint8_t>(last));
    s.insert(s.end(), body.begin(), body.end());
    const std::uint32_t crc = testtools::crc32_mpeg2(s);
    for (int shift = 24; shift >= 0; shift -= 8) {
        s.push_back(static_cast<std::uint8_t>(crc >> shift));
    }
    return s;
}

// One section per body.
std::vector<Bytes> table(std::uint8_t table_id, std::uint8_t top_bits, unsigned extension,
                         unsigned version, const std::vector<Bytes>& bodies) {
    std::vector<Bytes> sections;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        sections.push_back(
            long_section(table_id, top_bits, extension, version, i, bodies.size() - 1, bodies[i]));
    }
    return sections;
}

std::vector<Bytes> pat(const Catalogue& c, unsigned version) {
    std::vector<std::pair<unsigned, unsigned>> entries = {{0, NIT_PID}};
    for (const Service& s : c.services) {
        entries.emplace_back(s.id, s.pmt_pid);
    }
    std::vector<Bytes> bodies;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i % PAT_ENTRIES_PER_SECTION == 0) {
            bodies.emplace_back();
        }
        put16(bodies.back(), entries[i].first);
        put16(bodies.back(), 0xE000u | entries[i].second);
    }
    return table(0x00, 0xB0, c.transport_stream_id, version, bodies);
}

std::vector<Bytes> cat(unsigned version, LoopWriter& loops) {
    Bytes descriptors;
    loops.put(descriptors, {ca_descriptor(EMM_PID)}, 0);
    // The CAT has no length of its own for the loop: it fills the section.
    descriptors.erase(descriptors.begin(), descriptors.begin() + 2);
    return table(0x01, 0xB0, 0xFFFF, version, {descriptors});
}

std::vector<Bytes> nit(const Catalogue& c, unsigned version, LoopWriter& loops) {
    Bytes body;
    const std::string name = "pidmeter";
    loops.put(body, {Descriptor{0x40, Bytes(name.begin(), name.end())}}, 0xF);
    Bytes streams;
    put16(streams, c.transport_stream_id);
    put16(streams, ORIGINAL_NETWORK_ID);
    put16(streams, 0xF000);
    put16(body, 0xF000u | static_cast<unsigned>(streams.size()));
    body.insert(body.end(), streams.begin(), streams.end());
    return table(0x40, 0xF0, NETWORK_ID, version, {body});
}

std::vector<Bytes> sdt(const Catalogue& c, unsigned version, LoopWriter& loops) {
    std::vector<Bytes> bodies;
    const std::string provider = "pidmeter test transmissions";
    for (std::size_t i = 0; i < c.services.size(); ++i) {
        const Service& s = c.services[i];
        if (i % SDT_SERVICES_PER_SECTION == 0) {
            bodies.emplace_back();
            put16(bodies.back(), ORIGINAL_NETWORK_ID);
            bodies.back().push_back(0xFF);
        }
        Bytes& body = bodies.back();
        put16(body, s.id);
        body.push_back(0xFC);  // no EIT schedule, no EIT present/following
        Bytes service = {s.service_type, static_cast<std::uint8_t>(provider.size())};
        service.insert(service.end(), provider.begin(), provider.end());
        service.push_back(static_cast<std::uint8_t>(s.name.size()));
        service.insert(service.end(), s.name.begin(), s.name.end());
        // Running (4), not scrambled.
        loops.put(body, {Descriptor{0x48, service}}, 0x8);
    }
    return table(0x42, 0xF0, c.transport_stream_id, version, bodies);
}

Bytes pmt(const Service& s, unsigned version, LoopWriter& loops) {
    Bytes body;
    put16(body, 0xE000u | s.pcr_pid);
    loops.put(body, s.program_descriptors, 0xF);
    for (const ElementaryStream& e : s.streams) {
        body.push_back(e.stream_type);
        put16(body, 0xE000u | e.pid);
        loops.put(body, e.descriptors, 0xF);
    }
    return long_section(0x02, 0xB0, s.id, version, 0, 0, body);
}

// A PMT as long as the demux passes a section (4096 bytes), listing H.264
// streams from PID 0x1800 on until the CRC cuts the last one short: a
// 3-byte program descriptor puts the loop off the 5-byte step.
Bytes huge_pmt(const Service& s, unsigned version) {
    Bytes body;
    put16(body, 0xE000u | s.pcr_pid);
    put16(body, 0xF003);
    body.insert(body.end(), {0x80, 0x01, 0x00});    // a user-private descriptor
    const std::size_t size = HUGE_SECTION - 8 - 4;  // header to last_section_number, CRC
    for (unsigned k = 0; body.size() < size; ++k) {
        const unsigned pid = 0x1800 + k;
        body.insert(body.end(), {0x1B, static_cast<std::uint8_t>(0xE0 | (pid >> 8)),
                                 static_cast<std::uint8_t>(pid & 0xFF), 0xF0, 0x00});
    }
    body.resize(size);
    return long_section(0x02, 0xB0, s.id, version, 0, 0, body);
}

void set_length(Bytes& section, std::size_t length) {
    section[1] = static_cast<std::uint8_t>((section[1] & 0xF0) | ((length >> 8) & 0x0F));
    section[2] = static_cast<std::uint8_t>(length & 0xFF);
}

// Damage to a table's sections after they were made whole.
void damage(std::vector<Bytes>& sections, DamageKind kind) {
    Bytes& first = sections.front();
    const std::size_t length = first.size() - 3;
    switch (kind) {
        case DamageKind::CRC:
            first.back() ^= 0x01;
            break;
        case DamageKind::LONG:
            set_length(first, length + LONGER_BY);
            break;
        case DamageKind::SHORT:
            set_length(first, length - SHORTER_BY);
            break;
        case DamageKind::MISSING:
            sections.pop_back();
            break;
        case DamageKind::TABLE_ID: {
            first[0] ^= 0x01;
            first.resize(first.size() - 4);
            const std::uint32_t crc = testtools::crc32_mpeg2(first);
            for (int shift = 24; shift >= 0; shift -= 8) {
                first.push_back(static_cast<std::uint8_t>(crc >> shift));
            }
            break;
        }
        case DamageKind::DESCRIPTOR:
        case DamageKind::HUGE:
            break;  // made so by the table's builder
    }
}

const Damage* damage_of(const std::vector<Damage>& damages, const std::string& table) {
    for (const Damage& d : damages) {
        if (d.table == table) {
            return &d;
        }
    }
    return nullptr;
}

bool has_descriptor(const Service& s) {
    return !s.program_descriptors.empty() ||
           std::any_of(s.streams.begin(), s.streams.end(),
                       [](const ElementaryStream& e) { return !e.descriptors.empty(); });
}

}  // namespace

bool parse_damage(const std::string& text, const Catalogue& catalogue, Damage& damage,
                  std::string& error) {
    const std::size_t colon = text.find(':');
    const std::size_t second = colon == std::string::npos ? colon : text.find(':', colon + 1);
    if (colon == std::string::npos) {
        error = "expected KIND:TABLE[:once]";
        return false;
    }
    const std::string kind = text.substr(0, colon);
    damage.table =
        text.substr(colon + 1, second == std::string::npos ? second : second - colon - 1);
    damage.once = second != std::string::npos && text.substr(second + 1) == "once";
    if (second != std::string::npos && !damage.once) {
        error = "expected once after the table";
        return false;
    }
    const struct {
        const char* name;
        DamageKind kind;
    } kinds[] = {{"crc", DamageKind::CRC},          {"long", DamageKind::LONG},
                 {"short", DamageKind::SHORT},      {"descriptor", DamageKind::DESCRIPTOR},
                 {"missing", DamageKind::MISSING},  {"huge", DamageKind::HUGE},
                 {"table-id", DamageKind::TABLE_ID}};
    bool known = false;
    for (const auto& k : kinds) {
        if (kind == k.name) {
            damage.kind = k.kind;
            known = true;
        }
    }
    if (!known) {
        error = "unknown damage " + kind;
        return false;
    }
    const Service* service = nullptr;
    for (const Service& s : catalogue.services) {
        if (pmt_name(s) == damage.table) {
            service = &s;
        }
    }
    const bool si_table = damage.table == "pat" || damage.table == "cat" || damage.table == "nit" ||
                          damage.table == "sdt";
    if (service == nullptr && !si_table) {
        error = "no table " + damage.table;
        return false;
    }
    if (damage.kind == DamageKind::HUGE && service == nullptr) {
        error = "huge is for a PMT";
        return false;
    }
    if (damage.kind == DamageKind::DESCRIPTOR &&
        (damage.table == "pat" || (service != nullptr && !has_descriptor(*service)))) {
        error = damage.table + " has no descriptor to damage";
        return false;
    }
    return true;
}

std::vector<PidSections> table_sections(const Catalogue& c, unsigned version,
                                        const std::vector<Damage>& damages) {
    std::vector<PidSections> out;
    const auto add = [&](std::uint16_t pid, const std::string& name, auto build) {
        const Damage* d = damage_of(damages, name);
        LoopWriter loops{d != nullptr && d->kind == DamageKind::DESCRIPTOR};
        std::vector<Bytes> sections = build(loops, d != nullptr && d->kind == DamageKind::HUGE);
        if (d != nullptr) {
            damage(sections, d->kind);
        }
        out.push_back(PidSections{pid, std::move(sections)});
    };
    add(PAT_PID_VALUE, "pat", [&](LoopWriter&, bool) { return pat(c, version); });
    add(CAT_PID, "cat", [&](LoopWriter& loops, bool) { return cat(version, loops); });
    add(NIT_PID, "nit", [&](LoopWriter& loops, bool) { return nit(c, version, loops); });
    add(SDT_PID, "sdt", [&](LoopWriter& loops, bool) { return sdt(c, version, loops); });
    for (const Service& s : c.services) {
        add(s.pmt_pid, pmt_name(s), [&](LoopWriter& loops, bool huge) {
            return std::vector<Bytes>{huge ? huge_pmt(s, version) : pmt(s, version, loops)};
        });
    }
    return out;
}

std::vector<std::string> lost_tables(const std::vector<Damage>& damages) {
    std::vector<std::string> lost;
    for (const Damage& d : damages) {
        if (!d.once && d.kind != DamageKind::DESCRIPTOR) {
            lost.push_back(d.table);
        }
    }
    return lost;
}

namespace {

// What a reader gets of a table in every repetition.
enum class Reception {
    WHOLE,           // the table, every descriptor readable
    FIRST_LOOP_CUT,  // the table, its first descriptor loop unreadable
    IN_PART,         // some of its sections, never all of them
    NOTHING,         // not one intact section
};

Reception reception(const std::vector<Damage>& damages, const std::string& table,
                    std::size_t sections) {
    const Damage* d = damage_of(damages, table);
    if (d == nullptr || d->once) {
        return Reception::WHOLE;
    }
    std::size_t lost = sections;
    switch (d->kind) {
        case DamageKind::DESCRIPTOR:
            return Reception::FIRST_LOOP_CUT;
        case DamageKind::CRC:
        case DamageKind::TABLE_ID:
        case DamageKind::MISSING:
            lost = 1;  // the first section dropped, or the last never sent
            break;
        case DamageKind::LONG:
        case DamageKind::SHORT:
            // The first section's wrong end falls inside the one after it,
            // which is lost with it; the reader finds the next one again.
            lost = 2;
            break;
        case DamageKind::HUGE:
            break;  // the one section, too long for a PMT
    }
    return sections > lost ? Reception::IN_PART : Reception::NOTHING;
}

bool readable(Reception r) {
    return r == Reception::WHOLE || r == Reception::FIRST_LOOP_CUT;
}

std::string hex16(unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) {
        text.push_back(digits[(value >> shift) & 0xF]);
    }
    return text;
}

struct MapRow {
    unsigned pid;
    long service;  // -1 for none
    std::string kind;
    std::string detail;
    std::string name;
};

// Within one service a PID keeps its first role: the PMT, then the streams
// in the PMT's order, the ECMs, the PCR.
void add_row(std::vector<MapRow>& rows, MapRow row) {
    const bool known = std::any_of(rows.begin(), rows.end(), [&row](const MapRow& r) {
        return r.pid == row.pid && r.service == row.service;
    });
    if (!known) {
        rows.push_back(std::move(row));
    }
}

void add_ecms(std::vector<MapRow>& rows, const std::vector<Descriptor>& descriptors,
              const Service& s, const std::string& name) {
    for (const Descriptor& d : descriptors) {
        if (d.tag == 0x09 && d.data.size() >= 4) {
            add_row(rows,
                    {static_cast<unsigned>(((d.data[2] & 0x1F) << 8) | d.data[3]), s.id, "ecm",
                     hex16(static_cast<unsigned>((d.data[0] << 8) | d.data[1])), name});
        }
    }
}

void add_service(std::vector<MapRow>& rows, const Service& s, const std::string& name,
                 Reception pmt) {
    add_row(rows, {s.pmt_pid, s.id, "pmt", "-", name});
    if (!readable(pmt)) {
        return;
    }
    // The descriptor loop the damage cuts: the program's, or else that of
    // the first stream with descriptors.
    const bool cut = pmt == Reception::FIRST_LOOP_CUT;
    const bool program_cut = cut && !s.program_descriptors.empty();
    const auto cut_stream =
        std::find_if(s.streams.begin(), s.streams.end(),
                     [](const ElementaryStream& e) { return !e.descriptors.empty(); });
    const auto stream_cut = [&](const ElementaryStream& e) {
        return cut && !program_cut && cut_stream != s.streams.end() && &e == &*cut_stream;
    };
    for (const ElementaryStream& e : s.streams) {
        const bool bare = stream_cut(e);
        add_row(rows,
                {e.pid, s.id, bare ? e.bare_kind : e.kind, bare ? e.bare_detail : e.detail, name});
    }
    if (!program_cut) {
        add_ecms(rows, s.program_descriptors, s, name);
    }
    for (const ElementaryStream& e : s.streams) {
        if (!stream_cut(e)) {
            add_ecms(rows, e.descriptors, s, name);
        }
    }
    add_row(rows, {s.pcr_pid, s.id, "pcr", "-", name});
}

}  // namespace

std::vector<std::string> expected_map(const Catalogue& c, const std::vector<Damage>& damages) {
    LoopWriter sound{false};
    const Reception pat_got = reception(damages, "pat", pat(c, 0).size());
    const Reception sdt_got = reception(damages, "sdt", sdt(c, 0, sound).size());
    const Reception cat_got = reception(damages, "cat", 1);
    // The SI PIDs are listed once an intact section came on them.
    std::vector<MapRow> rows;
    if (pat_got != Reception::NOTHING) {
        add_row(rows, {PAT_PID_VALUE, -1, "pat", "-", "-"});
    }
    if (readable(pat_got)) {
        add_row(rows, {NIT_PID, -1, "nit", "-", "-"});
    }
    if (cat_got != Reception::NOTHING) {
        add_row(rows, {CAT_PID, -1, "cat", "-", "-"});
    }
    if (sdt_got != Reception::NOTHING) {
        add_row(rows, {SDT_PID, -1, "sdt", "-", "-"});
    }
    if (readable(pat_got)) {
        for (std::size_t i = 0; i < c.services.size(); ++i) {
            const Service& s = c.services[i];
            // A cut SDT loses the first service's descriptor, its name in it.
            const bool named =
                readable(sdt_got) && !(sdt_got == Reception::FIRST_LOOP_CUT && i == 0);
            add_service(rows, s, named ? s.name_utf8 : "-", reception(damages, pmt_name(s), 1));
        }
    }
    if (cat_got == Reception::WHOLE) {
        add_row(rows, {EMM_PID, -1, "emm", hex16(CA_SYSTEM_ID), "-"});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const MapRow& a, const MapRow& b) {
        return std::tie(a.pid, a.service) < std::tie(b.pid, b.service);
    });
    std::vector<std::string> lines;
    for (const MapRow& r : rows) {
        lines.push_back(std::to_string(r.pid) + "\t" + r.kind + "\t" + r.detail + "\t" +
                        (r.service < 0 ? "-" : std::to_string(r.service)) + "\t" + r.name);
    }
    return lines;
}

}  // namespace ts_writer
