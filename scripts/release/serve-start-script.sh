#!/usr/bin/env bash
# Release part (scripts/release.sh): pidmeter-serve's start script for
# BusyBox and SysV init, the same shell script for every CPU,
# pidmeter-serve-init-<version>. On the box it goes to
# /etc/init.d/pidmeter-serve, beside the self-contained executable as
# /usr/bin/pidmeter-serve (its settings, optional:
# /etc/default/pidmeter-serve, as dist/default/pidmeter-serve has them).
#   serve-start-script.sh <dist dir> <version>
set -euo pipefail
dist=$1 version=$2

install -m 0755 dist/init.d/pidmeter-serve "$dist/pidmeter-serve-init-$version"
echo "pidmeter-serve-init-$version"
