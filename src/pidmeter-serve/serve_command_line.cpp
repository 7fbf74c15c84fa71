#include "pidmeter-serve/serve_command_line.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "arguments/demux_arguments.h"
#include "pidmeter-serve/address_text.h"
#include "sys/restart_io.h"
#include "text/decimal.h"
#include "text/parse_number.h"
#include "text/usage.h"

namespace {

constexpr std::uint32_t MAX_PORT = 65535;
constexpr std::uint8_t IPV6_MULTICAST_BYTE = 0xff;  // ff00::/8
constexpr std::size_t IPV6_MAPPED_IPV4_AT = 12;

// Decimal digits alone, of 1 to `most`.
bool parse_count(const char* text, std::uint32_t most, std::uint32_t& value) {
    value = 0;
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (!is_digit(*text)) {
            return false;
        }
        value = value * DECIMAL_BASE + static_cast<std::uint32_t>(*text - '0');
        if (value > most) {
            return false;
        }
    }
    return value > 0;
}

bool parse_port(const char* text, std::uint16_t& port) {
    std::uint32_t value = 0;
    if (!parse_count(text, MAX_PORT, value)) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool copy_address(const char* from, std::size_t size, ListenAddress& out) {
    if (size >= out.text.size()) {
        return false;
    }
    std::memcpy(out.text.data(), from, size);
    out.text[size] = '\0';
    return true;
}

bool is_reachable_ipv4(const void* address) {
    std::uint32_t network_order = 0;
    std::memcpy(&network_order, address, sizeof network_order);
    const std::uint32_t host = ntohl(network_order);
    return host != INADDR_BROADCAST && !IN_MULTICAST(host);
}

// A numeric address in its canonical text (address_text.h), one that can
// be listened on: neither broadcast nor multicast. No text (every address)
// is taken, but not between empty brackets.
bool is_accepted_address(const ListenAddress& address) {
    const char* text = address.text.data();
    if (text[0] == '\0') {
        return !address.ipv6;
    }
    std::vector<char> back;
    if (address.ipv6) {
        in6_addr binary{};
        if (inet_pton(AF_INET6, text, &binary) != 1 || binary.s6_addr[0] == IPV6_MULTICAST_BYTE ||
            (IN6_IS_ADDR_V4MAPPED(&binary) &&
             !is_reachable_ipv4(binary.s6_addr + IPV6_MAPPED_IPV4_AT))) {
            return false;
        }
        append_ipv6_text(back, binary);
    } else {
        in_addr binary{};
        if (inet_pton(AF_INET, text, &binary) != 1 || !is_reachable_ipv4(&binary)) {
            return false;
        }
        append_ipv4_text(back, binary);
    }
    return back.size() == std::strlen(text) && std::memcmp(back.data(), text, back.size()) == 0;
}

bool parse_listen(const char* text, ListenAddress& out) {
    const char* colon = std::strrchr(text, ':');
    if (colon == nullptr) {
        return parse_port(text, out.port);
    }
    if (!parse_port(colon + 1, out.port)) {
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(colon - text);
    if (size > 0 && text[0] == '[') {
        out.ipv6 = true;
        return size >= 2 && text[size - 1] == ']' && copy_address(text + 1, size - 2, out) &&
               is_accepted_address(out);
    }
    return std::memchr(text, ':', size) == nullptr && copy_address(text, size, out) &&
           is_accepted_address(out);
}

// The positional words: pairs of numbers as atoi() converts them, each
// pair once, or the word for every adapter alone.
bool parse_tuners(const std::vector<const char*>& words, ServeCommandLine& out) {
    const auto word_at = std::find_if(words.begin(), words.end(), [](const char* word) {
        return std::strcmp(word, EVERY_ADAPTER_WORD) == 0;
    });
    out.every_adapter = word_at != words.end();
    out.tuner_count = 0;
    if (out.every_adapter) {
        return words.size() == 1;
    }
    if (words.empty() || words.size() % 2 != 0 || words.size() / 2 > MAX_TUNERS) {
        return false;
    }
    for (std::size_t i = 0; i < words.size(); i += 2) {
        const TunerId id{parse_number(words[i]), parse_number(words[i + 1])};
        for (std::size_t k = 0; k < out.tuner_count; ++k) {
            if (out.tuners[k].adapter == id.adapter && out.tuners[k].demux == id.demux) {
                return false;
            }
        }
        out.tuners[out.tuner_count++] = id;
    }
    return true;
}

}  // namespace

bool parse_serve_command_line(int argc, const char* const* argv, ServeCommandLine& out) {
    std::vector<const char*> words;
    std::uint32_t filters = DEFAULT_PID_FILTERS;
    std::uint32_t pid_error_seconds = DEFAULT_PID_ERROR_SECONDS;
    const char* listen_text = nullptr;
    int listens = 0;
    out.listen_refused = false;
    for (int i = 1; i < argc; ++i) {
        const char* const argument = argv[i];
        if (!is_option(argument)) {
            words.push_back(argument);
            continue;
        }
        const bool n = std::strcmp(argument, "-n") == 0;
        const bool p = std::strcmp(argument, "-p") == 0;
        const bool l = std::strcmp(argument, "-l") == 0;
        if ((!n && !p && !l) || i + 1 >= argc) {
            return false;
        }
        const char* const value = argv[++i];
        if (l) {
            ++listens;
            listen_text = value;
        } else if (!(n ? parse_count(value, MAX_PID_FILTERS, filters)
                       : parse_count(value, MAX_PID_ERROR_SECONDS, pid_error_seconds))) {
            return false;
        }
    }
    if (listens > 1) {
        out.listen_refused = true;
        return false;
    }
    ListenAddress listen;
    if (!parse_tuners(words, out)) {
        return false;
    }
    if (listen_text != nullptr && !parse_listen(listen_text, listen)) {
        out.listen_refused = true;
        return false;
    }
    out.listen = listen;
    out.pid_filters = filters;
    out.pid_error_seconds = pid_error_seconds;
    return true;
}

void write_serve_usage(int fd, const char* program) {
    const UsageLine line = usage_line(program,
                                      "[-l [address]:port] [-n filters] [-p seconds] "
                                      "<adapterid> <demuxid> [<adapterid> <demuxid> ...] | all");
    (void)write_full(fd, line.bytes.data(), line.size);
}
