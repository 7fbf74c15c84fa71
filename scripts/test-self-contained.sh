#!/usr/bin/env bash
# The self-contained executables (PIDMETER_STATIC=ON: static on musl, no C++
# runtime library) of each CPU are single files that run on any box of that
# CPU, down to the oldest core of its family, with nothing but a Linux
# kernel. For each CPU (x86_64 natively, the others under qemu-user) this
# builds them and shows, for every program of SELF_CONTAINED_PROGRAMS
# (scripts/cpus.sh):
#
#   - it is statically linked (no program interpreter, no dynamic section),
#     on musl (no glibc ABI note), and its release copy is stripped (no
#     symbol table); nothing of the printf family is linked in (vfprintf and
#     its floating-point formatting);
#   - mipsel: its disassembly (the cross objdump) holds no MIPS32 Release 2
#     instruction and no FPU instruction, and its MIPS ABI flags say MIPS32
#     and soft float. The mnemonic list is shown first to catch both kinds:
#     a small program linked as Debian's compiler does by default (glibc,
#     Release 2, hard float), and one on this musl that calls printf (the
#     floating-point helpers of Debian's libgcc, hard-float objects);
#
# and for pidmeter, on every qemu-user CPU model of its family
# (cpu_qemu_models; natively chrooted into a directory that holds it alone):
#
#   - with nothing around it (qemu-user: an empty directory as library root)
#     it prints the usage and exits with 255;
#   - natively, with less address space than its 256 KiB read buffer takes,
#     the failed allocation ends the run in abort() (status 134, nothing on
#     standard output), as the uncaught exception of libstdc++ did;
#   - it measures in real time without any preload: a named pipe standing at
#     a demux path, fed 2500 bytes every 10 ms (2000 kbit/s) for four seconds
#     by testtools/fifo_feeder, gives report lines whose last average is
#     what the feeder had fed before that line came (it reads the lines
#     too), within one tick and the tool's report spacing, and the run ends
#     on its quiet second with status 0. The DVB requests fail on a pipe,
#     which the tool ignores by design, and all its opens of the path would
#     share one pipe, hence one PID.
#
# Needs root (the demux path under /dev/dvb, chroot). Usage:
#   scripts/test-self-contained.sh [x86_64|armhf|aarch64|mipsel]...   (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
# pidmeter-serve's live page needs uPlot in web/node_modules.
scripts/web-deps.sh
source scripts/cpus.sh

