// pidmeter-serve against clients that try to silence it or cut its
// answers: idle connections that hold every place, bytes after a request,
// and more clients at once than it has places. Every answer a client gets
// is whole (a 200 or a 503, never cut by a reset).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_paths.h"
#include "process_status.h"
#include "serve_run.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string SCRAPE = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const char* const OK = "HTTP/1.1 200 OK";
const char* const BUSY = "HTTP/1.1 503 Service Unavailable";
// A client's patience for its answer: far beyond the server's times.
constexpr timeval CLIENT_PATIENCE{60, 0};
// Places the server has (pidmeter-serve/serve_loop.h).
constexpr int PLACES = 16;

// A blocking connect() that a signal interrupted (the test's SIGCHLD when
// it stops the server) goes on in the kernel: waits for its end.
bool connected_after_signal(int fd) {
    pollfd poll_fd{fd, POLLOUT, 0};
    while (poll(&poll_fd, 1, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// A socket bound to the loopback address `source` (any of 127/8), its
// connection to the server under way (`blocking`: made), with a receive
// buffer of `receive_buffer` bytes when not 0.
int open_from(const char* source, std::uint16_t port, bool blocking, int receive_buffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    (void)inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (receive_buffer > 0) {
        (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS &&
         !(errno == EINTR && connected_after_signal(fd)))) {
        (void)close(fd);
        return -1;
    }
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &CLIENT_PATIENCE, sizeof CLIENT_PATIENCE);
    return fd;
}

struct Reply {
    std::string bytes;
    int error = 0;  // of the read that ended it: 0 for the server's close
};

// Sends `request` whole and reads until the server closes.
Reply exchange_from(const char* source, std::uint16_t port, const std::string& request) {
    Reply reply;
    const int fd = open_from(source, port, true);
    if (fd < 0) {
        reply.error = errno;
        return reply;
    }
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t count = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;  // a signal to the test (SO_RCVTIMEO: no restart)
        }
        if (count <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(count);
    }
    char buffer[65536];
    for (;;) {
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            reply.error = errno;
        }
        if (count <= 0) {
            break;
        }
        reply.bytes.append(buffer, static_cast<std::size_t>(count));
    }
    (void)close(fd);
    return reply;
}

// The first answer of `bytes` is whole: its head ended and its body as
// long as its Content-Length says.
bool first_answer_whole(const std::string& bytes) {
    const std::size_t head_end = bytes.find("\r\n\r\n");
    const std::string key = "\r\nContent-Length: ";
    const std::size_t at = bytes.find(key);
    if (head_end == std::string::npos || at == std::string::npos || at > head_end) {
        return false;
    }
    return head_end + 4 + std::stoull(bytes.substr(at + key.size())) <= bytes.size();
}

std::string describe(const Reply& reply) {
    return std::to_string(reply.bytes.size()) + " bytes, error " + std::to_string(reply.error) +
           ": " + reply.bytes.substr(0, 200);
}

// A stream of fifty PIDs, through the server before the clients come: its
// exposition (some 40 KiB) outgrows a socket's first window.
struct Served {
    ScratchDir dir;
    WriterStream stream =
        run_writer(dir, "hostile",
                   {"--mux-rate", "3008000", "--seconds", "2", "--tables", "--extra-services", "40",
                    "256:150000:video", "257:24000:audio", "258:18400:teletext"});
    ServeProcess serve{"mode real\npace fast\nnode /dev/dvb/adapter0/demux0\nts " + stream.file +
                           " muxrate 3008000\n",
                       {"0", "0"}};
    Served() {
        (void)scrape_when_through(serve.port(), stream_bytes(stream));
    }
};

struct AttackCase {
    const char* name;
    std::vector<const char*> sources;  // the attacker's addresses, in turn
};

void PrintTo(const AttackCase& each, std::ostream* out) {
    *out << each.name;
}

class IdleAttack : public ::testing::TestWithParam<AttackCase> {};

