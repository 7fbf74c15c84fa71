# Cross build for 64-bit ARM (Debian's aarch64-linux-gnu cross compiler:
# apt-get install g++-aarch64-linux-gnu).
#
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Tests built this way run under qemu-aarch64 (apt-get install qemu-user) with
# the cross sysroot as its library root. PIDMETER_CROSS_PREFIX and
# PIDMETER_SYSROOT override the compiler and the sysroot (cross-linux-gnu.cmake).

set(pidmeter_triplet aarch64-linux-gnu)
set(pidmeter_processor aarch64)
set(pidmeter_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
