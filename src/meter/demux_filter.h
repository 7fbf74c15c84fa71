// One PES filter on a DVB demux, opened per PID.
#pragma once

#include <cstdint>

constexpr unsigned long DEMUX_BUFFER_SIZE = 1048576;  // kernel buffer per filter

// Opens the demux read-only, makes it non-blocking, asks for a 1 MiB buffer
// and starts a PES filter on `pid` that taps its packets' payload. Returns
// the descriptor, or -1 when the open failed or the descriptor would not fit
// a select() set. Failures of the requests are not examined.
std::int32_t open_pid_filter(const char* path, std::int32_t pid);
