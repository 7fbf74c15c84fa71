#!/bin/sh
# Runs the measurements on the virtual adapter, one after the other, for
# each executable of the tool named on the command line (pidmeter, and on
# armhf pidmeter-time64 too), and writes their results to standard output
# as a tar archive with one folder per executable:
#   NAME.tune   vm-tune's line for the tune to the channel
#   NAME.out    vm-stamp's lines: start, each stamped report line, end,
#               and its witness's counts of what the kernel delivered for
#               each of the run's PIDs (seen, last, batch: vm_stamp.c)
#   NAME.away   vm-tune's line for the tune away that stops the stream
#   no_adapter.out, no_adapter.status   output and exit status of a run
#               on an adapter that does not exist
#   map.out, map.err, map.status   what pidmeter-map of the same build
#               printed on the stream, and its exit status
#   label.out, label.err, label.status   the same of pidmeter-label -a, run
#               with that pidmeter and pidmeter-map beside it
#   many_pids.kernel  the kernel's lines of the many_pids run on memory it
#               could not give: out-of-memory kills, failed allocations
#   many_pids.buffers the kernel buffers of the demux while many_pids runs:
#               one line per vmalloc area of dvb-core's that the run added,
#               its size (a guard page included) and its pages
#   errno       vm-errno's lines: the guest's numbers of error codes, signals
#   memory      MemTotal of /proc/meminfo, in kB
#   si_period_ms how often vidtv sends its tables (si_period_msec=), for
#               whoever reads the results: the checks count what came
#   sh /cases.sh TOOL...
# Each TOOL's pidmeter-map is the one of its build: pidmeter-map for
# pidmeter, pidmeter-map-static for pidmeter-static and so on.
set -u
channel_hz=474000000
no_signal_hz=506000000

# Out of memory, the kernel kills the process with the most memory; the
# harness is exempt (its children inherit this), the tool is not.
echo -1000 >/proc/self/oom_score_adj

# The kernel's vmalloc areas of dvb-core (the filters' buffers among them).
dvb_core_areas() {
    grep '\[dvb_core\]' /proc/vmallocinfo
}
tune() { # NAME
    vm-tune "$channel_hz" >"$results/$1.tune" || echo "no lock on $channel_hz Hz" >&2
}
tune_away() { # NAME
    vm-tune -n "$no_signal_hz" >"$results/$1.away" || echo "still locked on $no_signal_hz Hz" >&2
}
start() { # NAME PID...
    name=$1
    shift
    witnessed=$(echo "$@" | tr ' ' ,)
    vm-stamp -p "/tmp/$name.pid" -w "$witnessed" sh -c 'echo 0 >/proc/self/oom_score_adj && exec "$0" 0 0 "$@"' \
        "$tool" "$@" >"$results/$name.out" &
}

for tool in "$@"; do
    results=/tmp/results/$tool
    mkdir -p "$results"
    vm-errno >"$results/errno"
    sed -n 's/^MemTotal: *\([0-9]*\) kB/\1/p' /proc/meminfo >"$results/memory"
    echo "${si_period_msec:-40}" >"$results/si_period_ms"

    # Every PID of the stream, then the stream lost: the run must end by
    # itself. Twenty seconds, so that one batch of the driver and one edge
    # of a report window are a small share of the whole run.
    tune eight_pids
    start eight_pids 0 16 17 18 257 273 512 8191
    sleep 20
    tune_away eight_pids
    wait

    # A PID that never comes, and the whole stream.
    tune absent_and_whole
    start absent_and_whole 8192 4000 0 16 17 18 257 273 512 8191
    sleep 8
    tune_away absent_and_whole
    wait

    # Held stopped until the null PID's kernel buffer overflows.
    tune overflow
    start overflow 8191 0
    sleep 3
    kill -STOP "$(cat /tmp/overflow.pid)"
    sleep 3
    kill -CONT "$(cat /tmp/overflow.pid)"
    sleep 4
    tune_away overflow
    wait

    # 300 PIDs on a demux of 256 filters, one of them vm-stamp's witness:
    # pidmeter's 255th PID is PMT 257, the 256th and 257th (audio 273, null
    # 8191) find no filter.
    dmesg -c >/dev/null
    dvb_core_areas >/tmp/areas.before
    tune many_pids
    start many_pids 0 16 17 18 $(seq 1000 1249) 257 273 8191 $(seq 2000 2042)
    sleep 4
    dvb_core_areas | awk 'NR == FNR { before[$1]; next } !($1 in before) {
        for (i = 3; i <= NF; i++) if ($i ~ /^pages=/) print $2, substr($i, 7) }' \
        /tmp/areas.before - >"$results/many_pids.buffers"
    sleep 4
    tune_away many_pids
    wait
    dmesg -c | grep -E 'Out of memory|allocation fail|vmalloc|vmap' >"$results/many_pids.kernel"

    # The stream's own tables: the map, then the labelled view of every PID
    # it names, from a folder where this build's pidmeter and pidmeter-map
    # stand beside the script as installed.
    map=pidmeter-map${tool#pidmeter}
    pair=/tmp/pair/$tool
    mkdir -p "$pair"
    ln -s "/bin/$tool" "$pair/pidmeter"
    ln -s "/bin/$map" "$pair/pidmeter-map"
    ln -s /bin/pidmeter-label "$pair/pidmeter-label"
    tune names
    "$map" 0 0 >"$results/map.out" 2>"$results/map.err"
    echo $? >"$results/map.status"
    # Ten seconds: its map ends within its limit of 5 s and the script's
    # grace of 2 s, which leaves pidmeter at least 3 s of the stream.
    "$pair/pidmeter-label" -a 0 0 >"$results/label.out" 2>"$results/label.err" &
    label=$!
    sleep 10
    tune_away names
    wait "$label"
    echo $? >"$results/label.status"

    # An adapter that does not exist.
    "$tool" 7 0 256 >"$results/no_adapter.out"
    echo $? >"$results/no_adapter.status"
done

tar -c -C /tmp/results .
