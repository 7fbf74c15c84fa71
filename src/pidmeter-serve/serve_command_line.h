// The command line:
// pidmeter-serve [-l [address]:port] [-n filters] [-p seconds]
//                <adapterid> <demuxid> [<adapterid> <demuxid> ...] | all
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pidmeter-serve/tuner_id.h"

// Outside the range that Prometheus's exporters have taken (9100 to 9999,
// all allocated) and below the kernel's ephemeral ports.
constexpr std::uint16_t DEFAULT_PORT = 18188;

// Room for an IPv6 address in text, without its brackets.
constexpr std::size_t MAX_ADDRESS_TEXT = 46;

// -n: the PES filters at most where the demux gives no whole stream.
constexpr std::uint32_t DEFAULT_PID_FILTERS = 16;
constexpr std::uint32_t MAX_PID_FILTERS = 128;

// -p: the seconds a PID that a PMT names may stay away before it counts a
// PID_error (pidmeter-serve(1) says why 5 by default).
constexpr std::uint32_t DEFAULT_PID_ERROR_SECONDS = 5;
constexpr std::uint32_t MAX_PID_ERROR_SECONDS = 3600;

// Demuxes measured by one process at most, named or found: a quad box
// with two demuxes a tuner, or an eight-demodulator one, fits.
constexpr std::size_t MAX_TUNERS = 16;

// The word for every adapter the box has: its demux0, and those of
// adapters that appear later.
constexpr char EVERY_ADAPTER_WORD[] = "all";

struct ListenAddress {
    std::array<char, MAX_ADDRESS_TEXT> text{};  // empty: every address
    bool ipv6 = false;                          // given in brackets
    std::uint16_t port = DEFAULT_PORT;
};

struct ServeCommandLine {
    std::array<TunerId, MAX_TUNERS> tuners{};  // in command-line order
    std::size_t tuner_count = 0;
    bool every_adapter = false;  // EVERY_ADAPTER_WORD: no pair is named
    ListenAddress listen;
    std::uint32_t pid_filters = DEFAULT_PID_FILTERS;
    std::uint32_t pid_error_seconds = DEFAULT_PID_ERROR_SECONDS;
    bool listen_refused = false;  // the usage error is -l's (LISTEN_ACCEPTED)
};

// What -l accepts, for the message of a refused one.
constexpr char LISTEN_ACCEPTED[] =
    "-l takes one [address]:port: a port of 1 to 65535 and, when given, a numeric IPv4 "
    "address (a.b.c.d) or an IPv6 one in brackets in its RFC 5952 form, neither "
    "broadcast nor multicast";

// Fills `out` from the arguments, the numbers converted as atoi() does.
// -l, given once, takes "port", ":port", "address:port" or
// "[ipv6-address]:port" with a port of 1 to 65535 in decimal digits and an
// address in its canonical numeric form (address_text.h; no name), neither
// broadcast nor multicast; a refused or repeated -l sets `listen_refused`.
// -n takes 1 to MAX_PID_FILTERS, -p 1 to MAX_PID_ERROR_SECONDS, in decimal
// digits, the last given holding. Then one to MAX_TUNERS pairs of
// <adapterid> <demuxid>, or EVERY_ADAPTER_WORD alone. False when a pair
// lacks its demux, more than MAX_TUNERS pairs or a pair twice are given,
// the word comes with numbers, -l, -n or -p lacks its value or has a
// malformed one, or another option is given.
bool parse_serve_command_line(int argc, const char* const* argv, ServeCommandLine& out);

// Writes the usage line to the descriptor `fd` in one write().
void write_serve_usage(int fd, const char* program);
