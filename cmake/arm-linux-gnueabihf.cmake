# Cross build for 32-bit ARM, hard-float ABI (Debian's arm-linux-gnueabihf
# cross compiler: apt-get install g++-arm-linux-gnueabihf).
#
#   cmake -S . -B build/arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#
# Tests built this way run under qemu-user (apt-get install qemu-user) with the
# cross sysroot as its library root; CTest prefixes every test command with
# CMAKE_CROSSCOMPILING_EMULATOR. PIDMETER_CROSS_PREFIX and PIDMETER_SYSROOT
# override the compiler and the sysroot (cross-linux-gnu.cmake).

set(pidmeter_triplet arm-linux-gnueabihf)
set(pidmeter_processor arm)
set(pidmeter_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)

# GCC notes on ARM that the passing of some arguments changed in GCC 7.1;
# that matters only when linking C++ objects of older compilers, never here.
string(APPEND CMAKE_C_FLAGS_INIT " -Wno-psabi")
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-psabi")
