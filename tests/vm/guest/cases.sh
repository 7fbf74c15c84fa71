#!/bin/sh
# Runs the measurements on the virtual adapter, one after the other, and
# writes their results to standard output as a tar archive:
#   NAME.tune   vm-tune's line for the tune to the channel
#   NAME.out    vm-stamp's lines: start, each stamped report line, end
#   NAME.away   vm-tune's line for the tune away that stops the stream
#   no_adapter.out, no_adapter.status   output and exit status of a run
#               on an adapter that does not exist
set -u
results=/tmp/results
mkdir -p "$results"
channel_hz=474000000
no_signal_hz=506000000

tune() { # NAME
    vm-tune "$channel_hz" >"$results/$1.tune" || echo "no lock on $channel_hz Hz" >&2
}
tune_away() { # NAME
    vm-tune -n "$no_signal_hz" >"$results/$1.away" || echo "still locked on $no_signal_hz Hz" >&2
}
start() { # NAME PID...
    name=$1
    shift
    vm-stamp -p "/tmp/$name.pid" pidmeter 0 0 "$@" >"$results/$name.out" &
}

# Every PID of the stream, then the stream lost: the run must end by itself.
tune eight_pids
start eight_pids 0 16 17 18 257 273 512 8191
sleep 10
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

# An adapter that does not exist.
pidmeter 7 0 256 >"$results/no_adapter.out"
echo $? >"$results/no_adapter.status"

tar -c -C "$results" .
