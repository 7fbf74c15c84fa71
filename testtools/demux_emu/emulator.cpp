#include "native_abi.h"

#include "emulator.h"

#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "real_calls.h"
#include "ts_payload.h"

namespace demux_emu {

namespace {

constexpr std::size_t ZERO_CHUNK = 65536;
constexpr int FAST_WAIT_MS = 100;
constexpr const char DEVICE_PREFIX[] = "/dev/dvb/";

// Keeps errno across the bookkeeping of a call.
class ErrnoKeeper {
  public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() {
        errno = saved_;
    }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

  private:
    int saved_;
};

std::string hex(unsigned long value) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

// Status flags as names, the rest in hex; "0" for none.
std::string status_flags_text(unsigned long flags) {
    std::string text;
    const auto add = [&text](const char* name) {
        text += text.empty() ? "" : "|";
        text += name;
    };
    const struct {
        unsigned long bit;
        const char* name;
    } known[] = {{O_NONBLOCK, "O_NONBLOCK"}, {O_CLOEXEC, "O_CLOEXEC"}, {O_APPEND, "O_APPEND"},
                 {O_CREAT, "O_CREAT"},       {O_TRUNC, "O_TRUNC"},     {O_EXCL, "O_EXCL"}};
    for (const auto& flag : known) {
        if ((flags & flag.bit) != 0) {
            add(flag.name);
            flags &= ~flag.bit;
        }
    }
    if (flags != 0) {
        add(hex(flags).c_str());
    }
    return text.empty() ? "0" : text;
}

std::string open_flags_text(int flags) {
    const auto bits = static_cast<unsigned long>(static_cast<unsigned>(flags));
    const unsigned long mode = bits & O_ACCMODE;
    std::string text = mode == O_RDONLY ? "O_RDONLY" : mode == O_WRONLY ? "O_WRONLY" : "O_RDWR";
    const unsigned long rest = bits & ~static_cast<unsigned long>(O_ACCMODE);
    if (rest != 0) {
        text += "|" + status_flags_text(rest);
    }
    return text;
}

std::string result_text(long result, int error) {
    if (result >= 0) {
        return "= " + std::to_string(result);
    }
    return "= " + std::to_string(result) + " " + errno_name(error);
}

std::string fcntl_command_text(int command) {
    switch (command) {
        case F_GETFL:
            return "F_GETFL";
        case F_SETFL:
            return "F_SETFL";
        case F_GETFD:
            return "F_GETFD";
        case F_SETFD:
            return "F_SETFD";
        default:
            return std::to_string(command);
    }
}

std::string ms_text(std::int64_t ns) {
    std::string text = std::to_string(ns / NS_PER_MS);
    const std::int64_t part = ns % NS_PER_MS;
    if (part != 0) {
        char digits[16];
        (void)std::snprintf(digits, sizeof digits, ".%06lld", static_cast<long long>(part));
        text += digits;
        while (text.back() == '0') {
            text.pop_back();
        }
    }
    return text + " ms";
}

std::int64_t real_monotonic_ns() {
    timespec now{};
    (void)real().clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * NS_PER_S + now.tv_nsec;
}

bool delivers_to_descriptor(const PesParams& params) {
    return params.output == DMX_OUT_TAP || params.output == DMX_OUT_TSDEMUX_TAP;
}

void* feeder_main(void* emulator) {
    sigset_t blocked;
    (void)sigemptyset(&blocked);
    (void)sigaddset(&blocked, SIGPIPE);
    (void)pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    static_cast<Emulator*>(emulator)->feed();
    return nullptr;
}

}  // namespace

Filter::~Filter() {
    if (pipe_write >= 0) {
        (void)real().close(pipe_write);
    }
}

Emulator* Emulator::get() {
    static std::atomic<int> state{0};  // 0 none, 1 starting, 2 running
    static Emulator* instance = nullptr;
    const int now = state.load(std::memory_order_acquire);
    if (now == 2) {
        return instance;
    }
    int expected = 0;
    if (now == 0 && state.compare_exchange_strong(expected, 1)) {
        instance = new Emulator();
        instance->start();
        state.store(2, std::memory_order_release);
        return instance;
    }
    return nullptr;
}

void Emulator::fail_start(const std::string& why) {
    (void)std::fprintf(stderr, "demux-emu: %s\n", why.c_str());
    std::_Exit(97);
}

void Emulator::start() {
    const char* log = std::getenv("DEMUX_EMU_LOG");
    log_path_ = log != nullptr ? log : "";
    if (!log_path_.empty()) {
        const int fd =
            real().open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            fail_start("cannot write the log " + log_path_);
        }
        (void)real().close(fd);
    }
    const char* path = std::getenv("DEMUX_EMU_CONFIG");
    if (path != nullptr && *path != '\0') {
        std::ifstream file(path);
        if (!file) {
            fail_start(std::string("cannot read the configuration ") + path);
        }
        std::stringstream text;
        text << file.rdbuf();
        std::string error;
        if (!parse_config(text.str(), config_, error)) {
            fail_start(std::string(path) + " " + error);
        }
    }
    std::string error;
    if (!timeline_.load(config_, error)) {
        fail_start(error);
    }
    keep_content_ = !config_.streams.empty();
    node_filters_.assign(config_.nodes.size(), 0);
    if (config_.real_time) {
        real_start_ns_ = real_monotonic_ns();
    }
}

