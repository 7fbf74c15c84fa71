#!/usr/bin/env bash
# Tells whether the ARCH VM can be had here: exits 0, or 1 with the reason
# on standard output. run-in-vm.sh installs what is missing, which needs root.
#   tests/vm/vm-available.sh ARCH
set -euo pipefail
. "$(dirname "$0")/arch.sh"
arch=$1
if ! vm_arch "$arch"; then
    echo "unknown VM architecture $arch"
    exit 1
fi
needs=("$qemu")
[ -z "$triplet" ] || needs+=("$triplet-g++")
[ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null && exit 0
for command in "${needs[@]}"; do
    if ! command -v "$command" >/dev/null; then
        echo "$command is missing and only root can install it (tests/vm/README.md)"
        exit 1
    fi
done
exit 0
