// The C library functions this library stands in for. Each one hands the
// emulated descriptors, clocks and waits to the emulator and everything
// else to the C library, unchanged.
#include "native_abi.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>

#include "emulator.h"
#include "real_calls.h"

using demux_emu::Emulator;
using demux_emu::NS_PER_S;
using demux_emu::real;

namespace {

constexpr std::int64_t NS_PER_US = 1000;

// Emulator for a call, or null when the C library should answer it.
Emulator* virtual_time() {
    Emulator* emulator = Emulator::get();
    return emulator != nullptr && !emulator->real_time() ? emulator : nullptr;
}

bool is_wall_clock(clockid_t id) {
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_TAI ||
           id == CLOCK_REALTIME_ALARM;
}

bool is_monotonic_clock(clockid_t id) {
    return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_COARSE ||
           id == CLOCK_BOOTTIME || id == CLOCK_BOOTTIME_ALARM;
}

// The emulated reading of `id`; false for clocks left to the kernel.
bool emulated_clock(clockid_t id, std::int64_t& ns) {
    Emulator* emulator = virtual_time();
    if (emulator == nullptr) {
        return false;
    }
    if (is_wall_clock(id)) {
        ns = emulator->wall_ns();
        return true;
    }
    if (is_monotonic_clock(id)) {
        ns = emulator->monotonic_ns();
        return true;
    }
    return false;
}

bool needs_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

int open_any(const char* path, int flags, mode_t mode, bool large) {
    Emulator* emulator = Emulator::get();
    if (emulator != nullptr && Emulator::is_device_path(path)) {
        return emulator->open_device(path, flags);
    }
    return large ? real().open64(path, flags, mode) : real().open(path, flags, mode);
}

int openat_any(int directory, const char* path, int flags, mode_t mode, bool large) {
    Emulator* emulator = Emulator::get();
    if (emulator != nullptr && Emulator::is_device_path(path)) {
        return emulator->open_device(path, flags);
    }
    return large ? real().openat64(directory, path, flags, mode)
                 : real().openat(directory, path, flags, mode);
}

int fcntl_any(int fd, int command, void* argument, int (*real_fcntl)(int, int, ...)) {
    Emulator* emulator = Emulator::get();
    if (emulator != nullptr && emulator->records(fd)) {
        return emulator->fcntl(fd, command, argument, real_fcntl);
    }
    return real_fcntl(fd, command, argument);
}

int ioctl_any(int fd, unsigned long request, void* argument,
              int (*real_ioctl)(int, unsigned long, ...)) {
    Emulator* emulator = Emulator::get();
    if (emulator != nullptr && emulator->records(fd)) {
        return emulator->ioctl(fd, request, argument);
    }
    return real_ioctl(fd, request, argument);
}

// One select() whatever the layout of the caller's timeout; `timeout_ns`
// is -1 for none and comes back with the time that remains.
template <typename RealSelect>
int select_any(int count, fd_set* read_set, fd_set* write_set, fd_set* except_set,
               std::int64_t& timeout_ns, RealSelect real_select) {
    Emulator* emulator = Emulator::get();
    if (emulator == nullptr) {
        return real_select();
    }
    if (emulator->wait_fails(timeout_ns)) {
        return -1;
    }
    if (emulator->real_time()) {
        return real_select();
    }
    return emulator->select(count, read_set, write_set, except_set,
                            timeout_ns >= 0 ? &timeout_ns : nullptr);
}

template <typename Timeval>
bool timeout_of(const Timeval* timeout, std::int64_t& ns) {
    if (timeout == nullptr) {
        ns = -1;
        return true;
    }
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) {
        errno = EINVAL;
        return false;
    }
    ns = static_cast<std::int64_t>(timeout->tv_sec) * NS_PER_S +
         static_cast<std::int64_t>(timeout->tv_usec) * NS_PER_US;
    return true;
}

template <typename Seconds, typename Micro, typename Timeval>
void put_timeval(std::int64_t ns, Timeval& out) {
    out.tv_sec = static_cast<Seconds>(ns / NS_PER_S);
    out.tv_usec = static_cast<Micro>(ns % NS_PER_S / NS_PER_US);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list rest;
        va_start(rest, flags);
        mode = static_cast<mode_t>(va_arg(rest, int));
        va_end(rest);
    }
    return open_any(path, flags, mode, false);
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list rest;
        va_start(rest, flags);
        mode = static_cast<mode_t>(va_arg(rest, int));
        va_end(rest);
    }
    return open_any(path, flags, mode, true);
}

int __open_2(const char* path, int flags) {
    return open_any(path, flags, 0, false);
}

int __open64_2(const char* path, int flags) {
    return open_any(path, flags, 0, true);
}

int openat(int directory, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list rest;
        va_start(rest, flags);
        mode = static_cast<mode_t>(va_arg(rest, int));
        va_end(rest);
    }
    return openat_any(directory, path, flags, mode, false);
}

