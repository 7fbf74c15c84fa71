// pidmeter-serve's loop: one select() over the demux, the listening socket,
// the clients and the signal pipe; the demux read first in every pass.
#pragma once

#include <cstddef>
#include <cstdint>

// Clients served at once; the next connection gets a 503 and is closed.
constexpr std::size_t MAX_CLIENTS = 16;
// A demux that cannot be opened or went away is tried again this often.
constexpr std::int64_t DEMUX_RETRY_MS = 1000;
// One read of the whole stream, and the kernel buffer asked for it: about
// half a second of a 40 Mbit/s multiplex.
constexpr std::uint32_t DEMUX_READ_SIZE = 256U * 1024U;
constexpr unsigned long WHOLE_STREAM_BUFFER_SIZE = 2UL * 1024UL * 1024UL;
// The demux's filter for every PID at once.
constexpr std::int32_t WHOLE_STREAM_PID = 0x2000;

// Serves until a byte arrives on `stop_fd` (the signal handler's pipe).
// `listener` is a listening socket; `demux_path` the demux node. Where the
// driver refuses the whole stream, at most `pid_filter_bound` PES filters,
// one per PID that the tables name (pid_filters.h).
void serve(std::size_t pid_filter_bound, const char* demux_path, int listener, int stop_fd);
