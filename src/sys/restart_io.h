// Waits and reads that restart after a signal and report any other failure
// as one line on standard output.
#pragma once

#include <sys/select.h>
#include <sys/time.h>

#include <cstdint>

// select() restarted on EINTR with the sets and the whole timeout as the
// caller passed them. Any set and the timeout may be null. Returns what
// select() returned; on failure the caller's sets and timeout are as before
// the call and "select failed <errno>" has been written.
int select_restart(int count, fd_set* read_set, fd_set* write_set, fd_set* except_set,
                   timeval* timeout);

// One read() restarted on EINTR, silent: returns the byte count (0 included)
// or -errno of the failure, for callers whose standard output is their result.
std::int32_t read_restart(int fd, void* buffer, std::uint32_t size);

// One read() restarted on EINTR. Returns the byte count (0 included) or the
// negative result after writing "read failed <errno>".
std::int32_t read_once(int fd, void* buffer, std::uint32_t size);

// Reads until `size` bytes are in or the source ends; returns the bytes read,
// or the negative result after writing "read failed <errno>".
std::int32_t read_full(int fd, void* buffer, std::uint32_t size);
