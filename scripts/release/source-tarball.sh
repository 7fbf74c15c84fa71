#!/usr/bin/env bash
# Release part (scripts/release.sh): the source release,
# pidmeter-<version>.tar.gz (scripts/release-source.sh).
#   source-tarball.sh <dist dir> <version>
set -euo pipefail
dist=$1 version=$2

tarball=$(scripts/release-source.sh)
[ "$(basename "$tarball")" = "pidmeter-$version.tar.gz" ] ||
  { echo "release-source.sh made $tarball, not pidmeter-$version.tar.gz" >&2; exit 1; }
[ "$tarball" -ef "$dist/$(basename "$tarball")" ] || mv "$tarball" "$dist/"
basename "$tarball"
