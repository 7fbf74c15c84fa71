// The C library's own functions behind the ones this library stands in for.
#pragma once

#include <poll.h>
#include <sys/select.h>
#include <sys/sysinfo.h>
#include <sys/types.h>
#include <time.h>

namespace demux_emu {

struct RealCalls {
    int (*open)(const char*, int, ...);
    int (*open64)(const char*, int, ...);
    int (*openat)(int, const char*, int, ...);
    int (*openat64)(int, const char*, int, ...);
    int (*fcntl)(int, int, ...);
    int (*fcntl64)(int, int, ...);
    int (*ioctl)(int, unsigned long, ...);
    ssize_t (*read)(int, void*, size_t);
    int (*close)(int);
    int (*select)(int, fd_set*, fd_set*, fd_set*, timeval*);
    int (*poll)(pollfd*, nfds_t, int);
    int (*clock_gettime)(clockid_t, timespec*);
    int (*gettimeofday)(timeval*, void*);
    time_t (*time)(time_t*);
    int (*sysinfo)(struct sysinfo*);
    int (*access)(const char*, int);
    int (*faccessat)(int, const char*, int, int);
    // The 64-bit time variants of a 32-bit C library; null where absent.
    void* select64;
    void* clock_gettime64;
    void* gettimeofday64;
    void* fcntl_time64;
    void* ioctl_time64;
    void* time64;
};

// Looked up once with dlsym(RTLD_NEXT, ...).
const RealCalls& real();

}  // namespace demux_emu
