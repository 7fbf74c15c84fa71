// pidmeter-serve under load, in real time under the emulator: for 30 s, 64
// clients scrape /metrics as fast as they can (8 of one address are served
// at once, the rest refused with 503 and trying again), 100 connections
// send their request one byte a second (giving way to the scrapers), one client never reads its
// answer, and a request of every malformed kind comes in between. The stream, paced in real time
// for all that while, must come through as it does in a run without any client, counter for
// counter: the demux is read first, so no client can make it overflow.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_paths.h"
#include "emu_run.h"
#include "pidmeter-serve/client.h"
#include "process_status.h"
#include "serve_run.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto LOAD_TIME = std::chrono::seconds(30);
constexpr int SCRAPERS = 64;
constexpr std::size_t SLOW_CLIENTS = 100;
constexpr unsigned MUX_RATE = 3008000;  // 2000 packets a second
// Passes of the writer's stream: 4 s each, from 1 s on, so that the stream
// runs a little longer than the load.
constexpr int PASSES = 8;
// The peak resident set of pidmeter-serve with the emulator preloaded
// (which holds the stream file, 1.5 MB, and a thread of its own): a few
// MiB of shared libraries, 16 clients' 8 KiB heads and answers of some
// 60 KiB, the PID table. A leak of one answer per scrape would pass it
// within a second.
constexpr long PEAK_RSS_BOUND_KIB = 16 * 1024;
// A scraper waits this long for its answer: longer than the server's times
// for a client, so that one the server took and then dropped shows as an
// answer cut short. A connection the server has not yet taken can wait
// in the kernel (its handshake's last packet dropped while the backlog
// was full) until it is taken and answered.
constexpr timeval SCRAPER_PATIENCE{60, 0};

// A string of the bytes of a literal, NULs included.
template <std::size_t N>
std::string bytes_of(const char (&text)[N]) {
    return std::string(text, N - 1);
}

const std::string SCRAPE = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// The families whose values must be the same with and without clients.
const char* const COUNTED[] = {"pidmeter_bytes_total",
                               "pidmeter_continuity_errors_total",
                               "pidmeter_transport_error_packets_total",
                               "pidmeter_scrambled_packets_total",
                               "pidmeter_pid_info",
                               "pidmeter_stream_info",
                               "pidmeter_demux_overflows_total",
                               "pidmeter_sync_losses_total"};

// The server's time for a client's request head, from its accept.
constexpr auto SERVER_CLIENT_TIME = std::chrono::milliseconds(HEAD_TIMEOUT_MS);

// One exchange as a client sees it.
enum class Outcome { answered, refused, reset, timed_out, broken };

struct Exchange {
    Outcome outcome = Outcome::broken;
    std::string answer;
    int error = 0;  // of the last read: 0 at the end of the answer
};

// Reads to the end; an answer is whole when its body has the length its head
// gives.
Exchange scrape_once(std::uint16_t port) {
    Exchange exchange;
    const int fd = connect_to(port);
    if (fd < 0) {
        exchange.outcome = Outcome::reset;  // refused before any answer
        return exchange;
    }
    const auto connected = Clock::now();
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &SCRAPER_PATIENCE, sizeof SCRAPER_PATIENCE);
    (void)send(fd, SCRAPE.data(), SCRAPE.size(), MSG_NOSIGNAL);
    char buffer[65536];
    int error = 0;
    for (;;) {
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count < 0) {
            error = errno;
        }
        if (count <= 0) {
            break;
        }
        exchange.answer.append(buffer, static_cast<std::size_t>(count));
    }
    (void)close(fd);
    exchange.error = error;
    const std::string& answer = exchange.answer;
    const std::string status = status_line(answer);
    if (status == "HTTP/1.1 503 Service Unavailable") {
        exchange.outcome = Outcome::refused;
    } else if (answer.empty() && error == ECONNRESET) {
        // Closed while the request waited unread: a refusal whose 503 went
        // with the reset.
        exchange.outcome = Outcome::reset;
    } else if (answer.empty() && error == 0 && Clock::now() - connected >= SERVER_CLIENT_TIME) {
        // Closed unanswered once the server's time for its head was up: its
        // request had not come. With the backlog full, the kernel can
        // complete a connection from the client's bare ACK while the
        // segment with the request waits for its retransmission, backed
        // off by then to seconds. Closed unanswered sooner is broken.
        exchange.outcome = Outcome::timed_out;
    } else if (status == "HTTP/1.1 200 OK") {
        const std::string key = "\r\nContent-Length: ";
        const std::size_t at = answer.find(key);
        const std::size_t head_end = answer.find("\r\n\r\n");
        const bool whole =
            at != std::string::npos && head_end != std::string::npos &&
            std::stoull(answer.substr(at + key.size())) == answer.size() - head_end - 4;
        exchange.outcome = whole && error == 0 ? Outcome::answered : Outcome::broken;
    }
    return exchange;
}

