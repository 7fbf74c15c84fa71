// Whether a device node is there, without opening it: a demux's open
// starts a filter in the driver, a look at the path does not.
#pragma once

// 0 when `path` exists, else -errno (-ENOENT where it is not there).
int device_node_present(const char* path);
