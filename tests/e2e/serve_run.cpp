#include "serve_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "e2e_paths.h"

const char* const SERVE = PIDMETER_SERVE_EXECUTABLE;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ServeProcess::ServeProcess(const std::string& config, std::vector<std::string> args) {
    const std::string conf = scratch_.path() + "/demux.conf";
    const std::string script = scratch_.path() + "/serve.sh";
    // The box has a tuner, its front end beside the demux, unless the
    // settings speak of a front end themselves.
    std::ofstream(conf) << config
                        << (config.find("frontend") == std::string::npos ? BOX_FRONTEND_NODE : "");
    std::ofstream(script) << preloaded_script(SERVE);
    err_path_ = scratch_.path() + "/err";
    log_path_ = scratch_.path() + "/calls.log";
    // A port found free can be taken by another test's server before this
    // one binds it: the server then ends at once, and starts again on
    // another port.
    for (int attempt = 0; attempt < LISTEN_ATTEMPTS; ++attempt) {
        port_ = free_port();
        start(conf, script, args);
        if (wait_until_listening()) {
            return;
        }
        if (pid_ > 0 || err().find("cannot listen on") == std::string::npos) {
            ADD_FAILURE() << "pidmeter-serve does not listen on " << port_ << ": " << err();
            return;
        }
    }
    ADD_FAILURE() << "pidmeter-serve found no port to listen on: " << err();
}

void ServeProcess::start(const std::string& conf, const std::string& script,
                         const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/bin/sh", script, "-l", "127.0.0.1:" + std::to_string(port_)};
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
        // Gone with the test, should CTest's timeout kill it.
        (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
        (void)dup2(err, STDERR_FILENO);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    (void)close(err);
}

ServeProcess::~ServeProcess() {
    if (pid_ > 0) {
        (void)stop(SIGKILL);
    }
}

int ServeProcess::stop(int signal) {
    if (pid_ <= 0) {
        return exit_status_;
    }
    (void)kill(pid_, signal);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_status_;
}

std::string ServeProcess::err() const {
    return read_text(err_path_);
}

std::string ServeProcess::log() const {
    return read_text(log_path_);
}

bool ServeProcess::wait_until_listening() {
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < until) {
        const int fd = connect_to(port_);
        if (fd >= 0) {
            (void)close(fd);
            return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The bytes of one pass of the stream, every PID's packets whole.
std::uint64_t stream_bytes(const WriterStream& stream) {
    std::uint64_t total = 0;
    for (const auto& pid : stream.packets) {
        total += pid.second * PACKET_SIZE;
    }
    return total;
}

const std::vector<std::string>& video_audio_teletext() {
    static const std::vector<std::string> pids = {"256:100000:video", "257:24000:audio",
                                                  "258:18400:teletext"};
    return pids;
}

WriterStream run_writer(const ScratchDir& dir, const std::string& name,
                        const std::vector<std::string>& args) {
    WriterStream stream;
    stream.file = dir.path() + "/" + name + ".ts";
    const std::string map = dir.path() + "/" + name + ".map";
    const std::string changed = dir.path() + "/" + name + ".changed";
    std::vector<std::string> all = {"-o", stream.file};
    if (std::find(args.begin(), args.end(), "--tables") != args.end()) {
        all.insert(all.end(), {"--map-out", map, "--map-out-changed", changed});
    }
    all.insert(all.end(), args.begin(), args.end());
    std::istringstream plan(run_tool(TS_WRITER_EXECUTABLE, all));
    std::string word;
    while (plan >> word) {
        if (word == "mux_rate") {
            plan >> stream.mux_rate;
        } else if (word == "seconds") {
            plan >> stream.seconds;
        } else if (word == "pid") {
            unsigned pid = 0;
            std::string payload_word;
            std::uint64_t payload = 0;
            std::string packets_word;
            std::uint64_t packets = 0;
            plan >> pid >> payload_word >> payload >> packets_word >> packets;
            stream.packets[pid] = packets;
            stream.payload[pid] = payload;
        }
    }
    stream.map = read_text(map);
    stream.changed_map = read_text(changed);
    return stream;
}

WriterStream write_stream(const ScratchDir& dir, std::vector<std::string> extra,
                          const std::string& name, const std::vector<std::string>& pids) {
    std::vector<std::string> args = {"--mux-rate", "1504000", "--seconds", "3", "--tables"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), pids.begin(), pids.end());
    return run_writer(dir, name, args);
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
        if (sum_of(tuner_samples(text, "pidmeter_bytes_total")) == total) {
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
        const std::uint64_t counted = sum_of(tuner_samples(text, "pidmeter_bytes_total"));
        if (counted == total) {
            return text;
        }
        if (serve.log().find("stream end") != std::string::npos &&
            tuner_samples(text, "pidmeter_demux_overflows_total")[""] != "0" && counted == before) {
            return text;
        }
        before = counted;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ADD_FAILURE() << "the stream did not come through:\n" << text;
    return text;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::string promtool_findings(const ScratchDir& dir, const std::string& exposition) {
    const std::string file = dir.path() + "/metrics.txt";
    const std::string out = dir.path() + "/promtool.out";
    std::ofstream(file) << exposition;
    const std::string command = "promtool check metrics < " + file + " > " + out + " 2>&1";
    const int status = std::system(command.c_str());
    std::string findings = read_text(out);
    if (status != 0) {
        findings += "(promtool: status " + std::to_string(status) + ")\n";
    }
    return findings;
}
