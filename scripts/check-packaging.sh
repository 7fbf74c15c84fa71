#!/usr/bin/env bash
# Checks how pidmeter is built, installed and packaged:
#
#   1. the Debian packages of every target (amd64, armhf, arm64, mipsel), each
#      in both link modes (shared C++ runtime, PIDMETER_STATIC_RUNTIME=ON):
#      shown with dpkg-deb --info and --contents, checked field by field and
#      file by file against dist/installed-files.txt, and passed by lintian
#      without an error or a warning;
#   2. the amd64 package installed with apt-get: `pidmeter` with too few
#      arguments prints its usage and exits with 255, so do pidmeter-map
#      and pidmeter-serve; pidmeter-serve's systemd unit passes
#      `systemd-analyze verify` and is installed disabled (then the package
#      is removed);
#   3. a build as a distribution recipe does it: cross compiled, tests off,
#      GoogleTest not even looked for, installed with DESTDIR and a prefix;
#   4. every man page renders with `man -l` without a warning;
#   5. pidmeter-serve's start script (dist/init.d/pidmeter-serve) under
#      BusyBox's sh and under dash: start, status, restart, stop of the
#      packaged program on a missing demux, scraped with BusyBox's wget in
#      between, and a start on a port that is taken fails.
#
# The source release and the image-build recipes: scripts/check-source-release.sh.
# Build directories: build/pkg-*. Prints the stripped size of each executable
# and the time of each stage.
set -euo pipefail
cd "$(dirname "$0")/.."
# pidmeter-serve's live page needs uPlot in web/node_modules.
scripts/web-deps.sh

# Every CPU of scripts/cpus.sh, its compilers and qemu-user; amd64 is the host.
source scripts/cpus.sh
source scripts/ccache.sh
install_cpu_packages "${ALL_CPUS[@]}"

packages=()
command -v dpkg-shlibdeps >/dev/null || packages+=(dpkg-dev)
command -v lintian >/dev/null || packages+=(lintian)
command -v man >/dev/null || packages+=(man-db)
command -v groff >/dev/null || packages+=(groff-base)
# systemd-analyze and systemctl read the unit offline; BusyBox runs the start script.
command -v systemd-analyze >/dev/null || packages+=(systemd)
command -v busybox >/dev/null || packages+=(busybox)
command -v dash >/dev/null || packages+=(dash)
[ -e /usr/include/linux/dvb/dmx.h ] || packages+=(linux-libc-dev)
scripts/apt-install.sh ${packages[@]+"${packages[@]}"}
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q)
[ "$(id -u)" -eq 0 ] || apt=(sudo "${apt[@]}")

check_name=check-packaging
source scripts/check-stages.sh

# The installed files from dist/installed-files.txt: relative to the prefix,
# or absolute (outside it: the settings in /etc, the systemd unit).
installed_files() {
  grep -v '^#' dist/installed-files.txt | grep -v '^$'
}
# The installed files of an install with the prefix /usr, ./usr/bin/... and
# ./etc/...
staged_paths() {
  installed_files | sed -e 's|^/|./|' -e 's|^\([^.]\)|./usr/\1|'
}
# What a Debian package holds: the installed files, man pages compressed,
# and the documents of Debian's policy.
package_files() {
  {
    staged_paths | sed -e 's|^\(\./usr/share/man/.*\)$|\1.gz|'
    printf '%s\n' ./usr/share/doc/pidmeter/copyright ./usr/share/doc/pidmeter/changelog.Debian.gz \
      ./usr/share/lintian/overrides/pidmeter
  } | sort
}

# build_package DIR CMAKE-ARGS...: a release build of the tool alone and its
# Debian package; prints the package's path.
build_package() {
  local dir=$1
  shift
  rm -rf "$dir" "$dir".log
  if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPIDMETER_WERROR=ON "$@" &&
    cmake --build "$dir" -j "$jobs" && (cd "$dir" && cpack); } >"$dir.log" 2>&1; then
    cat "$dir.log" >&2
    fail "building $dir failed"
  fi
  ls "$dir"/pidmeter_*.deb
}

# field DEB NAME: one control field of a package.
field() {
  dpkg-deb --field "$1" "$2"
}

