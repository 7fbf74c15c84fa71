#!/usr/bin/env bash
# Boots the ARCH VM once, runs guest/cases.sh in it and unpacks the results
# into RESULTS_DIR for pidmeter_vm_report_test. Exit status 77 (skipped),
# with the reason in RESULTS_DIR/SKIPPED, where the VM cannot be had.
#   tests/vm/run-cases.sh ARCH RESULTS_DIR [run-in-vm.sh option...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
arch=$1
results=$2
shift 2
rm -rf "$results"
mkdir -p "$results"
if ! reason=$("$here/vm-available.sh" "$arch"); then
    echo "$reason" >"$results/SKIPPED"
    echo "skipped: $reason"
    exit 77
fi
"$here/run-in-vm.sh" "$@" --add "$here/guest/cases.sh:/cases.sh" "$arch" -- sh /cases.sh \
    >"$results/results.tar"
tar -x -f "$results/results.tar" -C "$results"
