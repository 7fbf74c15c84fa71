#include "meter/demux_filter.h"

#include "sys/demux_open.h"

std::int32_t open_pid_filter(unsigned long buffer_size, const char* path, std::int32_t pid) {
    const int fd = open_demux(path);
    if (fd < 0) {
        return fd;
    }
    (void)start_pid_filter(fd, PidFilterRequest{pid, buffer_size});
    return fd;
}
