#!/usr/bin/env bash
# Release part (scripts/release.sh): the stripped self-contained executable
# of every program and CPU, <program>-<version>-<Debian architecture>, one
# file that runs on any box of its CPU with nothing but a Linux kernel
# (static on musl, scripts/musl.sh), and the copyright notice of the C
# library they carry, musl-<musl version>-COPYRIGHT, and the licence of the
# chart library that pidmeter-serve's live page carries,
# uplot-<uPlot version>-LICENSE.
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
# uPlot as web/package-lock.json pins it (scripts/web-deps.sh, which
# release.sh runs first).
uplot=web/node_modules/uplot
uplot_version=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$uplot/package.json" | head -n 1)
notice=uplot-$uplot_version-LICENSE
cp "$uplot/LICENSE" "$dist/$notice"
notices+=("$notice")
printf '%s\n' "${notices[@]}"