void Emulator::record(const std::string& line) {
    if (log_path_.empty()) {
        return;
    }
    ErrnoKeeper keep;
    // Opened for each line, so that the program's own descriptor numbers
    // stay as they are without the emulator.
    const int fd = real().open(log_path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    (void)real().close(fd);
}

const Fault* Emulator::fault(FaultKind kind, std::uint64_t nth, const char* path) const {
    if (config_.faults.empty()) {
        return nullptr;
    }
    for (const Fault& candidate : config_.faults) {
        if (candidate.kind != kind) {
            continue;
        }
        if (candidate.path.empty() ? candidate.nth == nth
                                   : (path != nullptr && candidate.path == path)) {
            return &candidate;
        }
    }
    return nullptr;
}

bool Emulator::is_device_path(const char* path) {
    return path != nullptr && std::strncmp(path, DEVICE_PREFIX, sizeof DEVICE_PREFIX - 1) == 0;
}

int Emulator::open_device(const char* path, int flags) {
    Guard guard = hold();
    ++open_calls_;
    int fd = -1;
    int error = 0;
    const auto node = std::find(config_.nodes.begin(), config_.nodes.end(), path);
    const auto index = static_cast<std::size_t>(node - config_.nodes.begin());
    if (const Fault* chosen = fault(FaultKind::OPEN, open_calls_, path)) {
        error = chosen->error;
    } else if (node == config_.nodes.end()) {
        error = ENOENT;
    } else if (node_filters_[index] >= config_.max_filters) {
        error = EMFILE;
    } else {
        auto filter = std::make_shared<Filter>();
        filter->node = index;
        filter->nonblocking = (flags & O_NONBLOCK) != 0;
        if (config_.real_time) {
            int ends[2];
            if (pipe2(ends, flags & (O_NONBLOCK | O_CLOEXEC)) == 0) {
                fd = ends[0];
                filter->pipe_write = ends[1];
                (void)real().fcntl(ends[1], F_SETFL, O_NONBLOCK);
                (void)real().fcntl(ends[1], F_SETFD, FD_CLOEXEC);
                (void)real().fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(filter->capacity));
            }
        } else {
            fd = real().open("/dev/null", O_RDONLY | (flags & (O_NONBLOCK | O_CLOEXEC)));
        }
        if (fd < 0) {
            error = errno;
        } else {
            filter->fd = fd;
            if (by_fd_.size() <= static_cast<std::size_t>(fd)) {
                by_fd_.resize(static_cast<std::size_t>(fd) + 1);
            }
            by_fd_[static_cast<std::size_t>(fd)] = filter;
            filters_.push_back(filter);
            ++node_filters_[index];
            if (config_.real_time && !feeder_started_) {
                start_feeder();
            }
        }
    }
    record("open " + std::string(path) + " " + open_flags_text(flags) + " " +
           result_text(fd, error));
    if (fd < 0) {
        errno = error;
    }
    return fd;
}