struct LoadCounts {
    std::mutex lock;
    std::vector<double> answered_ms;  // the time of each whole answer
    std::uint64_t refused = 0;
    std::uint64_t reset = 0;
    std::uint64_t timed_out = 0;
    std::uint64_t broken = 0;
    std::string first_broken;
};

void scraper(std::uint16_t port, Clock::time_point end, LoadCounts& counts) {
    std::vector<double> times;
    std::uint64_t refused = 0;
    std::uint64_t reset = 0;
    std::uint64_t timed_out = 0;
    std::uint64_t broken = 0;
    std::string first_broken;
    while (Clock::now() < end) {
        const auto start = Clock::now();
        const Exchange exchange = scrape_once(port);
        switch (exchange.outcome) {
            case Outcome::answered:
                times.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                break;
            case Outcome::refused:
                ++refused;
                break;
            case Outcome::reset:
                ++reset;
                break;
            case Outcome::timed_out:
                ++timed_out;
                break;
            case Outcome::broken:
                if (broken++ == 0) {
                    first_broken = std::to_string(exchange.answer.size()) + " bytes, " +
                                   std::strerror(exchange.error) + ":\n" +
                                   exchange.answer.substr(0, 300);
                }
                break;
        }
    }
    const std::lock_guard<std::mutex> guard(counts.lock);
    counts.answered_ms.insert(counts.answered_ms.end(), times.begin(), times.end());
    counts.refused += refused;
    counts.reset += reset;
    counts.timed_out += timed_out;
    if (counts.broken == 0 && broken > 0) {
        counts.first_broken = first_broken;
    }
    counts.broken += broken;
}

struct SlowCounts {
    std::uint64_t connections = 0;
    std::uint64_t refused = 0;   // closed with the 503
    std::uint64_t dropped = 0;   // closed without an answer: the time was up
    std::uint64_t answered = 0;  // anything else: the server took a request never sent whole
};

// A connection under way, without waiting for it.
int start_connection(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        (void)close(fd);
        return -1;
    }
    return fd;
}

// 100 connections that each send the next byte of a scrape once a second
// (never its last); one that the server closes (refused, or dropped when
// its time is up) is opened again.
void slow_senders(std::uint16_t port, Clock::time_point end, SlowCounts& counts) {
    std::vector<int> fds(SLOW_CLIENTS, -1);
    std::vector<std::size_t> sent(SLOW_CLIENTS, 0);
    while (Clock::now() < end) {
        const auto next = Clock::now() + std::chrono::seconds(1);
        for (std::size_t k = 0; k < SLOW_CLIENTS; ++k) {
            if (fds[k] < 0) {
                fds[k] = start_connection(port);
                sent[k] = 0;
                counts.connections += fds[k] >= 0 ? 1U : 0U;
                continue;
            }
            char reply[512];
            const ssize_t got = recv(fds[k], reply, sizeof reply, MSG_DONTWAIT);
            if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                const std::string answer(reply, got > 0 ? static_cast<std::size_t>(got) : 0U);
                if (answer.empty()) {
                    ++counts.dropped;
                } else if (status_line(answer) == "HTTP/1.1 503 Service Unavailable") {
                    ++counts.refused;
                } else {
                    ++counts.answered;
                }
                (void)close(fds[k]);
                fds[k] = -1;
                continue;
            }
            if (sent[k] + 1 < SCRAPE.size() &&
                send(fds[k], SCRAPE.data() + sent[k], 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
                ++sent[k];
            }
        }
        std::this_thread::sleep_until(next);
    }
    for (const int fd : fds) {
        if (fd >= 0) {
            (void)close(fd);
        }
    }
}

struct MalformedCase {
    const char* name;
    std::string request;
    const char* status;
};

