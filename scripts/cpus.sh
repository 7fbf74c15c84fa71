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
#   cpu_packages   Debian packages that building for it and running it need
#
# The build machine is x86_64 (Debian's amd64), as Debian's cross compilers are.

ALL_CPUS=(x86_64 armhf aarch64 mipsel)

cpu_settings() {
  case $1 in
    x86_64)
      cpu_triplet="" cpu_qemu="" cpu_deb_arch=amd64
      cpu_machine="Advanced Micro Devices X86-64"
      ;;
    armhf) cpu_triplet=arm-linux-gnueabihf cpu_qemu=qemu-arm cpu_deb_arch=armhf cpu_machine=ARM ;;
    aarch64)
      cpu_triplet=aarch64-linux-gnu cpu_qemu=qemu-aarch64 cpu_deb_arch=arm64 cpu_machine=AArch64
      ;;
    mipsel)
      cpu_triplet=mipsel-linux-gnu cpu_qemu=qemu-mipsel cpu_deb_arch=mipsel
      cpu_machine="MIPS R3000"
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

# Builds the self-contained executable (PIDMETER_STATIC=ON, Release) for a
# CPU: build/self-contained-<cpu>/src/pidmeter. The log is shown on failure.
build_self_contained() {
  cpu_settings "$1"
  local build=build/self-contained-$1
  mkdir -p build
  if ! { cmake -S . -B "$build" ${cpu_toolchain[@]+"${cpu_toolchain[@]}"} \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPIDMETER_STATIC=ON &&
    cmake --build "$build" -j "$cpu_jobs" --target pidmeter; } >"$build.log" 2>&1; then
    cat "$build.log" >&2
    return 1
  fi
}
