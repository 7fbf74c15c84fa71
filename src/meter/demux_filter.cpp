#include "meter/demux_filter.h"

#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <sys/select.h>
#include <unistd.h>

#include "sys/device_request.h"

namespace {

// The PID field of a filter holds 16 bits.
constexpr std::uint32_t PID_FIELD_MASK = 0xFFFFU;

}  // namespace

std::int32_t open_pid_filter(unsigned long buffer_size, const char* path, std::int32_t pid) {
    int fd = open64(path, O_RDONLY);
    if (fd >= FD_SETSIZE) {
        // Beyond the select() set: keep the slot as a failed open.
        (void)close(fd);
        fd = -1;
    }
    (void)fcntl(fd, F_SETFL, O_NONBLOCK);
    (void)device_request(fd, DMX_SET_BUFFER_SIZE, buffer_size);

    dmx_pes_filter_params params{};
    params.pid = static_cast<__u16>(static_cast<std::uint32_t>(pid) & PID_FIELD_MASK);
    params.input = DMX_IN_FRONTEND;
    params.output = DMX_OUT_TAP;
    params.pes_type = DMX_PES_OTHER;
    params.flags = DMX_IMMEDIATE_START;
    (void)device_request(fd, DMX_SET_PES_FILTER, &params);
    return fd;
}
