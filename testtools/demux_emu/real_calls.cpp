#include "native_abi.h"

#include "real_calls.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace demux_emu {

namespace {

void* next_symbol(const char* name, bool required) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr && required) {
        (void)std::fprintf(stderr, "demux-emu: no %s in the C library\n", name);
        std::abort();
    }
    return symbol;
}

template <typename Function>
void bind(Function*& target, const char* name) {
    // A data pointer from dlsym() converted to a function pointer, as POSIX
    // allows.
    target = reinterpret_cast<Function*>(next_symbol(name, true));
}

RealCalls lookup() {
    RealCalls calls{};
    bind(calls.open, "open");
    bind(calls.open64, "open64");
    bind(calls.openat, "openat");
    bind(calls.openat64, "openat64");
    bind(calls.fcntl, "fcntl");
    bind(calls.fcntl64, "fcntl64");
    bind(calls.ioctl, "ioctl");
    bind(calls.read, "read");
    bind(calls.close, "close");
    bind(calls.select, "select");
    bind(calls.poll, "poll");
    bind(calls.clock_gettime, "clock_gettime");
    bind(calls.gettimeofday, "gettimeofday");
    bind(calls.time, "time");
    bind(calls.sysinfo, "sysinfo");
    bind(calls.access, "access");
    bind(calls.faccessat, "faccessat");
    calls.select64 = next_symbol("__select64", false);
    calls.clock_gettime64 = next_symbol("__clock_gettime64", false);
    calls.gettimeofday64 = next_symbol("__gettimeofday64", false);
    calls.fcntl_time64 = next_symbol("__fcntl_time64", false);
    calls.ioctl_time64 = next_symbol("__ioctl_time64", false);
    calls.time64 = next_symbol("__time64", false);
    return calls;
}

}  // namespace

const RealCalls& real() {
    static const RealCalls calls = lookup();
    return calls;
}

}  // namespace demux_emu
