#include "native_abi.h"

#include "emulator.h"

#include <linux/dvb/dmx.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "emulator_record.h"
#include "real_calls.h"
#include "real_clock.h"
#include "ts_payload.h"

namespace demux_emu {

namespace {

constexpr std::size_t ZERO_CHUNK = 65536;
constexpr int FAST_WAIT_MS = 100;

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
        if (!filter->section && filter->started && !filter->gone && filter->params.pid == pid &&
            delivers_to_descriptor(filter->params)) {
            put(filter, nullptr, count);
        }
    }
}

void Emulator::packet(const std::uint8_t* packet) {
    const std::uint32_t pid = packet_pid(packet);
    for (const std::shared_ptr<Filter>& filter : filters_) {
        if (filter->gone) {
            continue;
        }
        if (filter->section) {
            if (filter->started && !filter->section_done && filter->section_params.pid == pid) {
                filter->assembler.take(packet, [&](const std::uint8_t* section, std::size_t size) {
                    section_arrived(filter, section, size);
                });
            }
            continue;
        }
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
    // What is due at the moment of an unplug still comes before it.
    while (next_plug_ns() <= now_ns_) {
        deliver_until(next_plug_ns());
        plug_event();
    }
    deliver_until(now_ns_);
}

void Emulator::deliver_until(std::int64_t until_ns) {
    if (!any_section_filter_) {
        timeline_.emit_until(until_ns, *this);
        return;
    }
    // Deliveries and timeouts in time order; a section due at the very
    // moment of a timeout still comes in time.
    for (;;) {
        const std::int64_t delivery = timeline_.next_ns();
        const std::int64_t timeout = next_timeout_ns();
        if (delivery <= until_ns && delivery <= timeout) {
            timeline_.emit_next(*this);
        } else if (timeout <= until_ns) {
            fire_timeouts(timeout);
        } else {
            return;
        }
    }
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
    if (filter.section) {
        if (config_.real_time) {
            guard.unlock();  // a blocking read must not hold up the feeder
        }
        return read_section(filter, static_cast<std::uint8_t*>(buffer), size);
    }
    if (config_.real_time) {
        if (filter.overflow) {
            read_pipe_overflow(filter);
            filter.overflow = false;
            errno = EOVERFLOW;
            return -1;
        }
        ssize_t gone = 0;
        if (gone_read(filter, gone)) {
            return gone;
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
        ssize_t gone = 0;
        if (gone_read(filter, gone)) {
            return gone;
        }
        if (filter.level > 0) {
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(size, filter.level));
            take_content(filter, buffer, count);
            return static_cast<ssize_t>(count);
        }
        if (!filter.ever_started) {
            return 0;
        }
        if (filter.nonblocking) {
            errno = EAGAIN;
            return -1;
        }
        const std::int64_t next = next_event_ns();
        if (next == NEVER) {
            return 0;  // the stream has ended for good
        }
        now_ns_ = std::max(now_ns_, next);
        pump();
    }
}

void Emulator::wake_feeder() {
    feeder_wake_.notify_all();
}

void Emulator::wait_for_timeout(Guard& guard, std::int64_t until_ns) {
    const std::int64_t plug = next_plug_ns() == NEVER ? NEVER : real_start_ns_ + next_plug_ns();
    const std::int64_t wake = std::min({until_ns, next_timeout_ns(), plug});
    if (wake == NEVER) {
        feeder_wake_.wait(guard);
        return;
    }
    using Clock = std::chrono::steady_clock;
    (void)feeder_wake_.wait_until(guard, Clock::time_point(std::chrono::nanoseconds(wake)));
}

void Emulator::start_feeder() {
    feeder_started_ = true;
    if (!stream_ended_) {
        stream_start_ns_ = real_monotonic_ns();
    }
    pthread_t thread;
    if (pthread_create(&thread, nullptr, feeder_main, this) == 0) {
        (void)pthread_detach(thread);
    }
}

void Emulator::feed() {
    static const std::uint8_t zeros[ZERO_CHUNK] = {};
    std::vector<PendingWrite> writes;
    for (;;) {
        Guard guard = hold();
        fire_timeouts(real_monotonic_ns());
        fire_plugs(real_monotonic_ns());
        const std::int64_t next = timeline_.next_ns();
        if (next == NEVER) {
            if (!stream_ended_) {
                record("stream end " + ms_text(real_monotonic_ns() - stream_start_ns_));
                stream_ended_ = true;
            }
            if (!any_section_filter_ && next_plug_ns() == NEVER) {
                feeder_started_ = false;  // a section filter's timeout starts it again
                return;
            }
            // Stays for the timeouts of section filters started later, and
            // for the unplugs to come.
            wait_for_timeout(guard, NEVER);
            continue;
        }
        if (!config_.as_fast_as_possible) {
            const std::int64_t at = stream_start_ns_ + next;
            if (real_monotonic_ns() < at) {
                wait_for_timeout(guard, at);
                continue;  // the due timeouts first, then the delivery
            }
        }
        {
            timeline_.emit_next(*this);
            writes.swap(pending_);
        }
        guard.unlock();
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

}  // namespace demux_emu