const std::vector<MalformedCase>& malformed_cases() {
    static const std::vector<MalformedCase> cases = {
        {"request line over 8 KiB", "GET /" + std::string(9000, 'a'), "414 URI Too Long"},
        {"one header over 8 KiB",
         "GET / HTTP/1.1\r\nHost: a\r\nX-Pad: " + std::string(9000, 'b') + "\r\n\r\n",
         "431 Request Header Fields Too Large"},
        {"header lines over 8 KiB",
         [] {
             std::string head = "GET / HTTP/1.1\r\nHost: a\r\n";
             for (int k = 0; k < 400; ++k) {
                 head += "X-Line: bbbbbbbbbbbbbbbb\r\n";
             }
             return head + "\r\n";
         }(),
         "431 Request Header Fields Too Large"},
        {"unknown method", "BREW /metrics HTTP/1.1\r\nHost: a\r\n\r\n", "405 Method Not Allowed"},
        {"method in lower case", "get /metrics HTTP/1.1\r\nHost: a\r\n\r\n",
         "405 Method Not Allowed"},
        {"method with a separator", "GE(T /metrics HTTP/1.1\r\nHost: a\r\n\r\n", "400 Bad Request"},
        {"HTTP/2.0", "GET /metrics HTTP/2.0\r\nHost: a\r\n\r\n", "505 HTTP Version Not Supported"},
        {"version not a digit", "GET /metrics HTTP/1.x\r\nHost: a\r\n\r\n", "400 Bad Request"},
        {"version in lower case", "GET /metrics http/1.1\r\nHost: a\r\n\r\n", "400 Bad Request"},
        {"no version", "GET /metrics\r\n\r\n", "400 Bad Request"},
        {"HTTP/1.1 without Host", "GET /metrics HTTP/1.1\r\n\r\n", "400 Bad Request"},
        {"two Hosts", "GET /metrics HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "400 Bad Request"},
        {"NUL in the target", bytes_of("GET /met\0rics HTTP/1.1\r\nHost: a\r\n\r\n"),
         "400 Bad Request"},
        {"NUL in a header", bytes_of("GET /metrics HTTP/1.1\r\nHost: a\0b\r\n\r\n"),
         "400 Bad Request"},
        {"control byte in a header", "GET /metrics HTTP/1.1\r\nHost: a\x01\r\n\r\n",
         "400 Bad Request"},
        {"bare LF", "GET /metrics HTTP/1.1\nHost: a\n\n", "400 Bad Request"},
        {"bare CR", "GET /metrics HTTP/1.1\rHost: a\r\r", "400 Bad Request"},
        {"two spaces", "GET  /metrics HTTP/1.1\r\nHost: a\r\n\r\n", "400 Bad Request"},
        {"absolute target of another scheme",
         "GET https://127.0.0.1/metrics HTTP/1.1\r\nHost: a\r\n\r\n", "400 Bad Request"},
        {"space before the colon", "GET /metrics HTTP/1.1\r\nHost : a\r\n\r\n", "400 Bad Request"},
        {"folded header", "GET /metrics HTTP/1.1\r\nHost: a\r\nX: 1\r\n 2\r\n\r\n",
         "400 Bad Request"},
        {"a body", "GET /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nabcd",
         "400 Bad Request"},
        {"chunked",
         "GET /metrics HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "400 Bad Request"},
        {"empty line alone", "\r\n\r\n", "400 Bad Request"},
        {"two empty lines before the request", "\r\n\r\nGET /metrics HTTP/1.1\r\nHost: a\r\n\r\n",
         "400 Bad Request"},
        // Beside them, what is right: HTTP/1.0 needs no Host.
        {"HTTP/1.0 without Host", "HEAD /metrics HTTP/1.0\r\n\r\n", "200 OK"},
        {"absolute target", "GET http://127.0.0.1/metrics HTTP/1.1\r\nHost: a\r\n\r\n", "200 OK"},
        {"one empty line before the request", "\r\nGET /metrics HTTP/1.1\r\nHost: a\r\n\r\n",
         "200 OK"},
    };
    return cases;
}

// Sends `request` until it gets past the refusals of a full house.
std::string status_under_load(std::uint16_t port, const std::string& request) {
    const auto until = Clock::now() + PATIENCE;
    std::string status;
    while (Clock::now() < until) {
        status = status_line(http_exchange(port, request));
        if (!status.empty() && status != "HTTP/1.1 503 Service Unavailable") {
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[at];
}

TEST(ServeLoad, ClientsOfEveryKindChangeNoCounter) {
    ScratchDir dir;
    // Fifty PIDs: the answer (some 40 KiB) outgrows a small socket buffer,
    // so that the client that never reads holds the server's writes.
    const WriterStream stream = run_writer(
        dir, "load",
        {"--mux-rate", std::to_string(MUX_RATE), "--seconds", "4", "--tables", "--extra-services",
         "40", "256:150000:video", "257:24000:audio", "258:18400:teletext"});
    const std::uint64_t total = PASSES * stream_bytes(stream);
    const std::string played = "ts " + stream.file + " muxrate " + std::to_string(MUX_RATE);

    // Without clients: the stream as fast as it drains.
    std::map<std::string, std::map<std::string, std::string>> quiet;
    {
        ServeProcess serve("mode real\npace fast\nnode /dev/dvb/adapter0/demux0\n" + played +
                               " loop " + std::to_string(PASSES) + "\n",
                           {"0", "0"});
        const std::string text = scrape_when_through(serve.port(), total);
        for (const char* family : COUNTED) {
            quiet[family] = tuner_samples(text, family);
        }
        EXPECT_EQ(serve.stop(SIGTERM), 0);
    }

    // In real time, from a second after the open on (what comes before the
    // filter starts is lost), for 32 s, under the load.
    ServeProcess serve("mode real\nnode /dev/dvb/adapter0/demux0\n" + played + " start 1000 loop " +
                           std::to_string(PASSES) + "\n",
                       {"0", "0"});
    const auto end = Clock::now() + LOAD_TIME;
    LoadCounts counts;
    SlowCounts slow;
    // The slow connections first, so that some of them hold places until
    // the server drops them, however slow the server is.
    std::vector<std::thread> threads;
    threads.emplace_back(slow_senders, serve.port(), end, std::ref(slow));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (int k = 0; k < SCRAPERS; ++k) {
        threads.emplace_back(scraper, serve.port(), end, std::ref(counts));
    }
    // The client that never reads: its receive buffer as small as the
    // kernel allows, its request whole.
    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    {
        const int small = 1024;
        (void)setsockopt(silent, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(serve.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        (void)send(silent, SCRAPE.data(), SCRAPE.size(), MSG_NOSIGNAL);
    }
    for (const MalformedCase& malformed : malformed_cases()) {
        EXPECT_EQ(status_under_load(serve.port(), malformed.request),
                  std::string("HTTP/1.1 ") + malformed.status)
            << malformed.name;
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    (void)close(silent);

    const std::string text = scrape_when_through(serve.port(), total);
    for (const char* family : COUNTED) {
        EXPECT_EQ(tuner_samples(text, family), quiet[family]) << family;
    }
    EXPECT_EQ(sum_of(tuner_samples(text, "pidmeter_bytes_total")), total);
    EXPECT_EQ(counts.broken, 0U) << "first one:\n" << counts.first_broken;
    EXPECT_GT(counts.answered_ms.size(), 0U);
    EXPECT_EQ(slow.answered, 0U);
    // The slow ones end: they give way to newcomers with a 503, or are
    // dropped when their time for a head is up.
    EXPECT_GT(slow.refused + slow.dropped, 0U);
    const long peak = status_kib(serve.pid(), "VmHWM:");
    std::printf(
        "pidmeter-serve under load for %lld s: %zu scrapes answered whole, %llu refused with "
        "503, %llu reset while refused, %llu closed unanswered after the server's time for a "
        "head, %llu "
        "broken; slow connections %llu: %llu refused, %llu "
        "dropped; scrape time median %.2f ms, 99th percentile %.2f ms, longest %.2f ms; "
        "peak RSS (VmHWM) %ld KiB\n",
        static_cast<long long>(LOAD_TIME.count()), counts.answered_ms.size(),
        static_cast<unsigned long long>(counts.refused),
        static_cast<unsigned long long>(counts.reset),
        static_cast<unsigned long long>(counts.timed_out),
        static_cast<unsigned long long>(counts.broken),
        static_cast<unsigned long long>(slow.connections),
        static_cast<unsigned long long>(slow.refused),
        static_cast<unsigned long long>(slow.dropped), percentile(counts.answered_ms, 0.5),
        percentile(counts.answered_ms, 0.99), percentile(counts.answered_ms, 1.0), peak);
    if (runs_natively_without_sanitizer()) {
        EXPECT_GT(peak, 0);
        EXPECT_LE(peak, PEAK_RSS_BOUND_KIB);
    }
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_EQ(serve.err(), "");
}

}  // namespace
