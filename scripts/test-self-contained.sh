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
#     share one pipe, hence one PID;
#
# for pidmeter-map, on the same models, its usage and its one line for a
# missing demux; and for pidmeter-serve, on the same models:
#
#   - its usage and 255;
#   - on a missing demux, its one line on standard error while it serves
#     127.0.0.1:<port> with pidmeter_demux_up 0 (bash's /dev/tcp scrapes);
#   - on a named pipe at a demux path fed two seconds of the stream
#     writer's stream (five services' tables, a video and an audio PID):
#     pidmeter_bytes_total of every PID exactly as the writer's plan gives
#     it, PID 256's info series with its service's name, decoded from the
#     tables; each run ended by SIGTERM with status 0.
#
# The adapter numbers are claimed from 9001 on (odd; the even one above is
# the missing demux), so that runs side by side do not meet.
#
# Needs root (the demux path under /dev/dvb, chroot). Usage:
#   scripts/test-self-contained.sh [x86_64|armhf|aarch64|mipsel]...   (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
# pidmeter-serve's live page needs uPlot in web/node_modules.
scripts/web-deps.sh
source scripts/cpus.sh
source scripts/ccache.sh

cpus=("$@")
[ ${#cpus[@]} -gt 0 ] || cpus=("${ALL_CPUS[@]}")
[ "$(id -u)" -eq 0 ] || { echo "run as root: it makes a demux path under /dev/dvb" >&2; exit 1; }
[ "$(uname -m)" = x86_64 ] || { echo "the build machine must be x86_64" >&2; exit 1; }
install_cpu_packages x86_64 "${cpus[@]}"

# An adapter number no box has, claimed by making its folder (mkdir fails on
# one that exists: another run's, or a real one), so that runs side by side
# each have their own. The odd numbers from 9001 are claimed; the even one
# above a claimed number is never made: the missing demux.
tick_bytes=2500 tick_ms=10 ticks=400
# Bytes per millisecond times 8 is kbit/s, which the tool truncates and then
# scales to 0.99, truncating again.
# shellcheck disable=SC2017
expected_avg=$((tick_bytes * 8 / tick_ms * 99 / 100))  # 1980
work=$(mktemp -d)
made_dvb_dir=""
[ -e /dev/dvb ] || made_dvb_dir=yes
adapter_dir=""
serve_pid=""
cleanup() {
  [ -z "$serve_pid" ] || kill "$serve_pid" 2>/dev/null || true
  [ -z "$adapter_dir" ] || rm -rf "$adapter_dir"
  rm -rf "$work"
  [ -z "$made_dvb_dir" ] || rmdir /dev/dvb 2>/dev/null || true
}
trap cleanup EXIT
mkdir -p /dev/dvb
for ((adapter = 9001; adapter < 9201; adapter += 2)); do
  [ -e "/dev/dvb/adapter$((adapter + 1))" ] && continue
  mkdir "/dev/dvb/adapter$adapter" 2>/dev/null && { adapter_dir=/dev/dvb/adapter$adapter; break; }
done
[ -n "$adapter_dir" ] || { echo "no free adapter number in /dev/dvb/adapter9001..9199" >&2; exit 1; }
missing_adapter=$((adapter + 1))
mkfifo "$adapter_dir/demux0"
# pidmeter-serve's demux (below), a pipe of its own.
mkfifo "$adapter_dir/demux1"
mkdir "$work/empty"

# The feeder runs on the build machine, whatever the CPU under test.
feeder_build=build/self-contained-feeder
cmake -S . -B "$feeder_build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPIDMETER_WERROR=ON >/dev/null
cmake --build "$feeder_build" -j "$cpu_jobs" --target fifo_feeder ts_writer >/dev/null
feeder=$feeder_build/testtools/fifo_feeder/fifo_feeder

# pidmeter-serve's stream: two seconds of the stream writer's tables (five
# services) with a video and an audio PID, and what each PID holds of it.
"$feeder_build/testtools/ts_writer/ts_writer" -o "$work/serve.ts" --mux-rate 1504000 --seconds 2 \
  --tables 256:30000:video 257:4000:audio >"$work/serve.plan"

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

# pidmeter-serve's HTTP side from the build machine: bash's /dev/tcp.
# http_get PORT PATH: the whole answer into $work/answer, its head's CRs gone.
http_get() { # port path
  # shellcheck disable=SC2016  # the port and path are the inner shell's $0 and $1
  timeout 20 bash -c 'exec 5<>"/dev/tcp/127.0.0.1/$0" &&
    printf "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" "$1" >&5 && cat <&5' "$1" "$2" |
    tr -d '\r' >"$work/answer"
}

# Starts pidmeter-serve (the command in $@, then -l 127.0.0.1:<port> and
# the rest) in the background, bounded, on a free port: a port another
# program holds makes it end at once with status 1 and "cannot listen",
# and another is tried. Sets serve_pid and serve_port once it accepts
# connections; its standard error goes to $work/serve.err.
start_serve() { # model adapter demux command...
  local model=$1 adapter_id=$2 demux_id=$3 tries waited status
  shift 3
  for ((tries = 0; tries < 20; tries++)); do
    # Below the kernel's ports for outgoing connections (32768 on): a probe's
    # connect there could meet itself (TCP's simultaneous open) and seem to
    # find a listener.
    serve_port=$((20000 + RANDOM % 12768))
    timeout 300 "$@" -l "127.0.0.1:$serve_port" "$adapter_id" "$demux_id" \
      >"$work/serve.out" 2>"$work/serve.err" 3>&- &
    serve_pid=$!
    for ((waited = 0; waited < 600; waited++)); do
      if ! kill -0 "$serve_pid" 2>/dev/null; then
        status=0
        wait "$serve_pid" || status=$?
        serve_pid=""
        [ "$status" -eq 1 ] && grep -q '^pidmeter-serve: cannot listen on ' "$work/serve.err" ||
          fail "$model: pidmeter-serve ended at its start with $status: $(cat "$work/serve.err")"
        continue 2
      fi
      # shellcheck disable=SC2016
      bash -c 'exec 5<>"/dev/tcp/127.0.0.1/$0"' "$serve_port" 2>/dev/null && return 0
      sleep 0.1
    done
    fail "$model: pidmeter-serve did not listen on 127.0.0.1:$serve_port within 60 s"
  done
  fail "$model: no free port for pidmeter-serve in 20 tries"
}

# Ends the pidmeter-serve of start_serve with SIGTERM, which must end it
# with status 0 and nothing on standard output.
stop_serve() { # model
  local status=0
  kill -TERM "$serve_pid"
  wait "$serve_pid" || status=$?
  serve_pid=""
  [ "$status" -eq 0 ] || fail "$1: pidmeter-serve ended on SIGTERM with $status, not 0"
  [ ! -s "$work/serve.out" ] || fail "$1: pidmeter-serve wrote to standard output"
}

# The value of one series of the last answer (empty if it has none).
series_value() { # series
  awk -v series="$1" '$1 == series { print $2 }' "$work/answer"
}

# pidmeter-serve's usage; on a missing demux: one line on standard error,
# pidmeter_demux_up 0 in a scrape; on a pipe at a demux path, fed the
# stream writer's two seconds of tables and PES: every PID's bytes exactly
# as the writer's plan has them, the services named from the tables, the
# demux up and nothing on standard error; each run ended by SIGTERM with
# status 0. Started by the command in $@. The whole-stream filter's
# requests fail on a pipe, which the program does not examine.
check_serve_runs() { # model bare_name command...
  local model=$1 bare_name=$2
  shift 2
  check_usage "$model" "usage: $bare_name [-l [address]:port] [-n filters] [-p seconds] <adapterid> <demuxid> [<adapterid> <demuxid> ...] | all" "$@"

  start_serve "$model" "$missing_adapter" 0 "$@"
  local waited
  for ((waited = 0; waited < 300; waited++)); do
    [ ! -s "$work/serve.err" ] || break
    sleep 0.1
  done
  http_get "$serve_port" /metrics
  head -n 1 "$work/answer" | grep -qx 'HTTP/1.1 200 OK' ||
    fail "$model: a scrape on a missing demux answered: $(head -n 1 "$work/answer")"
  local missing_up="pidmeter_demux_up{adapter=\"$missing_adapter\",demux=\"0\"}"
  [ "$(series_value "$missing_up")" = 0 ] ||
    fail "$model: $missing_up is '$(series_value "$missing_up")' on a missing demux"
  stop_serve "$model"
  # A missing adapter has neither a demux nor a front end: a line for each.
  [ "$(wc -l <"$work/serve.err")" -eq 2 ] &&
    grep -q "^pidmeter-serve: cannot open /dev/dvb/adapter$missing_adapter/demux0: .*, trying again every second$" \
      "$work/serve.err" &&
    grep -q "^pidmeter-serve: cannot open the front end /dev/dvb/adapter$missing_adapter/frontend0: .*, measuring the stream without it and trying again every second$" \
      "$work/serve.err" || fail "$model: pidmeter-serve on a missing demux wrote: $(cat "$work/serve.err")"

  # The test's own descriptor keeps a writer on the pipe, so that the
  # program's reads wait (EAGAIN) rather than meet its end.
  exec 3<>"$adapter_dir/demux1"
  start_serve "$model" "$adapter" 1 "$@"
  timeout 120 cat "$work/serve.ts" >&3 || fail "$model: pidmeter-serve did not read the stream"
  local total expected got=""
  total=$(stat -c %s "$work/serve.ts")
  expected=$(awk '$1 == "pid" { printf "%s %d\n", $2, $6 * 188 }' "$work/serve.plan" | sort -n)
  for ((waited = 0; waited < 600; waited++)); do
    http_get "$serve_port" /metrics
    # The PIDs that carried bytes: those the tables name and that carried
    # nothing stand at 0.
    got=$(sed -n 's/^pidmeter_bytes_total{adapter="'"$adapter"'",demux="1",pid="\([0-9]*\)"} \([1-9][0-9]*\)$/\1 \2/p' "$work/answer" | sort -n)
    [ "$(awk '{ sum += $2 } END { print sum + 0 }' <<<"$got")" -lt "$total" ] || break
    sleep 0.1
  done
  [ "$got" = "$expected" ] ||
    fail "$model: pidmeter_bytes_total per PID:$(diff <(echo "$expected") <(echo "$got") | sed 's/^/ /')"
  local tuner="adapter=\"$adapter\",demux=\"1\""
  [ "$(series_value "pidmeter_demux_up{$tuner}")" = 1 ] || fail "$model: pidmeter_demux_up is not 1 on the pipe"
  local info
  info=$(grep "^pidmeter_pid_info{$tuner,pid=\"256\"," "$work/answer") || true
  [ "$info" = "pidmeter_pid_info{$tuner,pid=\"256\",kind=\"video\",codec=\"H.262\",language=\"\",ca_system_id=\"\"} 1" ] ||
    fail "$model: PID 256's info series: '$info'"
  info=$(grep "^pidmeter_service_info{$tuner,service_id=\"1\"," "$work/answer") || true
  case $info in
    "pidmeter_service_info{$tuner,service_id=\"1\",service_name=\"Télé 1\","*) ;;
    *) fail "$model: service 1's info series: '$info'" ;;
  esac
  stop_serve "$model"
  exec 3>&-
  # The pipe's adapter has no front end: its line alone.
  [ "$(wc -l <"$work/serve.err")" -eq 1 ] &&
    grep -q "^pidmeter-serve: cannot open the front end /dev/dvb/adapter$adapter/frontend0: " "$work/serve.err" ||
    fail "$model: pidmeter-serve on the pipe wrote: $(cat "$work/serve.err")"
  echo "$cpu $model: pidmeter-serve usage 255; a missing demux: a line for it and its front end, demux_up 0;" \
    "the stream: $(wc -l <<<"$got") PIDs, $total bytes as planned, the services named; SIGTERM 0"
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
    # Its usage in the chroot; its runs outside, where the demux paths are.
    cp "$work/pidmeter-serve-$cpu" "$work/root-$cpu/pidmeter-serve"
    check_usage chroot "usage: /pidmeter-serve [-l [address]:port] [-n filters] [-p seconds] <adapterid> <demuxid> [<adapterid> <demuxid> ...] | all" \
      chroot "$work/root-$cpu" /pidmeter-serve
    check_serve_runs native "$work/pidmeter-serve-$cpu" "$work/pidmeter-serve-$cpu"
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
      check_serve_runs "$model" "$work/pidmeter-serve-$cpu" \
        "$cpu_qemu" -cpu "$model" -L "$work/empty" "$work/pidmeter-serve-$cpu"
    done
  fi
  summary+=("$cpu: static on musl, stripped:$sizes; models: ${cpu_qemu_models[*]:-native}")
done
printf '%s\n' "${summary[@]}"
echo "self-contained executables pass: ${cpus[*]}"
