#!/usr/bin/env bash
# Release part (scripts/release.sh): the stripped self-contained executable
# of every program and CPU, <program>-<version>-<Debian architecture>, one
# file that runs on any box of its CPU with nothing but a Linux kernel
# (static on musl, scripts/musl.sh), and the copyright notice of the C
# library they carry, musl-<musl version>-COPYRIGHT.
#   self-contained-executables.sh <dist dir> <version>
set -euo pipefail
dist=$1 version=$2
source scripts/cpus.sh

notices=()
for cpu in "${ALL_CPUS[@]}"; do
  build_self_contained "$cpu"
  for program in "${SELF_CONTAINED_PROGRAMS[@]}"; do
    name=$program-$version-$cpu_deb_arch
    "${cpu_prefix}strip" -o "$dist/$name" "build/self-contained-$cpu/bin/$program"
    echo "$name"
  done
  musl=$(scripts/musl.sh "$cpu")
  notice=musl-$(cat "$musl/VERSION")-COPYRIGHT
  if [ ! -e "$dist/$notice" ]; then
    cp "$musl/COPYRIGHT" "$dist/$notice"
    notices+=("$notice")
  elif ! cmp -s "$musl/COPYRIGHT" "$dist/$notice"; then
    echo "the musl of $cpu carries another $notice" >&2
    exit 1
  fi
done
printf '%s\n' "${notices[@]}"
