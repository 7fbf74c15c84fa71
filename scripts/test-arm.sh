#!/usr/bin/env bash
# Cross builds pidmeter and its whole test suite for 32-bit ARM hard-float
# (Debian's arm-linux-gnueabihf cross compiler) and runs every test under
# qemu-user through CTest, once in each 32-bit time layout a box may have:
#
#   time32  the default: 32-bit time_t and file offsets
#   time64  -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64 (64-bit time_t and offsets)
#
# The two layouts call different C library entry points (select against
# __select64, ioctl against __ioctl_time64, clock_gettime against
# __clock_gettime64, open against open64) and pass differently sized
# timevals and timespecs, so each gets a build and a run of its own.
#
# GoogleTest for the target is built here with the cross compiler from the
# sources that Debian's libgtest-dev ships in /usr/src/googletest, once per
# layout, so nothing besides Debian packages is needed.
#
# Usage: scripts/test-arm.sh [time32|time64]...   (default: both)
# Build directories: build/arm-<layout> and build/arm-<layout>-gtest.
set -euo pipefail
cd "$(dirname "$0")/.."

triplet=arm-linux-gnueabihf
sysroot=/usr/$triplet

packages=()
command -v cmake >/dev/null || packages+=(cmake)
command -v make >/dev/null || packages+=(make)
command -v $triplet-g++ >/dev/null || packages+=("g++-$triplet")
command -v qemu-arm >/dev/null || packages+=(qemu-user)
[ -e /usr/src/googletest/CMakeLists.txt ] || packages+=(googletest)
[ -e $sysroot/include/linux/dvb/dmx.h ] || packages+=(linux-libc-dev-armhf-cross)
# pidmeter-label's tests: the shells and awks that run the script on the host.
command -v busybox >/dev/null || packages+=(busybox)
command -v gawk >/dev/null || packages+=(gawk)
scripts/apt-install.sh ${packages[@]+"${packages[@]}"}

layouts=("$@")
[ ${#layouts[@]} -gt 0 ] || layouts=(time32 time64)
jobs=$(nproc)
toolchain=$PWD/cmake/$triplet.cmake

for layout in "${layouts[@]}"; do
  case $layout in
    time32) flags="" ;;
    time64) flags="-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64" ;;
    *) echo "unknown layout $layout (time32 or time64)" >&2; exit 2 ;;
  esac
  build=build/arm-$layout
  gtest=$PWD/build/arm-$layout-gtest
  echo "== ARM $layout: GoogleTest"
  if [ ! -e "$gtest/prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    CFLAGS="$flags" CXXFLAGS="$flags" \
      cmake -S /usr/src/googletest -B "$gtest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
      -DCMAKE_INSTALL_PREFIX="$gtest/prefix" >"$gtest.log" 2>&1 ||
      { cat "$gtest.log"; exit 1; }
    cmake --build "$gtest" -j "$jobs" >>"$gtest.log" 2>&1 || { cat "$gtest.log"; exit 1; }
    cmake --install "$gtest" >>"$gtest.log" 2>&1 || { cat "$gtest.log"; exit 1; }
  fi

  echo "== ARM $layout: configure and build"
  # The layout's flags come from the environment, as a distribution's build
  # passes them, and join the toolchain file's own; they take effect on the
  # first configure of a build directory.
  CFLAGS="$flags" CXXFLAGS="$flags" \
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIDMETER_WERROR=ON \
    -DGTest_DIR="$gtest/prefix/lib/cmake/GTest"
  cmake --build "$build" -j "$jobs"

  # The layout really is the one asked for: the executable calls the
  # matching entry point of the C library.
  wanted=select
  [ "$layout" = time64 ] && wanted=__select64
  if ! $triplet-nm -D --undefined-only "$build/src/pidmeter" | grep -qw "$wanted"; then
    echo "ARM $layout: build/src/pidmeter does not call $wanted" >&2
    exit 1
  fi

  echo "== ARM $layout: every test under qemu-arm"
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
done
