#!/usr/bin/env bash
# Cross builds pidmeter and its whole test suite, unit and end to end (the
# demux emulator built for the target too), for each CPU a box may have, and
# runs every test under qemu-user through CTest: the toolchain file's
# CMAKE_CROSSCOMPILING_EMULATOR starts each test program, and the tests
# start pidmeter through it as well.
#
# Each 32-bit CPU runs twice, once in each time layout its boxes may have:
#
#   time32  the default: 32-bit time_t and file offsets
#   time64  -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64 (64-bit time_t and offsets)
#
# The two layouts call different C library entry points (select against
# __select64, ioctl against __ioctl_time64, clock_gettime against
# __clock_gettime64, open against open64) and pass differently sized
# timevals and timespecs, so each gets a build and a run of its own. A
# 64-bit CPU has 64-bit time only: one layout, lp64.
#
# GoogleTest for the target is built here with the cross compiler from the
# sources that Debian's googletest package ships in /usr/src/googletest,
# once per suite, so nothing besides Debian packages is needed.
#
# Usage: scripts/test-cross.sh [CPU|CPU-LAYOUT]...   (default: every suite)
#   e.g. scripts/test-cross.sh armhf-time64 mipsel
# Build directories: build/cross-<cpu>-<layout>, GoogleTest in its
# googletest/ folder.
set -euo pipefail
cd "$(dirname "$0")/.."

# cpu, Debian architecture, compiler triplet, qemu-user program, layouts.
targets=(
  "armhf armhf arm-linux-gnueabihf qemu-arm time32 time64"
  "mipsel mipsel mipsel-linux-gnu qemu-mipsel time32 time64"
  "aarch64 arm64 aarch64-linux-gnu qemu-aarch64 lp64"
)

# Every suite as "cpu layout", in table order.
all=()
for target in "${targets[@]}"; do
  read -r cpu _ _ _ layouts <<<"$target"
  for layout in $layouts; do all+=("$cpu $layout"); done
done

# The suites the arguments choose: a CPU's name takes all its layouts.
suites=()
for choice in "$@"; do
  found=no
  for suite in "${all[@]}"; do
    if [ "$choice" = "${suite% *}" ] || [ "$choice" = "${suite/ /-}" ]; then
      suites+=("$suite")
      found=yes
    fi
  done
  if [ $found = no ]; then
    echo "unknown suite $choice; known: ${all[*]/ /-}" >&2
    exit 2
  fi
done
[ $# -gt 0 ] || suites=("${all[@]}")

# The row of the table for a cpu.
target_of() {
  for target in "${targets[@]}"; do
    if [ "${target%% *}" = "$1" ]; then echo "$target"; fi
  done
}

packages=()
command -v cmake >/dev/null || packages+=(cmake)
command -v make >/dev/null || packages+=(make)
[ -e /usr/src/googletest/CMakeLists.txt ] || packages+=(googletest)
# pidmeter-label's tests: the shells and awks that run the script on the host.
command -v busybox >/dev/null || packages+=(busybox)
command -v gawk >/dev/null || packages+=(gawk)
command -v mawk >/dev/null || packages+=(mawk)
for suite in "${suites[@]}"; do
  read -r _ arch triplet qemu _ <<<"$(target_of "${suite%% *}")"
  command -v "$triplet-g++" >/dev/null || packages+=("g++-$triplet")
  command -v "$qemu" >/dev/null || packages+=(qemu-user)
  [ -e "/usr/$triplet/include/linux/dvb/dmx.h" ] || packages+=("linux-libc-dev-$arch-cross")
done
scripts/apt-install.sh ${packages[@]+"${packages[@]}"}

jobs=$(nproc)
timings=()

# Builds GoogleTest and the project for one suite, checks the layout and
# runs every test.
run_suite() {
  local cpu=$1 layout=$2 triplet=$3 qemu=$4
  local name="$cpu $layout" flags="" build=build/cross-$cpu-$layout
  local toolchain=$PWD/cmake/$triplet.cmake gtest=$PWD/build/cross-$cpu-$layout/googletest
  [ "$layout" = time64 ] && flags="-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64"

  echo "== $name: GoogleTest"
  if [ ! -e "$gtest/prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    mkdir -p "$gtest"
    { CFLAGS="$flags" CXXFLAGS="$flags" \
        cmake -S /usr/src/googletest -B "$gtest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
        -DCMAKE_INSTALL_PREFIX="$gtest/prefix" &&
        cmake --build "$gtest" -j "$jobs" &&
        cmake --install "$gtest"; } >"$gtest.log" 2>&1 || { cat "$gtest.log"; return 1; }
  fi

  echo "== $name: configure and build"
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
  local wanted=select
  [ "$layout" = time64 ] && wanted=__select64
  if ! "$triplet-nm" -D --undefined-only "$build/src/pidmeter" | grep -qw "$wanted"; then
    echo "$name: $build/src/pidmeter does not call $wanted" >&2
    return 1
  fi

  echo "== $name: every test under $qemu"
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
}

for suite in "${suites[@]}"; do
  read -r cpu layout <<<"$suite"
  read -r _ _ triplet qemu _ <<<"$(target_of "$cpu")"
  start=$SECONDS
  run_suite "$cpu" "$layout" "$triplet" "$qemu"
  timings+=("$cpu-$layout $((SECONDS - start)) s")
done

# Wall clock of each suite, build included.
echo "== passed:"
printf '  %s\n' "${timings[@]}"
