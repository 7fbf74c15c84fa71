// The whole transport stream as the demux's whole-stream filter reads it:
// every packet counted on its PID, the tables' packets put together into
// sections and decoded. Reads may end anywhere, mid-packet included.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/pid_counters.h"
#include "stream/section_assembler.h"
#include "stream/stream_tables.h"
#include "stream/tr101290.h"
#include "stream/ts_packet.h"

// A stream that brought nothing for this long and comes back is taken as a
// new one: its tables are read afresh.
constexpr std::int64_t QUIET_RESTART_MS = 1000;

constexpr std::uint16_t NO_ASSEMBLER = 0xFFFF;
constexpr std::uint8_t SYNC_GAINED_AFTER = 5;
constexpr std::uint8_t SYNC_LOST_AFTER = 2;

struct StreamAccount {
    std::vector<PidCounters> pids;            // PID_COUNT of them, by PID
    std::vector<std::uint16_t> assembler_of;  // by PID: its place in `assemblers`
    std::vector<SectionAssembler> assemblers;
    StreamTables tables;
    Tr101290 tr101290;

    std::array<std::uint8_t, TS_PACKET_SIZE> partial{};  // a packet the last read cut
    std::size_t partial_size = 0;
    // Sync as TR 101 290 has it: gained after SYNC_GAINED_AFTER sync bytes
    // in a row, lost at SYNC_LOST_AFTER wrong ones in a row where they were
    // due. In sync the reader keeps the packets' places and passes over a
    // packet whose sync byte is wrong; out of sync it takes the next sync
    // byte it finds as a packet's start.
    bool in_sync = false;
    std::uint8_t right_syncs = 0;   // in a row, out of sync
    std::uint8_t wrong_syncs = 0;   // in a row, in sync
    std::size_t pass_over = 0;      // bytes left of a packet passed over
    std::uint64_t sync_losses = 0;  // TS_sync_loss

    bool any_read = false;
    std::int64_t last_read_ms = 0;
    // The last time a reader that says so found the stream empty: a
    // restart needs the quiet seen, not only time gone by (a reader held
    // up elsewhere finds the bytes that waited for it).
    bool empty_looks = false;
    std::int64_t found_empty_ms = 0;
};

// Everything the reading needs, allocated once.
void start_account(StreamAccount& account);

// Takes one read of the whole stream, `size` bytes at `data`, made at
// `now_ms` (a monotonic clock). Bytes that cannot start a packet are passed
// over as `in_sync` says; the bytes of a packet that the read cut wait for
// the next read.
// Allocates nothing unless a new PAT changes the PIDs of the tables.
void account_read(StreamAccount& account, std::int64_t now_ms, const std::uint8_t* data,
                  std::size_t size);

// Bytes of the stream came at `now_ms` by another way than account_read
// (a PES filter of one PID): the stream is not quiet.
void account_bytes_came(StreamAccount& account, std::int64_t now_ms);

// A reader looked at `now_ms` and nothing was there. From the first such
// look on, account_read takes a quiet stream as a new one only where a
// look found it empty QUIET_RESTART_MS after its last bytes.
void account_found_empty(StreamAccount& account, std::int64_t now_ms);

// Nothing was read yet, or nothing for QUIET_RESTART_MS up to `now_ms`.
bool account_quiet(const StreamAccount& account, std::int64_t now_ms);

// Data was lost between two reads (the demux's buffer overflowed): the cut
// packet, the sections under way and the continuity checks are dropped.
void account_gap(StreamAccount& account);