Filter* Emulator::find(int fd) {
    if (fd < 0 || static_cast<std::size_t>(fd) >= by_fd_.size()) {
        return nullptr;
    }
    return by_fd_[static_cast<std::size_t>(fd)].get();
}

bool Emulator::owns(int fd) {
    Guard guard = hold();
    return find(fd) != nullptr;
}

int Emulator::fcntl(int fd, int command, void* argument, int (*real_fcntl)(int, int, ...)) {
    Guard guard = hold();
    const int result = real_fcntl(fd, command, argument);
    const int error = errno;
    Filter* filter = find(fd);
    const auto value = reinterpret_cast<std::uintptr_t>(argument);
    if (filter != nullptr && command == F_SETFL && result == 0) {
        filter->nonblocking = (value & O_NONBLOCK) != 0;
    }
    std::string line = "fcntl " + std::to_string(fd) + " " + fcntl_command_text(command);
    if (command == F_SETFL) {
        line += " " + status_flags_text(value);
    } else if (command != F_GETFL && command != F_GETFD) {
        line += " " + hex(value);
    }
    record(line + " " + result_text(result, error));
    errno = error;
    return result;
}

int Emulator::set_buffer_size(Filter& filter, unsigned long size) {
    if (size == 0) {
        return EINVAL;
    }
    if (filter.started) {
        return EBUSY;
    }
    filter.capacity = size;
    if (filter.pipe_write >= 0) {
        const int pipe_size = size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
        (void)real().fcntl(filter.pipe_write, F_SETPIPE_SZ, pipe_size);
    }
    return 0;
}

void Emulator::start_filter(Filter& filter) {
    filter.started = true;
    filter.ever_started = true;
    filter.level = 0;
    filter.content.clear();
    filter.content_head = 0;
    filter.overflow = false;
    if (filter.pipe_write >= 0) {
        read_pipe_overflow(filter);
    }
}

int Emulator::set_pes_filter(Filter& filter, const PesParams& params) {
    filter.started = false;
    if (params.pid > WHOLE_STREAM_PID || params.input > DMX_IN_DVR ||
        params.output > DMX_OUT_TSDEMUX_TAP || params.pes_type > DMX_PES_OTHER) {
        return EINVAL;
    }
    filter.params = params;
    filter.has_params = true;
    if ((params.flags & DMX_IMMEDIATE_START) != 0) {
        start_filter(filter);
    }
    return 0;
}

int Emulator::ioctl(int fd, unsigned long request, void* argument) {
    Guard guard = hold();
    Filter* filter = find(fd);
    std::string line = "ioctl " + std::to_string(fd) + " ";
    PesParams params{};
    if (request == DMX_SET_PES_FILTER && argument != nullptr) {
        dmx_pes_filter_params given{};
        std::memcpy(&given, argument, sizeof given);
        params = PesParams{given.pid, static_cast<std::uint32_t>(given.input),
                           static_cast<std::uint32_t>(given.output),
                           static_cast<std::uint32_t>(given.pes_type), given.flags};
    }
    switch (request) {
        case DMX_SET_BUFFER_SIZE:
            line +=
                "DMX_SET_BUFFER_SIZE " + std::to_string(reinterpret_cast<std::uintptr_t>(argument));
            break;
        case DMX_SET_PES_FILTER:
            line += "DMX_SET_PES_FILTER pid=" + std::to_string(params.pid) +
                    " input=" + std::to_string(params.input) +
                    " output=" + std::to_string(params.output) +
                    " pes_type=" + std::to_string(params.pes_type) +
                    " flags=" + std::to_string(params.flags);
            break;
        case DMX_START:
            line += "DMX_START";
            break;
        case DMX_STOP:
            line += "DMX_STOP";
            break;
        default:
            line += hex(request);
            break;
    }
    int result = 0;
    int error = 0;
    if (filter == nullptr) {
        // A negative descriptor: what the kernel answers (qemu-user would
        // answer a request it does not know with ENOSYS instead).
        result = -1;
        error = EBADF;
    } else {
        switch (request) {
            case DMX_SET_BUFFER_SIZE:
                error = set_buffer_size(*filter, reinterpret_cast<std::uintptr_t>(argument));
                break;
            case DMX_SET_PES_FILTER:
                error = argument == nullptr ? EFAULT : set_pes_filter(*filter, params);
                break;
            case DMX_START:
                if (!filter->has_params) {
                    error = EINVAL;
                } else if (!filter->started) {
                    start_filter(*filter);
                }
                break;
            case DMX_STOP:
                filter->started = false;
                break;
            default:
                error = ENOTTY;
                break;
        }
        result = error == 0 ? 0 : -1;
    }
    record(line + " " + result_text(result, error));
    errno = error;
    return result;
}

