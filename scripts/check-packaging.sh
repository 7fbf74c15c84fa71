#!/usr/bin/env bash
# Checks how pidmeter is built, installed and packaged:
#
#   1. the Debian packages for amd64 and armhf (the latter in both link modes:
#      shared C++ runtime and PIDMETER_STATIC_RUNTIME=ON), each shown with
#      dpkg-deb --info and --contents and checked field by field;
#   2. the amd64 package installed with apt-get: `pidmeter` with too few
#      arguments prints its usage and exits with 255 (then it is removed);
#   3. a build as a distribution recipe does it: cross compiled, tests off,
#      GoogleTest not even looked for, installed with DESTDIR and a prefix;
#   4. an in-source build of a copy of the tree, tests included;
#   5. the man page renders with `man -l` without a warning.
#
# Build directories: build/pkg-*. Prints the stripped size of the ARM
# executable in both link modes.
set -euo pipefail
cd "$(dirname "$0")/.."

triplet=arm-linux-gnueabihf
toolchain=$PWD/cmake/$triplet.cmake

packages=()
command -v cmake >/dev/null || packages+=(cmake)
command -v make >/dev/null || packages+=(make)
command -v g++ >/dev/null || packages+=(g++)
command -v $triplet-g++ >/dev/null || packages+=("g++-$triplet")
command -v qemu-arm >/dev/null || packages+=(qemu-user)
command -v dpkg-shlibdeps >/dev/null || packages+=(dpkg-dev)
command -v man >/dev/null || packages+=(man-db)
command -v groff >/dev/null || packages+=(groff-base)
[ -e /usr/include/gtest/gtest.h ] || packages+=(libgtest-dev)
[ -e /usr/include/linux/dvb/dmx.h ] || packages+=(linux-libc-dev)
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q)
[ "$(id -u)" -eq 0 ] || apt=(sudo "${apt[@]}")
if [ ${#packages[@]} -gt 0 ]; then
  "${apt[@]}" update
  "${apt[@]}" install --no-install-recommends "${packages[@]}"
fi

fail() {
  echo "check-packaging: $*" >&2
  exit 1
}
jobs=$(nproc)

# build_package DIR CMAKE-ARGS...: a release build of the tool alone and its
# Debian package; prints the package's path.
build_package() {
  local dir=$1
  shift
  rm -rf "$dir" "$dir".log
  if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" &&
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

# check_package DEB ARCH: shows the package and checks what every package has.
check_package() {
  local deb=$1 arch=$2
  echo "== $deb"
  dpkg-deb --info "$deb"
  dpkg-deb --contents "$deb" | tee "$deb.contents"
  [ "$(field "$deb" Package)" = pidmeter ] || fail "$deb: wrong package name"
  [ "$(field "$deb" Architecture)" = "$arch" ] || fail "$deb: architecture is not $arch"
  [[ "$(field "$deb" Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "$deb: no maintainer"
  [[ "$(field "$deb" Depends)" =~ libc6\ \(\>=\ 2\.[0-9]+\) ]] || fail "$deb: no libc6 dependency"
  [ "$(dpkg-deb --field "$deb" Description | wc -l)" -ge 2 ] || fail "$deb: no long description"
  grep -q ' \./usr/bin/pidmeter$' "$deb.contents" || fail "$deb: no /usr/bin/pidmeter"
  grep -q ' \./usr/share/man/man1/pidmeter\.1$' "$deb.contents" || fail "$deb: no man page"
  grep -q ' \./usr/bin/pidmeter-label$' "$deb.contents" || fail "$deb: no /usr/bin/pidmeter-label"
  grep -q ' \./usr/share/man/man1/pidmeter-label\.1$' "$deb.contents" ||
    fail "$deb: no pidmeter-label man page"
  [ "$(grep -vc '/$' "$deb.contents")" -eq 4 ] ||
    fail "$deb: files besides the two programs and their man pages"
  rm -rf "$deb.root"
  dpkg-deb --extract "$deb" "$deb.root"
  file_arch=$(LC_ALL=C readelf -h "$deb.root/usr/bin/pidmeter" | sed -n 's/^ *Machine: *//p')
  case $arch in
    amd64) [ "$file_arch" = "Advanced Micro Devices X86-64" ] || fail "$deb: executable is $file_arch" ;;
    armhf)
      [ "$file_arch" = ARM ] || fail "$deb: executable is $file_arch"
      LC_ALL=C readelf -h "$deb.root/usr/bin/pidmeter" | grep -q 'hard-float ABI' ||
        fail "$deb: executable is not hard-float"
      ;;
  esac
  LC_ALL=C readelf -S "$deb.root/usr/bin/pidmeter" | grep -q '\.debug_info' && fail "$deb: not stripped"
  return 0
}

# needs_libstdcxx DEB: whether the packaged executable loads libstdc++.
needs_libstdcxx() {
  LC_ALL=C readelf -d "$1.root/usr/bin/pidmeter" | grep -q 'NEEDED.*\[libstdc++\.so\.6\]'
}

echo "== 1. packages"
amd64_deb=$(build_package build/pkg-amd64)
check_package "$amd64_deb" amd64
# The dependencies read from the executable are Debian's own answer.
shlibdeps=$(cd build/pkg-amd64 && mkdir -p debian &&
  printf 'Source: pidmeter\n\nPackage: pidmeter\nArchitecture: any\n' >debian/control &&
  dpkg-shlibdeps -O "$PWD/$(basename "$amd64_deb").root/usr/bin/pidmeter" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
sorted() { tr ',' '\n' | sed 's/^ *//' | sort; }
[ "$(field "$amd64_deb" Depends | sorted)" = "$(echo "$shlibdeps" | sorted)" ] ||
  fail "$amd64_deb: Depends '$(field "$amd64_deb" Depends)', dpkg-shlibdeps '$shlibdeps'"

armhf_deb=$(build_package build/pkg-armhf -DCMAKE_TOOLCHAIN_FILE="$toolchain")
check_package "$armhf_deb" armhf
needs_libstdcxx "$armhf_deb" || fail "$armhf_deb: shared runtime build without libstdc++"
[[ "$(field "$armhf_deb" Depends)" == *libstdc++6* ]] || fail "$armhf_deb: no libstdc++6 dependency"

static_deb=$(build_package build/pkg-armhf-static -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DPIDMETER_STATIC_RUNTIME=ON)
check_package "$static_deb" armhf
needs_libstdcxx "$static_deb" && fail "$static_deb: static runtime build loads libstdc++"
[[ "$(field "$static_deb" Depends)" =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] ||
  fail "$static_deb: Depends '$(field "$static_deb" Depends)' is not libc6 alone"
status=0
qemu-arm -L /usr/$triplet "$static_deb.root/usr/bin/pidmeter" 2>/dev/null || status=$?
[ "$status" -eq 255 ] || fail "$static_deb: the static runtime executable exits $status, not 255"

echo "stripped ARM executable: $(stat -c %s "$armhf_deb.root/usr/bin/pidmeter") bytes with the" \
  "shared C++ runtime, $(stat -c %s "$static_deb.root/usr/bin/pidmeter") bytes with" \
  "PIDMETER_STATIC_RUNTIME=ON"

echo "== 2. the amd64 package installed"
"${apt[@]}" install --no-install-recommends "$PWD/$amd64_deb" >build/pkg-installed.log 2>&1 ||
  { cat build/pkg-installed.log >&2; fail "installing $amd64_deb failed"; }
[ "$(command -v pidmeter)" = /usr/bin/pidmeter ] || fail "pidmeter on the PATH is $(command -v pidmeter)"
status=0
here=$PWD
(cd / && pidmeter 0 0 >"$here/build/pkg-installed.out" 2>"$here/build/pkg-installed.err") || status=$?
out=$(cat build/pkg-installed.out)
err=$(cat build/pkg-installed.err)
"${apt[@]}" remove pidmeter >>build/pkg-installed.log 2>&1 ||
  { cat build/pkg-installed.log >&2; fail "removing the pidmeter package failed"; }
[ "$status" -eq 255 ] || fail "installed pidmeter exits $status, not 255"
[ -z "$out" ] || fail "installed pidmeter wrote to standard output: $out"
[ "$err" = "usage: pidmeter <adapterid> <demuxid> <pid> [..<pidN>]" ] ||
  fail "installed pidmeter: usage line '$err'"
echo "installed /usr/bin/pidmeter: usage on standard error, exit status 255"

echo "== 3. distribution build: cross, tests off, GoogleTest disabled, DESTDIR install"
# The control: with tests on, disabling GoogleTest must stop the configure.
rm -rf build/pkg-gtest-control
if cmake -S . -B build/pkg-gtest-control -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  >build/pkg-gtest-control.log 2>&1; then
  fail "configure with tests on succeeded although GoogleTest was disabled"
fi
recipe=build/pkg-recipe
rm -rf "$recipe" "$recipe-stage"
cmake -S . -B "$recipe" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_INSTALL_PREFIX=/usr \
  >"$recipe.log" 2>&1 || { cat "$recipe.log" >&2; fail "configure without GoogleTest failed"; }
DESTDIR=$PWD/$recipe-stage cmake --build "$recipe" -j "$jobs" --target install >>"$recipe.log" 2>&1 ||
  { cat "$recipe.log" >&2; fail "build or install without GoogleTest failed"; }
grep -i gtest "$recipe/CMakeCache.txt" | grep -qv '^CMAKE_DISABLE_FIND_PACKAGE_GTest:' &&
  fail "$recipe: GoogleTest was looked for"
installed=$(cd "$recipe-stage" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
[ "$installed" = "./usr/bin/pidmeter ./usr/bin/pidmeter-label ./usr/share/man/man1/pidmeter-label.1 ./usr/share/man/man1/pidmeter.1 " ] ||
  fail "DESTDIR install holds: $installed"
echo "DESTDIR install: $installed"

echo "== 4. in-source build of a copy of the tree"
tree=build/pkg-insource
rm -rf "$tree"
mkdir -p "$tree"
# The files of the tree, without build output: what a clean clone has.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    tar -c --null --ignore-failed-read -T - 2>/dev/null | tar -x -C "$tree"
else
  tar -c --exclude=./build --exclude=./.git . | tar -x -C "$tree"
fi
(cd "$tree" && cmake . -DCMAKE_BUILD_TYPE=RelWithDebInfo >../pkg-insource.log 2>&1 &&
  cmake --build . -j "$jobs" >>../pkg-insource.log 2>&1 &&
  ctest --output-on-failure --no-tests=error -j "$jobs" >>../pkg-insource.log 2>&1) ||
  { cat build/pkg-insource.log >&2; fail "in-source build or its tests failed"; }
tail -3 build/pkg-insource.log
[ -x "$tree/src/pidmeter" ] || fail "in-source build: no src/pidmeter"

echo "== 5. man page"
MANWIDTH=80 man --warnings -l man/pidmeter.1 >build/pkg-man.txt 2>build/pkg-man.err ||
  { cat build/pkg-man.err >&2; fail "man -l failed"; }
[ ! -s build/pkg-man.err ] || { cat build/pkg-man.err >&2; fail "man page warnings"; }
for section in NAME SYNOPSIS DESCRIPTION OUTPUT "EXIT STATUS" EXAMPLE; do
  grep -q "^$section" build/pkg-man.txt || fail "man page: no section $section"
done
echo "man -l man/pidmeter.1: $(wc -l <build/pkg-man.txt) lines, no warnings"
echo "check-packaging: all passed"
