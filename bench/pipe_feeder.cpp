// A minimal real-time demux for the benchmark, preloaded into the reader.
// Every open of /dev/dvb/adapterA/demuxD becomes a kernel pipe: the reader
// gets the read end and its own select() and read() run against the kernel
// unchanged; DMX_SET_BUFFER_SIZE sizes the pipe and DMX_SET_PES_FILTER
// starts the filter. One thread feeds every started filter.
//
// Settings from the environment:
//   PIPE_FEEDER_PID_RATE  payload bytes per second per filter; 0 (the
//                         default) feeds as fast as the reader drains
//   PIPE_FEEDER_SECONDS   length of the stream from the first started
//                         filter (default 5)
//   PIPE_FEEDER_REPORT    file for "written N\ndropped N\n" at the end
//
// Paced filters get whole packet payloads (184 bytes) once a millisecond;
// what does not fit a full pipe is dropped, as a demux buffer overflows.
// Flooded filters get pages spliced in (vmsplice), so that feeding costs
// next to nothing and the reader's copy is the limit.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int MAX_FILTERS = 2048;
constexpr int MAX_FD = 8192;
// Write ends sit above every descriptor a select() set can hold, so that the
// reader's descriptors stay as low as without the feeder.
constexpr int FIRST_WRITE_FD = 1024;
constexpr std::size_t PAYLOAD_SIZE = 184;
constexpr std::size_t CHUNK_SIZE = 262144;
constexpr std::int64_t TICK_NS = 1000000;
constexpr std::int64_t NS_PER_S = 1000000000;

using OpenFunction = int (*)(const char*, int, ...);
using IoctlFunction = int (*)(int, unsigned long, ...);

struct Filter {
    int write_fd;
    std::atomic<bool> started;
    std::int64_t start_ns;
    std::uint64_t sent;
};

Filter filters[MAX_FILTERS];
std::atomic<int> filter_count{0};
int filter_of_fd[MAX_FD];

OpenFunction next_open = nullptr;
OpenFunction next_open64 = nullptr;
IoctlFunction next_ioctl = nullptr;

std::uint64_t pid_rate = 0;
std::int64_t stream_ns = 5 * NS_PER_S;
std::atomic<bool> feeding{false};
pthread_t feeder;

alignas(4096) unsigned char chunk[CHUNK_SIZE];

std::int64_t now_ns() {
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * NS_PER_S + now.tv_nsec;
}

bool is_demux_path(const char* path) {
    int adapter = 0;
    int demux = 0;
    char end = 0;
    return path != nullptr &&
           std::sscanf(path, "/dev/dvb/adapter%d/demux%d%c", &adapter, &demux, &end) == 2;
}

int open_filter() {
    const int index = filter_count.load();
    int ends[2];
    if (index >= MAX_FILTERS || pipe(ends) != 0) {
        errno = EMFILE;
        return -1;
    }
    const int write_fd = fcntl(ends[1], F_DUPFD_CLOEXEC, FIRST_WRITE_FD);
    (void)close(ends[1]);
    if (write_fd < 0 || ends[0] >= MAX_FD) {
        (void)close(ends[0]);
        errno = EMFILE;
        return -1;
    }
    (void)fcntl(write_fd, F_SETFL, O_NONBLOCK);
    filters[index].write_fd = write_fd;
    filter_of_fd[ends[0]] = index + 1;
    filter_count.store(index + 1);
    return ends[0];
}

// Whole payloads due since the filter started; the rest is dropped when the
// pipe is full, as a demux buffer overflows.
void feed_paced(Filter& filter, std::int64_t now, std::uint64_t& written, std::uint64_t& dropped) {
    const auto elapsed = static_cast<unsigned __int128>(now - filter.start_ns);
    const auto due_bytes = static_cast<std::uint64_t>(elapsed * pid_rate / NS_PER_S);
    const std::uint64_t due = due_bytes / PAYLOAD_SIZE * PAYLOAD_SIZE;
    while (due > filter.sent) {
        const std::uint64_t want = due - filter.sent;
        const std::size_t size =
            want < CHUNK_SIZE ? want : CHUNK_SIZE / PAYLOAD_SIZE * PAYLOAD_SIZE;
        const ssize_t done = write(filter.write_fd, chunk, size);
        if (done <= 0) {
            dropped += want;
            filter.sent = due;
            return;
        }
        written += static_cast<std::uint64_t>(done);
        filter.sent += static_cast<std::uint64_t>(done);
    }
}

