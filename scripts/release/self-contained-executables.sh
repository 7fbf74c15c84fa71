#!/usr/bin/env bash
# Release part (scripts/release.sh): the stripped self-contained executable
# of every CPU, pidmeter-<version>-<Debian architecture>, one file that runs
# on any box of its CPU with nothing but a Linux kernel.
#   self-contained-executables.sh <dist dir> <version>
set -euo pipefail
dist=$1 version=$2
source scripts/cpus.sh

for cpu in "${ALL_CPUS[@]}"; do
  build_self_contained "$cpu"
  name=pidmeter-$version-$cpu_deb_arch
  "${cpu_prefix}strip" -o "$dist/$name" "build/self-contained-$cpu/src/pidmeter"
  echo "$name"
done
