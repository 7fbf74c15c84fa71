#!/bin/sh
# pidmeter-serve on the virtual adapter, scraped by the host through qemu's
# port forwarding (tests/vm/README.md), for each executable of the tool
# named on the command line: pidmeter-serve of that build (pidmeter-serve
# for pidmeter, pidmeter-serve-static for pidmeter-static and so on) runs
# as `pidmeter-serve 0 0` through two stretches of the stream, a tune away
# and back between them, while pidmeter of the same build measures the
# same PIDs in each. At each point of the run, vm-gate tells the host,
# which scrapes the server into TOOL/POINT.scrape, and waits for it:
#   idle        the server up, the frontend not yet tuned: no stream
#   streaming1  five seconds into the first stretch
#   stopped1    the stream lost (tuned away) and pidmeter ended: the
#               counters hold the whole first stretch
#   streaming2  tuned back, five seconds into the second stretch
#   stopped2    the second stretch over
# and at the very end `end`. Just before each point, vm-frontend reads the
# frontend as the server does (POINT.frontend); before a stopped point the
# guest first waits until it reads no lock, and then for two of the
# server's readings of it (a second apart). Results, as a tar archive on
# standard output, one folder per executable:
#   seg1.out, seg2.out   vm-stamp's lines of pidmeter's run in each stretch,
#               its witness (a whole-stream filter opened before the tune)
#               counting per PID what the kernel delivered
#   seg1.tune, seg2.tune, seg1.away, seg2.away   vm-tune's lines
#   alive       "alive" when the server's process was still there after
#               the second stretch, before it was asked to stop
#   serve.status, serve.err   its exit status after SIGTERM, its stderr
#   gates       vm-gate's exit status at each point ("POINT STATUS")
#   sh /serve.sh HOST_ADDRESS CONTROL_PORT TOOL...
set -u
host=$1
control=$2
shift 2
channel_hz=474000000
no_signal_hz=506000000
pids="8192 0 16 17 18 257 273 512 8191"

# The server reads its frontend once a second: after this, its last
# reading is of the frontend as vm-frontend reads it at the point.
server_read_s=2
gate() { # POINT
    vm-frontend >"$results/$1.frontend" 2>&1
    vm-gate "$host" "$control" "$tool/$1"
    echo "$1 $?" >>"$results/gates"
}
# A stretch of the stream: the witness opens before the tune, pidmeter
# starts once the frontend is locked, the stream is lost after `seconds`
# and pidmeter ends by itself.
stretch() { # NAME POINT_WHILE_STREAMING
    vm-stamp -w "$(echo $pids | tr ' ' ,)" sh -c \
        'vm-tune "$1" >"$2" || exit 3; shift 2; exec "$@"' sh "$channel_hz" "$results/$1.tune" \
        "$tool" 0 0 $pids >"$results/$1.out" &
    stamp=$!
    sleep 5
    gate "$2"
    sleep 3
    vm-tune -n "$no_signal_hz" >"$results/$1.away" || echo "still locked on $no_signal_hz Hz" >&2
    wait "$stamp"
    unlocked
}
# Waits (up to 10 s) until the frontend reads status 0, then for the
# server to have read it so.
unlocked() {
    for _ in $(seq 50); do
        [ "$(vm-frontend | head -n 1)" != "status 0x00" ] || break
        sleep 0.2
    done
    sleep "$server_read_s"
}

for tool in "$@"; do
    results=/tmp/results/$tool
    mkdir -p "$results"
    : >"$results/gates"
    serve=pidmeter-serve${tool#pidmeter}
    "$serve" 0 0 2>"$results/serve.err" &
    server=$!
    gate idle
    stretch seg1 streaming1
    gate stopped1
    stretch seg2 streaming2
    gate stopped2
    if kill -0 "$server" 2>/dev/null; then
        echo alive >"$results/alive"
    fi
    kill -TERM "$server"
    wait "$server"
    echo $? >"$results/serve.status"
done
vm-gate "$host" "$control" end
tar -c -C /tmp/results .
