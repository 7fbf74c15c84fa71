#include "meter/demux_filter.h"

#include <linux/dvb/dmx.h>

#include "sys/demux_open.h"
#include "sys/device_request.h"

namespace {

// The PID field of a filter holds 16 bits.
constexpr std::uint32_t PID_FIELD_MASK = 0xFFFFU;

}  // namespace

int start_pid_filter(int fd, const PidFilterRequest& request) {
    (void)device_request(fd, DMX_SET_BUFFER_SIZE, request.buffer_size);

    dmx_pes_filter_params params{};
    params.pid = static_cast<__u16>(static_cast<std::uint32_t>(request.pid) & PID_FIELD_MASK);
    params.input = DMX_IN_FRONTEND;
    params.output = DMX_OUT_TAP;
    params.pes_type = DMX_PES_OTHER;
    params.flags = DMX_IMMEDIATE_START;
    return device_request(fd, DMX_SET_PES_FILTER, &params);
}

std::int32_t open_pid_filter(unsigned long buffer_size, const char* path, std::int32_t pid) {
    const int fd = open_demux(path);
    if (fd < 0) {
        return fd;
    }
    (void)start_pid_filter(fd, PidFilterRequest{pid, buffer_size});
    return fd;
}
