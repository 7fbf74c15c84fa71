#include "sys/restart_io.h"

#include <unistd.h>

#include <cerrno>

namespace {

// A byte count must fit the signed 32-bit result.
constexpr std::uint32_t MAX_REQUEST = static_cast<std::uint32_t>(INT32_MAX);

std::uint32_t clamp_request(std::uint32_t size) {
    return size < MAX_REQUEST ? size : MAX_REQUEST;
}

struct SavedSet {
    fd_set copy;
    fd_set* target;
};

SavedSet save_set(fd_set* target) {
    SavedSet saved{};
    saved.target = target;
    if (target != nullptr) {
        saved.copy = *target;
    }
    return saved;
}

void restore_set(const SavedSet& saved) {
    if (saved.target != nullptr) {
        *saved.target = saved.copy;
    }
}

}  // namespace

int select_restart(int count, fd_set* read_set, fd_set* write_set, fd_set* except_set,
                   timeval* timeout) {
    const SavedSet saved_read = save_set(read_set);
    const SavedSet saved_write = save_set(write_set);
    const SavedSet saved_except = save_set(except_set);
    const timeval saved_timeout = timeout != nullptr ? *timeout : timeval{};

    for (;;) {
        const int result = select(count, read_set, write_set, except_set, timeout);
        if (result >= 0) {
            return result;
        }
        const int error = errno;
        // Linux leaves the sets and the timeout undefined after a failure.
        restore_set(saved_read);
        restore_set(saved_write);
        restore_set(saved_except);
        if (timeout != nullptr) {
            *timeout = saved_timeout;
        }
        if (error != EINTR) {
            return -error;
        }
    }
}

std::int32_t read_restart(int fd, void* buffer, std::uint32_t size) {
    const std::uint32_t request = clamp_request(size);
    for (;;) {
        const ssize_t result = read(fd, buffer, request);
        if (result >= 0) {
            return static_cast<std::int32_t>(result);
        }
        const int error = errno;
        if (error != EINTR) {
            return -error;
        }
    }
}

std::int32_t read_full(int fd, void* buffer, std::uint32_t size) {
    const std::uint32_t request = clamp_request(size);
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < request) {
        const ssize_t result = read(fd, bytes + done, request - done);
        if (result == 0) {
            break;
        }
        if (result > 0) {
            done += static_cast<std::uint32_t>(result);
            continue;
        }
        const int error = errno;
        if (error != EINTR) {
            return -error;
        }
    }
    return static_cast<std::int32_t>(done);
}

std::int32_t write_full(int fd, const void* buffer, std::uint32_t size) {
    const std::uint32_t request = clamp_request(size);
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < request) {
        const ssize_t result = write(fd, bytes + done, request - done);
        if (result >= 0) {
            done += static_cast<std::uint32_t>(result);
            continue;
        }
        const int error = errno;
        if (error != EINTR) {
            return -error;
        }
    }
    return static_cast<std::int32_t>(done);
}
