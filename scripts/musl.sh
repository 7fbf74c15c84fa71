#!/usr/bin/env bash
# The C library of the self-contained executables: musl, built for one CPU
# from Debian's source package and cached. Prints the directory it is
# installed in (include/, lib/, COPYRIGHT), which the build takes as
# PIDMETER_MUSL_DIR:
#
#   scripts/musl.sh mipsel      # e.g. ~/.cache/pidmeter-musl/musl-1.2.3/mipsel
#
# The source: Debian's source package `musl` of the machine's own release,
# fetched with apt from the mirror its apt sources name. deb-src entries are
# often off on a fresh machine, and the system's apt configuration is not
# ours to change, so the entries are copied as deb-src into a source list of
# our own with apt state and cache directories of our own. apt checks the
# files against the signed index as it always does.
#
# Another copy of musl's source (a machine without apt, another version):
# PIDMETER_MUSL_SOURCE names its unpacked tree or its release tarball
# (musl-<version>.tar.gz); nothing is fetched then.
#
# Each CPU is built with its baseline flags (scripts/cpus.sh: cpu_baseline;
# MIPS32 Release 1 soft-float for mipsel), written to lib/target-flags for the
# product's own compile. The kernel's user-space headers (linux/, asm/,
# asm-generic/: the DVB demux interface) are copied beside musl's, from the
# cross compiler's linux-libc-dev. Cached in PIDMETER_MUSL_CACHE (default
# ${XDG_CACHE_HOME:-~/.cache}/pidmeter-musl), by version and CPU: a second
# run prints the directory at once. Installs what it needs with apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cpus.sh

[ $# -eq 1 ] || { echo "usage: scripts/musl.sh CPU (one of: ${ALL_CPUS[*]})" >&2; exit 2; }
cpu=$1
cpu_settings "$cpu"
cache=${PIDMETER_MUSL_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/pidmeter-musl}
mkdir -p "$cache"

log() { echo "musl.sh: $*" >&2; }

# Runs a command with its output in a log, shown only when it fails.
quietly() { # log command...
  local log_file=$1
  shift
  if ! "$@" >"$log_file" 2>&1; then
    cat "$log_file" >&2
    log "failed: $*"
    return 1
  fi
}

# The machine's binary package entries (deb822 .sources or one-line .list),
# as source entries with the same mirrors, suites, components and keys.
write_source_entries() { # dir
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -e "$file" ] || continue
    # A stanza with deb among its types becomes one of type deb-src.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
      {
        if ($0 ~ /(^|\n)Enabled:[ \t]*no/) next
        if ($0 !~ /(^|\n)Types:[^\n]*[ \t]deb([ \t]|\n|$)/ && $0 !~ /(^|\n)Types:[ \t]*deb([ \t]|\n|$)/) next
        sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src")
        sub(/^\n/, "")
        print
      }' "$file" >"$1/$(basename "$file")"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$file" ] || continue
    sed -n 's/^[ \t]*deb[ \t]/deb-src /p' "$file"
  done >"$1/machine.list"
}

# Debian's musl source, unpacked once into $cache/debian-source/musl.
fetch_debian_source() {
  local apt_dir=$cache/apt tree=$cache/debian-source/musl
  [ -e "$tree/.done" ] && return 0
  command -v dpkg-source >/dev/null || scripts/apt-install.sh dpkg-dev >&2
  rm -rf "$apt_dir" "$cache/debian-source"
  mkdir -p "$apt_dir/sources" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" \
    "$cache/debian-source/download"
  write_source_entries "$apt_dir/sources"
  grep -qs deb-src "$apt_dir/sources"/* || { log "no deb entry in the machine's apt sources"; return 1; }
  local apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources"
    -o Dir::State="$apt_dir/state" -o Dir::Cache="$apt_dir/cache")
  log "fetching Debian's musl source package"
  quietly "$apt_dir/update.log" "${apt[@]}" update
  # apt downloads as its own user where it can write.
  ! id _apt >/dev/null 2>&1 || [ "$(id -u)" -ne 0 ] || chown _apt "$cache/debian-source/download"
  (cd "$cache/debian-source/download" &&
    quietly "$apt_dir/source.log" "${apt[@]}" source --download-only musl)
  local dsc
  dsc=$(ls "$cache/debian-source/download"/musl_*.dsc)
  quietly "$apt_dir/extract.log" dpkg-source -x "$dsc" "$tree"
  touch "$tree/.done"
}

# The source tree to build from: $source, and its origin for the cache stamp.
if [ -n "${PIDMETER_MUSL_SOURCE:-}" ]; then
  origin="local $PIDMETER_MUSL_SOURCE"
  if [ -d "$PIDMETER_MUSL_SOURCE" ]; then
    source=$(cd "$PIDMETER_MUSL_SOURCE" && pwd)
  else
    # A release tarball, unpacked anew for every build.
    source=""
  fi
else
  exec 8>"$cache/source.lock"
  flock 8
  fetch_debian_source
  flock -u 8
  source=$cache/debian-source/musl
  origin="debian $(basename "$(ls "$cache/debian-source/download"/musl_*.dsc)" .dsc)"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$source" ]; then
  tar -xzf "$PIDMETER_MUSL_SOURCE" -C "$work"
  source=$(find "$work" -mindepth 2 -maxdepth 2 -name VERSION -printf '%h\n' | head -n 1)
  [ -n "$source" ] || { log "$PIDMETER_MUSL_SOURCE holds no musl source tree"; exit 1; }
fi
if [ ! -f "$source/VERSION" ] || [ ! -x "$source/configure" ]; then
  log "$source is no musl source tree (no VERSION, no configure)"
  exit 1
fi
version=$(cat "$source/VERSION")

prefix=$cache/musl-$version/$cpu
compiler=${cpu_prefix}gcc
[ -n "$cpu_triplet" ] || compiler=gcc
stamp="$origin
$compiler $cpu_baseline
include lib VERSION COPYRIGHT"
exec 9>"$cache/musl-$version-$cpu.lock"
flock 9
if [ -e "$prefix/.done" ] && [ "$(cat "$prefix/.done")" = "$stamp" ]; then
  echo "$prefix"
  exit 0
fi

install_cpu_packages "$cpu" >&2
log "building musl $version for $cpu ($cpu_baseline)"
rm -rf "$prefix"
mkdir -p "$work/build"
# shellcheck disable=SC2086  # the flags are words
(cd "$work/build" &&
  quietly "$work/configure.log" env CC="$compiler" CFLAGS="$cpu_baseline" \
    "$source/configure" --prefix="$prefix" --target="${cpu_triplet:-x86_64-linux-gnu}" \
    --disable-shared --disable-wrapper &&
  quietly "$work/make.log" make -j "$cpu_jobs" &&
  quietly "$work/install.log" make install)

# The kernel's headers for the target, beside musl's.
if [ -n "$cpu_triplet" ]; then
  kernel_headers=(/usr/"$cpu_triplet"/include/{linux,asm,asm-generic})
else
  kernel_headers=(/usr/include/linux /usr/include/x86_64-linux-gnu/asm /usr/include/asm-generic)
fi
for dir in "${kernel_headers[@]}"; do
  [ -d "$dir" ] || { log "no kernel headers at $dir"; exit 1; }
  cp -RL "$dir" "$prefix/include/"
done
cp "$source/COPYRIGHT" "$prefix/COPYRIGHT"
echo "$version" >"$prefix/VERSION"
echo "$cpu_baseline" >"$prefix/lib/target-flags"
echo "$stamp" >"$prefix/.done"
echo "$prefix"
