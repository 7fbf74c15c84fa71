// Marking and testing descriptors of a select() set.
#pragma once

#include <sys/select.h>

// FD_SET and FD_ISSET compute with the descriptor in the integer types of
// the C library (int in glibc, unsigned long in musl); these take it as the
// int that open() returns, which the caller has checked to lie in
// 0 .. FD_SETSIZE - 1.
void mark_descriptor(fd_set& set, int fd);
bool is_marked(const fd_set& set, int fd);
