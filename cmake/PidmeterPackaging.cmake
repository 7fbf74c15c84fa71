# Debian package of the installed files (the executable and its man page),
# with the copyright file and changelog that Debian's policy asks for; lintian
# accepts it without an error or a warning (scripts/check-packaging.sh):
#
#   cmake --build <build> && (cd <build> && cpack)   ->  pidmeter_<version>-1_<arch>.deb
#
# The architecture comes from the target, not from the build host (CPack would
# take the host's): amd64, i386, arm64, armhf, armel or mipsel. The dependencies are
# read from the built executable when cpack runs: the shared libraries it needs
# and the newest symbol version it takes from each, so a build with
# PIDMETER_STATIC_RUNTIME=ON depends on libc6 alone.
#
# Cache variables for another distribution or a company's own repository:
#   PIDMETER_DEB_ARCHITECTURE  Debian architecture name; empty: from the target
#   PIDMETER_DEB_MAINTAINER    the Maintainer field
#   PIDMETER_DEB_DEPENDS       the Depends field; empty: read from the executable

set(PIDMETER_DEB_ARCHITECTURE "" CACHE STRING "Debian architecture of the package (empty: the target's)")
set(PIDMETER_DEB_MAINTAINER "pidmeter maintainers <pidmeter@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(PIDMETER_DEB_DEPENDS "" CACHE STRING "Depends field of the Debian package (empty: read from the executable)")

set(pidmeter_deb_architecture "${PIDMETER_DEB_ARCHITECTURE}")
if(NOT pidmeter_deb_architecture)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64|i.86)$")
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(pidmeter_deb_architecture amd64)
    else()
      set(pidmeter_deb_architecture i386)
    endif()
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(pidmeter_deb_architecture arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(mipsel|mipsle)$")
    set(pidmeter_deb_architecture mipsel)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    # armhf is the hard-float ABI: floating-point arguments in VFP registers.
    include(CheckCXXSourceCompiles)
    check_cxx_source_compiles("
      #ifndef __ARM_PCS_VFP
      #error soft-float calling convention
      #endif
      int main() { return 0; }" PIDMETER_ARM_HARD_FLOAT)
    if(PIDMETER_ARM_HARD_FLOAT)
      set(pidmeter_deb_architecture armhf)
    else()
      set(pidmeter_deb_architecture armel)
    endif()
  else()
    message(WARNING "No Debian architecture known for processor '${CMAKE_SYSTEM_PROCESSOR}'; "
                    "set PIDMETER_DEB_ARCHITECTURE before running cpack")
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pidmeter)
set(CPACK_PACKAGE_VENDOR "pidmeter")
set(CPACK_PACKAGE_CONTACT "${PIDMETER_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "data rate of single PIDs on a Linux DVB demultiplexer")
set(CPACK_PACKAGE_DESCRIPTION
    "pidmeter starts one demux filter per PID named on its command line, counts\n"
    "the bytes each filter delivers and about once a second prints one line per\n"
    "PID with the lowest, highest, average and current rate in kbit/s. It ends\n"
    "by itself after a second without data. It neither tunes nor decodes: the\n"
    "demux must already be fed by a tuned front end.\n"
    "pidmeter-map lists what each PID carries (its kind, codec, language,\n"
    "service and service name) from the stream's own PAT, PMT, SDT and CAT.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PIDMETER_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
if(pidmeter_deb_architecture)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${pidmeter_deb_architecture})
endif()

# The documents every Debian package carries in /usr/share/doc/pidmeter,
# added to the staged files by cmake/PidmeterDebStage.cmake.in together with
# the compression of the man pages: the copyright file in Debian's
# machine-readable format, made from LICENSE, and the Debian changelog of
# dist/debian/changelog; beside them, lintian's overrides of
# dist/debian/lintian-overrides. Needs cpack 3.19 or newer (CPACK_PRE_BUILD_SCRIPTS).
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE pidmeter_license_text)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" pidmeter_holder "${pidmeter_license_text}")
set(pidmeter_holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n" "" pidmeter_license_body
                     "${pidmeter_license_text}")
string(STRIP "${pidmeter_license_body}" pidmeter_license_body)
string(REPLACE "\n\n" "\n.\n" pidmeter_license_body "${pidmeter_license_body}")
string(REPLACE "\n" "\n " pidmeter_license_body "${pidmeter_license_body}")
# Debian's name of the MIT licence.
set(pidmeter_deb_license "${PIDMETER_LICENSE}")
if(pidmeter_deb_license STREQUAL "MIT")
  set(pidmeter_deb_license Expat)
endif()
# pidmeter-serve carries uPlot (MIT too) in its live page: its holder from
# the licence beside the copy the build took (npm's package folder).
set(pidmeter_uplot_holder "Leon Sorokin")
if(EXISTS ${PIDMETER_UPLOT_DIR}/../LICENSE)
  file(READ ${PIDMETER_UPLOT_DIR}/../LICENSE pidmeter_uplot_license)
  if(pidmeter_uplot_license MATCHES "Copyright \\(c\\) ([^\n]+)")
    set(pidmeter_uplot_holder "${CMAKE_MATCH_1}")
  endif()
endif()
set(pidmeter_deb_copyright ${CMAKE_CURRENT_BINARY_DIR}/deb/copyright)
file(WRITE ${pidmeter_deb_copyright}
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${PROJECT_NAME}\n"
     "Upstream-Contact: ${PIDMETER_DEB_MAINTAINER}\n"
     "\n"
     "Files: *\n"
     "Copyright: ${pidmeter_holder}\n"
     "License: ${pidmeter_deb_license}\n"
     "\n"
     "Files: web/node_modules/uplot/*\n"
     "Copyright: ${pidmeter_uplot_holder}\n"
     "License: Expat\n"
     "Comment: uPlot, the chart library of pidmeter-serve's live page, compressed into the\n"
     " program.\n"
     "\n"
     "License: ${pidmeter_deb_license}\n"
     " ${pidmeter_license_body}\n")
set(pidmeter_deb_changelog ${PROJECT_SOURCE_DIR}/dist/debian/changelog)
# Named as the package, where lintian looks for it.
set(pidmeter_deb_overrides ${CMAKE_CURRENT_BINARY_DIR}/deb/${CPACK_PACKAGE_NAME})
configure_file(${PROJECT_SOURCE_DIR}/dist/debian/lintian-overrides ${pidmeter_deb_overrides}
               COPYONLY)
if(CMAKE_VERSION VERSION_LESS 3.19)
  message(WARNING "cpack ${CMAKE_VERSION} cannot add the copyright file and changelog to the "
                  "Debian package nor compress its man pages; use CMake 3.19 or newer for it")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/PidmeterDebStage.cmake.in
               ${CMAKE_CURRENT_BINARY_DIR}/PidmeterDebStage.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_BINARY_DIR}/PidmeterDebStage.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Read when cpack runs, after the build: sets the Depends field from the
