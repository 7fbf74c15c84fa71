// The host's side of guest/serve.sh: at each point of the guest's run
// (vm-gate's word, "TOOL/POINT"), scrapes pidmeter-serve through qemu's
// forwarding of the host's loopback port to the guest's, writes the answer
// to OUT_DIR/TOOL/POINT.scrape and lets the guest go on. At the streaming
// points it then fetches the live page's files and data through the same
// port, each whole answer to OUT_DIR/TOOL/POINT.FILE (FILE: index.html,
// live.js, uplot.js, live.json, history.json), the JSON last.
//
//   vm_serve_scrape PORTS_FILE OUT_DIR
//
// Picks the two ports and writes "CONTROL_PORT METRICS_PORT" to PORTS_FILE
// once it listens on the control port: the guest reaches it as 10.0.2.2,
// and qemu is to forward METRICS_PORT to the guest's 18188. Ends with 0
// after the word "end", 1 when no word comes for a long time.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "support/loopback_http.h"

namespace {

// The guest boots, and runs a stretch of the stream between two points,
// in far less; a busy host's emulation takes longer, never this long.
constexpr int WORD_WAIT_MS = 600 * 1000;
// A point's scrape is tried again while the guest's server is not yet
// listening or the forwarding has not reached it.
constexpr auto SCRAPE_PATIENCE = std::chrono::seconds(120);
constexpr auto SCRAPE_RETRY = std::chrono::milliseconds(200);
constexpr std::size_t WORD_LIMIT = 128;

int listen_on_loopback(std::uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0) {
        return -1;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        (void)close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// One line from the guest, without its newline; "" when none came.
std::string read_word(int fd) {
    const timeval limit{30, 0};
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string word;
    char byte = 0;
    while (word.size() < WORD_LIMIT && recv(fd, &byte, 1, 0) == 1 && byte != '\n') {
        word.push_back(byte);
    }
    return word;
}

// "TOOL/POINT", each a name of letters, digits, '-', '_' and '.', not
// starting with '.'.
bool is_point_word(const std::string& word) {
    const std::size_t slash = word.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == word.size() ||
        word.find('/', slash + 1) != std::string::npos || word[0] == '.' ||
        word[slash + 1] == '.') {
        return false;
    }
    for (const char c : word) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '/';
        if (!plain) {
            return false;
        }
    }
    return true;
}

// The answer to GET of `path` once it is a whole 200 answer; the last one
// got (maybe "") after the patience.
std::string scrape(std::uint16_t port, const std::string& path, const std::string& fields,
                   bool& answered) {
    const auto until = std::chrono::steady_clock::now() + SCRAPE_PATIENCE;
    std::string answer;
    do {
        answer = http_get(port, path, fields);
        if (status_line(answer) == "HTTP/1.1 200 OK" && !body_of(answer).empty()) {
            answered = true;
            return answer;
        }
        std::this_thread::sleep_for(SCRAPE_RETRY);
    } while (std::chrono::steady_clock::now() < until);
    answered = false;
    return answer;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct PageFile {
    const char* path;  // the request's
    const char* name;  // the file of its answer: POINT.name
};

// The live page's files, asked for as a browser does (gzip allowed), and
// then its data.
void fetch_live_page(std::uint16_t port, const std::string& point_path) {
    static const PageFile files[] = {{"/", "index.html"},
                                     {"/live.js", "live.js"},
                                     {"/uplot.js", "uplot.js"},
                                     {"/live.json", "live.json"},
                                     {"/history.json", "history.json"}};
    for (const PageFile& file : files) {
        bool answered = false;
        const std::string answer = scrape(port, file.path, "Accept-Encoding: gzip\r\n", answered);
        write_file(point_path + "." + file.name, answer);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vm_serve_scrape PORTS_FILE OUT_DIR\n");
        return 2;
    }
    const std::string out_dir = argv[2];
    std::uint16_t control_port = 0;
    const int listener = listen_on_loopback(control_port);
    const std::uint16_t metrics_port = free_port();
    if (listener < 0 || metrics_port == 0) {
        std::perror("vm_serve_scrape: listen");
        return 2;
    }
    const std::string ports = argv[1];
    write_file(ports + ".new",
               std::to_string(control_port) + " " + std::to_string(metrics_port) + "\n");
    (void)std::rename((ports + ".new").c_str(), ports.c_str());
    for (;;) {
        pollfd wait{listener, POLLIN, 0};
        if (poll(&wait, 1, WORD_WAIT_MS) <= 0) {
            std::fprintf(stderr, "vm_serve_scrape: no word from the guest\n");
            return 1;
        }
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        const std::string word = read_word(fd);
        std::string reply = "go\n";
        if (word == "end") {
            (void)send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            (void)close(fd);
            return 0;
        }
        if (is_point_word(word)) {
            (void)mkdir((out_dir + "/" + word.substr(0, word.find('/'))).c_str(), 0755);
            bool answered = false;
            const std::string answer = scrape(metrics_port, "/metrics", "", answered);
            write_file(out_dir + "/" + word + (answered ? ".scrape" : ".failed"), answer);
            if (word.find("/streaming") != std::string::npos) {
                fetch_live_page(metrics_port, out_dir + "/" + word);
            }
        } else {
            std::fprintf(stderr, "vm_serve_scrape: not a point: %s\n", word.c_str());
            reply = "bad\n";
        }
        (void)send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        (void)close(fd);
    }
}
