# The self-contained build (PIDMETER_STATIC=ON): each program one static
# executable on musl, with no C++ runtime library linked in, that needs
# nothing on the box but a Linux kernel. Included by CMakeLists.txt before
# the programs; a build directory of its own, the product alone.
#
#   PIDMETER_MUSL_DIR  musl built for the target, as scripts/musl.sh CPU
#                      prints it: include/ (musl's headers and the kernel's),
#                      lib/ (crt1.o, crti.o, crtn.o, libc.a) and
#                      lib/target-flags, the CPU baseline musl was compiled
#                      for, which every object of the programs is compiled
#                      for as well. Default: the environment's PIDMETER_MUSL_DIR.
#
# Every target from here on compiles against musl's headers (the compiler's
# C++ headers first, for their header-only templates, then musl's C headers
# in place of the compiler's C library), without exceptions or RTTI, for the
# CPU baseline. pidmeter_link_self_contained, linked into a program, links it
# with musl's start files and libc.a, the project's own C++ runtime
# (src/runtime: allocation and the containers' failure paths, which abort)
# and the compiler's libgcc for its integer helpers. The compiler's C++
# runtime and C library stay out.

set(PIDMETER_MUSL_DIR "$ENV{PIDMETER_MUSL_DIR}" CACHE PATH
    "musl built for the target (scripts/musl.sh CPU prints it), for PIDMETER_STATIC")
if(NOT EXISTS "${PIDMETER_MUSL_DIR}/lib/libc.a" OR NOT EXISTS "${PIDMETER_MUSL_DIR}/lib/target-flags")
  message(FATAL_ERROR "PIDMETER_STATIC links musl: set PIDMETER_MUSL_DIR to the directory that "
                      "scripts/musl.sh <cpu> prints (now '${PIDMETER_MUSL_DIR}')")
endif()
if(BUILD_TESTING)
  message(FATAL_ERROR "PIDMETER_STATIC builds the programs alone: configure with -DBUILD_TESTING=OFF "
                      "(the tests run on the dynamic build of the same sources)")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${PIDMETER_MUSL_DIR}/lib/target-flags")

file(STRINGS "${PIDMETER_MUSL_DIR}/lib/target-flags" pidmeter_target_flags LIMIT_COUNT 1)
separate_arguments(pidmeter_target_flags UNIX_COMMAND "${pidmeter_target_flags}")

# The compiler's C++ header directories, in its own order, and its own
# header directory (stddef.h and the like, after musl's).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${pidmeter_target_flags} -x c++ -E -v /dev/null
                OUTPUT_QUIET ERROR_VARIABLE pidmeter_search RESULT_VARIABLE pidmeter_failed)
if(pidmeter_failed)
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not tell its header directories")
endif()
string(REGEX REPLACE ".*search starts here:\n(.*)End of search list.*" "\\1" pidmeter_search
                     "${pidmeter_search}")
string(REPLACE "\n" ";" pidmeter_search "${pidmeter_search}")
set(pidmeter_cxx_headers "")
foreach(dir IN LISTS pidmeter_search)
  string(STRIP "${dir}" dir)
  if(dir MATCHES "/c\\+\\+/")
    get_filename_component(dir "${dir}" REALPATH)
    list(APPEND pidmeter_cxx_headers "SHELL:-isystem \"${dir}\"")
  endif()
endforeach()
if(NOT pidmeter_cxx_headers)
  message(FATAL_ERROR "no C++ header directory in the search list of ${CMAKE_CXX_COMPILER}")
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${pidmeter_target_flags} -print-file-name=include
                OUTPUT_VARIABLE pidmeter_compiler_headers OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${pidmeter_target_flags} -print-libgcc-file-name
                OUTPUT_VARIABLE pidmeter_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)

# The C++ headers were configured for glibc, and their os_defines.h asks for
# glibc versions: none is there. No unwind tables: nothing unwinds, abort() ends a failure. Objects at fixed
# addresses: the executable is not position independent.
# (SHELL: keeps each -isystem with its directory: CMake folds repeated options.)
add_compile_options(-nostdinc ${pidmeter_cxx_headers} "SHELL:-isystem \"${PIDMETER_MUSL_DIR}/include\""
                    "SHELL:-isystem \"${pidmeter_compiler_headers}\"" ${pidmeter_target_flags}
                    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-unwind-tables
                    -fno-asynchronous-unwind-tables -fno-pie "SHELL:'-D__GLIBC_PREREQ(major,minor)=0'")
# Optimised for size, whatever the build type: a box's flash is small, and
# the programs' time goes to the kernel's waits and copies, not to their
# own code. After the build type's flags, so that this -O wins.
add_compile_options(-Os)
# On MIPS, code for an executable alone (-mno-shared: absolute addresses,
# no GOT load and no $gp set-up per function; -mplt: direct calls), which
# the static link allows; it is a sixth smaller than the default PIC code.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^mips")
  add_compile_options(-mno-shared -mplt)
endif()

# Start files before the objects, and among the objects those of the
# project's runtime (src/runtime), so that they stand in for libgcc's where
# they define the same helper; then the C library and libgcc, and crtn.o
# last: the standard libraries of every executable end its link line. No
# RELRO: nothing is bound at start, and its page alignment would pad the
# file to the next 64 KiB on arm64 and MIPS.
add_library(pidmeter_link_self_contained INTERFACE)
target_link_options(pidmeter_link_self_contained INTERFACE
                    -static -nostdlib -no-pie ${pidmeter_target_flags} LINKER:--gc-sections LINKER:-z,norelro
                    "${PIDMETER_MUSL_DIR}/lib/crt1.o" "${PIDMETER_MUSL_DIR}/lib/crti.o")
target_sources(pidmeter_link_self_contained INTERFACE $<TARGET_OBJECTS:pidmeter_runtime>)
# Where the linker's page for the data segment (max-page-size) is 64 KiB,
# as on ARM and MIPS, it pads the file up to its "common" page (4 KiB)
# before the data, to save a page of memory. A common page of 16 bytes
# leaves that padding out: the data starts where the code ends, in the file
# as in memory (up to 4 KiB less in each file; the kernel maps the page the
# two share twice).
if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|amd64|i.86")
  target_link_options(pidmeter_link_self_contained INTERFACE LINKER:-z,common-page-size=16)
endif()
set(CMAKE_CXX_STANDARD_LIBRARIES "-Wl,--start-group ${PIDMETER_MUSL_DIR}/lib/libc.a ${pidmeter_libgcc} \
-Wl,--end-group ${PIDMETER_MUSL_DIR}/lib/crtn.o")
