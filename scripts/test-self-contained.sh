#!/usr/bin/env bash
# The self-contained pidmeter (PIDMETER_STATIC=ON) of each CPU is one file
# that runs on any box of that CPU with nothing but a Linux kernel. For each
# CPU (x86_64 natively, the others under qemu-user) this builds it and shows:
#
#   - it is statically linked: no program interpreter (PT_INTERP) and no
#     shared library (NEEDED), and the oldest kernel it runs on (its ABI tag);
#   - with nothing at all around it (natively: chrooted into a directory that
#     holds the executable alone; qemu-user: an empty directory as library
#     root) it prints the usage and exits with 255;
#   - it measures in real time without any preload: a named pipe standing at
#     a demux path, fed 2500 bytes every 10 ms (2000 kbit/s) for four seconds
#     by testtools/fifo_feeder, gives report lines whose last average is
#     0.99 of that within 2 %, and the run ends on its quiet second with
#     status 0. The DVB requests fail on a pipe, which the tool ignores by
#     design, and all its opens of the path would share one pipe, hence one PID.
#
# Needs root (the demux path under /dev/dvb, chroot). Usage:
#   scripts/test-self-contained.sh [x86_64|armhf|aarch64|mipsel]...   (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cpus.sh

cpus=("$@")
[ ${#cpus[@]} -gt 0 ] || cpus=("${ALL_CPUS[@]}")
[ "$(id -u)" -eq 0 ] || { echo "run as root: it makes a demux path under /dev/dvb" >&2; exit 1; }
[ "$(uname -m)" = x86_64 ] || { echo "the build machine must be x86_64" >&2; exit 1; }
install_cpu_packages x86_64 "${cpus[@]}"

# An adapter number no box has; refuse rather than touch one that exists.
adapter=9001
adapter_dir=/dev/dvb/adapter$adapter
tick_bytes=2500 tick_ms=10 ticks=400
# Bytes per millisecond times 8 is kbit/s, which the tool truncates and then
# scales to 0.99, truncating again.
# shellcheck disable=SC2017
expected_avg=$((tick_bytes * 8 / tick_ms * 99 / 100))  # 1980
if [ -e "$adapter_dir" ]; then
  echo "$adapter_dir exists; it is not ours to use" >&2
  exit 1
fi
work=$(mktemp -d)
made_dvb_dir=""
[ -e /dev/dvb ] || made_dvb_dir=yes
cleanup() {
  rm -rf "$adapter_dir" "$work"
  [ -z "$made_dvb_dir" ] || rmdir /dev/dvb 2>/dev/null || true
}
trap cleanup EXIT
mkdir -p "$adapter_dir"
mkfifo "$adapter_dir/demux0"
mkdir "$work/empty"

# The feeder runs on the build machine, whatever the CPU under test.
feeder_build=build/self-contained-feeder
cmake -S . -B "$feeder_build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$feeder_build" -j "$cpu_jobs" --target fifo_feeder >/dev/null
feeder=$feeder_build/testtools/fifo_feeder/fifo_feeder

fail() {
  echo "FAIL $cpu: $*" >&2
  exit 1
}

for cpu in "${cpus[@]}"; do
  echo "== $cpu: build"
  build_self_contained "$cpu"
  exe=build/self-contained-$cpu/src/pidmeter
  stripped=$work/pidmeter-$cpu
  "${cpu_prefix}strip" -o "$stripped" "$exe"

  echo "== $cpu: linked statically"
  program_headers=$(readelf -lW "$exe")
  dynamic_section=$(readelf -dW "$exe")
  ! grep -q INTERP <<<"$program_headers" || fail "it asks for a program interpreter"
  ! grep -q NEEDED <<<"$dynamic_section" || fail "it needs shared libraries"
  kernel=$(readelf -nW "$exe" | sed -n 's/.*OS: Linux, ABI: \([0-9.]*\).*/\1/p')
  [ -n "$kernel" ] || fail "no ABI tag naming the oldest kernel"

  # How to start it with nothing around it.
  if [ -z "$cpu_qemu" ]; then
    mkdir -p "$work/root-$cpu"
    cp "$stripped" "$work/root-$cpu/pidmeter"
    bare=(chroot "$work/root-$cpu" /pidmeter)
    bare_name=/pidmeter
    # Measured outside the chroot, where the demux path is.
    run=("$stripped")
  else
    bare=("$cpu_qemu" -L "$work/empty" "$stripped")
    bare_name=$stripped
    run=("$cpu_qemu" -L "$work/empty" "$stripped")
  fi

  echo "== $cpu: usage with nothing around it"
  status=0
  "${bare[@]}" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 255 ] || fail "usage run exited with $status, not 255"
  [ ! -s "$work/out" ] || fail "usage run wrote to standard output"
  [ "$(cat "$work/err")" = "usage: $bare_name <adapterid> <demuxid> <pid> [..<pidN>]" ] ||
    fail "usage run wrote: $(cat "$work/err")"

  echo "== $cpu: real-time measurement through a named pipe, no preload"
  # Bounded: a reader that never opens the pipe would leave it waiting.
  timeout 60 "$feeder" "$adapter_dir/demux0" "$tick_bytes" "$tick_ms" "$ticks" >"$work/fed" &
  feeder_pid=$!
  status=0
  timeout 30 "${run[@]}" "$adapter" 0 256 >"$work/out" || status=$?
  feeder_status=0
  wait "$feeder_pid" || feeder_status=$?
  [ "$status" -eq 0 ] || fail "measuring run exited with $status"
  [ "$feeder_status" -eq 0 ] || fail "the feeder did not see the run end by itself"
  cat "$work/out"
  reports=$(wc -l <"$work/out")
  [ "$reports" -ge 3 ] || fail "$reports report lines for a four-second stream"
  ! grep -qvE '^[0-9]+ [0-9]+ [0-9]+ [0-9]+$' "$work/out" || fail "a line that is no report"
  avg=$(tail -n 1 "$work/out" | cut -d ' ' -f 3)
  deviation=$(((avg - expected_avg) * 1000 / expected_avg))
  [ "${deviation#-}" -le 20 ] || fail "last average $avg, not within 2 % of $expected_avg"

  echo "$cpu: static, $(stat -c %s "$stripped") bytes stripped, Linux >= $kernel;" \
    "usage 255; $reports reports, last average $avg of $expected_avg kbit/s; $(cat "$work/fed")"
done
echo "self-contained executables pass: ${cpus[*]}"
