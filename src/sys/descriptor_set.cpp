#include "sys/descriptor_set.h"

// The conversions of the descriptor happen inside the C library's macros,
// in its own types.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"

void mark_descriptor(fd_set& set, int fd) {
    FD_SET(fd, &set);
}

bool is_marked(const fd_set& set, int fd) {
    return FD_ISSET(fd, &set) != 0;
}

#pragma GCC diagnostic pop