int Emulator::close(int fd) {
    Guard guard = hold();
    const std::shared_ptr<Filter> filter = by_fd_[static_cast<std::size_t>(fd)];
    by_fd_[static_cast<std::size_t>(fd)].reset();
    filters_.erase(std::remove(filters_.begin(), filters_.end(), filter), filters_.end());
    --node_filters_[filter->node];
    const int result = real().close(fd);
    const int error = errno;
    record("close " + std::to_string(fd) + " " + result_text(result, error));
    errno = error;
    return result;
}

void Emulator::put(const std::shared_ptr<Filter>& shared, const std::uint8_t* data,
                   std::uint64_t count) {
    Filter& filter = *shared;
    if (count == 0 || filter.overflow) {
        return;
    }
    if (config_.real_time) {
        // Gathered per filter, written by the feeder after the lock.
        auto same = std::find_if(pending_.begin(), pending_.end(),
                                 [&](const PendingWrite& w) { return w.filter == shared; });
        if (same == pending_.end()) {
            pending_.push_back(PendingWrite{shared, {}, 0});
            same = pending_.end() - 1;
        }
        if (data != nullptr) {
            same->content.append(reinterpret_cast<const char*>(data),
                                 static_cast<std::size_t>(count));
        } else {
            same->zero_count += count;
        }
        return;
    }
    // The driver takes a piece whole or, when it does not fit, drops it and
    // marks the overflow.
    if (count > filter.capacity - filter.level) {
        filter.overflow = true;
        return;
    }
    filter.level += count;
    if (keep_content_) {
        if (data != nullptr) {
            filter.content.append(reinterpret_cast<const char*>(data),
                                  static_cast<std::size_t>(count));
        } else {
            filter.content.append(static_cast<std::size_t>(count), '\0');
        }
    }
}

void Emulator::bytes(std::uint32_t pid, std::uint64_t count) {
    for (const std::shared_ptr<Filter>& filter : filters_) {
        if (filter->started && filter->params.pid == pid &&
            delivers_to_descriptor(filter->params)) {
            put(filter, nullptr, count);
        }
    }
}

void Emulator::packet(const std::uint8_t* packet) {
    const std::uint32_t pid = packet_pid(packet);
    for (const std::shared_ptr<Filter>& filter : filters_) {
        const PesParams& params = filter->params;
        if (!filter->started || !delivers_to_descriptor(params)) {
            continue;
        }
        if (params.pid == WHOLE_STREAM_PID ||
            (params.pid == pid && params.output == DMX_OUT_TSDEMUX_TAP)) {
            put(filter, packet, TS_PACKET_SIZE);
        } else if (params.pid == pid) {
            const std::size_t count = payload_size(packet);
            put(filter, packet + TS_PACKET_SIZE - count, count);
        }
    }
}

void Emulator::pump() {
    timeline_.emit_until(now_ns_, *this);
}

bool Emulator::ready(const Filter& filter) const {
    return filter.started && (filter.level > 0 || filter.overflow);
}

void Emulator::read_pipe_overflow(Filter& filter) {
    // Empties the pipe as the driver flushes its buffer.
    char scratch[65536];
    for (;;) {
        int waiting = 0;
        if (real().ioctl(filter.fd, FIONREAD, &waiting) != 0 || waiting <= 0) {
            break;
        }
        const auto chunk = std::min(static_cast<std::size_t>(waiting), sizeof scratch);
        if (real().read(filter.fd, scratch, chunk) <= 0) {
            break;
        }
    }
}