// Splices pages into every pipe that has room until the stream ends.
void flood(std::int64_t end_ns, std::uint64_t& written) {
    static pollfd waits[MAX_FILTERS];
    while (now_ns() < end_ns) {
        const int count = filter_count.load();
        bool moved = false;
        for (int i = 0; i < count; ++i) {
            if (!filters[i].started.load()) {
                continue;
            }
            iovec pages{chunk, CHUNK_SIZE};
            const ssize_t done = vmsplice(filters[i].write_fd, &pages, 1, SPLICE_F_NONBLOCK);
            if (done > 0) {
                written += static_cast<std::uint64_t>(done);
                moved = true;
            }
        }
        if (!moved) {
            for (int i = 0; i < count; ++i) {
                waits[i] = pollfd{filters[i].write_fd, POLLOUT, 0};
            }
            (void)poll(waits, static_cast<nfds_t>(count), 10);
        }
    }
}

void* feed(void*) {
    const std::int64_t start = now_ns();
    const std::int64_t end = start + stream_ns;
    std::uint64_t written = 0;
    std::uint64_t dropped = 0;
    if (pid_rate == 0) {
        flood(end, written);
    } else {
        timespec tick{};
        for (std::int64_t next = start + TICK_NS; next <= end; next += TICK_NS) {
            tick.tv_sec = next / NS_PER_S;
            tick.tv_nsec = next % NS_PER_S;
            (void)clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr);
            const int count = filter_count.load();
            for (int i = 0; i < count; ++i) {
                if (filters[i].started.load()) {
                    feed_paced(filters[i], next, written, dropped);
                }
            }
        }
    }
    // The write ends stay open: a closed one would read as an endless end
    // of file, where a demux simply goes quiet.
    const char* report = std::getenv("PIPE_FEEDER_REPORT");
    if (report != nullptr) {
        std::FILE* out = std::fopen(report, "w");
        if (out != nullptr) {
            (void)std::fprintf(out, "written %llu\ndropped %llu\n",
                               static_cast<unsigned long long>(written),
                               static_cast<unsigned long long>(dropped));
            (void)std::fclose(out);
        }
    }
    return nullptr;
}

int start_filter(int index) {
    Filter& filter = filters[index];
    if (filter.started.load()) {
        errno = EBUSY;
        return -1;
    }
    filter.start_ns = now_ns();
    filter.sent = 0;
    filter.started.store(true);
    if (!feeding.exchange(true)) {
        return pthread_create(&feeder, nullptr, feed, nullptr) == 0 ? 0 : -1;
    }
    return 0;
}

int filter_index(int fd) {
    return fd >= 0 && fd < MAX_FD ? filter_of_fd[fd] - 1 : -1;
}

__attribute__((constructor)) void set_up() {
    next_open = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
    next_open64 = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open64"));
    next_ioctl = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    if (const char* rate = std::getenv("PIPE_FEEDER_PID_RATE")) {
        pid_rate = std::strtoull(rate, nullptr, 10);
    }
    if (const char* seconds = std::getenv("PIPE_FEEDER_SECONDS")) {
        stream_ns = static_cast<std::int64_t>(std::strtod(seconds, nullptr) * NS_PER_S);
    }
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    if (is_demux_path(path)) {
        return open_filter();
    }
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list rest;
        va_start(rest, flags);
        mode = va_arg(rest, mode_t);
        va_end(rest);
    }
    return next_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    if (is_demux_path(path)) {
        return open_filter();
    }
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list rest;
        va_start(rest, flags);
        mode = va_arg(rest, mode_t);
        va_end(rest);
    }
    return next_open64(path, flags, mode);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list rest;
    va_start(rest, request);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    const int index = filter_index(fd);
    if (index < 0) {
        return next_ioctl(fd, request, argument);
    }
    if (request == DMX_SET_BUFFER_SIZE) {
        const auto size = reinterpret_cast<std::uintptr_t>(argument);
        return fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size)) < 0 ? -1 : 0;
    }
    if (request == DMX_SET_PES_FILTER) {
        return start_filter(index);
    }
    errno = EINVAL;
    return -1;
}

}  // extern "C"
