#!/bin/sh
# charmap_tables_test.sh SOURCEDIR WORKDIR: the character tables committed in
# src/names are exactly what testtools/charmaps/make-tables.sh makes of
# this machine's charmaps. Exit 77 (skipped) where the charmaps are missing.
set -eu
src=$1
work=$2
maps=${CHARMAP_DIR:-/usr/share/i18n/charmaps}

if [ ! -r "$maps/ISO_6937.gz" ]; then
    echo "no charmaps in $maps (Debian package locales): skipped"
    exit 77
fi
rm -rf "$work"
sh "$src/testtools/charmaps/make-tables.sh" "$work" "$maps"
status=0
for table in iso6937_tables.inc iso8859_tables.inc; do
    if ! diff -u "$src/src/names/$table" "$work/$table"; then
        echo "src/names/$table differs from the charmaps: run testtools/charmaps/make-tables.sh src/names" >&2
        status=1
    fi
done
exit $status
