#include "stream/stream_account.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

void section_came(void* context, std::uint16_t pid, const std::uint8_t* section, std::size_t size) {
    StreamAccount& account = *static_cast<StreamAccount*>(context);
    StreamTables& tables = account.tables;
    const bool eit_seen = tables.map.eit_seen;
    const bool tdt_seen = tables.map.tdt_seen;
    const bool new_pmt = tr101290_section(account.tr101290, pid, section, size);
    take_table_section(tables, pid, section, size);
    if (new_pmt || tables.pids_changed) {
        tr101290_follow_tables(account.tr101290, tables.map);
    }
    if (tables.map.eit_seen != eit_seen || tables.map.tdt_seen != tdt_seen) {
        tables.pids_changed = true;
    }
}

// One assembler for each PID whose sections the tables want; the PIDs
// that keep theirs keep the section under way.
void set_assemblers(StreamAccount& account) {
    std::vector<SectionAssembler> assemblers;
    std::vector<std::uint16_t> assembler_of(PID_COUNT, NO_ASSEMBLER);
    const std::vector<std::uint16_t> pids = section_pids(account.tables);
    assemblers.reserve(pids.size());
    for (const std::uint16_t pid : pids) {
        if (pid >= PID_COUNT) {
            continue;
        }
        assembler_of[pid] = static_cast<std::uint16_t>(assemblers.size());
        const std::uint16_t before = account.assembler_of[pid];
        if (before != NO_ASSEMBLER) {
            assemblers.push_back(account.assemblers[before]);
        } else {
            assemblers.emplace_back();
            assemblers.back().pid = pid;
        }
    }
    account.assemblers = std::move(assemblers);
    account.assembler_of = std::move(assembler_of);
    account.tables.pids_changed = false;
}

void take_packet(StreamAccount& account, const std::uint8_t* packet, std::int64_t now_ms) {
    const PacketHeader header = read_packet_header(packet);
    const Continuity continuity = count_packet(account.pids[header.pid], header, now_ms);
    const std::uint16_t place = account.assembler_of[header.pid];
    tr101290_packet(account.tr101290, packet, header, place != NO_ASSEMBLER);
    if (header.transport_error) {
        tr101290_event(account.tr101290, Indicator::transport_error);
    } else if (continuity == Continuity::broken) {
        tr101290_event(account.tr101290, Indicator::continuity_count_error);
    }
    if (place == NO_ASSEMBLER || continuity == Continuity::unchecked) {
        return;
    }
    SectionAssembler& assembler = account.assemblers[place];
    if (header.scrambling != 0) {
        drop_section(assembler);
        return;
    }
    take_payload(assembler, continuity, header.unit_start, packet + header.payload_offset,
                 TS_PACKET_SIZE - header.payload_offset, section_came, &account);
    if (account.tables.pids_changed) {
        set_assemblers(account);
    }
}

void skip_bytes(StreamAccount& account, const std::uint8_t*& data, std::size_t& size,
                std::size_t bytes) {
    data += bytes;
    size -= bytes;
    tr101290_skipped(account.tr101290, bytes);
}

// `data` holds a wrong sync byte where a packet was due.
void wrong_sync_byte(StreamAccount& account, const std::uint8_t*& data, std::size_t& size) {
    if (account.in_sync) {
        tr101290_event(account.tr101290, Indicator::sync_byte_error);
        if (++account.wrong_syncs < SYNC_LOST_AFTER) {
            // The packet's place holds: it is passed over whole.
            const std::size_t bytes = std::min(TS_PACKET_SIZE, size);
            account.pass_over = TS_PACKET_SIZE - bytes;
            skip_bytes(account, data, size, bytes);
            return;
        }
        account.in_sync = false;
        ++account.sync_losses;
        tr101290_event(account.tr101290, Indicator::ts_sync_loss);
    }
    account.right_syncs = 0;
    const void* sync = std::memchr(data + 1, TS_SYNC_BYTE, size - 1);
    skip_bytes(account, data, size,
               sync != nullptr
                   ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(sync) - data)
                   : size);
}

void right_sync_byte(StreamAccount& account) {
    account.wrong_syncs = 0;
    if (!account.in_sync && ++account.right_syncs >= SYNC_GAINED_AFTER) {
        account.in_sync = true;
    }
}

}  // namespace

void start_account(StreamAccount& account) {
    account.pids.assign(PID_COUNT, PidCounters{});
    account.assembler_of.assign(PID_COUNT, NO_ASSEMBLER);
    account.assemblers.clear();
    set_assemblers(account);
    start_tr101290(account.tr101290);
}

void account_read(StreamAccount& account, std::int64_t now_ms, const std::uint8_t* data,
                  std::size_t size) {
    if (size == 0) {
        return;
    }
    const bool quiet_seen =
        !account.empty_looks || account.found_empty_ms - account.last_read_ms >= QUIET_RESTART_MS;
    if (account.any_read && account_quiet(account, now_ms) && quiet_seen) {
        account_gap(account);
        start_tables_afresh(account.tables);
        set_assemblers(account);
        tr101290_restart(account.tr101290);
    }
    account_bytes_came(account, now_ms);
    tr101290_read(account.tr101290, now_ms);
    if (account.pass_over > 0) {
        const std::size_t bytes = std::min(account.pass_over, size);
        account.pass_over -= bytes;
        skip_bytes(account, data, size, bytes);
    }
    while (size > 0) {
        if (account.partial_size > 0) {
            const std::size_t taken = std::min(TS_PACKET_SIZE - account.partial_size, size);
            std::memcpy(account.partial.data() + account.partial_size, data, taken);
            account.partial_size += taken;
            data += taken;
            size -= taken;
            if (account.partial_size == TS_PACKET_SIZE) {
                account.partial_size = 0;
                take_packet(account, account.partial.data(), now_ms);
            }
            continue;
        }
        if (data[0] != TS_SYNC_BYTE) {
            wrong_sync_byte(account, data, size);
            continue;
        }
        if (!account.in_sync || account.wrong_syncs != 0) {
            right_sync_byte(account);
        }
        if (size < TS_PACKET_SIZE) {
            std::memcpy(account.partial.data(), data, size);
            account.partial_size = size;
            break;
        }
        take_packet(account, data, now_ms);
        data += TS_PACKET_SIZE;
        size -= TS_PACKET_SIZE;
    }
    hold_names(account.tables, now_ms);
}

void account_gap(StreamAccount& account) {
    account.partial_size = 0;
    account.pass_over = 0;
    for (PidCounters& counters : account.pids) {
        forget_continuity(counters);
    }
    for (SectionAssembler& assembler : account.assemblers) {
        drop_section(assembler);
    }
    tr101290_gap(account.tr101290);
}

void account_bytes_came(StreamAccount& account, std::int64_t now_ms) {
    account.any_read = true;
    account.last_read_ms = now_ms;
}

void account_found_empty(StreamAccount& account, std::int64_t now_ms) {
    account.empty_looks = true;
    account.found_empty_ms = now_ms;
}

bool account_quiet(const StreamAccount& account, std::int64_t now_ms) {
    return !account.any_read || now_ms - account.last_read_ms >= QUIET_RESTART_MS;
}
