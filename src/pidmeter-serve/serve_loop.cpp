#include "pidmeter-serve/serve_loop.h"

#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <memory>
#include <numeric>

#include "pidmeter-serve/admission.h"
#include "pidmeter-serve/client.h"
#include "pidmeter-serve/http_response.h"
#include "pidmeter-serve/pages.h"
#include "pidmeter-serve/parting.h"
#include "pidmeter-serve/tuners.h"
#include "sys/descriptor_set.h"
#include "sys/ms_clock.h"
#include "sys/restart_io.h"
#include "sys/units.h"

namespace {

constexpr std::int64_t LISTEN_REST_MS = 100;
constexpr PartingText BUSY_TEXT{BUSY_RESPONSE, sizeof BUSY_RESPONSE - 1};

std::int64_t now_ms() {
    const TimeValue now = monotonic_now();
    return now.seconds * std::int64_t{MS_PER_SECOND} + now.microseconds / US_PER_MS;
}

struct Loop {
    Tuners tuners;
    int listener = -1;
    // After a failed accept (out of descriptors) the listener rests, so
    // that a connection waiting in it does not wake every pass.
    std::int64_t listen_again_ms = 0;
    int stop_fd = -1;
    std::array<Client, MAX_CLIENTS> clients;
    PartingList parting;
    SharedAnswers shared;
    std::unique_ptr<std::uint8_t[]> buffer;
};

void accept_clients(Loop& loop, std::int64_t now) {
    sockaddr_storage peer_address{};
    socklen_t peer_size = sizeof peer_address;
    const int fd = accept4(loop.listener, reinterpret_cast<sockaddr*>(&peer_address), &peer_size,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            loop.listen_again_ms = now + LISTEN_REST_MS;
        }
        return;
    }
    if (fd >= FD_SETSIZE) {
        (void)send(fd, BUSY_RESPONSE, sizeof BUSY_RESPONSE - 1, MSG_NOSIGNAL);
        (void)close(fd);
        return;
    }
    const PeerKey peer = peer_key(peer_address);
    Client* const place = place_for(loop.clients.begin(), loop.clients.end(), peer);
    if (place == nullptr) {
        start_parting(fd, loop.parting, BUSY_TEXT, now);
        return;
    }
    if (place->fd >= 0) {
        start_parting(place->fd, loop.parting, BUSY_TEXT, now);
        place->fd = -1;
        close_client(*place);
    }
    open_client(fd, *place, now);
    place->peer = peer;
}

void serve_client(Loop& loop, Client& client, const fd_set& readable, const fd_set& writable,
                  std::int64_t now) {
    if (now >= client.deadline_ms) {
        close_client(client);
        return;
    }
    if (!client.answering && is_marked(readable, client.fd)) {
        if (!read_request(client)) {
            close_client(client);
            return;
        }
        const ParsedRequest parsed = parse_request(client.request.data(), client.received);
        if (parsed.state != RequestState::incomplete) {
            const ServeState state{TunerViews{loop.tuners.views.data(), loop.tuners.count}, now};
            client.shared = take_shared_answer(loop.shared, parsed, client.request.data(), state);
            if (client.shared == nullptr) {
                build_answer(client.answer, parsed, client.request.data(), state);
            }
            start_answer(client, now);
        }
    }
    if (!client.answering || !is_marked(writable, client.fd)) {
        return;
    }
    const AnswerWrite written = write_answer(client);
    if (written == AnswerWrite::all_sent) {
        start_parting(client.fd, loop.parting, PartingText{}, now);
        client.fd = -1;
    }
    if (written != AnswerWrite::more_to_send) {
        close_client(client);
    }
}

std::int64_t sooner(std::int64_t deadline, std::int64_t other) {
    return deadline == NO_DEADLINE ? other : std::min(deadline, other);
}

// The nearest deadline in milliseconds from `now`, NO_DEADLINE for none.
std::int64_t wait_ms(const Loop& loop, std::int64_t now) {
    std::int64_t nearest = NO_DEADLINE;
    for (std::size_t k = 0; k < loop.tuners.count; ++k) {
        const Tuner& tuner = *loop.tuners.tuners[k];
        const std::int64_t due =
            demux_deadline(tuner.demux, PassClock{now, second_end_ms(tuner.history)});
        nearest = due == NO_DEADLINE ? nearest : sooner(nearest, due);
    }
    if (now < loop.listen_again_ms) {
        nearest = sooner(nearest, loop.listen_again_ms);
    }
    nearest =
        std::accumulate(loop.clients.begin(), loop.clients.end(), nearest,
                        [](std::int64_t deadline, const Client& client) {
                            return client.fd < 0 ? deadline : sooner(deadline, client.deadline_ms);
                        });
    nearest = parting_deadline(loop.parting, nearest, NO_DEADLINE);
    return nearest == NO_DEADLINE ? NO_DEADLINE : std::max<std::int64_t>(nearest - now, 0);
}

