#!/usr/bin/env bash
# Release part (scripts/release.sh): pidmeter-label, the same shell script for
# every CPU, pidmeter-label-<version>. On the box it goes into the folder of
# the pidmeter executable, named pidmeter-label, or anywhere with pidmeter
# on the PATH.
#   label-script.sh <dist dir> <version>
set -euo pipefail
dist=$1 version=$2

install -m 0755 src/pidmeter-label/pidmeter-label "$dist/pidmeter-label-$version"
echo "pidmeter-label-$version"
