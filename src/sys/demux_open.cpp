#include "sys/demux_open.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>

int open_demux(const char* path) {
    const int fd = open64(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return -errno;
    }
    if (fd >= FD_SETSIZE) {
        (void)close(fd);
        return -EMFILE;
    }
    return fd;
}
