#!/bin/sh
# make-tables.sh OUTDIR [CHARMAPDIR]: writes the character tables of the DVB
# text decoder (iso6937_tables.inc, iso8859_tables.inc) into OUTDIR from the
# charmaps of Debian's locales package (default CHARMAPDIR:
# /usr/share/i18n/charmaps). The committed tables in src/names are this
# script's output; a test runs it again and compares, so they cannot drift.
#
# POSIX sh, gzip and any awk (mawk, gawk, BusyBox): what a fresh Debian has.
# Fails when a charmap is missing or breaks what the decoder takes for
# granted: bytes 0x00-0x9F are ASCII and the C1 controls in every table.
set -eu

[ $# -ge 1 ] || { echo "usage: $0 OUTDIR [CHARMAPDIR]" >&2; exit 2; }
out=$1
maps=${2:-/usr/share/i18n/charmaps}
here=$(dirname "$0")

# Prints the charmap's lines "BYTE CODEPOINT" or "MARK BASE CODEPOINT"
# (decimal), one per mapping.
mappings() {
    gzip -dc "$maps/$1.gz" | awk -f "$here/charmap-lines.awk"
}

parts="1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"
for part in $parts; do
    [ "$part" = 12 ] && continue   # never published
    [ -r "$maps/ISO-8859-$part.gz" ] || { echo "$0: no $maps/ISO-8859-$part.gz" >&2; exit 1; }
done
[ -r "$maps/ISO_6937.gz" ] || { echo "$0: no $maps/ISO_6937.gz" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

{
    cat <<'HEAD'
// ISO/IEC 8859 parts 1 to 15, bytes 0xA0 to 0xFF, as Unicode code points;
// 0 where the part has no character. Part 12 was never published: its row
// is empty and ISO8859_PART_EXISTS says so. Bytes 0x00 to 0x9F are ASCII
// and the C1 controls in every part.
//
// Written by testtools/charmaps/make-tables.sh from the ISO-8859-N charmaps
// of Debian's locales package. Do not edit; run the script again.
// clang-format off
HEAD
    echo "constexpr std::array<bool, ISO8859_PARTS> ISO8859_PART_EXISTS = {{"
    for part in $parts; do
        if [ "$part" = 12 ]; then echo "    false,"; else echo "    true,"; fi
    done
    echo "}};"
    echo ""
    echo "constexpr std::array<std::array<std::uint16_t, HIGH_HALF_SIZE>, ISO8859_PARTS>"
    echo "    ISO8859_HIGH_HALVES = {{"
    for part in $parts; do
        echo "    // ISO-8859-$part"
        if [ "$part" = 12 ]; then
            echo "    {{}},"
            continue
        fi
        mappings "ISO-8859-$part" >"$tmp/map" || exit 1
        echo "    {{"
        awk -v name="ISO-8859-$part" -v indent="        " -f "$here/high-half.awk" "$tmp/map" || exit 1
        echo "    }},"
    done
    echo "}};"
    echo "// clang-format on"
} >"$tmp/iso8859_tables.inc"

mappings ISO_6937 >"$tmp/map"
{
    cat <<'HEAD'
// ISO/IEC 6937, bytes 0xA0 to 0xFF, as Unicode code points; 0 where the
// byte is no character of its own. The non-spacing diacritical marks
// 0xC1 to 0xCF are 0 here: each is written before the character it goes
// on, and ISO6937_PAIRS has the characters such pairs make. Bytes 0x00 to
// 0x9F are ASCII and the C1 controls. 0xA4, empty in ISO/IEC 6937, is the
// euro sign in DVB's default table: the decoder adds it.
//
// Written by testtools/charmaps/make-tables.sh from the ISO_6937 charmap
// of Debian's locales package. Do not edit; run the script again.
// clang-format off
HEAD
    echo "constexpr std::array<std::uint16_t, HIGH_HALF_SIZE> ISO6937_HIGH_HALF = {{"
    awk -v name=ISO_6937 -v indent="    " -f "$here/high-half.awk" "$tmp/map" || exit 1
    echo "}};"
    echo ""
    echo "// A mark and the byte after it, and the character they make; sorted."
    awk -f "$here/pairs.awk" "$tmp/map" || exit 1
    echo "// clang-format on"
} >"$tmp/iso6937_tables.inc"

mkdir -p "$out"
cp "$tmp/iso8859_tables.inc" "$tmp/iso6937_tables.inc" "$out/"
