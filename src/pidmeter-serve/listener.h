// The listening socket: TCP, non-blocking, on the address of -l.
#pragma once

#include "pidmeter-serve/serve_command_line.h"

// How many connections the kernel holds before they are accepted.
constexpr int LISTEN_BACKLOG = 16;

// Opens, binds and listens; returns the descriptor or -errno (EINVAL for
// an address that is not one, EMFILE for a descriptor beyond a select()
// set). Every address (no address given) is the IPv6 wildcard taking IPv4
// too, or the IPv4 one on a kernel without IPv6.
int open_listener(const ListenAddress& address);