// Sixteen connections that send nothing, each opened again as soon as the
// server closes it, while a scraper from 127.0.0.1 asks once a second:
// every scrape is answered.
TEST_P(IdleAttack, EveryScrapeIsAnswered) {
    Served served;
    const std::uint16_t port = served.serve.port();
    std::atomic<bool> stop{false};
    std::atomic<unsigned> opened{0};
    std::thread attacker([&] {
        std::vector<int> fds(PLACES, -1);
        while (!stop) {
            for (std::size_t k = 0; k < fds.size(); ++k) {
                if (fds[k] < 0) {
                    fds[k] =
                        open_from(GetParam().sources[k % GetParam().sources.size()], port, false);
                    opened += fds[k] >= 0 ? 1U : 0U;
                    continue;
                }
                char bytes[512];
                const ssize_t got = recv(fds[k], bytes, sizeof bytes, MSG_DONTWAIT);
                if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    (void)close(fds[k]);
                    fds[k] = -1;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (const int fd : fds) {
            if (fd >= 0) {
                (void)close(fd);
            }
        }
    });
    // The attacker holds its places before the first scrape.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    constexpr int SCRAPES = 12;
    int answered = 0;
    for (int k = 0; k < SCRAPES; ++k) {
        const auto next = Clock::now() + std::chrono::seconds(1);
        const Reply reply = exchange_from("127.0.0.1", port, SCRAPE);
        const bool whole = status_line(reply.bytes) == OK && first_answer_whole(reply.bytes);
        answered += whole ? 1 : 0;
        EXPECT_TRUE(whole) << "scrape " << k << ": " << describe(reply);
        std::this_thread::sleep_until(next);
    }
    stop = true;
    attacker.join();
    EXPECT_EQ(answered, SCRAPES);
    EXPECT_GE(opened.load(), unsigned{PLACES});
    EXPECT_EQ(served.serve.stop(SIGTERM), 0);
    EXPECT_EQ(served.serve.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Attackers, IdleAttack,
                         ::testing::Values(AttackCase{"every_place_from_two_other_addresses",
                                                      {"127.0.0.2", "127.0.0.3"}},
                                           AttackCase{"the_scrapers_own_address", {"127.0.0.1"}},
                                           AttackCase{"one_other_address", {"127.0.0.2"}}),
                         [](const ::testing::TestParamInfo<AttackCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

struct TrailingCase {
    const char* name;
    std::string request;
};

void PrintTo(const TrailingCase& each, std::ostream* out) {
    *out << each.name;
}

std::string pipelined_gets() {
    std::string request;
    for (int k = 0; k < 20; ++k) {
        std::string one = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
        one += std::string(500 - one.size() - 4, 'p') + "\r\n\r\n";
        request += one;
    }
    return request;
}

class TrailingBytes : public ::testing::TestWithParam<TrailingCase> {};

// Bytes the server never reads, after the request: its answer still
// arrives whole, and the connection ends with the server's close, not a
// reset.
TEST_P(TrailingBytes, TheFirstAnswerArrivesWhole) {
    Served served;
    const Reply reply = exchange_from("127.0.0.1", served.serve.port(), GetParam().request);
    EXPECT_EQ(status_line(reply.bytes), OK) << describe(reply);
    EXPECT_TRUE(first_answer_whole(reply.bytes)) << describe(reply);
    EXPECT_EQ(reply.error, 0) << describe(reply);
    EXPECT_EQ(served.serve.stop(SIGTERM), 0);
    EXPECT_EQ(served.serve.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Requests, TrailingBytes,
                         ::testing::Values(TrailingCase{"twenty_thousand_bytes_after_a_get",
                                                        SCRAPE + std::string(20000, 'x')},
                                           TrailingCase{"twenty_pipelined_gets", pipelined_gets()}),
                         [](const ::testing::TestParamInfo<TrailingCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// Sixteen idle connections hold every place; then, with the server
// stopped, fifty clients connect and send their requests, so that the
// server meets them unread when it takes or refuses them: each gets a
// whole 200 or a whole 503, none a reset.
TEST(ServeHostile, ClientsBeyondAFullServerGetWholeAnswers) {
    Served served;
    const std::uint16_t port = served.serve.port();
    std::vector<int> holders;
    for (int k = 0; k < PLACES; ++k) {
        holders.push_back(open_from(k % 2 == 0 ? "127.0.0.2" : "127.0.0.3", port, true));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(served.serve.pid(), SIGSTOP), 0);
    constexpr int CLIENTS = 50;
    std::vector<Reply> replies(CLIENTS);
    std::vector<std::thread> threads;
    for (int k = 0; k < CLIENTS; ++k) {
        threads.emplace_back([&replies, k, port] {
            replies[static_cast<std::size_t>(k)] = exchange_from("127.0.0.1", port, SCRAPE);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(served.serve.pid(), SIGCONT), 0);
    for (std::thread& thread : threads) {
        thread.join();
    }
    int ok = 0;
    for (const Reply& reply : replies) {
        const std::string status = status_line(reply.bytes);
        ok += status == OK ? 1 : 0;
        EXPECT_TRUE(status == OK || status == BUSY) << describe(reply);
        EXPECT_TRUE(first_answer_whole(reply.bytes)) << describe(reply);
        EXPECT_EQ(reply.error, 0) << describe(reply);
    }
    EXPECT_GT(ok, 0);
    for (const int fd : holders) {
        (void)close(fd);
    }
    EXPECT_EQ(served.serve.stop(SIGTERM), 0);
    EXPECT_EQ(served.serve.err(), "");
}

// A broadcaster that renames a service with a new SDT version every 100
// ms, played in real time: the series a scrape shows are those of the
// first names all along, however many names went by.
TEST(ServeHostile, RenamingStreamMakesNoNewSeries) {
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, {"--rename-every", "100", "--seconds", "8"});
    ServeProcess serve(
        "mode real\nnode /dev/dvb/adapter0/demux0\nts " + stream.file + " muxrate 1504000\n",
        {"0", "0"});
    const char* const families[] = {"pidmeter_pid_info", "pidmeter_service_info"};
    const auto series_of = [&](const std::string& text) {
        std::map<std::string, std::string> series;
        for (const char* family : families) {
            for (const auto& sample : tuner_samples(text, family)) {
                series.insert(sample);
            }
        }
        return series;
    };
    // The first names in: the first SDT the server reads is taken at once
    // (its name is "Renamed 0", or a later one where the server started
    // late, as under an emulated CPU).
    const auto renamed = [](const std::map<std::string, std::string>& series) {
        return std::any_of(series.begin(), series.end(), [](const auto& sample) {
            return sample.first.find("service_name=\"Renamed ") != std::string::npos;
        });
    };
    std::map<std::string, std::string> first;
    const auto until = Clock::now() + PATIENCE;
    while (Clock::now() < until && !renamed(first)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        first = series_of(http_get(serve.port(), "/metrics"));
    }
    // Then a second more, ten repetitions of the tables, so that every PMT
    // is in (a slow machine may scrape between the SDT and the last PMT);
    // the first name stands all along, as no name stands still for long.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    first = series_of(http_get(serve.port(), "/metrics"));
    ASSERT_TRUE(renamed(first));
    // Scrapes over the next 5 s of the stream (a new name every 100 ms),
    // well before its end, after which its last name would stand.
    std::set<std::string> seen;
    int scrapes = 0;
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
        for (const auto& sample : series_of(http_get(serve.port(), "/metrics"))) {
            seen.insert(sample.first);
        }
        ++scrapes;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    std::set<std::string> expected;
    for (const auto& sample : first) {
        expected.insert(sample.first);
    }
    EXPECT_GT(scrapes, 1);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_EQ(serve.err(), "");
}

// What sixteen clients of /metrics that do not read may add to the
// resident set of pidmeter-serve with a packet on every PID, in answers of
// some 2 MB: two copies under way and one being built (its body and the
// answer around it). An answer each would pass it by half.
constexpr long SHARED_COPIES_BOUND = 4;
// 210000 packets a second: 8191 PIDs of 25 packets each, and null packets.
constexpr unsigned EVERY_PID_MUX_RATE = 1504 * 210000;

TEST(ServeHostile, SixteenSlowClientsOfTheLargestAnswerShareIt) {
    ScratchDir dir;
    std::vector<std::string> args = {"--mux-rate", std::to_string(EVERY_PID_MUX_RATE), "--seconds",
                                     "1"};
    for (unsigned pid = 1; pid < 8191; ++pid) {
        if (pid != 4096) {  // the writer's PMT
            args.push_back(std::to_string(pid) + ":0");
        }
    }
    const WriterStream stream = run_writer(dir, "every-pid", args);
    ServeProcess serve("mode real\npace fast\nnode /dev/dvb/adapter0/demux0\nts " + stream.file +
                           " muxrate " + std::to_string(EVERY_PID_MUX_RATE) + "\n",
                       {"0", "0"});
    const std::string text = scrape_when_through(serve.port(), stream_bytes(stream));
    EXPECT_EQ(tuner_samples(text, "pidmeter_bytes_total").size(), 8192U);
    const long before = status_kib(serve.pid(), "VmRSS:");
    std::vector<int> silent;
    for (int k = 0; k < PLACES; ++k) {
        // Two addresses: each peer holds 8 places at most.
        const int fd = open_from(k % 2 == 0 ? "127.0.0.1" : "127.0.0.2", serve.port(), true, 1024);
        ASSERT_GE(fd, 0);
        (void)send(fd, SCRAPE.data(), SCRAPE.size(), MSG_NOSIGNAL);
        silent.push_back(fd);
        // Spread over seconds, so that a copy of a new second is built too.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long with_clients = status_kib(serve.pid(), "VmRSS:");
    const long peak = status_kib(serve.pid(), "VmHWM:");
    // One of them reads: its answer comes whole.
    std::string answer;
    char bytes[65536];
    for (ssize_t count = 0; (count = recv(silent.back(), bytes, sizeof bytes, 0)) > 0;) {
        answer.append(bytes, static_cast<std::size_t>(count));
    }
    EXPECT_EQ(status_line(answer), OK);
    EXPECT_TRUE(first_answer_whole(answer));
    for (const int fd : silent) {
        (void)close(fd);
    }
    std::printf(
        "pidmeter-serve with a packet on every PID: RSS %ld KiB after a scrape, %ld KiB "
        "with 16 clients of /metrics that do not read, peak (VmHWM) %ld KiB\n",
        before, with_clients, peak);
    if (runs_natively_without_sanitizer()) {
        EXPECT_GT(before, 0);
        EXPECT_LE(with_clients - before,
                  SHARED_COPIES_BOUND * static_cast<long>(text.size()) / 1024);
    }
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_EQ(serve.err(), "");
}

}  // namespace