// The listener and the clients are in the sets in every pass, a batch
// gathering or not: a request is answered at once.
int fill_sets(const Loop& loop, std::int64_t now, fd_set& readable, fd_set& writable) {
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    int count = std::max(loop.listener, loop.stop_fd) + 1;
    mark_descriptor(readable, loop.stop_fd);
    if (now >= loop.listen_again_ms) {
        mark_descriptor(readable, loop.listener);
    }
    for (const Client& client : loop.clients) {
        if (client.fd >= 0) {
            mark_descriptor(client.answering ? writable : readable, client.fd);
            count = std::max(count, client.fd + 1);
        }
    }
    count = mark_parting(loop.parting, readable, writable, count);
    for (std::size_t k = 0; k < loop.tuners.count; ++k) {
        count = mark_demux_source(loop.tuners.tuners[k]->demux, readable, count);
    }
    return count;
}

// Reads the demux and keeps the history's seconds. Bytes of a batch came
// before its end, which is never past the end of the second under way:
// that second ends after they are in. Bytes read as they come belong to
// the time they are read.
void take_demux(Tuner& tuner, const fd_set& readable, std::uint8_t* buffer, std::int64_t now) {
    const bool batch = batch_due(tuner.demux, PassClock{now, second_end_ms(tuner.history)});
    if (!batch) {
        advance_history(tuner.history, tuner.account.pids, now);
    }
    read_demux_source(tuner.demux, readable, batch, tuner.account, buffer, now);
    if (batch) {
        advance_history(tuner.history, tuner.account.pids, now);
    }
    // Names that stood their time are taken though no byte came since.
    hold_names(tuner.account.tables, now);
}

}  // namespace

int serve(const ServeCommandLine& command_line, int listener, int stop_fd) {
    // The clients' request buffers and the tuners (each with its PID table
    // and its history): on the heap, once.
    const std::unique_ptr<Loop> owned(new Loop);
    Loop& loop = *owned;
    const TunerSettings settings{command_line.pid_filters,
                                 std::int64_t{command_line.pid_error_seconds} * CLOCK_HZ};
    start_tuners(loop.tuners, command_line, settings, now_ms());
    loop.listener = listener;
    loop.stop_fd = stop_fd;
    loop.buffer.reset(new std::uint8_t[DEMUX_READ_SIZE]);
    Tuners& tuners = loop.tuners;
    for (;;) {
        std::int64_t now = now_ms();
        scan_adapters(tuners, now);
        for (std::size_t k = 0; k < tuners.count; ++k) {
            open_demux_source(tuners.tuners[k]->demux, tuners.tuners[k]->account, now);
        }
        fd_set readable;
        fd_set writable;
        const int count = fill_sets(loop, now, readable, writable);
        std::int64_t wait = wait_ms(loop, now);
        if (tuners.every_adapter) {
            // The scan needs a pass at its time, however quiet the box.
            wait = sooner(wait, std::max<std::int64_t>(tuners.next_scan_ms - now, 0));
        }
        // Every deadline lies seconds ahead at most; the bound only keeps
        // the conversion exact.
        timeval timeout = wait_timeout(static_cast<std::int32_t>(
            std::min<std::int64_t>(wait, std::numeric_limits<std::int32_t>::max())));
        // A signal restarts the wait, and its byte in the pipe ends it.
        const int ready = select_restart(count, &readable, &writable, nullptr,
                                         wait == NO_DEADLINE ? nullptr : &timeout);
        if (ready < 0) {
            return ready;
        }
        if (is_marked(readable, stop_fd)) {
            return 0;
        }
        now = now_ms();
        // The demuxes first: nothing a client does comes before them.
        for (std::size_t k = 0; k < tuners.count; ++k) {
            take_demux(*tuners.tuners[k], readable, loop.buffer.get(), now);
        }
        // Once a second at most, in a pass made anyway: a front end adds
        // no wake of its own, and a scrape's pass reads it first.
        for (std::size_t k = 0; k < tuners.frontend_count; ++k) {
            read_frontend_source(*tuners.frontends[k], now);
        }
        if (is_marked(readable, listener)) {
            accept_clients(loop, now);
        }
        for (Client& client : loop.clients) {
            if (client.fd >= 0) {
                serve_client(loop, client, readable, writable, now);
            }
        }
        serve_parting(loop.parting, readable, writable, now);
    }
}
