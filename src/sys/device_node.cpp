#include "sys/device_node.h"

#include <unistd.h>

#include <cerrno>

int device_node_present(const char* path) {
    return access(path, F_OK) == 0 ? 0 : -errno;
}
