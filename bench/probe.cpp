// A preloaded probe for the benchmark. From the first select() on, on the
// thread that called it (the reader's loop), it counts the passes (select
// calls), the descriptors found ready, the reads and their bytes, and every
// heap allocation, and it takes the thread's CPU time then and at exit.
// At exit it writes "key value" lines to the file named by BENCH_PROBE_OUT.
//
// Allocations are counted on the loop's thread only: a feeder thread of the
// demux emulator lives in the same process and is not the tool's cost.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

using SelectFunction = int (*)(int, fd_set*, fd_set*, fd_set*, timeval*);
using ReadFunction = ssize_t (*)(int, void*, size_t);

SelectFunction next_select = nullptr;
ReadFunction next_read = nullptr;

std::atomic<bool> looping{false};
pthread_t loop_thread;

std::uint64_t passes = 0;
std::uint64_t ready = 0;
std::uint64_t reads = 0;
std::uint64_t read_bytes = 0;
std::atomic<std::uint64_t> allocations{0};
std::int64_t first_select_ns = 0;
std::int64_t last_data_ns = 0;
rusage loop_start_usage{};

std::int64_t now_ns() {
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t cpu_us(const timeval& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000 + time.tv_usec;
}

bool on_loop_thread() {
    return looping.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), loop_thread);
}

void count_allocation() {
    if (on_loop_thread()) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

// Another preloaded library may call these before our constructor has run.
void find_next_functions() {
    if (next_select == nullptr) {
        next_select = reinterpret_cast<SelectFunction>(dlsym(RTLD_NEXT, "select"));
    }
    if (next_read == nullptr) {
        next_read = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
    }
}

__attribute__((constructor)) void set_up() {
    find_next_functions();
}

__attribute__((destructor)) void write_results() {
    const char* path = std::getenv("BENCH_PROBE_OUT");
    if (path == nullptr || !looping.load()) {
        return;
    }
    rusage end_usage{};
    (void)getrusage(RUSAGE_THREAD, &end_usage);
    const std::uint64_t loop_allocations = allocations.load();
    looping.store(false);  // what follows is the probe's own work
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) {
        return;
    }
    const std::int64_t data_ns =
        last_data_ns > first_select_ns ? last_data_ns - first_select_ns : 0;
    (void)std::fprintf(
        out,
        "passes %llu\nready %llu\nreads %llu\nread_bytes %llu\nallocations %llu\n"
        "data_ns %lld\nloop_user_us %lld\nloop_system_us %lld\n",
        static_cast<unsigned long long>(passes), static_cast<unsigned long long>(ready),
        static_cast<unsigned long long>(reads), static_cast<unsigned long long>(read_bytes),
        static_cast<unsigned long long>(loop_allocations), static_cast<long long>(data_ns),
        static_cast<long long>(cpu_us(end_usage.ru_utime) - cpu_us(loop_start_usage.ru_utime)),
        static_cast<long long>(cpu_us(end_usage.ru_stime) - cpu_us(loop_start_usage.ru_stime)));
    (void)std::fclose(out);
}

}  // namespace

extern "C" {

int select(int count, fd_set* read_set, fd_set* write_set, fd_set* except_set, timeval* timeout) {
    if (!looping.load(std::memory_order_relaxed)) {
        loop_thread = pthread_self();
        (void)getrusage(RUSAGE_THREAD, &loop_start_usage);
        first_select_ns = now_ns();
        looping.store(true);
    }
    find_next_functions();
    const int result = next_select(count, read_set, write_set, except_set, timeout);
    if (pthread_equal(pthread_self(), loop_thread)) {
        ++passes;
        if (result > 0) {
            ready += static_cast<std::uint64_t>(result);
        }
    }
    return result;
}

ssize_t read(int fd, void* buffer, size_t size) {
    find_next_functions();
    const ssize_t result = next_read(fd, buffer, size);
    if (on_loop_thread()) {
        ++reads;
        if (result > 0) {
            read_bytes += static_cast<std::uint64_t>(result);
            last_data_ns = now_ns();
        }
    }
    return result;
}

void* malloc(size_t size) {
    count_allocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    count_allocation();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    count_allocation();
    return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
    count_allocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    count_allocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** pointer, size_t alignment, size_t size) {
    count_allocation();
    *pointer = __libc_memalign(alignment, size);
    return *pointer != nullptr ? 0 : ENOMEM;
}

void free(void* pointer) {
    __libc_free(pointer);
}

}  // extern "C"
