#include "sections/section_filter.h"

#include <linux/dvb/dmx.h>
#include <unistd.h>

#include "sys/demux_open.h"
#include "sys/device_request.h"

int open_section_filter(const char* path, const FilterWish& wish) {
    const int fd = open_demux(path);
    if (fd < 0) {
        return fd;
    }
    // The driver's own size does as well, should it refuse this one.
    (void)device_request(fd, DMX_SET_BUFFER_SIZE, static_cast<unsigned long>(SECTION_BUFFER_SIZE));

    dmx_sct_filter_params params{};
    params.pid = wish.pid;
    params.filter.filter[0] = wish.table_id;
    params.filter.mask[0] = wish.mask;
    params.timeout = 0;
    params.flags = DMX_CHECK_CRC | DMX_IMMEDIATE_START;
    const int started = device_request(fd, DMX_SET_FILTER, &params);
    if (started < 0) {
        (void)close(fd);
        return started;
    }
    return fd;
}

void close_section_filter(int fd) {
    (void)device_request(fd, DMX_STOP, 0);
    (void)close(fd);
}