cpus=("$@")
[ ${#cpus[@]} -gt 0 ] || cpus=("${ALL_CPUS[@]}")
[ "$(id -u)" -eq 0 ] || { echo "run as root: it makes a demux path under /dev/dvb" >&2; exit 1; }
[ "$(uname -m)" = x86_64 ] || { echo "the build machine must be x86_64" >&2; exit 1; }
install_cpu_packages x86_64 "${cpus[@]}"

# An adapter number no box has; refuse rather than touch one that exists.
adapter=9001
adapter_dir=/dev/dvb/adapter$adapter
# One that no box has either, and that nothing makes: the missing demux.
missing_adapter=9002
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
cmake -S . -B "$feeder_build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPIDMETER_WERROR=ON >/dev/null
cmake --build "$feeder_build" -j "$cpu_jobs" --target fifo_feeder >/dev/null
feeder=$feeder_build/testtools/fifo_feeder/fifo_feeder

fail() {
  echo "FAIL $cpu: $*" >&2
  exit 1
}

# What MIPS32 Release 1 without an FPU lacks, as objdump names it:
#   Release 2: ext ins seb seh wsbh rotr rotrv di ei rdpgpr wrpgpr synci,
#     the hazard-barrier jumps jr.hb and jalr.hb; (ehb and pause are left
#     out: they encode as shifts into $zero, a nop on Release 1; rdhwr, with
#     which the C library reads its thread pointer, the kernel emulates);
#   FPU: the loads, stores and moves of coprocessor 1 (lwc1 ... ldxc1,
#     mtc1, mthc1, cfc1 ...), its branches (bc1t, bc1f and the likely ones),
#     movt and movf on its condition codes, and every arithmetic, compare
#     and conversion instruction, all named with their format: .s .d .w .l .ps.
mips_forbidden='ext|ins|seb|seh|wsbh|rotrv?|di|ei|rdpgpr|wrpgpr|synci|jalr\.hb|jr\.hb'
mips_forbidden+='|[ls][wd]x?c1|[ls]uxc1|m[tf]h?c1|[ct]fc1|bc1[ft]l?|mov[ft]|.*\.(s|d|w|l|ps)'

# Counts of the forbidden mnemonics in a MIPS file, "N mnemonic" a line;
# nothing for a clean file. Decoded as Release 2, which holds all of Release 1.
mips_forbidden_in() { # elf
  mipsel-linux-gnu-objdump -d -m mips:isa32r2 "$1" |
    awk -F '\t' 'NF >= 3 { split($3, word, " "); print word[1] }' |
    { grep -xE "$mips_forbidden" || true; } | sort | uniq -c | sort -rn
}

# Shows that the mnemonic list catches both kinds of file it is there for.
check_mips_mnemonic_list() {
  local musl gcc_headers libgcc found
  musl=$(scripts/musl.sh mipsel)
  gcc_headers=$(mipsel-linux-gnu-gcc -print-file-name=include)
  libgcc=$(mipsel-linux-gnu-gcc -march=mips32 -msoft-float -print-libgcc-file-name)
  printf '#include <stdio.h>\nint main(int argc, char** argv) { printf("%%s %%d\\n", argv[0], argc); return 0; }\n' \
    >"$work/printf.c"
  mipsel-linux-gnu-gcc -O2 -static -o "$work/printf-glibc" "$work/printf.c"
  # shellcheck disable=SC2086  # the baseline flags are words
  mipsel-linux-gnu-gcc $cpu_baseline -O2 -nostdinc -isystem "$musl/include" -isystem "$gcc_headers" \
    -c -o "$work/printf.o" "$work/printf.c"
  # shellcheck disable=SC2086
  mipsel-linux-gnu-gcc $cpu_baseline -static -nostdlib -o "$work/printf-musl" "$musl/lib/crt1.o" \
    "$musl/lib/crti.o" "$work/printf.o" -Wl,--start-group "$musl/lib/libc.a" "$libgcc" \
    -Wl,--end-group "$musl/lib/crtn.o" 2>"$work/printf-musl.log"
  found=$(mips_forbidden_in "$work/printf-glibc")
  grep -qwE 'ext|ins|seb|seh|wsbh' <<<"$found" ||
    fail "the list misses the Release 2 instructions of a default glibc file"
  grep -qE '\.d$|c1$' <<<"$found" || fail "the list misses the FPU instructions of a default glibc file"
  echo "mnemonic list on a default (glibc, Release 2) file:" "$(tr -s ' \n' ' ' <<<"$found")"
  found=$(mips_forbidden_in "$work/printf-musl")
  grep -qE '\.d$|c1$' <<<"$found" || fail "the list misses the FPU instructions of printf on musl"
  echo "mnemonic list on a musl file that links printf:" "$(tr -s ' \n' ' ' <<<"$found")"
}

# Linkage of one built program; its stripped copy is $2.
check_linkage() { # built stripped
  local built=$1 stripped=$2 name
  name=$(basename "$built")
  ! readelf -lW "$built" | grep -q INTERP || fail "$name asks for a program interpreter"
  readelf -dW "$built" | grep -q 'no dynamic section' || fail "$name has a dynamic section"
  ! readelf -nW "$built" | grep -q 'NT_GNU_ABI_TAG' || fail "$name carries glibc's ABI note"
  ! "${cpu_prefix}nm" "$built" | grep -qwE 'vfprintf|fmt_fp' || fail "$name links the printf family"
  ! readelf -SW "$stripped" | grep -q '\.symtab' || fail "the release copy of $name is not stripped"
  if [ "$cpu" = mipsel ]; then
    local found flags
    found=$(mips_forbidden_in "$stripped")
    [ -z "$found" ] || fail "$name holds instructions MIPS32 Release 1 without FPU lacks:" \
      "$(tr -s ' \n' ' ' <<<"$found")"
    flags=$(readelf -A "$built")
    grep -qx 'ISA: MIPS32' <<<"$flags" || fail "$name is marked $(grep '^ISA:' <<<"$flags")"
    grep -qx 'FP ABI: Soft float' <<<"$flags" || fail "$name is marked $(grep '^FP ABI:' <<<"$flags")"
  fi
}

# A run without arguments, started by the command in $@: status 255, nothing
# on standard output and exactly the usage line on standard error.
check_usage() { # model usage_line command...
  local model=$1 usage=$2 program
  shift 2
  program=$(basename "${usage#usage: }")
  program=${program%% *}
  local status=0
  "$@" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 255 ] || fail "$model: $program's usage run exited with $status, not 255"
  [ ! -s "$work/out" ] || fail "$model: $program's usage run wrote to standard output"
  [ "$(cat "$work/err")" = "$usage" ] || fail "$model: $program's usage run wrote: $(cat "$work/err")"
}

# pidmeter's usage and a real-time run, started by the command in $@.
check_pidmeter_runs() { # model bare_name command...
  local model=$1 bare_name=$2
  shift 2
  check_usage "$model" "usage: $bare_name <adapterid> <demuxid> <pid> [..<pidN>]" "$@"

  # Bounded: a reader that never opens the pipe would leave it waiting. The
  # feeder reads the report lines too, each stamped with the bytes it had fed
  # before the line came and the time since its first tick.
  local status=0 feeder_status=0
  rm -f "$work/status"
  if [ -z "$cpu_qemu" ]; then
    # Measured outside the chroot, where the demux path is.
    { timeout 30 "$stripped" "$adapter" 0 256 || echo $? >"$work/status"; } |
      timeout 60 "$feeder" -l "$adapter_dir/demux0" "$tick_bytes" "$tick_ms" "$ticks" \
        >"$work/fed" || feeder_status=$?
  else
    { timeout 30 "$@" "$adapter" 0 256 || echo $? >"$work/status"; } |
      timeout 60 "$feeder" -l "$adapter_dir/demux0" "$tick_bytes" "$tick_ms" "$ticks" \
        >"$work/fed" || feeder_status=$?
  fi
  [ ! -e "$work/status" ] || status=$(cat "$work/status")
  [ "$status" -eq 0 ] || fail "$model: measuring run exited with $status"
  [ "$feeder_status" -eq 0 ] || fail "$model: the feeder did not see the run end by itself"
  local reports fed_before at_ms avg fewest most
  grep -v '^fed ' "$work/fed" >"$work/stamped" || true
  cut -d ' ' -f 3- "$work/stamped" >"$work/out"
  reports=$(wc -l <"$work/out")
  [ "$reports" -ge 3 ] || fail "$model: $reports report lines for a four-second stream"
  ! grep -qvE '^[0-9]+ [0-9]+ [0-9]+ [0-9]+$' "$work/out" || fail "$model: a line that is no report"
  # The last average against what was fed: at most the bytes fed before the
  # line came over a second per report (the tool's clock spaces them so); at
  # least those less one tick (fed between the tool's clock reading and the
  # line's arrival) over the time from the first tick to the arrival, and a
  # tick more (the tool reads its clock after its open, which the feeder's
  # first tick follows).
  read -r fed_before at_ms _ _ avg _ < <(tail -n 1 "$work/stamped")
  most=$((fed_before * 8 / (reports * 1000) * 99 / 100))
  fewest=$(((fed_before - tick_bytes) * 8 / (at_ms + tick_ms) * 99 / 100))
  [ "$avg" -ge "$fewest" ] && [ "$avg" -le "$most" ] ||
    fail "$model: last average $avg, not in $fewest..$most for the $fed_before bytes fed in $at_ms ms before it"
  echo "$cpu $model: usage 255; $reports reports, last average $avg of $fewest..$most kbit/s" \
    "($fed_before bytes fed in $at_ms ms before it, nominally $expected_avg);" \
    "$(grep '^fed ' "$work/fed")"
}

# pidmeter-map's usage and its one line for a demux that does not exist,
# started by the command in $@ (the demux needs section filters, which a
# pipe cannot stand in for; its tables are proven in the VMs).
check_map_runs() { # model bare_name command...
  local model=$1 bare_name=$2
  shift 2
  check_usage "$model" "usage: $bare_name [-t <seconds>] <adapterid> <demuxid>" "$@"
  local status=0
  "$@" "$missing_adapter" 0 >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 1 ] || fail "$model: pidmeter-map on a missing demux exited with $status, not 1"
  [ ! -s "$work/out" ] || fail "$model: pidmeter-map on a missing demux wrote to standard output"
  [ "$(wc -l <"$work/err")" -eq 1 ] &&
    grep -q "^pidmeter-map: cannot open /dev/dvb/adapter$missing_adapter/demux0: " "$work/err" ||
    fail "$model: pidmeter-map on a missing demux wrote: $(cat "$work/err")"
  echo "$cpu $model: pidmeter-map usage 255; a missing demux 1 with one line"
}

