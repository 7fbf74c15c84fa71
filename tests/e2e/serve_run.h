// pidmeter-serve end to end: the program under the emulator on a port of
// its own, the stream writer's streams, and the HTTP exchanges of the
// tests over the loopback address.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "emu_run.h"

extern const char* const SERVE;
constexpr std::size_t PACKET_SIZE = 188;
// How long a test waits for the program before it fails (a busy machine
// takes longer; a passing run is done in a fraction of it).
constexpr auto PATIENCE = std::chrono::seconds(30);

// A port that nothing listens on now: the kernel's choice for port 0.
std::uint16_t free_port();
// A connection to the loopback address's `port`, -1 when refused.
int connect_to(std::uint16_t port);
// Sends `request` and reads the answer to its end (the server closes).
std::string http_exchange(std::uint16_t port, const std::string& request);
std::string get(std::uint16_t port, const std::string& path);
std::string body_of(const std::string& answer);
std::string status_line(const std::string& answer);
std::string read_text(const std::string& path);

// pidmeter-serve running under the emulator until stop() or the end of the
// test, its standard error in a file.
class ServeProcess {
  public:
    ServeProcess(const std::string& config, std::vector<std::string> args);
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
    void wait_until_listening();

    ScratchDir scratch_;
    std::uint16_t port_;
    pid_t pid_ = -1;
    std::string err_path_;
    std::string log_path_;
};

// The samples of one metric family, by their label text.
std::map<std::string, std::string> samples(const std::string& text, const std::string& name);

struct WriterStream {
    std::string file;
    std::map<unsigned, std::uint64_t> packets;  // by PID
    std::string map;                            // --map-out
    std::string changed_map;                    // --map-out-changed
};

// The bytes of one pass of the stream, every PID's packets whole.
std::uint64_t stream_bytes(const WriterStream& stream);
// Three seconds of the writer's stream at 1504000 bit/s with its tables and
// three PIDs (256, 257, 258), and `extra` arguments.
WriterStream write_stream(const ScratchDir& dir, std::vector<std::string> extra);
// The emulator's configuration that plays `file` at its rate, fast.
std::string stream_config(const std::string& file);
std::uint64_t sum_of(const std::map<std::string, std::string>& values);
// Scrapes until the bytes of every PID add up to `total`: the stream is through.
std::string scrape_when_through(std::uint16_t port, std::uint64_t total);