ssize_t Emulator::read(int fd, void* buffer, std::size_t size) {
    Guard guard = hold();
    ++read_calls_;
    if (const Fault* chosen = fault(FaultKind::READ, read_calls_, nullptr)) {
        errno = chosen->error;
        return -1;
    }
    Filter& filter = *find(fd);
    if (config_.real_time) {
        if (filter.overflow) {
            read_pipe_overflow(filter);
            filter.overflow = false;
            errno = EOVERFLOW;
            return -1;
        }
        guard.unlock();  // a blocking read must not hold up the feeder
        return real().read(fd, buffer, size);
    }
    pump();
    for (;;) {
        if (filter.overflow) {
            filter.overflow = false;
            filter.level = 0;
            filter.content.clear();
            filter.content_head = 0;
            errno = EOVERFLOW;
            return -1;
        }
        if (filter.level > 0) {
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(size, filter.level));
            filter.level -= count;
            if (keep_content_) {
                std::memcpy(buffer, filter.content.data() + filter.content_head, count);
                filter.content_head += count;
                if (filter.content_head > filter.content.size() / 2) {
                    filter.content.erase(0, filter.content_head);
                    filter.content_head = 0;
                }
            }
            return static_cast<ssize_t>(count);
        }
        if (!filter.ever_started) {
            return 0;
        }
        if (filter.nonblocking) {
            errno = EAGAIN;
            return -1;
        }
        const std::int64_t next = timeline_.next_ns();
        if (next == NEVER) {
            return 0;  // the stream has ended for good
        }
        now_ns_ = std::max(now_ns_, next);
        pump();
    }
}

bool Emulator::wait_fails(std::int64_t timeout_ns) {
    Guard guard = hold();
    ++select_calls_;
    const Fault* chosen = fault(FaultKind::SELECT, select_calls_, nullptr);
    if (chosen == nullptr) {
        return false;
    }
    const std::int64_t passes =
        timeout_ns >= 0 ? std::min(chosen->after_ns, timeout_ns) : chosen->after_ns;
    if (config_.real_time) {
        const timespec pause{static_cast<time_t>(passes / NS_PER_S),
                             static_cast<long>(passes % NS_PER_S)};
        (void)nanosleep(&pause, nullptr);
    } else {
        now_ns_ += passes;
        pump();
    }
    errno = chosen->error;
    return true;
}

