// One PES filter on a DVB demux, opened per PID.
#pragma once

#include <linux/dvb/dmx.h>

#include <cstdint>

#include "sys/device_request.h"

// The PID field of a filter holds 16 bits.
constexpr std::uint32_t PID_FIELD_MASK = 0xFFFFU;

// Opens the demux at `path` (open_demux: read-only, non-blocking), asks for
// a kernel buffer of `buffer_size` bytes (before the filter, which the
// driver then starts with that buffer) and starts a PES filter on `pid` that
// taps its packets' payload. Returns the descriptor, or -errno of the open
// (-EMFILE when the descriptor would not fit a select() set), in which case
// nothing is asked of the driver. Failures of the requests are not
// examined: a refused buffer leaves the driver's default. The path stands
// between the two numbers, so that they cannot be swapped unseen.
std::int32_t open_pid_filter(unsigned long buffer_size, const char* path, std::int32_t pid);

// What a PES filter asks of the driver.
struct PidFilterRequest {
    std::int32_t pid;
    unsigned long buffer_size;  // the kernel buffer, asked for before the filter
};

// On the demux descriptor `fd` that open_demux() gave: asks for the kernel
// buffer and starts a PES filter on the PID that taps its packets' payload
// (PID 0x2000: every packet whole), as open_pid_filter() does. Returns 0,
// or -errno of the filter request, which a driver that cannot give that
// PID refuses; a refused buffer leaves the driver's default. Inline, so
// that the self-contained files keep their sizes.
inline int start_pid_filter(int fd, const PidFilterRequest& request) {
    (void)device_request(fd, DMX_SET_BUFFER_SIZE, request.buffer_size);

    dmx_pes_filter_params params{};
    params.pid = static_cast<__u16>(static_cast<std::uint32_t>(request.pid) & PID_FIELD_MASK);
    params.input = DMX_IN_FRONTEND;
    params.output = DMX_OUT_TAP;
    params.pes_type = DMX_PES_OTHER;
    params.flags = DMX_IMMEDIATE_START;
    return device_request(fd, DMX_SET_PES_FILTER, &params);
}
