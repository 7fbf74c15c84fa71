# The part every cross toolchain file here shares; each one sets
#   pidmeter_triplet    Debian's name of the cross compiler, e.g. arm-linux-gnueabihf
#   pidmeter_processor  CMAKE_SYSTEM_PROCESSOR of the target
#   pidmeter_qemu       the qemu-user program that runs its executables
# and then includes this file.
#
# Overridable on the command line or from the environment:
#   PIDMETER_CROSS_PREFIX  compiler prefix, default <triplet>-
#   PIDMETER_SYSROOT       the target libraries the compiler links with (find_*
#                          and qemu -L look there), default /usr/<triplet>

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${pidmeter_processor})

if(NOT DEFINED PIDMETER_CROSS_PREFIX)
  if(DEFINED ENV{PIDMETER_CROSS_PREFIX})
    set(PIDMETER_CROSS_PREFIX "$ENV{PIDMETER_CROSS_PREFIX}")
  else()
    set(PIDMETER_CROSS_PREFIX ${pidmeter_triplet}-)
  endif()
endif()
if(NOT DEFINED PIDMETER_SYSROOT)
  if(DEFINED ENV{PIDMETER_SYSROOT})
    set(PIDMETER_SYSROOT "$ENV{PIDMETER_SYSROOT}")
  else()
    set(PIDMETER_SYSROOT /usr/${pidmeter_triplet})
  endif()
endif()
# try_compile projects read the toolchain file again; pass the choices on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PIDMETER_CROSS_PREFIX PIDMETER_SYSROOT)

set(CMAKE_C_COMPILER ${PIDMETER_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${PIDMETER_CROSS_PREFIX}g++)

# Debian's cross compiler finds its own headers and libraries; the sysroot
# steers find_* to the target's files only, never the build host's.
set(CMAKE_FIND_ROOT_PATH ${PIDMETER_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(PIDMETER_QEMU ${pidmeter_qemu})
  if(PIDMETER_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PIDMETER_QEMU} -L ${PIDMETER_SYSROOT}
        CACHE STRING "Runs target executables on the build host")
  endif()
endif()