int Emulator::select(int count, fd_set* read_set, fd_set* write_set, fd_set* except_set,
                     std::int64_t* timeout_ns) {
    Guard guard = hold();
    if (count < 0 || (timeout_ns != nullptr && *timeout_ns < 0)) {
        errno = EINVAL;
        return -1;
    }
    const int limit = std::min(count, static_cast<int>(FD_SETSIZE));
    if (write_set == nullptr && except_set == nullptr && read_set != nullptr &&
        only_filters(limit, *read_set)) {
        return select_filters(*read_set, timeout_ns);
    }
    // Descriptors of our own are answered here; any other goes to the
    // kernel, asked without waiting.
    fd_set other[3];
    fd_set* given[3] = {read_set, write_set, except_set};
    bool any_other = false;
    for (int k = 0; k < 3; ++k) {
        FD_ZERO(&other[k]);
        for (int fd = 0; given[k] != nullptr && fd < limit; ++fd) {
            if (FD_ISSET(fd, given[k]) && find(fd) == nullptr) {
                FD_SET(fd, &other[k]);
                any_other = true;
            }
        }
    }
    const std::int64_t deadline = timeout_ns != nullptr ? now_ns_ + *timeout_ns : NEVER;
    for (;;) {
        pump();
        int ready_count = 0;
        fd_set other_ready[3] = {other[0], other[1], other[2]};
        if (any_other) {
            timeval zero{0, 0};
            ready_count =
                real().select(limit, &other_ready[0], &other_ready[1], &other_ready[2], &zero);
            if (ready_count < 0) {
                return -1;
            }
        }
        for (int fd = 0; read_set != nullptr && fd < limit; ++fd) {
            const Filter* filter = find(fd);
            if (filter != nullptr && FD_ISSET(fd, read_set) && ready(*filter)) {
                ++ready_count;
            }
        }
        if (ready_count > 0 || now_ns_ >= deadline) {
            for (int k = 0; k < 3; ++k) {
                for (int fd = 0; given[k] != nullptr && fd < limit; ++fd) {
                    const Filter* filter = find(fd);
                    const bool keep = filter != nullptr ? k == 0 && ready(*filter)
                                                        : FD_ISSET(fd, &other_ready[k]) != 0;
                    if (!keep) {
                        FD_CLR(fd, given[k]);
                    }
                }
            }
            if (timeout_ns != nullptr) {
                *timeout_ns = deadline - now_ns_;
            }
            return ready_count;
        }
        const std::int64_t next = timeline_.next_ns();
        if (next <= deadline) {
            now_ns_ = std::max(now_ns_, next);
        } else if (deadline != NEVER) {
            now_ns_ = deadline;
        } else if (any_other) {
            // Nothing more will come from the stream: wait for the others.
            fd_set* rest[3] = {&other[0], &other[1], &other[2]};
            const int result = real().select(limit, rest[0], rest[1], rest[2], nullptr);
            for (int k = 0; k < 3; ++k) {
                if (given[k] != nullptr) {
                    *given[k] = other[k];
                }
            }
            return result;
        } else {
            (void)std::fprintf(stderr, "demux-emu: endless wait after the end of the stream\n");
            std::_Exit(98);
        }
    }
}

bool Emulator::only_filters(int limit, const fd_set& read_set) {
    waited_.clear();
    for (int fd = 0; fd < limit; ++fd) {
        if (FD_ISSET(fd, &read_set)) {
            Filter* filter = find(fd);
            if (filter == nullptr) {
                return false;
            }
            waited_.push_back(filter);
        }
    }
    return true;
}

// The common wait, on filters alone: no other descriptor to ask the kernel.
int Emulator::select_filters(fd_set& read_set, std::int64_t* timeout_ns) {
    const std::int64_t deadline = timeout_ns != nullptr ? now_ns_ + *timeout_ns : NEVER;
    for (;;) {
        pump();
        int ready_count = 0;
        for (const Filter* filter : waited_) {
            ready_count += ready(*filter) ? 1 : 0;
        }
        if (ready_count > 0 || now_ns_ >= deadline) {
            for (const Filter* filter : waited_) {
                if (!ready(*filter)) {
                    FD_CLR(filter->fd, &read_set);
                }
            }
            if (timeout_ns != nullptr) {
                *timeout_ns = deadline - now_ns_;
            }
            return ready_count;
        }
        const std::int64_t next = timeline_.next_ns();
        if (next <= deadline) {
            now_ns_ = std::max(now_ns_, next);
        } else if (deadline != NEVER) {
            now_ns_ = deadline;
        } else {
            (void)std::fprintf(stderr, "demux-emu: endless wait after the end of the stream\n");
            std::_Exit(98);
        }
    }
}

int Emulator::poll(pollfd* fds, nfds_t count, std::int64_t timeout_ns) {
    Guard guard = hold();
    const std::int64_t deadline = timeout_ns >= 0 ? now_ns_ + timeout_ns : NEVER;
    std::vector<pollfd> others;
    for (;;) {
        pump();
        others.clear();
        int ready_count = 0;
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = 0;
            const Filter* filter = find(fds[i].fd);
            if (filter == nullptr) {
                if (fds[i].fd >= 0) {
                    others.push_back(fds[i]);
                }
            } else if (ready(*filter)) {
                fds[i].revents =
                    static_cast<short>(fds[i].events & (POLLIN | POLLRDNORM | POLLPRI));
                ready_count += fds[i].revents != 0 ? 1 : 0;
            }
        }
        const std::int64_t next = timeline_.next_ns();
        const bool last_look =
            ready_count == 0 && now_ns_ < deadline && next > deadline && deadline == NEVER;
        if (!others.empty()) {
            const int result = real().poll(others.data(), others.size(), last_look ? -1 : 0);
            if (result < 0) {
                return -1;
            }
            std::size_t j = 0;
            for (nfds_t i = 0; i < count; ++i) {
                if (find(fds[i].fd) == nullptr && fds[i].fd >= 0) {
                    fds[i].revents = others[j++].revents;
                    ready_count += fds[i].revents != 0 ? 1 : 0;
                }
            }
        } else if (last_look) {
            (void)std::fprintf(stderr, "demux-emu: endless wait after the end of the stream\n");
            std::_Exit(98);
        }
        if (ready_count > 0 || now_ns_ >= deadline) {
            return ready_count;
        }
        now_ns_ = next <= deadline ? std::max(now_ns_, next) : deadline;
    }
}

