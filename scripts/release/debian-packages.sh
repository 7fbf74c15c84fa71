#!/usr/bin/env bash
# Release part (scripts/release.sh): the Debian package of every
# architecture, the dynamic build packaged by CPack (cmake/PidmeterPackaging.cmake),
# pidmeter_<version>-1_<Debian architecture>.deb.
#   debian-packages.sh <dist dir> <version>
set -euo pipefail
dist=$1 version=$2
source scripts/cpus.sh

for cpu in "${ALL_CPUS[@]}"; do
  cpu_settings "$cpu"
  build=build/deb-$cpu
  mkdir -p "$build"
  rm -f "$build"/pidmeter_*.deb
  if ! { cmake -S . -B "$build" ${cpu_toolchain[@]+"${cpu_toolchain[@]}"} \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPIDMETER_WERROR=ON &&
    cmake --build "$build" -j "$cpu_jobs" && (cd "$build" && cpack); } >"$build.log" 2>&1; then
    cat "$build.log" >&2
    exit 1
  fi
  packages=("$build"/pidmeter_"$version"-*_"$cpu_deb_arch".deb)
  if [ ${#packages[@]} -ne 1 ] || [ ! -f "${packages[0]}" ]; then
    echo "cpack made no one $cpu_deb_arch package in $build" >&2
    exit 1
  fi
  cp "${packages[0]}" "$dist/"
  basename "${packages[0]}"
done
