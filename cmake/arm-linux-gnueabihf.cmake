# Cross build for 32-bit ARM, hard-float ABI (Debian's arm-linux-gnueabihf
# cross compiler: apt-get install g++-arm-linux-gnueabihf).
#
#   cmake -S . -B build/arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#
# Tests built this way run under qemu-user (apt-get install qemu-user) with the
# cross sysroot as its library root; CTest prefixes every test command with
# CMAKE_CROSSCOMPILING_EMULATOR.
#
# Overridable on the command line or from the environment:
#   PIDMETER_CROSS_PREFIX  compiler prefix, default arm-linux-gnueabihf-
#   PIDMETER_SYSROOT       the target libraries the compiler links with (find_*
#                          and qemu-arm -L look there), default /usr/arm-linux-gnueabihf

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

if(NOT DEFINED PIDMETER_CROSS_PREFIX)
  if(DEFINED ENV{PIDMETER_CROSS_PREFIX})
    set(PIDMETER_CROSS_PREFIX "$ENV{PIDMETER_CROSS_PREFIX}")
  else()
    set(PIDMETER_CROSS_PREFIX arm-linux-gnueabihf-)
  endif()
endif()
if(NOT DEFINED PIDMETER_SYSROOT)
  if(DEFINED ENV{PIDMETER_SYSROOT})
    set(PIDMETER_SYSROOT "$ENV{PIDMETER_SYSROOT}")
  else()
    set(PIDMETER_SYSROOT /usr/arm-linux-gnueabihf)
  endif()
endif()
# try_compile projects read the toolchain file again; pass the choices on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PIDMETER_CROSS_PREFIX PIDMETER_SYSROOT)

set(CMAKE_C_COMPILER ${PIDMETER_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${PIDMETER_CROSS_PREFIX}g++)

# GCC notes on ARM that the passing of some arguments changed in GCC 7.1;
# that matters only when linking C++ objects of older compilers, never here.
string(APPEND CMAKE_C_FLAGS_INIT " -Wno-psabi")
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-psabi")

# Debian's cross compiler finds its own headers and libraries; the sysroot
# steers find_* to the target's files only, never the build host's.
set(CMAKE_FIND_ROOT_PATH ${PIDMETER_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(PIDMETER_QEMU_ARM qemu-arm)
  if(PIDMETER_QEMU_ARM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PIDMETER_QEMU_ARM} -L ${PIDMETER_SYSROOT}
        CACHE STRING "Runs target executables on the build host")
  endif()
endif()
