// pidmeter-serve end to end under the emulator, scraped over the loopback
// address. The emulator runs in real time with a fast feed: in virtual time
// a wait on a socket beside the demux has virtual time jump to the wait's
// end whenever the socket is not ready at that moment, so a client's
// deadline would pass at once. The fast feed drops nothing, so once the
// stream is through, every counter is exact against the writer's plan.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <ostream>

#include "emu_run.h"
#include "pidmeter-serve/client.h"
#include "pidmeter-serve/serve_command_line.h"
#include "serve_run.h"

namespace {

TEST(Serve, ExactCountersAndTheTablesAfterTheStream) {
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, {});
    ServeProcess serve(stream_config(stream.file), {"0", "0"});
    const std::uint64_t total = stream_bytes(stream);
    const std::string text = scrape_when_through(serve.port(), total);
    std::map<std::string, std::string> bytes;
    std::map<std::string, std::string> packets;
    std::map<std::string, std::string> zeros;
    for (const auto& pid : stream.packets) {
        const std::string labels = "{pid=\"" + std::to_string(pid.first) + "\"}";
        bytes[labels] = std::to_string(pid.second * PACKET_SIZE);
        packets[labels] = std::to_string(pid.second);
        zeros[labels] = "0";
    }
    // The PIDs the tables name and that carried nothing are there too, at 0.
    EXPECT_EQ(tuner_samples(text, "pidmeter_bytes_total"), with_named_pids(bytes, stream.map));
    EXPECT_EQ(tuner_samples(text, "pidmeter_packets_total"), with_named_pids(packets, stream.map));
    zeros = with_named_pids(zeros, stream.map);
    EXPECT_EQ(tuner_samples(text, "pidmeter_continuity_errors_total"), zeros);
    EXPECT_EQ(tuner_samples(text, "pidmeter_transport_error_packets_total"), zeros);
    EXPECT_EQ(tuner_samples(text, "pidmeter_scrambled_packets_total"), zeros);
    EXPECT_EQ(tuner_samples(text, "pidmeter_stream_bytes_total"),
              (std::map<std::string, std::string>{{"", std::to_string(total)}}));
    EXPECT_EQ(joined_info(text), info_series(stream.map));
    EXPECT_EQ(tuner_samples(text, "pidmeter_stream_info"),
              (std::map<std::string, std::string>{
                  {"{transport_stream_id=\"1\",original_network_id=\"8193\"}", "1"}}));
    EXPECT_EQ(tuner_samples(text, "pidmeter_demux_up"),
              (std::map<std::string, std::string>{{"", "1"}}));
    EXPECT_EQ(tuner_samples(text, "pidmeter_sync_losses_total"),
              (std::map<std::string, std::string>{{"", "0"}}));
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_EQ(serve.err(), "");
    EXPECT_NE(serve.log().find("DMX_SET_PES_FILTER pid=8192 "), std::string::npos) << serve.log();
}

// The tables' second version replaces the first: the names and the audio
// language after the change (the names once they have stood their time).
TEST(Serve, NewTableVersionsReplaceTheOld) {
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, {"--version-change", "1500"});
    ServeProcess serve(stream_config(stream.file), {"0", "0"});
    const std::uint64_t total = stream_bytes(stream);
    std::string text = scrape_when_through(serve.port(), total);
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (joined_info(text) != info_series(stream.changed_map) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        text = http_get(serve.port(), "/metrics");
    }
    EXPECT_EQ(joined_info(text), info_series(stream.changed_map));
    EXPECT_EQ(serve.stop(SIGINT), 0);
}

