#!/usr/bin/env bash
# The VM hands a command's standard output, standard error and exit status
# back byte for byte: bytes a terminal would translate, a NUL, a high byte.
#   tests/vm/check-channel.sh ARCH [run-in-vm.sh option...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
arch=$1
shift
if ! reason=$("$here/vm-available.sh" "$arch"); then
    echo "skipped: $reason"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
PIDMETER_VM_QUIET=1 "$here/run-in-vm.sh" "$@" "$arch" -- \
    sh -c 'printf "a\r\n\000b\377\n\n"; printf "to stderr\n" >&2; exit 7' \
    >"$work/stdout" 2>"$work/stderr" || status=$?
printf 'a\r\n\000b\377\n\n' >"$work/expected"
failed=0
cmp "$work/expected" "$work/stdout" || { echo "stdout differs:"; od -c "$work/stdout"; failed=1; }
[ "$(cat "$work/stderr")" = "to stderr" ] || { echo "stderr differs:"; cat "$work/stderr"; failed=1; }
[ "$status" -eq 7 ] || { echo "exit status $status, not 7"; failed=1; }
[ "$failed" -eq 0 ] && echo "stdout, stderr and exit status came back exactly"
exit "$failed"
