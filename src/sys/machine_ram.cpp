#include "sys/machine_ram.h"

#include <sys/sysinfo.h>

#include <limits>

// sysinfo(): one system call that every C library offers (glibc, musl,
// uClibc), with no file to open or parse. /proc/meminfo would need /proc
// mounted (not so in an early boot script or a chroot), a descriptor and a
// parser; sysconf(_SC_PHYS_PAGES) is an extension outside POSIX that the C
// libraries build on this same call.
std::uint64_t machine_ram_bytes() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) {
        return UNKNOWN_RAM;
    }
    // A 32-bit kernel counts in units of mem_unit bytes (its page size)
    // once the bytes no longer fit 32 bits: the product needs 64 bits.
    const std::uint64_t units = info.totalram;
    const std::uint64_t unit = info.mem_unit == 0 ? 1U : info.mem_unit;
    if (units > std::numeric_limits<std::uint64_t>::max() / unit) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return units * unit;
}