// The stream twice at its own pace, 1.5 s of silence between: the second
// is taken as a new stream, its tables read afresh and its continuity
// counters not held against the first.
TEST(Serve, StreamBackAfterAQuietSecondStartsAfresh) {
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, {});
    // In real time what comes before the filter starts is lost: the first
    // pass starts a second after the open, which leaves an emulated CPU on
    // a busy machine time to start the filter. The second comes two quiet
    // seconds after the first (3 s long) ends.
    const std::string once = "ts " + stream.file + " muxrate 1504000";
    ServeProcess serve("mode real\nnode /dev/dvb/adapter0/demux0\n" + once + " start 1000\n" +
                           once + " start 6000\n",
                       {"0", "0"});
    std::uint64_t total = 0;
    std::map<std::string, std::string> bytes;
    std::map<std::string, std::string> zeros;
    for (const auto& pid : stream.packets) {
        total += 2 * pid.second * PACKET_SIZE;
        const std::string labels = "{pid=\"" + std::to_string(pid.first) + "\"}";
        bytes[labels] = std::to_string(2 * pid.second * PACKET_SIZE);
        zeros[labels] = "0";
    }
    // Real time on a busy machine can starve the reader until the demux's
    // buffer overflows: then the exporter counts the overflow, and the bytes
    // that the demux dropped are missing, not counted as continuity errors.
    // Without an overflow every byte of both passes is there.
    const std::string text = scrape_when_settled(serve, total);
    const std::string overflows = tuner_samples(text, "pidmeter_demux_overflows_total")[""];
    bytes = with_named_pids(bytes, stream.map);
    if (overflows == "0") {
        EXPECT_EQ(tuner_samples(text, "pidmeter_bytes_total"), bytes);
    } else {
        for (const auto& counted : tuner_samples(text, "pidmeter_bytes_total")) {
            EXPECT_LE(std::stoull(counted.second), std::stoull(bytes[counted.first]))
                << counted.first;
        }
    }
    EXPECT_EQ(tuner_samples(text, "pidmeter_continuity_errors_total"),
              with_named_pids(zeros, stream.map));
    EXPECT_EQ(joined_info(text), info_series(stream.map));
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

// promtool (Debian's prometheus package; scripts/install-deps.sh installs
// it) finds nothing to lint in a scrape.
TEST(Serve, PromtoolChecksTheExposition) {
    if (system("command -v promtool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "promtool is not installed (scripts/install-deps.sh installs it)";
    }
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, {});
    ServeProcess serve(stream_config(stream.file), {"0", "0"});
    const std::uint64_t total = stream_bytes(stream);
    const std::string text = scrape_when_through(serve.port(), total);
    EXPECT_EQ(promtool_findings(dir, text), "");
}

struct PageCase {
    const char* name;
    std::string request;
    std::string status;
};

// Test names show the case alone.
void PrintTo(const PageCase& param, std::ostream* out) {
    *out << param.name;
}

class Pages : public ::testing::TestWithParam<PageCase> {};