std::int64_t Emulator::monotonic_ns() {
    Guard guard = hold();
    return config_.monotonic_start_ns + now_ns_;
}

std::int64_t Emulator::wall_ns() {
    Guard guard = hold();
    std::int64_t wall = config_.wall_start_ns + now_ns_;
    for (const WallStep& step : config_.wall_steps) {
        if (step.at_ns <= now_ns_) {
            wall += step.delta_ns;
        }
    }
    return wall;
}

void Emulator::start_feeder() {
    feeder_started_ = true;
    real_start_ns_ = real_monotonic_ns();
    pthread_t thread;
    if (pthread_create(&thread, nullptr, feeder_main, this) == 0) {
        (void)pthread_detach(thread);
    }
}

void Emulator::feed() {
    static const std::uint8_t zeros[ZERO_CHUNK] = {};
    std::vector<PendingWrite> writes;
    for (;;) {
        std::int64_t next = 0;
        {
            Guard guard = hold();
            next = timeline_.next_ns();
        }
        if (next == NEVER) {
            record("stream end " + ms_text(real_monotonic_ns() - real_start_ns_));
            return;
        }
        if (!config_.as_fast_as_possible) {
            const std::int64_t at = real_start_ns_ + next;
            const timespec wake{static_cast<time_t>(at / NS_PER_S),
                                static_cast<long>(at % NS_PER_S)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
            }
        }
        {
            Guard guard = hold();
            timeline_.emit_next(*this);
            writes.swap(pending_);
        }
        for (PendingWrite& w : writes) {
            Filter& filter = *w.filter;
            const std::uint64_t count = w.content.size() + w.zero_count;
            if (!config_.as_fast_as_possible) {
                int waiting = 0;
                (void)real().ioctl(filter.pipe_write, FIONREAD, &waiting);
                if (filter.overflow ||
                    count + static_cast<std::uint64_t>(waiting) > filter.capacity) {
                    filter.overflow = true;
                    continue;
                }
            }
            std::uint64_t done = 0;
            while (done < count) {
                const std::uint8_t* from =
                    done < w.content.size()
                        ? reinterpret_cast<const std::uint8_t*>(w.content.data()) + done
                        : zeros;
                const std::uint64_t left = done < w.content.size()
                                               ? w.content.size() - done
                                               : std::min<std::uint64_t>(count - done, ZERO_CHUNK);
                const ssize_t put_now =
                    ::write(filter.pipe_write, from, static_cast<std::size_t>(left));
                if (put_now > 0) {
                    done += static_cast<std::uint64_t>(put_now);
                } else if (put_now < 0 && errno == EAGAIN && config_.as_fast_as_possible) {
                    pollfd out{filter.pipe_write, POLLOUT, 0};
                    (void)real().poll(&out, 1, FAST_WAIT_MS);
                } else if (put_now < 0 && errno == EAGAIN) {
                    filter.overflow = true;
                    break;
                } else if (!(put_now < 0 && errno == EINTR)) {
                    break;  // the reader is gone
                }
            }
        }
        writes.clear();
    }
}

void Emulator::finish() {
    Guard guard = hold();
    const std::int64_t elapsed = config_.real_time ? real_monotonic_ns() - real_start_ns_ : now_ns_;
    record("end " + ms_text(elapsed));
}

}  // namespace demux_emu