int openat64(int directory, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list rest;
        va_start(rest, flags);
        mode = static_cast<mode_t>(va_arg(rest, int));
        va_end(rest);
    }
    return openat_any(directory, path, flags, mode, true);
}

int __openat_2(int directory, const char* path, int flags) {
    return openat_any(directory, path, flags, 0, false);
}

int __openat64_2(int directory, const char* path, int flags) {
    return openat_any(directory, path, flags, 0, true);
}

int access(const char* path, int mode) noexcept {
    Emulator* emulator = Emulator::get();
    if (emulator != nullptr && Emulator::is_device_path(path)) {
        return emulator->access_device(path);
    }
    return real().access(path, mode);
}

int faccessat(int directory, const char* path, int mode, int flags) noexcept {
    Emulator* emulator = Emulator::get();
    if (emulator != nullptr && Emulator::is_device_path(path)) {
        return emulator->access_device(path);
    }
    return real().faccessat(directory, path, mode, flags);
}

int fcntl(int fd, int command, ...) {
    va_list rest;
    va_start(rest, command);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    return fcntl_any(fd, command, argument, real().fcntl);
}

int fcntl64(int fd, int command, ...) {
    va_list rest;
    va_start(rest, command);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    return fcntl_any(fd, command, argument, real().fcntl64);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list rest;
    va_start(rest, request);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    return ioctl_any(fd, request, argument, real().ioctl);
}

ssize_t read(int fd, void* buffer, size_t size) {
    Emulator* emulator = Emulator::get();
    if (emulator != nullptr && emulator->owns(fd)) {
        return emulator->read(fd, buffer, size);
    }
    return real().read(fd, buffer, size);
}

ssize_t __read_chk(int fd, void* buffer, size_t size, size_t buffer_size) {
    if (size > buffer_size) {
        __builtin_trap();
    }
    return read(fd, buffer, size);
}

int close(int fd) {
    Emulator* emulator = Emulator::get();
    if (emulator != nullptr && emulator->owns(fd)) {
        return emulator->close(fd);
    }
    return real().close(fd);
}

int select(int count, fd_set* read_set, fd_set* write_set, fd_set* except_set, timeval* timeout) {
    std::int64_t ns = 0;
    if (!timeout_of(timeout, ns)) {
        return -1;
    }
    const int result = select_any(count, read_set, write_set, except_set, ns, [&] {
        return real().select(count, read_set, write_set, except_set, timeout);
    });
    if (timeout != nullptr && virtual_time() != nullptr && result >= 0) {
        put_timeval<time_t, suseconds_t>(ns, *timeout);
    }
    return result;
}

int poll(pollfd* fds, nfds_t count, int timeout_ms) {
    Emulator* emulator = Emulator::get();
    const std::int64_t ns = timeout_ms < 0 ? -1 : timeout_ms * demux_emu::NS_PER_MS;
    if (emulator == nullptr) {
        return real().poll(fds, count, timeout_ms);
    }
    if (emulator->wait_fails(ns)) {
        return -1;
    }
    if (emulator->real_time()) {
        return real().poll(fds, count, timeout_ms);
    }
    return emulator->poll(fds, count, ns);
}

int __poll_chk(pollfd* fds, nfds_t count, int timeout_ms, size_t fds_size) {
    if (fds_size / sizeof(pollfd) < count) {
        __builtin_trap();
    }
    return poll(fds, count, timeout_ms);
}

int clock_gettime(clockid_t id, timespec* now) noexcept {
    std::int64_t ns = 0;
    if (!emulated_clock(id, ns)) {
        return real().clock_gettime(id, now);
    }
    now->tv_sec = static_cast<time_t>(ns / NS_PER_S);
    now->tv_nsec = static_cast<long>(ns % NS_PER_S);
    return 0;
}

int gettimeofday(timeval* now, void* zone) noexcept {
    std::int64_t ns = 0;
    if (!emulated_clock(CLOCK_REALTIME, ns)) {
        return real().gettimeofday(now, zone);
    }
    put_timeval<time_t, suseconds_t>(ns, *now);
    if (zone != nullptr) {
        *static_cast<struct timezone*>(zone) = {};
    }
    return 0;
}

int sysinfo(struct sysinfo* info) noexcept {
    Emulator* emulator = Emulator::get();
    if (emulator != nullptr && emulator->tells_ram()) {
        return emulator->sysinfo(info);
    }
    return real().sysinfo(info);
}

time_t time(time_t* out) noexcept {
    std::int64_t ns = 0;
    if (!emulated_clock(CLOCK_REALTIME, ns)) {
        return real().time(out);
    }
    const auto seconds = static_cast<time_t>(ns / NS_PER_S);
    if (out != nullptr) {
        *out = seconds;
    }
    return seconds;
}

}  // extern "C"

#include "interpose_time64.inc"

namespace {

__attribute__((constructor)) void start_emulator() {
    (void)Emulator::get();
}

__attribute__((destructor)) void finish_emulator() {
    if (Emulator* emulator = Emulator::get()) {
        emulator->finish();
    }
}

}  // namespace
