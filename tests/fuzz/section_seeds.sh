#!/bin/sh
# Writes the seeds of the section fuzz target into OUT_DIR: the committed
# ones (what the stream writer does not make: EIT and TDT sections, several
# sections in one read, lengths damaged behind a right CRC; the PAT and PMT
# of its --codec-service on PMT PID 0x1000, which the target reads, where
# the writer puts 0x1050, which it does not), and the reads
# of section filters on the stream writer's tables: whole, across a version
# change, with more services than one PAT section holds, and with each kind
# of damage on each table that takes it.
#
# Usage: section_seeds.sh TS_WRITER SECTION_READS COMMITTED_DIR OUT_DIR
set -eu
writer=$1
reads=$2
committed=$3
out=$4

rm -rf "$out"
mkdir -p "$out"
cp "$committed"/* "$out"/
stream=$out/stream.ts

seed() {
  name=$1
  shift
  "$writer" -o "$stream" --mux-rate 1504000 --seconds 1 --tables "$@" >/dev/null
  "$reads" "$stream" "$out/writer-$name"
}

seed tables
seed version-change --version-change 500
seed extra-services --extra-services 2
for kind in crc long short missing; do
  for table in pat cat nit sdt pmt1 pmt2 pmt3 pmt4 pmt5; do
    seed "$kind-$table" --damage "$kind:$table"
  done
done
# Not the PAT (no descriptors), nor the fifth PMT (none either).
for table in cat nit sdt pmt1 pmt2 pmt3 pmt4; do
  seed "descriptor-$table" --damage "descriptor:$table"
done
for table in pmt1 pmt2 pmt3 pmt4 pmt5; do
  seed "huge-$table" --damage "huge:$table"
done
rm -f "$stream"