TEST_P(Pages, Status) {
    ServeProcess serve("mode real\npace fast\nnode /dev/dvb/adapter0/demux0\n", {"0", "0"});
    const std::string answer = http_exchange(serve.port(), GetParam().request);
    EXPECT_EQ(status_line(answer), GetParam().status) << answer;
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Pages,
    ::testing::Values(
        PageCase{"Front", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 OK"},
        PageCase{"Metrics", "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 OK"},
        PageCase{"Live", "GET /live.json HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 OK"},
        PageCase{"History", "HEAD /history.json HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
        PageCase{"Chart", "GET /uplot.js HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 OK"},
        PageCase{"NoGzip", "GET /live.css HTTP/1.1\r\nHost: a\r\nAccept-Encoding: br\r\n\r\n",
                 "HTTP/1.1 406 Not Acceptable"},
        PageCase{"Head", "HEAD /metrics HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
        PageCase{"Icon", "GET /favicon.ico HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 204 No Content"},
        PageCase{"Other", "GET /other HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 404 Not Found"},
        PageCase{"Post", "POST /metrics HTTP/1.1\r\nHost: a\r\n\r\n",
                 "HTTP/1.1 405 Method Not Allowed"},
        PageCase{"Version", "GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
        PageCase{"Malformed", "GET / HTTP/1.1\n\n", "HTTP/1.1 400 Bad Request"},
        PageCase{"TooLong", "GET /" + std::string(9000, 'a'), "HTTP/1.1 414 URI Too Long"}),
    [](const ::testing::TestParamInfo<PageCase>& param_info) { return param_info.param.name; });

TEST(Serve, HeadHasNoBody) {
    ServeProcess serve("mode real\npace fast\nnode /dev/dvb/adapter0/demux0\n", {"0", "0"});
    const std::string head = http_exchange(serve.port(), "HEAD /metrics HTTP/1.0\r\n\r\n");
    EXPECT_NE(head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
              std::string::npos);
    EXPECT_EQ(body_of(head), "");
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

// Sixteen clients that send nothing hold no place against a scrape: it is
// answered, and each of them ends with a whole 503 (it gave way) or with
// the server's close when its time for a head was up (a slow machine).
// That they give way to scrapes every time: serve_hostile_e2e_test.cpp.
TEST(Serve, IdleClientsGiveWayToAScrape) {
    ServeProcess serve("mode real\npace fast\nnode /dev/dvb/adapter0/demux0\n", {"0", "0"});
    std::vector<int> idle;
    for (int k = 0; k < 16; ++k) {
        idle.push_back(connect_to(serve.port()));
        ASSERT_GE(idle.back(), 0);
    }
    EXPECT_EQ(status_line(http_get(serve.port(), "/metrics")), "HTTP/1.1 200 OK");
    int given_way = 0;
    for (const int fd : idle) {
        std::string ending;
        char bytes[512];
        for (ssize_t count = 0; (count = recv(fd, bytes, sizeof bytes, 0)) > 0;) {
            ending.append(bytes, static_cast<std::size_t>(count));
        }
        given_way += ending.empty() ? 0 : 1;
        EXPECT_TRUE(ending.empty() || ending ==
                                          "HTTP/1.1 503 Service Unavailable\r\n"
                                          "Content-Length: 0\r\nConnection: close\r\n\r\n")
            << ending;
    }
    std::printf("of 16 idle clients, %d gave way with a 503\n", given_way);
    for (const int fd : idle) {
        (void)close(fd);
    }
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

// Fifteen clients (from two addresses of their own, below their caps) that
// send half a head and never more: the stream comes through whole and a
// scrape is answered beside them, and each of them is dropped once its
// time for a head is up, without an answer.
TEST(Serve, SlowClientsDelayNothingAndAreDropped) {
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, {});
    ServeProcess serve(stream_config(stream.file), {"0", "0"});
    // Before the first connection: every client's time starts later.
    const auto connected = std::chrono::steady_clock::now();
    std::vector<int> slow;
    for (int k = 0; k < 15; ++k) {
        slow.push_back(connect_from(k % 2 == 0 ? "127.0.0.2" : "127.0.0.3", serve.port()));
        ASSERT_GE(slow.back(), 0);
        const std::string half = "GET /metrics HTTP/1.1\r\nHo";
        ASSERT_EQ(send(slow.back(), half.data(), half.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(half.size()));
    }
    const std::uint64_t total = stream_bytes(stream);
    (void)scrape_when_through(serve.port(), total);
    for (const int fd : slow) {
        char byte = 0;
        // The server's close ends the read; SO_RCVTIMEO (10 s) is on too,
        // so wait in rounds until the patience is used up.
        ssize_t got = -1;
        while (got < 0 && std::chrono::steady_clock::now() < connected + PATIENCE) {
            got = recv(fd, &byte, 1, 0);
        }
        EXPECT_EQ(got, 0);
        (void)close(fd);
    }
    // Not before its time.
    EXPECT_GE(std::chrono::steady_clock::now() - connected,
              std::chrono::milliseconds(HEAD_TIMEOUT_MS));
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

// No demux node: the metric says it is down, one line says so, and the
// program goes on serving and trying once a second.
TEST(Serve, MissingDemuxIsDownAndTriedAgain) {
    ServeProcess serve("mode real\n", {"0", "0"});
    const std::string text = body_of(http_get(serve.port(), "/metrics"));
    EXPECT_EQ(tuner_samples(text, "pidmeter_demux_up"),
              (std::map<std::string, std::string>{{"", "0"}}));
    const auto start = std::chrono::steady_clock::now();
    while (count_of(serve.log(), "open /dev/dvb/adapter0/demux0") < 2 &&
           std::chrono::steady_clock::now() < start + PATIENCE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(count_of(serve.log(), "open /dev/dvb/adapter0/demux0"), 2U) << serve.log();
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_EQ(serve.err(), std::string("pidmeter-serve: cannot open /dev/dvb/adapter0/demux0: ") +
                               std::strerror(ENOENT) + ", trying again every second\n");
}

// A read that fails: the demux is closed, down for a second, opened again.
TEST(Serve, FailedReadClosesTheDemuxUntilItOpensAgain) {
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, {});
    ServeProcess serve(stream_config(stream.file) + "fault read 2 EIO\n", {"0", "0"});
    const auto start = std::chrono::steady_clock::now();
    while (count_of(serve.log(), "DMX_SET_PES_FILTER pid=8192 ") < 2 &&
           std::chrono::steady_clock::now() < start + PATIENCE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string log = serve.log();
    EXPECT_EQ(count_of(log, "DMX_SET_PES_FILTER pid=8192 "), 2U) << log;
    EXPECT_LT(log.find("close "), log.rfind("open /dev/dvb/adapter0/demux0")) << log;
    const std::string text = body_of(http_get(serve.port(), "/metrics"));
    EXPECT_EQ(tuner_samples(text, "pidmeter_demux_up"),
              (std::map<std::string, std::string>{{"", "1"}}));
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_EQ(serve.err(), std::string("pidmeter-serve: lost /dev/dvb/adapter0/demux0: ") +
                               std::strerror(EIO) + ", trying again every second\n");
}

const std::string USAGE_WORDS =
    " [-l [address]:port] [-n filters] [-p seconds] <adapterid> <demuxid> "
    "[<adapterid> <demuxid> ...] | all\n";

// A pair without its demux, a pair named twice, the word for every adapter
// beside a pair: each the usage line and 255.
TEST(Serve, UsageIsStatus255) {
    const std::vector<std::vector<std::string>> refused = {
        {"0"}, {"0", "0", "1"}, {"0", "1", "0", "1"}, {"all", "0"}, {"0", "0", "all", "all"}};
    for (const std::vector<std::string>& args : refused) {
        EmuRun run{"", args};
        run.program = SERVE;
        const EmuResult result = run_pidmeter(run);
        EXPECT_EQ(result.exit_status, 255) << args.size();
        // One line: the usage and the program as it was called.
        EXPECT_EQ(result.err.rfind("usage: ", 0), 0U) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        EXPECT_NE(result.err.find(USAGE_WORDS), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// A -l that names no address the server can listen on, or a second one, is
// a usage error that says what -l takes, before the usage line.
TEST(Serve, RefusedListenIsAUsageError) {
    const char* const refused[][2] = {{"[]:18325", nullptr},
                                      {"127.0.0.1:18446", ":18447"},
                                      {"255.255.255.255:18325", nullptr},
                                      {"224.0.0.1:18325", nullptr},
                                      {"localhost:18325", nullptr},
                                      {"127.1:18325", nullptr}};
    for (const auto& listens : refused) {
        EmuRun run{"", {"-l", listens[0], "0", "0"}};
        if (listens[1] != nullptr) {
            run.args.insert(run.args.begin(), {"-l", listens[1]});
        }
        run.program = SERVE;
        const EmuResult result = run_pidmeter(run);
        EXPECT_EQ(result.exit_status, 255) << listens[0];
        EXPECT_EQ(result.err.rfind(std::string("pidmeter-serve: ") + LISTEN_ACCEPTED + "\n", 0), 0U)
            << result.err;
        EXPECT_NE(result.err.find(USAGE_WORDS), std::string::npos) << result.err;
    }
}

TEST(Serve, PortInUseIsOneLineAndStatus1) {
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    EmuRun run{"node /dev/dvb/adapter0/demux0\n", {"-l", "127.0.0.1:" + port, "0", "0"}};
    run.program = SERVE;
    const EmuResult result = run_pidmeter(run);
    (void)close(taken);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "pidmeter-serve: cannot listen on 127.0.0.1:" + port + ": " +
                              std::strerror(EADDRINUSE) + "\n");
}

}  // namespace
