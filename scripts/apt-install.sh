#!/usr/bin/env bash
# apt-install.sh PACKAGE...: installs the given Debian packages with apt-get
# (through sudo when not root), refreshing the package lists first. Waits
# for the package manager's lock rather than failing beside another install.
set -euo pipefail

[ $# -gt 0 ] || exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
apt=($sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -q)
"${apt[@]}" update
"${apt[@]}" install -y --no-install-recommends "$@"