# executable unless PIDMETER_DEB_DEPENDS gives it.
set(pidmeter_cpack_options ${CMAKE_CURRENT_BINARY_DIR}/PidmeterCPackOptions.cmake)
set(pidmeter_cpack_text [=[
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_DEBIAN_PACKAGE_DEPENDS)
  set(pidmeter_depends "@PIDMETER_DEB_DEPENDS@")
  if(NOT pidmeter_depends)
    set(executable "$<TARGET_FILE:pidmeter>")
    execute_process(COMMAND "@CMAKE_OBJDUMP@" -p "${executable}" OUTPUT_VARIABLE dump
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "cannot read ${executable} with @CMAKE_OBJDUMP@: build it before cpack")
    endif()
    # The newest version of each symbol version family the executable asks for.
    foreach(family GLIBC GCC GLIBCXX)
      set(newest_${family} "")
      string(REGEX MATCHALL " ${family}_[0-9][0-9.]*" tags "${dump}")
      foreach(tag IN LISTS tags)
        string(REGEX REPLACE ".*_" "" version "${tag}")
        if(version VERSION_GREATER newest_${family})
          set(newest_${family} ${version})
        endif()
      endforeach()
    endforeach()
    # First GCC release of each libstdc++ symbol version (as Debian's
    # libstdc++6 symbols file has it); a newer one: the compiler's own.
    set(libstdcxx_releases 3.4.20 4.9 3.4.21 5.2 3.4.22 6 3.4.23 10.2 3.4.24 7 3.4.25 8
                           3.4.26 9 3.4.27 9.1 3.4.28 10.2 3.4.29 11 3.4.30 12 3.4.31 13)
    set(libstdcxx "@CMAKE_CXX_COMPILER_VERSION@")
    string(REGEX MATCH "^[0-9]+" libstdcxx "${libstdcxx}")
    list(FIND libstdcxx_releases "${newest_GLIBCXX}" at)
    if(at GREATER_EQUAL 0)
      math(EXPR at "${at} + 1")
      list(GET libstdcxx_releases ${at} libstdcxx)
    elseif(newest_GLIBCXX VERSION_LESS 3.4.20)
      set(libstdcxx 4.8)
    endif()

    string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${dump}")
    set(packages "")
    foreach(entry IN LISTS needed)
      string(REGEX REPLACE "NEEDED +" "" library "${entry}")
      string(STRIP "${library}" library)
      if(library MATCHES "^(libc|libm|libpthread|libdl|librt)\\.so\\.|^ld-linux|^ld\\.so\\.")
        set(package libc6)
        set(version "${newest_GLIBC}")
      elseif(library STREQUAL "libstdc++.so.6")
        set(package libstdc++6)
        set(version "${libstdcxx}")
      elseif(library STREQUAL "libgcc_s.so.1")
        set(package libgcc-s1)
        set(version "${newest_GCC}")
      else()
        message(FATAL_ERROR "no Debian package known for ${library}, which ${executable} needs: "
                            "set PIDMETER_DEB_DEPENDS")
      endif()
      if(version)
        string(APPEND package " (>= ${version})")
      endif()
      list(APPEND packages "${package}")
    endforeach()
    list(REMOVE_DUPLICATES packages)
    list(JOIN packages ", " pidmeter_depends)
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${pidmeter_depends}")
  message(STATUS "pidmeter package for ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}, depends: ${pidmeter_depends}")
endif()
]=])
# @VAR@ in the text are filled in now, $<...> when the build system is written.
string(CONFIGURE "${pidmeter_cpack_text}" pidmeter_cpack_text @ONLY)
file(GENERATE OUTPUT ${pidmeter_cpack_options} CONTENT "${pidmeter_cpack_text}")
set(CPACK_PROJECT_CONFIG_FILE ${pidmeter_cpack_options})

include(CPack)
