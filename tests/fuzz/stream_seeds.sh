#!/bin/sh
# Writes the seeds of the stream accounting fuzz target into OUT_DIR: the
# first hundred packets of the stream writer's tables (every table once),
# those with the hundred after a version change, and two hundred packets
# around two wrong sync bytes in a row, each behind the two
# bytes that choose the reads' sizes and times (stream_account_fuzz.cpp).
#
# Usage: stream_seeds.sh TS_WRITER OUT_DIR
set -eu
writer=$1
out=$2

rm -rf "$out"
mkdir -p "$out"
stream=$out/stream.ts
packets=100
packet_size=188
"$writer" -o "$stream" --mux-rate 1504000 --seconds 1 --tables --version-change 500 \
  256:100000:video 257:24000:audio >/dev/null
first() {
  head -c $((packets * packet_size)) "$stream"
}
changed() {
  # 500 ms into a stream of 1000 packets a second.
  tail -c +$((500 * packet_size + 1)) "$stream" | head -c $((packets * packet_size))
}
{ printf '\000\000'; first; } >"$out/tables-whole-reads"
{ printf '\003\000'; first; } >"$out/tables-cut-reads"
{ printf '\005\001'; first; changed; } >"$out/version-change"
{ printf '\002\012'; first; first; } >"$out/quiet-second"
# Two wrong sync bytes in a row from the middle of the stream on: the sync
# lost and found again.
"$writer" -o "$stream" --mux-rate 1504000 --seconds 1 --tables --sync-errors 2:1 \
  256:100000:video 257:24000:audio >/dev/null
{ printf '\001\000'; tail -c +$((450 * packet_size + 1)) "$stream" | head -c $((200 * packet_size)); } \
  >"$out/sync-lost"
rm -f "$stream"
