# Cross build for 32-bit MIPS, little-endian (Debian's mipsel-linux-gnu cross
# compiler: apt-get install g++-mipsel-linux-gnu).
#
#   cmake -S . -B build/mipsel -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-gnu.cmake
#
# Tests built this way run under qemu-mipsel (apt-get install qemu-user) with
# the cross sysroot as its library root. PIDMETER_CROSS_PREFIX and
# PIDMETER_SYSROOT override the compiler and the sysroot (cross-linux-gnu.cmake).

set(pidmeter_triplet mipsel-linux-gnu)
set(pidmeter_processor mipsel)
set(pidmeter_qemu qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
