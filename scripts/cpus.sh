# shellcheck shell=bash disable=SC2034  # the cpu_* variables are for the sourcing script
# The CPUs pidmeter is built and released for, and what building and running
# on each takes. Sourced by the scripts that go over them:
#
#   source scripts/cpus.sh
#   cpu_settings armhf    # sets the cpu_* variables below for that CPU
#
#   cpu_toolchain  CMake arguments choosing its compiler (empty: the build machine's)
#   cpu_triplet    its cross compiler's name (arm-linux-gnueabihf), empty natively
#   cpu_prefix     prefix of its binutils (arm-linux-gnueabihf-), empty natively
#   cpu_qemu       the qemu-user program that runs its executables, empty natively
#   cpu_deb_arch   Debian's name of its architecture
#   cpu_machine    what readelf -h calls its machine
#   cpu_baseline   compiler flags for the oldest core of the family that boxes
#                  use, with which the self-contained build (musl and the
#                  product) is compiled: x86-64 baseline, ARMv7-A with
#                  VFPv3-D16 hard-float, ARMv8.0-A, MIPS32 Release 1 soft-float
#   cpu_qemu_models  qemu-user CPU models the self-contained file runs on,
#                  the oldest first (empty natively)
#   cpu_packages   Debian packages that building for it and running it need
#
# The build machine is x86_64 (Debian's amd64), as Debian's cross compilers are.

ALL_CPUS=(x86_64 armhf aarch64 mipsel)

cpu_settings() {
  case $1 in
    x86_64)
      cpu_triplet="" cpu_qemu="" cpu_deb_arch=amd64
      cpu_machine="Advanced Micro Devices X86-64"
      cpu_baseline="-march=x86-64 -mtune=generic" cpu_qemu_models=()
      ;;
    armhf)
      cpu_triplet=arm-linux-gnueabihf cpu_qemu=qemu-arm cpu_deb_arch=armhf cpu_machine=ARM
      cpu_baseline="-march=armv7-a+fp -mfloat-abi=hard -mthumb"
      cpu_qemu_models=(cortex-a7 cortex-a9 cortex-a15)
      ;;
    aarch64)
      cpu_triplet=aarch64-linux-gnu cpu_qemu=qemu-aarch64 cpu_deb_arch=arm64 cpu_machine=AArch64
      cpu_baseline="-march=armv8-a" cpu_qemu_models=(cortex-a53 cortex-a72)
      ;;
    mipsel)
      cpu_triplet=mipsel-linux-gnu cpu_qemu=qemu-mipsel cpu_deb_arch=mipsel
      cpu_machine="MIPS R3000"
      # 4Kc: Release 1 without an FPU; 24Kf and 74Kf: Release 2 with one.
      cpu_baseline="-march=mips32 -msoft-float" cpu_qemu_models=(4Kc 24Kf 74Kf)
      ;;
    *) echo "unknown CPU $1 (one of: ${ALL_CPUS[*]})" >&2; return 2 ;;
  esac
  if [ -z "$cpu_triplet" ]; then
    cpu_toolchain=() cpu_prefix=""
    cpu_packages=(g++ linux-libc-dev)
  else
    cpu_toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$cpu_triplet.cmake") cpu_prefix=$cpu_triplet-
    cpu_packages=("g++-$cpu_triplet" "linux-libc-dev-$cpu_deb_arch-cross" qemu-user)
  fi
}

# Installs, where missing, what building (and running) for every CPU given needs.
install_cpu_packages() {
  local cpu missing=() package
  command -v cmake >/dev/null || missing+=(cmake)
  command -v make >/dev/null || missing+=(make)
  for cpu in "$@"; do
    cpu_settings "$cpu"
    for package in "${cpu_packages[@]}"; do
      dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
        missing+=("$package")
    done
  done
  scripts/apt-install.sh ${missing[@]+"${missing[@]}"}
}

# Build jobs: the machines are shared, so no more than 8.
cpu_jobs=$(nproc)
[ "$cpu_jobs" -le 8 ] || cpu_jobs=8

# The programs that each CPU gets a self-contained executable of (the
# release files, scripts/test-self-contained.sh); a new program is one more
# word here and in pidmeter_programs of CMakeLists.txt.
SELF_CONTAINED_PROGRAMS=(pidmeter pidmeter-map)

# The most bytes a stripped self-contained executable may take on any CPU
# (a box's flash is small): 64 KiB, 32 KiB for pidmeter, the one a box
# runs beside its video, and 192 KiB for pidmeter-serve, which carries its
# live page and uPlot compressed (about 24 KiB of them) besides the stream's
# tables and an HTTP server. scripts/check-release.sh holds every file to
# it.
self_contained_limit() {
  case $1 in
    pidmeter) echo 32768 ;;
    pidmeter-serve) echo 196608 ;;
    *) echo 65536 ;;
  esac
}

# Builds the self-contained executables (PIDMETER_STATIC=ON on musl built by
# scripts/musl.sh, Release) of a CPU: build/self-contained-<cpu>/bin/<program>
# for each of SELF_CONTAINED_PROGRAMS. The log is shown on failure.
build_self_contained() {
  local build=build/self-contained-$1 musl
  musl=$(scripts/musl.sh "$1") || return 1
  cpu_settings "$1"
  mkdir -p build
  if ! { cmake -S . -B "$build" ${cpu_toolchain[@]+"${cpu_toolchain[@]}"} \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPIDMETER_STATIC=ON -DPIDMETER_WERROR=ON \
      -DPIDMETER_MUSL_DIR="$musl" &&
    cmake --build "$build" -j "$cpu_jobs" --target "${SELF_CONTAINED_PROGRAMS[@]}"; } \
    >"$build.log" 2>&1; then
    cat "$build.log" >&2
    return 1
  fi
}
