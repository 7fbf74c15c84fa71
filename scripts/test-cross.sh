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
# pidmeter-serve's live page needs uPlot in web/node_modules.
scripts/web-deps.sh

source scripts/cpus.sh

# The time layouts of each CPU run under qemu-user (scripts/cpus.sh has
# what building for it takes).
cross_cpus=(armhf mipsel aarch64)
layouts_of() {
  case $1 in
    aarch64) echo lp64 ;;
    *) echo time32 time64 ;;
  esac
}

# Every suite as "cpu layout", in this order.
all=()
for cpu in "${cross_cpus[@]}"; do
  for layout in $(layouts_of "$cpu"); do all+=("$cpu $layout"); done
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

packages=()
[ -e /usr/src/googletest/CMakeLists.txt ] || packages+=(googletest)
# pidmeter-label's tests: the shells and awks that run the script on the host.
command -v busybox >/dev/null || packages+=(busybox)
command -v gawk >/dev/null || packages+=(gawk)
command -v mawk >/dev/null || packages+=(mawk)
scripts/apt-install.sh ${packages[@]+"${packages[@]}"}
chosen_cpus=()
for suite in "${suites[@]}"; do chosen_cpus+=("${suite%% *}"); done
install_cpu_packages "${chosen_cpus[@]}"

jobs=$(nproc)
timings=()

# Builds GoogleTest and the project for one suite, checks the layout and
# runs every test.
run_suite() {
  local cpu=$1 layout=$2
  cpu_settings "$cpu"
  local name="$cpu $layout" flags="" build=build/cross-$cpu-$layout
  local gtest=$PWD/build/cross-$cpu-$layout/googletest
  [ "$layout" = time64 ] && flags="-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64"

  echo "== $name: GoogleTest"
  if [ ! -e "$gtest/prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    mkdir -p "$gtest"
    { CFLAGS="$flags" CXXFLAGS="$flags" \
        cmake -S /usr/src/googletest -B "$gtest" "${cpu_toolchain[@]}" \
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
    cmake -S . -B "$build" "${cpu_toolchain[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIDMETER_WERROR=ON \
    -DGTest_DIR="$gtest/prefix/lib/cmake/GTest"
  cmake --build "$build" -j "$jobs"

  # The layout really is the one asked for: the executable calls the
  # matching entry point of the C library.
  local wanted=select
  [ "$layout" = time64 ] && wanted=__select64
  if ! "${cpu_prefix}nm" -D --undefined-only "$build/bin/pidmeter" | grep -qw "$wanted"; then
    echo "$name: $build/bin/pidmeter does not call $wanted" >&2
    return 1
  fi

  echo "== $name: every test under $cpu_qemu"
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
}

for suite in "${suites[@]}"; do
  read -r cpu layout <<<"$suite"
  start=$SECONDS
  run_suite "$cpu" "$layout"
  timings+=("$cpu-$layout $((SECONDS - start)) s")
done

# Wall clock of each suite, build included.
echo "== passed:"
printf '  %s\n' "${timings[@]}"
