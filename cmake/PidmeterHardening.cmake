# Hardening of the product code (the executables
# and the libraries they are made of; the test tools keep the plain flags,
# the demux emulator defines C library functions that fortified headers
# would wrap):
#
#   -fstack-protector-strong        canaries in functions with local arrays
#   -D_FORTIFY_SOURCE=2             checked C library calls, in optimised builds
#                                   only, and only where the compiler does not
#                                   set it already (Ubuntu's does, a Yocto
#                                   build's flags may)
#   -Wl,-z,relro -Wl,-z,now         read-only relocations, bound at start,
#                                   except with PIDMETER_STATIC
#   position-independent executable, except with PIDMETER_STATIC
#
# What a toolchain cannot do (no stack protector in a small C library) is
# left out. PIDMETER_HARDENING=OFF leaves the flags to the build's own
# settings, as an image build that has its own hardening policy wants.
option(PIDMETER_HARDENING "Build pidmeter with stack protector, fortified calls, RELRO and PIE" ON)

get_property(pidmeter_product_libraries GLOBAL PROPERTY PIDMETER_PRODUCT_LIBRARIES)
set(pidmeter_hardened_targets ${pidmeter_programs} pidmeter_main ${pidmeter_product_libraries})

if(PIDMETER_HARDENING AND NOT PIDMETER_SANITIZE)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_QUIET ON)

  set(CMAKE_REQUIRED_FLAGS -fstack-protector-strong)
  check_cxx_source_compiles("
    #include <cstring>
    int main(int argc, char** argv) {
      char copy[64];
      std::strncpy(copy, argv[0], sizeof copy - 1);
      copy[sizeof copy - 1] = 0;
      return argc + copy[0];
    }" PIDMETER_HAS_STACK_PROTECTOR)

  set(CMAKE_REQUIRED_FLAGS -O2)
  check_cxx_source_compiles("
    #include <cstdio>
    #ifdef _FORTIFY_SOURCE
    #error the compiler sets _FORTIFY_SOURCE itself
    #endif
    int main() { return 0; }" PIDMETER_FORTIFY_UNSET)

  set(CMAKE_REQUIRED_FLAGS "-Wl,-z,relro -Wl,-z,now")
  check_cxx_source_compiles("int main() { return 0; }" PIDMETER_HAS_RELRO_NOW)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_QUIET)

  set(pidmeter_optimised "$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>")
  foreach(target IN LISTS pidmeter_hardened_targets)
    if(PIDMETER_HAS_STACK_PROTECTOR)
      target_compile_options(${target} PRIVATE -fstack-protector-strong)
    endif()
    if(PIDMETER_FORTIFY_UNSET)
      target_compile_definitions(${target} PRIVATE "$<${pidmeter_optimised}:_FORTIFY_SOURCE=2>")
    endif()
  endforeach()
  foreach(program IN LISTS pidmeter_programs)
    if(PIDMETER_HAS_STACK_PROTECTOR)
      target_link_options(${program} PRIVATE -fstack-protector-strong)
    endif()
    # Not for the self-contained executables: they bind nothing at start,
    # and the read-only segment would pad the file to the next 64 KiB on MIPS.
    if(PIDMETER_HAS_RELRO_NOW AND NOT PIDMETER_STATIC)
      target_link_options(${program} PRIVATE -Wl,-z,relro -Wl,-z,now)
    endif()
  endforeach()

  if(NOT PIDMETER_STATIC)
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES CXX)
    set_target_properties(${pidmeter_hardened_targets} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
endif()
