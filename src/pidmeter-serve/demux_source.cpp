#include "pidmeter-serve/demux_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "demux/demux_open.h"
#include "demux/pid_filter.h"
#include "meter/buffer_budget.h"
#include "pidmeter-serve/serve_message.h"
#include "sys/descriptor_set.h"
#include "sys/machine_ram.h"
#include "sys/restart_io.h"
#include "text/text_append.h"

namespace {

// `error` 0: the reason is not known.
void demux_down(DemuxSource& source, std::int64_t now, const char* why, int error) {
    if (source.fd >= 0) {
        (void)close(source.fd);
    }
    source.fd = -1;
    source.gathering = false;
    if (source.per_pid) {
        stop_pid_filters(source.pid_filters);
        source.per_pid = false;
    }
    source.state.up = false;
    source.retry_ms = now + DEMUX_RETRY_MS;
    if (!source.told_down) {
        source.told_down = true;
        std::vector<char> text;
        append_text(text, why);
        append_text(text, " ");
        append_text(text, source.state.path);
        if (error != 0) {
            append_text(text, ": ");
            append_text(text, std::strerror(error));
        }
        append_text(text, ", trying again every second");
        write_serve_message(text);
    }
}

void tell_refused(DemuxSource& source, int error) {
    if (source.told_refused) {
        return;
    }
    source.told_refused = true;
    std::vector<char> text;
    append_text(text, "the demux ");
    append_text(text, source.state.path);
    append_text(text, " gives no whole stream (");
    append_text(text, std::strerror(error));
    append_text(text, "), measuring the PIDs the tables name, at most ");
    append_decimal(text, static_cast<std::uint32_t>(source.pid_filter_bound));
    write_serve_message(text);
}

// The whole stream first, at every open: a reloaded driver may give it.
void open_whole_stream(DemuxSource& source, StreamAccount& account, std::int64_t now) {
    const int fd = open_demux(source.state.path);
    if (fd < 0) {
        demux_down(source, now, "cannot open", -fd);
        return;
    }
    const int started = start_pid_filter(
        fd, FilterRequest{WHOLE_STREAM_PID, static_cast<unsigned long>(source.buffer_size)});
    if (started == -ENODEV) {
        (void)close(fd);
        demux_down(source, now, "lost", -started);
        return;
    }
    source.state.up = true;
    source.told_down = false;
    // What comes now may be another stream, or the same after a gap.
    account_gap(account);
    // ENOTTY, ENOSYS: the node takes no demux requests at all (a named
    // pipe that carries a recorded stream; under qemu-user, a request it
    // does not know); it is read as the whole stream it is.
    if (started < 0 && started != -ENOTTY && started != -ENOSYS) {
        (void)close(fd);
        tell_refused(source, -started);
        source.per_pid = true;
        source.state.whole_stream = false;
        start_tables_afresh(account.tables);
        start_pid_filters(source.pid_filter_bound, source.pid_filters, now);
        return;
    }
    source.fd = fd;
    source.state.whole_stream = true;
}

void read_whole_stream(DemuxSource& source, StreamAccount& account, std::uint8_t* buffer,
                       std::int64_t now) {
    const std::int32_t count = read_restart(source.fd, buffer, DEMUX_READ_SIZE);
    source.gathering = false;
    if (count > 0) {
        account_read(account, now, buffer, static_cast<std::size_t>(count));
        // A full read may have left more, which the next wait finds at once.
        if (static_cast<std::uint32_t>(count) < DEMUX_READ_SIZE) {
            source.gathering = true;
            source.drained_ms = now;
        }
        return;
    }
    const int error = count == 0 ? ENODEV : -count;
    if (error == EAGAIN) {
        account_found_empty(account, now);
        return;  // nothing came: waited on until something does
    }
    if (error == EOVERFLOW) {
        ++source.state.overflows;
        account_gap(account);
        return;
    }
    demux_down(source, now, "lost", error);
}

std::int64_t batch_end(const DemuxSource& source, std::int64_t second_end_ms) {
    return std::min(source.drained_ms + BATCH_MS, second_end_ms);
}

}  // namespace

std::uint64_t whole_stream_buffer_size(std::uint64_t ram_bytes) {
    const std::uint64_t budget = buffer_budget(ram_bytes) / PAGE_SIZE_BYTES * PAGE_SIZE_BYTES;
    return std::min(std::max(budget, SMALLEST_WHOLE_STREAM_BUFFER), LARGEST_WHOLE_STREAM_BUFFER);
}

void start_demux_source(DemuxSource& source, const char* path, std::size_t pid_filter_bound) {
    source.state.path = path;
    source.pid_filter_bound = pid_filter_bound;
    source.buffer_size = whole_stream_buffer_size(machine_ram_bytes());
}

void open_demux_source(DemuxSource& source, StreamAccount& account, std::int64_t now_ms) {
    if (source.fd < 0 && !source.per_pid && now_ms >= source.retry_ms) {
        open_whole_stream(source, account, now_ms);
    }
    if (!source.per_pid) {
        return;
    }
    const int error =
        pass_pid_filters(source.pid_filters, source.state.path, account.tables, now_ms);
    if (error < 0) {
        demux_down(source, now_ms, "lost", -error);
    }
}

int mark_demux_source(const DemuxSource& source, fd_set& readable, int count) {
    if (source.fd >= 0 && !source.gathering) {
        mark_descriptor(readable, source.fd);
        count = std::max(count, source.fd + 1);
    }
    return source.per_pid ? mark_pid_filters(source.pid_filters, readable, count) : count;
}

std::int64_t demux_deadline(const DemuxSource& source, const PassClock& clock) {
    if (source.per_pid) {
        return pid_filters_deadline(source.pid_filters, clock.now_ms);
    }
    if (source.fd < 0) {
        return source.retry_ms;
    }
    return source.gathering ? batch_end(source, clock.second_end_ms) : NO_DEADLINE;
}

bool batch_due(const DemuxSource& source, const PassClock& clock) {
    return source.fd >= 0 && source.gathering &&
           clock.now_ms >= batch_end(source, clock.second_end_ms);
}

void read_demux_source(DemuxSource& source, const fd_set& readable, bool batch,
                       StreamAccount& account, std::uint8_t* buffer, std::int64_t now_ms) {
    if (source.fd >= 0 && (batch || (!source.gathering && is_marked(readable, source.fd)))) {
        read_whole_stream(source, account, buffer, now_ms);
    } else if (source.fd >= 0 && !source.gathering) {
        // Waited on and not ready: the stream was seen empty now.
        account_found_empty(account, now_ms);
    }
    if (!source.per_pid) {
        return;
    }
    // The filters of one PID each: a quiet stream is judged by the time
    // gone by, as each filter's silence is its PID's own.
    account_found_empty(account, now_ms);
    const int error = read_pid_filters(source.pid_filters, readable, now_ms, buffer,
                                       DEMUX_READ_SIZE, account, source.state.overflows);
    if (error < 0) {
        demux_down(source, now_ms, "lost", -error);
    }
}