# check_package DEB: shows the package and checks what every package has,
# for the CPU of the last cpu_settings.
check_package() {
  local deb=$1 arch=$cpu_deb_arch
  echo "== $deb"
  dpkg-deb --info "$deb"
  dpkg-deb --contents "$deb" | tee "$deb.contents"
  [ "$(field "$deb" Package)" = pidmeter ] || fail "$deb: wrong package name"
  [ "$(field "$deb" Version)" = "$(dpkg-parsechangelog -l dist/debian/changelog -S Version)" ] ||
    fail "$deb: version $(field "$deb" Version) is not the newest of dist/debian/changelog"
  [ "$(field "$deb" Architecture)" = "$arch" ] || fail "$deb: architecture is not $arch"
  [[ "$(field "$deb" Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "$deb: no maintainer"
  [[ "$(field "$deb" Depends)" =~ libc6\ \(\>=\ 2\.[0-9]+\) ]] || fail "$deb: no libc6 dependency"
  [ "$(dpkg-deb --field "$deb" Description | wc -l)" -ge 2 ] || fail "$deb: no long description"
  # What is in /etc is the administrator's: every such file a conffile.
  local conffiles
  conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles 2>/dev/null | sort) || true
  [ "$conffiles" = "$(installed_files | grep '^/etc/' | sort)" ] ||
    fail "$deb: conffiles '$conffiles' are not the files of /etc in dist/installed-files.txt"

  # Every entry root's, directories 0755, files 0644, programs 0755.
  awk '$2 != "root/root" ||
       ($1 ~ /^d/ && $1 != "drwxr-xr-x") ||
       ($1 ~ /^-/ && $6 ~ /^\.\/usr\/bin\// && $1 != "-rwxr-xr-x") ||
       ($1 ~ /^-/ && $6 !~ /^\.\/usr\/bin\// && $1 != "-rw-r--r--") ||
       $1 !~ /^[d-]/ { print; bad = 1 } END { exit bad }' "$deb.contents" ||
    fail "$deb: entries above with wrong owner, mode or type"
  local held expected
  held=$(awk '$1 !~ /^d/ { print $6 }' "$deb.contents" | sort)
  expected=$(package_files)
  [ "$held" = "$expected" ] ||
    fail "$deb: holds other files than expected:$(diff <(echo "$expected") <(echo "$held") | sed 's/^/ /')"

  rm -rf "$deb.root"
  dpkg-deb --extract "$deb" "$deb.root"
  gzip -t "$deb.root"/usr/share/man/man*/*.gz || fail "$deb: a man page is not gzip"
  local program header
  for program in "$deb.root"/usr/bin/*; do
    [ "$(head -c 4 "$program" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
    header=$(LC_ALL=C readelf -h "$program")
    [[ "$header" == *"Machine:"*" $cpu_machine"* ]] || fail "$program: not $cpu_machine"
    case $arch in
      armhf) [[ "$header" == *"hard-float ABI"* ]] || fail "$program: not hard-float" ;;
      mipsel) [[ "$header" == *"little endian"* ]] || fail "$program: not little-endian" ;;
    esac
    LC_ALL=C readelf -S "$program" | grep -q '\.debug_info\|\.symtab' && fail "$program: not stripped"
  done

  # lintian's own verdict: any error or warning fails; informational tags
  # are shown. Left: bash-term-in-posix-shell on pidmeter-label's
  # `function` lines, which are awk inside a quoted program, not shell.
  # The package's overrides (one tag, with its
  # reason beside it in dist/debian/lintian-overrides) are listed apart:
  # with --show-overrides lintian would count them in its exit status.
  local status=0
  lintian --display-info --fail-on error,warning "$deb" >"$deb.lintian" 2>&1 || status=$?
  grep -v '^running with root' "$deb.lintian" || true
  grep -v '^#' "$deb.root/usr/share/lintian/overrides/pidmeter" | sed 's/^/overridden: /'
  [ "$status" -eq 0 ] || fail "$deb: lintian found errors or warnings (exit status $status)"
  echo "lintian $deb: no error, no warning"
  return 0
}

# needs_libstdcxx DEB [PROGRAM]: whether the packaged executable (default
# pidmeter) loads libstdc++.
needs_libstdcxx() {
  LC_ALL=C readelf -d "$1.root/usr/bin/${2:-pidmeter}" | grep -q 'NEEDED.*\[libstdc++\.so\.6\]'
}

# run_packaged DEB [PROGRAM]: the packaged executable's (default pidmeter)
# exit status without arguments, run for the CPU of the last cpu_settings.
run_packaged() {
  local status=0 launcher=()
  [ -z "$cpu_qemu" ] || launcher=("$cpu_qemu" -L "/usr/$cpu_triplet")
  ${launcher[@]+"${launcher[@]}"} "$1.root/usr/bin/${2:-pidmeter}" 2>/dev/null || status=$?
  echo "$status"
}

echo "== 1. packages"
sizes=()
for cpu in "${ALL_CPUS[@]}"; do
  cpu_settings "$cpu"
  arch=$cpu_deb_arch
  cross=(${cpu_toolchain[@]+"${cpu_toolchain[@]}"})
  shared_deb=$(build_package "build/pkg-$arch" ${cross[@]+"${cross[@]}"})
  check_package "$shared_deb"
  needs_libstdcxx "$shared_deb" || fail "$shared_deb: shared runtime build without libstdc++"
  [[ "$(field "$shared_deb" Depends)" == *libstdc++6* ]] || fail "$shared_deb: no libstdc++6 dependency"

  static_deb=$(build_package "build/pkg-$arch-static" ${cross[@]+"${cross[@]}"} \
    -DPIDMETER_STATIC_RUNTIME=ON)
  check_package "$static_deb"
  needs_libstdcxx "$static_deb" && fail "$static_deb: static runtime build loads libstdc++"
  for program in pidmeter-map pidmeter-serve; do
    needs_libstdcxx "$static_deb" "$program" &&
      fail "$static_deb: static runtime $program loads libstdc++"
  done
  [[ "$(field "$static_deb" Depends)" =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] ||
    fail "$static_deb: Depends '$(field "$static_deb" Depends)' is not libc6 alone"
  status=$(run_packaged "$static_deb")
  [ "$status" -eq 255 ] || fail "$static_deb: the static runtime executable exits $status, not 255"
  for program in pidmeter-map pidmeter-serve; do
    status=$(run_packaged "$static_deb" "$program")
    [ "$status" -eq 255 ] || fail "$static_deb: the static runtime $program exits $status, not 255"
  done
  sizes+=("$arch: $(stat -c %s "$shared_deb.root/usr/bin/pidmeter") bytes shared," \
    "$(stat -c %s "$static_deb.root/usr/bin/pidmeter") with PIDMETER_STATIC_RUNTIME=ON;")
done

# The dependencies read from the executable are Debian's own answer.
amd64_deb=$(ls build/pkg-amd64/pidmeter_*.deb)
shlibdeps=$(cd build/pkg-amd64 && mkdir -p debian &&
  printf 'Source: pidmeter\n\nPackage: pidmeter\nArchitecture: any\n' >debian/control &&
  dpkg-shlibdeps -O "$PWD/$(basename "$amd64_deb").root/usr/bin/pidmeter" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
sorted() { tr ',' '\n' | sed 's/^ *//' | sort; }
[ "$(field "$amd64_deb" Depends | sorted)" = "$(echo "$shlibdeps" | sorted)" ] ||
  fail "$amd64_deb: Depends '$(field "$amd64_deb" Depends)', dpkg-shlibdeps '$shlibdeps'"
echo "stripped executables: ${sizes[*]}"
stage_done "packages of ${#ALL_CPUS[@]} targets in 2 link modes, lintian clean"

echo "== 2. the amd64 package installed"
"${apt[@]}" install --no-install-recommends "$PWD/$amd64_deb" >build/pkg-installed.log 2>&1 ||
  { cat build/pkg-installed.log >&2; fail "installing $amd64_deb failed"; }
[ "$(command -v pidmeter)" = /usr/bin/pidmeter ] || fail "pidmeter on the PATH is $(command -v pidmeter)"
status=0
here=$PWD
(cd / && pidmeter 0 0 >"$here/build/pkg-installed.out" 2>"$here/build/pkg-installed.err") || status=$?
out=$(cat build/pkg-installed.out)
err=$(cat build/pkg-installed.err)
map_status=0
map_err=$(cd / && pidmeter-map 2>&1 >/dev/null) || map_status=$?
serve_status=0
serve_err=$(cd / && pidmeter-serve 2>&1 >/dev/null) || serve_status=$?
# The unit as systemd reads it (its program and man page installed now),
# and left disabled: the administrator enables it.
unit=/lib/systemd/system/pidmeter-serve.service
verify_status=0
systemd-analyze verify "$unit" >build/pkg-unit-verify.log 2>&1 || verify_status=$?
enabled=$(systemctl --root=/ is-enabled pidmeter-serve.service 2>&1) || true
"${apt[@]}" remove pidmeter >>build/pkg-installed.log 2>&1 ||
  { cat build/pkg-installed.log >&2; fail "removing the pidmeter package failed"; }
[ "$status" -eq 255 ] || fail "installed pidmeter exits $status, not 255"
[ -z "$out" ] || fail "installed pidmeter wrote to standard output: $out"
[ "$err" = "usage: pidmeter <adapterid> <demuxid> <pid> [..<pidN>]" ] ||
  fail "installed pidmeter: usage line '$err'"
[ "$map_status" -eq 255 ] || fail "installed pidmeter-map exits $map_status, not 255"
[ "$map_err" = "usage: pidmeter-map [-t <seconds>] <adapterid> <demuxid>" ] ||
  fail "installed pidmeter-map: usage line '$map_err'"
[ "$serve_status" -eq 255 ] || fail "installed pidmeter-serve exits $serve_status, not 255"
[ "$serve_err" = "usage: pidmeter-serve [-l [address]:port] [-n filters] [-p seconds] <adapterid> <demuxid> [<adapterid> <demuxid> ...] | all" ] ||
  fail "installed pidmeter-serve: usage line '$serve_err'"
[ "$verify_status" -eq 0 ] && [ ! -s build/pkg-unit-verify.log ] ||
  { cat build/pkg-unit-verify.log >&2; fail "systemd-analyze verify $unit: status $verify_status"; }
[ "$enabled" = disabled ] || fail "the installed $unit is '$enabled', not disabled"
echo "installed /usr/bin/pidmeter, /usr/bin/pidmeter-map, /usr/bin/pidmeter-serve: usage on" \
  "standard error, exit status 255; $unit verified by systemd-analyze, disabled"
stage_done "installed package"

echo "== 3. distribution build: cross, tests off, GoogleTest disabled, DESTDIR install"
# The control: with tests on, disabling GoogleTest must stop the configure.
rm -rf build/pkg-gtest-control
if cmake -S . -B build/pkg-gtest-control -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  >build/pkg-gtest-control.log 2>&1; then
  fail "configure with tests on succeeded although GoogleTest was disabled"
fi
recipe=build/pkg-recipe
rm -rf "$recipe" "$recipe-stage"
cpu_settings armhf
cmake -S . -B "$recipe" "${cpu_toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_INSTALL_PREFIX=/usr \
  >"$recipe.log" 2>&1 || { cat "$recipe.log" >&2; fail "configure without GoogleTest failed"; }
DESTDIR=$PWD/$recipe-stage cmake --build "$recipe" -j "$jobs" --target install >>"$recipe.log" 2>&1 ||
  { cat "$recipe.log" >&2; fail "build or install without GoogleTest failed"; }
grep -i gtest "$recipe/CMakeCache.txt" | grep -qv '^CMAKE_DISABLE_FIND_PACKAGE_GTest:' &&
  fail "$recipe: GoogleTest was looked for"
installed=$(cd "$recipe-stage" && find . -type f | sort)
[ "$installed" = "$(staged_paths | sort)" ] ||
  fail "DESTDIR install holds: $installed"
echo "DESTDIR install: $(echo "$installed" | tr '\n' ' ')"
stage_done "distribution build"

echo "== 4. man pages"
for page in man/*.[1-8]; do
  text=build/pkg-$(basename "$page").txt
  MANWIDTH=80 man --warnings -l "$page" >"$text" 2>"$text.err" ||
    { cat "$text.err" >&2; fail "man -l $page failed"; }
  [ ! -s "$text.err" ] || { cat "$text.err" >&2; fail "$page: warnings"; }
  sections=(NAME SYNOPSIS DESCRIPTION)
  case $page in
    man/pidmeter.1 | man/pidmeter-map.1) sections+=(OUTPUT "EXIT STATUS" EXAMPLE COPYRIGHT) ;;
    man/pidmeter-serve.1) sections+=(METRICS "EXIT STATUS" EXAMPLE FILES COPYRIGHT) ;;
  esac
  for section in "${sections[@]}"; do
    grep -q "^$section" "$text" || fail "$page: no section $section"
  done
  echo "man -l $page: $(wc -l <"$text") lines, no warnings"
done
stage_done "man pages"

echo "== 5. pidmeter-serve's start script under BusyBox's sh and dash"
script=dist/init.d/pidmeter-serve
program=$PWD/$amd64_deb.root/usr/bin/pidmeter-serve
init_work=$(mktemp -d)
# An adapter that no box has and that nothing makes.
missing_adapter=$((50000 + $$ % 10000))
[ ! -e "/dev/dvb/adapter$missing_adapter" ] || fail "/dev/dvb/adapter$missing_adapter exists"
# init_run SHELL ACTION: the script's output into $init_work/out, its status
# echoed.
init_run() {
  local status=0
  PIDMETER_SERVE=$program PIDMETER_SERVE_DEFAULTS=$init_work/default \
    PIDMETER_SERVE_PIDFILE=$init_work/pid PIDMETER_SERVE_LOG=$init_work/log \
    $1 "$script" "$2" >"$init_work/out" 2>&1 </dev/null || status=$?
  echo "$status"
}
# expect_init SHELL ACTION STATUS PATTERN: the action ends with STATUS and
# says what PATTERN matches.
expect_init() {
  local status
  status=$(init_run "$1" "$2")
  [ "$status" -eq "$3" ] && grep -qE "$4" "$init_work/out" ||
    fail "$1 $script $2: status $status (not $3): $(cat "$init_work/out")"
}
for shell in "busybox sh" dash; do
  command -v "${shell%% *}" >/dev/null || fail "no ${shell%% *}"
  rm -f "$init_work"/*
  port=""
  for ((try = 0; try < 20; try++)); do
    # Below the kernel's ports for outgoing connections (32768 on): a probe's
    # connect there could meet itself (TCP's simultaneous open) and seem to
    # find a listener.
    candidate=$((20000 + RANDOM % 12768))
    ! (exec 5<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null && { port=$candidate; break; }
  done
  [ -n "$port" ] || fail "no free port for the start script"
  # Two demuxes of the list under BusyBox; the one pair of the settings of
  # before the list under dash.
  nodes="/dev/dvb/adapter$missing_adapter/demux0"
  if [ "$shell" = dash ]; then
    printf 'PIDMETER_SERVE_ADAPTER=%s\nPIDMETER_SERVE_DEMUX=0\n' "$missing_adapter" >"$init_work/default"
  else
    printf 'PIDMETER_SERVE_TUNERS="%s 0 %s 1"\n' "$missing_adapter" "$missing_adapter" >"$init_work/default"
    nodes="$nodes /dev/dvb/adapter$missing_adapter/demux1"
  fi
  printf 'PIDMETER_SERVE_LISTEN=127.0.0.1:%s\n' "$port" >>"$init_work/default"
  expect_init "$shell" status 3 'is not running'
  expect_init "$shell" start 0 "started \(pid [0-9]+\), serving 127.0.0.1:$port for $nodes\$"
  pid=$(cat "$init_work/pid")
  expect_init "$shell" status 0 "is running \(pid $pid\)"
  expect_init "$shell" start 0 "already running \(pid $pid\)"
  timeout 30 busybox wget -q -O "$init_work/metrics" "http://127.0.0.1:$port/metrics" ||
    fail "busybox wget of the started pidmeter-serve failed"
  for node in $nodes; do
    demux=${node##*demux}
    grep -qx "pidmeter_demux_up{adapter=\"$missing_adapter\",demux=\"$demux\"} 0" "$init_work/metrics" ||
      fail "the started pidmeter-serve: no demux_up 0 for $node"
    grep -q "^pidmeter-serve: cannot open $node: " "$init_work/log" ||
      fail "the log holds: $(cat "$init_work/log")"
  done
  expect_init "$shell" restart 0 "started \\(pid [0-9]+\\)"
  grep -q "stopped (pid $pid)" "$init_work/out" || fail "restart did not stop pid $pid: $(cat "$init_work/out")"
  [ "$(cat "$init_work/pid")" != "$pid" ] || fail "restart kept pid $pid"
  ! kill -0 "$pid" 2>/dev/null || fail "restart left pid $pid running"
  pid=$(cat "$init_work/pid")
  # A second one on the same port cannot listen: its start fails and says why.
  second=(env PIDMETER_SERVE_PIDFILE="$init_work/pid2")
  status=0
  "${second[@]}" PIDMETER_SERVE=$program PIDMETER_SERVE_DEFAULTS=$init_work/default \
    PIDMETER_SERVE_LOG=$init_work/log2 $shell "$script" start >"$init_work/out" 2>&1 || status=$?
  [ "$status" -eq 1 ] && grep -q "pidmeter-serve: cannot listen on 127.0.0.1:$port: " "$init_work/out" &&
    [ ! -e "$init_work/pid2" ] || fail "a start on a taken port: status $status: $(cat "$init_work/out")"
  expect_init "$shell" stop 0 "stopped \(pid $pid\)"
  ! kill -0 "$pid" 2>/dev/null || fail "stop left pid $pid running"
  [ ! -e "$init_work/pid" ] || fail "stop left the pid file"
  expect_init "$shell" stop 0 'is not running'
  # A pid file whose process is gone.
  echo "$pid" >"$init_work/pid"
  expect_init "$shell" status 1 'is not running, but .* is left'
  echo "$shell $script: start, status, restart, stop; a taken port fails with its message"
done
rm -rf "$init_work"
stage_done "start script"
echo "check-packaging: all passed"
