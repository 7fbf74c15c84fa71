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

#include "e2e_paths.h"
#include "emu_run.h"
#include "support/loopback_http.h"

namespace {

const char* const SERVE = PIDMETER_SERVE_EXECUTABLE;
constexpr std::size_t PACKET_SIZE = 188;
// How long a test waits for the program before it fails (a busy machine
// takes longer; a passing run is done in a fraction of it).
constexpr auto PATIENCE = std::chrono::seconds(30);

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// pidmeter-serve running under the emulator until stop() or the end of the
// test, its standard error in a file.
class ServeProcess {
  public:
    ServeProcess(const std::string& config, std::vector<std::string> args) : port_(free_port()) {
        const std::string conf = scratch_.path() + "/demux.conf";
        const std::string script = scratch_.path() + "/serve.sh";
        std::ofstream(conf) << config;
        std::ofstream(script) << preloaded_script(SERVE);
        err_path_ = scratch_.path() + "/err";
        log_path_ = scratch_.path() + "/calls.log";
        std::vector<std::string> argv = {"/bin/sh", script, "-l",
                                         "127.0.0.1:" + std::to_string(port_)};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            env.emplace_back(*variable);
        }
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                      (asan != nullptr && *asan != '\0' ? ":" : "") + "verify_asan_link_order=0");
        env.push_back("DEMUX_EMU_CONFIG=" + conf);
        env.push_back("DEMUX_EMU_LOG=" + log_path_);
        std::vector<char*> argp;
        for (std::string& word : argv) {
            argp.push_back(word.data());
        }
        argp.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& variable : env) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = fork();
        if (pid_ == 0) {
            (void)dup2(err, STDERR_FILENO);
            execve(argp[0], argp.data(), envp.data());
            _exit(127);
        }
        (void)close(err);
        wait_until_listening();
    }
    ~ServeProcess() {
        if (pid_ > 0) {
            (void)stop(SIGKILL);
        }
    }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    std::uint16_t port() const {
        return port_;
    }
    // Sends `signal` and returns the exit status (-1: did not exit).
    int stop(int signal) {
        (void)kill(pid_, signal);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string err() const {
        return read_text(err_path_);
    }
    std::string log() const {
        return read_text(log_path_);
    }

  private:
    void wait_until_listening() {
        const auto until = std::chrono::steady_clock::now() + PATIENCE;
        while (std::chrono::steady_clock::now() < until) {
            const int fd = connect_to(port_);
            if (fd >= 0) {
                (void)close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "pidmeter-serve does not listen on " << port_;
    }

    ScratchDir scratch_;
    std::uint16_t port_;
    pid_t pid_ = -1;
    std::string err_path_;
    std::string log_path_;
};

struct WriterStream {
    std::string file;
    std::map<unsigned, std::uint64_t> packets;  // by PID
    std::string map;                            // --map-out
    std::string changed_map;                    // --map-out-changed
};

// The bytes of one pass of the stream, every PID's packets whole.
std::uint64_t stream_bytes(const WriterStream& stream) {
    std::uint64_t total = 0;
    for (const auto& pid : stream.packets) {
        total += pid.second * PACKET_SIZE;
    }
    return total;
}

WriterStream write_stream(const ScratchDir& dir, std::vector<std::string> extra) {
    WriterStream stream;
    stream.file = dir.path() + "/stream.ts";
    const std::string map = dir.path() + "/map";
    const std::string changed = dir.path() + "/changed";
    std::vector<std::string> args = {
        "-o",       stream.file, "--mux-rate", "1504000",           "--seconds", "3",
        "--tables", "--map-out", map,          "--map-out-changed", changed};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"256:100000:video", "257:24000:audio", "258:18400:teletext"});
    std::istringstream plan(run_tool(TS_WRITER_EXECUTABLE, args));
    std::string word;
    while (plan >> word) {
        if (word == "pid") {
            unsigned pid = 0;
            std::string payload_word;
            std::uint64_t payload = 0;
            std::string packets_word;
            std::uint64_t packets = 0;
            plan >> pid >> payload_word >> payload >> packets_word >> packets;
            stream.packets[pid] = packets;
        }
    }
    stream.map = read_text(map);
    stream.changed_map = read_text(changed);
    return stream;
}

std::string stream_config(const std::string& file) {
    return "mode real\npace fast\nnode /dev/dvb/adapter0/demux0\nts " + file + " muxrate 1504000\n";
}

