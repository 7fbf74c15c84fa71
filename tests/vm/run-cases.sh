#!/usr/bin/env bash
# Boots the ARCH VM once, runs guest/cases.sh in it for each executable of
# the tool (arch.sh: layouts) and unpacks the results into RESULTS_DIR, one
# folder per executable, for pidmeter_vm_report_test. Exit status 77
# (skipped), with the reason in each folder's SKIPPED, where the VM cannot be had.
#   tests/vm/run-cases.sh ARCH RESULTS_DIR [run-in-vm.sh option...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
arch=$1
results=$2
shift 2
. "$here/arch.sh"
. "$here/fresh-results.sh"
fresh_results "$arch" "$results"
"$here/run-in-vm.sh" "$@" --add "$here/guest/cases.sh:/cases.sh" "$arch" -- sh /cases.sh "${layouts[@]}" \
    >"$results/results.tar"
tar -x -f "$results/results.tar" -C "$results"
