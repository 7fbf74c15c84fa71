// pidmeter-serve's loop: one select() over every demux, the listening
// socket, the clients and the signal pipe; the demuxes read first in every
// pass, each in its own batches.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pidmeter-serve/serve_command_line.h"

// Clients served at once; the next connection gets a 503 and is closed.
constexpr std::size_t MAX_CLIENTS = 16;

// Serves until a byte arrives on `stop_fd` (the signal handler's pipe),
// then returns 0; or returns -errno of a wait that failed other than with
// EINTR (its sets are wrong: going round would fail again). `listener` is
// a listening socket; the demuxes are those `command_line` names or finds
// (tuners.h). Where a driver refuses the whole stream, at most -n PES
// filters on that demux, one per PID that its tables name
// (pid_filters.h). A PID that a PMT names and that stays away for -p
// seconds counts a PID_error.
int serve(const ServeCommandLine& command_line, int listener, int stop_fd);