std::uint64_t sum_of(const std::map<std::string, std::string>& values) {
    std::uint64_t sum = 0;
    for (const auto& value : values) {
        sum += std::stoull(value.second);
    }
    return sum;
}

// Scrapes until the bytes of every PID add up to `total`: the stream is through.
std::string scrape_when_through(std::uint16_t port, std::uint64_t total) {
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    std::string text;
    while (std::chrono::steady_clock::now() < until) {
        text = body_of(http_get(port, "/metrics"));
        if (sum_of(samples(text, "pidmeter_bytes_total")) == total) {
            return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the stream did not come through:\n" << text;
    return text;
}

// Scrapes until the stream is through (`total` bytes), or, after the
// emulator's stream has ended with an overflow counted, until two scrapes
// half a second apart count the same bytes.
std::string scrape_when_settled(const ServeProcess& serve, std::uint64_t total) {
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    std::string text;
    std::uint64_t before = 0;
    while (std::chrono::steady_clock::now() < until) {
        text = body_of(http_get(serve.port(), "/metrics"));
        const std::uint64_t counted = sum_of(samples(text, "pidmeter_bytes_total"));
        if (counted == total) {
            return text;
        }
        if (serve.log().find("stream end") != std::string::npos &&
            samples(text, "pidmeter_demux_overflows_total")[""] != "0" && counted == before) {
            return text;
        }
        before = counted;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ADD_FAILURE() << "the stream did not come through:\n" << text;
    return text;
}

TEST(Serve, ExactCountersAndTheTablesAfterTheStream) {
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, {});
    ServeProcess serve(stream_config(stream.file), {"0", "0"});
    const std::uint64_t total = stream_bytes(stream);
    const std::string text = scrape_when_through(serve.port(), total);
    std::map<std::string, std::string> bytes;
    std::map<std::string, std::string> zeros;
    for (const auto& pid : stream.packets) {
        const std::string labels = "{pid=\"" + std::to_string(pid.first) + "\"}";
        bytes[labels] = std::to_string(pid.second * PACKET_SIZE);
        zeros[labels] = "0";
    }
    EXPECT_EQ(samples(text, "pidmeter_bytes_total"), bytes);
    EXPECT_EQ(samples(text, "pidmeter_continuity_errors_total"), zeros);
    EXPECT_EQ(samples(text, "pidmeter_transport_error_packets_total"), zeros);
    EXPECT_EQ(samples(text, "pidmeter_scrambled_packets_total"), zeros);
    EXPECT_EQ(samples(text, "pidmeter_pid_info"), info_series(stream.map));
    EXPECT_EQ(samples(text, "pidmeter_stream_info"),
              (std::map<std::string, std::string>{
                  {"{transport_stream_id=\"1\",original_network_id=\"8193\"}", "1"}}));
    EXPECT_EQ(samples(text, "pidmeter_demux_up"), (std::map<std::string, std::string>{{"", "1"}}));
    EXPECT_EQ(samples(text, "pidmeter_sync_losses_total"),
              (std::map<std::string, std::string>{{"", "0"}}));
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_EQ(serve.err(), "");
    EXPECT_NE(serve.log().find("DMX_SET_PES_FILTER pid=8192 "), std::string::npos) << serve.log();
}

// The tables' second version replaces the first: the names and the audio
// language after the change.
TEST(Serve, NewTableVersionsReplaceTheOld) {
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, {"--version-change", "1500"});
    ServeProcess serve(stream_config(stream.file), {"0", "0"});
    const std::uint64_t total = stream_bytes(stream);
    const std::string text = scrape_when_through(serve.port(), total);
    EXPECT_EQ(samples(text, "pidmeter_pid_info"), info_series(stream.changed_map));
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
    const std::string overflows = samples(text, "pidmeter_demux_overflows_total")[""];
    if (overflows == "0") {
        EXPECT_EQ(samples(text, "pidmeter_bytes_total"), bytes);
    } else {
        for (const auto& counted : samples(text, "pidmeter_bytes_total")) {
            EXPECT_LE(std::stoull(counted.second), std::stoull(bytes[counted.first]))
                << counted.first;
        }
    }
    EXPECT_EQ(samples(text, "pidmeter_continuity_errors_total"), zeros);
    EXPECT_EQ(samples(text, "pidmeter_pid_info"), info_series(stream.map));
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
    const std::string file = dir.path() + "/metrics.txt";
    std::ofstream(file) << text;
    const std::string command =
        "promtool check metrics < " + file + " > " + dir.path() + "/promtool.out 2>&1";
    EXPECT_EQ(system(command.c_str()), 0) << read_text(dir.path() + "/promtool.out");
    EXPECT_EQ(read_text(dir.path() + "/promtool.out"), "");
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
        PageCase{"Head", "HEAD /metrics HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
        PageCase{"Other", "GET /other HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 404 Not Found"},
        PageCase{"Post", "POST /metrics HTTP/1.1\r\nHost: a\r\n\r\n",
                 "HTTP/1.1 405 Method Not Allowed"},
        PageCase{"Version", "GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
        PageCase{"Malformed", "GET / HTTP/1.1\n\n", "HTTP/1.1 400 Bad Request"},
        PageCase{"TooLong", "GET /" + std::string(9000, 'a'), "HTTP/1.1 414 URI Too Long"}),
    [](const ::testing::TestParamInfo<PageCase>& param_info) { return param_info.param.name; });

TEST(Serve, FrontPageLinksTheMetricsAndHeadHasNoBody) {
    ServeProcess serve("mode real\npace fast\nnode /dev/dvb/adapter0/demux0\n", {"0", "0"});
    EXPECT_NE(http_get(serve.port(), "/").find("href=\"/metrics\""), std::string::npos);
    const std::string head = http_exchange(serve.port(), "HEAD /metrics HTTP/1.0\r\n\r\n");
    EXPECT_NE(head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
              std::string::npos);
    EXPECT_EQ(body_of(head), "");
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

// Sixteen clients that send nothing hold every place: the next is refused
// at once, and a place frees when one of them goes.
TEST(Serve, SeventeenthClientIsRefused) {
    ServeProcess serve("mode real\npace fast\nnode /dev/dvb/adapter0/demux0\n", {"0", "0"});
    std::vector<int> idle;
    for (int k = 0; k < 16; ++k) {
        idle.push_back(connect_to(serve.port()));
        ASSERT_GE(idle.back(), 0);
    }
    // The loop accepts them one per pass; a scrape's answer shows they are in.
    std::string refused;
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < until) {
        refused = http_get(serve.port(), "/metrics");
        if (status_line(refused) != "HTTP/1.1 200 OK") {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(status_line(refused), "HTTP/1.1 503 Service Unavailable");
    (void)close(idle.back());
    idle.pop_back();
    std::string served;
    const auto again = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < again) {
        served = http_get(serve.port(), "/metrics");
        if (status_line(served) == "HTTP/1.1 200 OK") {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(status_line(served), "HTTP/1.1 200 OK");
    for (const int fd : idle) {
        (void)close(fd);
    }
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

// Fifteen clients that send half a head and never more: the stream comes
// through whole and a scrape is answered beside them, and each of them is
// dropped once its ten seconds are up, without an answer.
TEST(Serve, SlowClientsDelayNothingAndAreDropped) {
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, {});
    ServeProcess serve(stream_config(stream.file), {"0", "0"});
    // Before the first connection: every client's ten seconds start later.
    const auto connected = std::chrono::steady_clock::now();
    std::vector<int> slow;
    for (int k = 0; k < 15; ++k) {
        slow.push_back(connect_to(serve.port()));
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
    EXPECT_GE(std::chrono::steady_clock::now() - connected, std::chrono::seconds(10));
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// No demux node: the metric says it is down, one line says so, and the
// program goes on serving and trying once a second.
TEST(Serve, MissingDemuxIsDownAndTriedAgain) {
    ServeProcess serve("mode real\n", {"0", "0"});
    const std::string text = body_of(http_get(serve.port(), "/metrics"));
    EXPECT_EQ(samples(text, "pidmeter_demux_up"), (std::map<std::string, std::string>{{"", "0"}}));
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
    EXPECT_EQ(samples(text, "pidmeter_demux_up"), (std::map<std::string, std::string>{{"", "1"}}));
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_EQ(serve.err(), std::string("pidmeter-serve: lost /dev/dvb/adapter0/demux0: ") +
                               std::strerror(EIO) + ", trying again every second\n");
}

TEST(Serve, UsageIsStatus255) {
    EmuRun run{"", {"0"}};
    run.program = SERVE;
    const EmuResult result = run_pidmeter(run);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_NE(result.err.find(" [-l [address]:port] <adapterid> <demuxid>\n"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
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
