#include "support/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <vector>

#include "support/map_lines.h"

namespace {

// Below the kernel's range for outgoing connections (32768 on): a port the
// kernel picks for a bind to 0 comes from that range, where a test's own
// connect can take it before the server it was meant for binds it.
constexpr std::uint16_t FIRST_TEST_PORT = 20000;
constexpr std::uint16_t TEST_PORTS = 12768;

bool bindable(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    (void)close(fd);
    return bound;
}

}  // namespace

std::uint16_t free_port() {
    static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    const std::uint16_t start = static_cast<std::uint16_t>(pick() % TEST_PORTS);
    for (std::uint16_t k = 0; k < TEST_PORTS; ++k) {
        const auto port = static_cast<std::uint16_t>(FIRST_TEST_PORT + (start + k) % TEST_PORTS);
        if (bindable(port)) {
            return port;
        }
    }
    return 0;
}

int connect_to(std::uint16_t port) {
    return connect_from("127.0.0.1", port);
}

int connect_from(const char* source, std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        (void)close(fd);
        return -1;
    }
    const timeval limit{10, 0};
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

std::string http_exchange(std::uint16_t port, const std::string& request) {
    const int fd = connect_to(port);
    if (fd < 0) {
        return "";
    }
    (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[65536];
    for (;;) {
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(count));
    }
    (void)close(fd);
    return answer;
}

std::string http_get(std::uint16_t port, const std::string& path, const std::string& fields,
                     const std::string& version) {
    return http_exchange(
        port, "GET " + path + " " + version + "\r\nHost: 127.0.0.1\r\n" + fields + "\r\n");
}

std::string body_of(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

std::string status_line(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

std::string header_of(const std::string& answer, const std::string& name) {
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    const std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

std::map<std::string, std::string> samples(const std::string& text, const std::string& name) {
    std::map<std::string, std::string> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(name + "{", 0) == 0 || line.rfind(name + " ", 0) == 0) {
            const std::size_t space = line.rfind(' ');
            found[line.substr(name.size(), space - name.size())] = line.substr(space + 1);
        }
    }
    return found;
}

std::string tuner_labels(int adapter, int demux) {
    return "adapter=\"" + std::to_string(adapter) + "\",demux=\"" + std::to_string(demux) + "\"";
}

std::map<std::string, std::string> tuner_samples(const std::string& text, const std::string& name,
                                                 int adapter, int demux) {
    const std::string labels = "{" + tuner_labels(adapter, demux);
    std::map<std::string, std::string> found;
    for (const auto& sample : samples(text, name)) {
        if (sample.first == labels + "}") {
            found[""] = sample.second;
        } else if (sample.first.rfind(labels + ",", 0) == 0) {
            found["{" + sample.first.substr(labels.size() + 1)] = sample.second;
        }
    }
    return found;
}

namespace {

std::string info_key(const std::string& pid, const std::string& kind, const std::string& service,
                     const std::string& name) {
    return "{pid=\"" + pid + "\",kind=\"" + kind + "\",service_id=\"" + service +
           "\",service_name=\"" + name + "\"}";
}

// The value of label `name` in a label text, as written (escapes kept).
std::string label_value(const std::string& labels, const std::string& name) {
    const std::string start = (labels.rfind("{" + name + "=\"", 0) == 0 ? "{" : ",") + name + "=\"";
    std::size_t at = labels.find(start);
    if (at == std::string::npos) {
        return "";
    }
    at += start.size();
    std::size_t end = at;
    while (end < labels.size() && labels[end] != '"') {
        end += labels[end] == '\\' ? 2U : 1U;
    }
    return labels.substr(at, end - at);
}

}  // namespace

std::map<std::string, std::string> joined_info(const std::string& text, int adapter, int demux) {
    std::map<std::string, std::string> kinds;  // by PID
    for (const auto& sample : tuner_samples(text, "pidmeter_pid_info", adapter, demux)) {
        kinds[label_value(sample.first, "pid")] = label_value(sample.first, "kind");
    }
    std::map<std::string, std::string> names;  // by service id
    for (const auto& sample : tuner_samples(text, "pidmeter_service_info", adapter, demux)) {
        names[label_value(sample.first, "service_id")] = label_value(sample.first, "service_name");
    }
    std::map<std::string, std::string> info;
    std::map<std::string, bool> in_service;
    for (const auto& sample : tuner_samples(text, "pidmeter_service_pid_info", adapter, demux)) {
        const std::string pid = label_value(sample.first, "pid");
        const std::string service = label_value(sample.first, "service_id");
        info[info_key(pid, kinds[pid], service, names[service])] = sample.second;
        in_service[pid] = true;
    }
    for (const auto& kind : kinds) {
        if (!in_service[kind.first]) {
            info[info_key(kind.first, kind.second, "", "")] = "1";
        }
    }
    return info;
}

std::map<std::string, std::string> info_series(const std::string& map_lines) {
    std::map<std::string, std::string> kinds;  // by PID: of its first line
    const std::vector<std::vector<std::string>> lines = map_fields(map_lines);
    for (const std::vector<std::string>& fields : lines) {
        kinds.insert({fields[0], fields[1]});
    }
    std::map<std::string, std::string> info;
    for (const std::vector<std::string>& fields : lines) {
        info[info_key(fields[0], kinds[fields[0]], fields[3], fields[4])] = "1";
    }
    return info;
}

std::map<std::string, std::string> with_named_pids(std::map<std::string, std::string> series,
                                                   const std::string& map_lines) {
    for (const std::vector<std::string>& fields : map_fields(map_lines)) {
        series.insert({"{pid=\"" + fields[0] + "\"}", "0"});
    }
    return series;
}