summary=()
for cpu in "${cpus[@]}"; do
  echo "== $cpu: build on musl"
  build_self_contained "$cpu"
  [ "$cpu" != mipsel ] || check_mips_mnemonic_list

  sizes=""
  for program in "${SELF_CONTAINED_PROGRAMS[@]}"; do
    built=build/self-contained-$cpu/bin/$program
    stripped=$work/$program-$cpu
    "${cpu_prefix}strip" -o "$stripped" "$built"
    echo "== $cpu: $program linked statically on musl, stripped"
    check_linkage "$built" "$stripped"
    sizes+=" $program $(stat -c %s "$stripped") bytes"
  done

  stripped=$work/pidmeter-$cpu
  if [ -z "$cpu_qemu" ]; then
    echo "== $cpu: pidmeter with nothing around it, and measuring in real time"
    mkdir -p "$work/root-$cpu"
    cp "$stripped" "$work/root-$cpu/pidmeter"
    check_pidmeter_runs chroot /pidmeter chroot "$work/root-$cpu" /pidmeter
    cp "$work/pidmeter-map-$cpu" "$work/root-$cpu/pidmeter-map"
    check_map_runs chroot /pidmeter-map chroot "$work/root-$cpu" /pidmeter-map
    # (The inner shell reports the status; its own report of the abort is dropped.)
    # shellcheck disable=SC2016  # the program and output are the inner shell's $0 and $1
    status=$(bash -c 'ulimit -v 256; "$0" 9999 0 256 >"$1"; echo $?' "$stripped" "$work/out" \
      2>/dev/null)
    [ "$status" -eq 134 ] || fail "a failed allocation ended with $status, not abort's 134"
    [ ! -s "$work/out" ] || fail "a failed allocation wrote to standard output"
    echo "$cpu: a failed allocation aborts (status 134)"
  else
    for model in "${cpu_qemu_models[@]}"; do
      echo "== $cpu $model: pidmeter with nothing around it, and measuring in real time"
      check_pidmeter_runs "$model" "$stripped" "$cpu_qemu" -cpu "$model" -L "$work/empty" "$stripped"
      check_map_runs "$model" "$work/pidmeter-map-$cpu" \
        "$cpu_qemu" -cpu "$model" -L "$work/empty" "$work/pidmeter-map-$cpu"
    done
  fi
  summary+=("$cpu: static on musl, stripped:$sizes; models: ${cpu_qemu_models[*]:-native}")
done
printf '%s\n' "${summary[@]}"
echo "self-contained executables pass: ${cpus[*]}"
