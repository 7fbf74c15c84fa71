#!/usr/bin/env bash
# Runs a command inside a small qemu VM whose kernel drives the virtual DVB
# adapter (the vidtv bridge, tuner and demodulator feeding dvb-core's demux)
# and hands back the command's standard output, standard error and exit
# status exactly.
#
#   tests/vm/run-in-vm.sh [--tool PIDMETER] [--add SRC:DEST]... ARCH -- COMMAND [ARG...]
#
# ARCH is x86_64 or armhf. In the guest, pidmeter, vm-tune and vm-stamp are
# on the PATH and /dev/dvb/adapter0 exists; COMMAND runs from /. --add puts
# a host file into the guest at DEST. Without --tool, pidmeter is built from
# this tree into build/vm-ARCH.
#
# From nothing (as root) it installs the host packages, picks the kernel,
# builds the vidtv modules out of tree and the initramfs, caching all of it
# in PIDMETER_VM_CACHE (default ${XDG_CACHE_HOME:-~/.cache}/pidmeter-vm),
# so that a second run only builds the small per-run part and boots.
#
# Environment: PIDMETER_VM_CACHE, PIDMETER_VM_TIMEOUT (seconds for the whole
# boot and run, default 600), PIDMETER_VM_CONSOLE (file that receives the
# guest console), PIDMETER_VM_SMP (virtual CPUs, default 1).
# PIDMETER_VM_QUIET (set: preparation output goes to a log in the cache).
# Exit status: the command's; 125 when preparing failed or the VM gave no
# result (the console log then goes to standard error).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cache=${PIDMETER_VM_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/pidmeter-vm}
timeout_s=${PIDMETER_VM_TIMEOUT:-600}
smp=${PIDMETER_VM_SMP:-1}
apt_opts=(-o DPkg::Lock::Timeout=600 -q)
export DEBIAN_FRONTEND=noninteractive

die() {
    echo "run-in-vm: $*" >&2
    exit 125
}
log() {
    [ -z "${PIDMETER_VM_QUIET:-}" ] && echo "run-in-vm: $*" >&2
    return 0
}

tool=""
adds=()
while [ $# -gt 0 ]; do
    case $1 in
    --tool) tool=$2; shift 2 ;;
    --add) adds+=("$2"); shift 2 ;;
    -*) die "unknown option $1" ;;
    *) break ;;
    esac
done
[ $# -ge 3 ] && [ "$2" = "--" ] || die "usage: run-in-vm.sh [--tool PIDMETER] [--add SRC:DEST]... ARCH -- COMMAND [ARG...]"
arch=$1
shift 2
case $arch in
x86_64) qemu=qemu-system-x86_64; qemu_pkg=qemu-system-x86; deb_arch=amd64; flavour=amd64-unsigned ;;
armhf) qemu=qemu-system-arm; qemu_pkg=qemu-system-arm; deb_arch=armhf; flavour=armmp ;;
*) die "ARCH must be x86_64 or armhf, not $arch" ;;
esac

# What preparing prints (apt, make, cmake) goes to descriptor 3: standard
# error, or with PIDMETER_VM_QUIET a log in the cache.
mkdir -p "$cache"
if [ -n "${PIDMETER_VM_QUIET:-}" ]; then
    exec 3>"$cache/prepare-$arch.log"
else
    exec 3>&2
fi
set -E
trap 'die "preparing the VM failed at line $LINENO${PIDMETER_VM_QUIET:+ (its output: $cache/prepare-$arch.log)}"' ERR

# --- host packages ----------------------------------------------------------

apt_updated=""
apt_update() {
    if [ -z "$apt_updated" ]; then
        log "apt-get update"
        apt-get "${apt_opts[@]}" update >&3 2>&3
        apt_updated=1
    fi
}
apt_install() {
    [ "$(id -u)" -eq 0 ] || die "missing packages ($*), and installing needs root"
    log "installing $*"
    apt-get "${apt_opts[@]}" install -y --no-install-recommends "$@" >&3 2>&3 ||
        { apt_update && apt-get "${apt_opts[@]}" install -y --no-install-recommends "$@" >&3 2>&3; }
}

missing=()
command -v "$qemu" >/dev/null || missing+=("$qemu_pkg")
command -v cpio >/dev/null || missing+=(cpio)
command -v make >/dev/null || missing+=(make)
command -v gcc >/dev/null || missing+=(gcc)
command -v xz >/dev/null || missing+=(xz-utils)
command -v readelf >/dev/null || missing+=(binutils)
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
if [ "$arch" = armhf ]; then
    command -v arm-linux-gnueabihf-gcc >/dev/null || missing+=(gcc-arm-linux-gnueabihf)
    command -v arm-linux-gnueabihf-g++ >/dev/null || missing+=(g++-arm-linux-gnueabihf)
fi
[ ${#missing[@]} -eq 0 ] || apt_install "${missing[@]}"

# --- which kernel -----------------------------------------------------------

# The newest 6.1 kernel built from exactly the source that linux-source-6.1
# holds, so that the modules built from that source match it.
package_version() {
    apt-cache show --no-all-versions "$1" 2>/dev/null | sed -n 's/^Version: //p' | head -n 1
}
pick_abi() {
    local source_version name
    source_version=$(package_version linux-source-6.1)
    [ -n "$source_version" ] || return 1
    for name in $(apt-cache search --names-only '^linux-image-6\.1\.0-[0-9]+-amd64-unsigned$' |
        awk '{print $1}' | sort -V -r); do
        if [ "$(package_version "$name")" = "$source_version" ]; then
            abi=${name#linux-image-}
            abi=${abi%-amd64-unsigned}
            kernel_version=$source_version
            return 0
        fi
    done
    return 1
}
pick_abi || { apt_update && pick_abi; } || die "no linux-image-6.1.0-N-amd64-unsigned matches linux-source-6.1"
log "kernel $abi ($kernel_version)"

# Kernel headers: the common part and the build helpers also serve the
# armhf build, whose own headers package brings only its configuration.
headers=/usr/src/linux-headers-$abi-amd64
[ -e "$headers/Makefile" ] || apt_install "linux-headers-$abi-amd64"

# Packages of the target architecture, fetched with a private apt state for
# armhf so that the host's package setup stays as it is.
fetch_debs() { # dest-dir package...
    local dest=$1
    shift
    mkdir -p "$dest"
    if [ "$deb_arch" = amd64 ]; then
        (cd "$dest" && apt-get "${apt_opts[@]}" download "$@" >&3 2>&3) ||
            { apt_update && (cd "$dest" && apt-get "${apt_opts[@]}" download "$@" >&3 2>&3); }
        return
    fi
    local state=$cache/apt-$deb_arch
    local opts=(-o APT::Architecture="$deb_arch" -o APT::Architectures::="$deb_arch"
        -o Dir::State::Lists="$state/lists" -o Dir::State::status="$state/status"
        -o Dir::Cache="$state" -o Dir::Cache::archives="$state/archives"
        -o APT::Sandbox::User=root -q)
    mkdir -p "$state/lists/partial" "$state/archives/partial"
    touch "$state/status"
    if ! (cd "$dest" && apt-get "${opts[@]}" download "$@" >&3 2>&3); then
        log "apt-get update ($deb_arch lists of our own)"
        apt-get "${opts[@]}" update >&3 2>&3
        (cd "$dest" && apt-get "${opts[@]}" download "$@" >&3 2>&3)
    fi
}

# --- kernel source: the vidtv driver ----------------------------------------

# One preparation at a time: runs for both architectures share the cache.
exec 9>"$cache/lock"
flock 9

src_dir=$cache/vidtv-$kernel_version
if [ ! -e "$src_dir/.done" ]; then
    log "unpacking vidtv from linux-source-6.1 $kernel_version"
    work=$(mktemp -d "$cache/tmp.XXXXXX")
    (cd "$work" && apt-get "${apt_opts[@]}" download "linux-source-6.1=$kernel_version" >&3 2>&3) ||
        { apt_update && (cd "$work" && apt-get "${apt_opts[@]}" download "linux-source-6.1=$kernel_version" >&3 2>&3); }
    dpkg-deb --fsys-tarfile "$work"/linux-source-6.1_*.deb |
        tar -x -C "$work" ./usr/src/linux-source-6.1.tar.xz
    rm -f "$work"/linux-source-6.1_*.deb
    xz -dc "$work/usr/src/linux-source-6.1.tar.xz" |
        tar -x -C "$work" linux-source-6.1/drivers/media/test-drivers/vidtv linux-source-6.1/scripts/extract-vmlinux
    rm -rf "$src_dir"
    mkdir -p "$src_dir"
    cp -r "$work/linux-source-6.1/drivers/media/test-drivers/vidtv" "$src_dir/vidtv"
    cp "$work/linux-source-6.1/scripts/extract-vmlinux" "$src_dir/"
    rm -rf "$work"
    touch "$src_dir/.done"
fi

# --- kernel, modules and the fixed part of the initramfs ---------------------

if [ "$arch" = armhf ]; then
    make_args=(ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf-)
    strip=arm-linux-gnueabihf-strip
else
    make_args=()
    strip=strip
fi
kdir=$cache/$arch-$abi
if [ ! -e "$kdir/.done" ]; then
    log "preparing kernel $abi for $arch"
    rm -rf "$kdir"
    mkdir -p "$kdir"
    work=$(mktemp -d "$cache/tmp.XXXXXX")
    debs=("linux-image-$abi-$flavour" busybox-static)
    [ "$arch" = armhf ] && debs+=("linux-headers-$abi-armmp")
    fetch_debs "$work/debs" "${debs[@]}"
    for deb in "$work"/debs/*.deb; do
        dpkg-deb -x "$deb" "$work/root"
    done
    release=$abi-${flavour%-unsigned}
    moddir=$work/root/lib/modules/$release/kernel/drivers/media
    mkdir -p "$kdir/initramfs/bin" "$kdir/initramfs/lib/modules" "$kdir/initramfs/dev" \
        "$kdir/initramfs/proc" "$kdir/initramfs/sys" "$kdir/initramfs/tmp"
    cp "$moddir/mc/mc.ko" "$moddir/dvb-core/dvb-core.ko" "$kdir/initramfs/lib/modules/"
    cp "$work/root/bin/busybox" "$kdir/initramfs/bin/"
    if [ "$arch" = x86_64 ]; then
        # The uncompressed image boots straight into the kernel (PVH), much
        # faster than decompressing under emulation.
        sh "$src_dir/extract-vmlinux" "$work/root/boot/vmlinuz-$release" >"$kdir/kernel"
        kbuild=$headers
    else
        cp "$work/root/boot/vmlinuz-$release" "$kdir/kernel"
        # The armhf headers link their build helpers from the armhf kbuild
        # package; the host's own build of the same helpers does the job.
        kbuild=$kdir/headers
        mv "$work/root/usr/src/linux-headers-$release" "$kbuild"
        ln -sfn /usr/lib/linux-kbuild-6.1/scripts "$kbuild/scripts"
        ln -sfn /usr/lib/linux-kbuild-6.1/tools "$kbuild/tools"
    fi
    cp -r "$src_dir/vidtv" "$work/vidtv"
    log "building the vidtv modules"
    make -s -C "$kbuild" M="$work/vidtv" CONFIG_DVB_VIDTV=m "${make_args[@]}" -j "$(nproc)" modules >&3 2>&3
    cp "$work"/vidtv/dvb-vidtv-*.ko "$kdir/initramfs/lib/modules/"
    "$strip" --strip-debug "$kdir"/initramfs/lib/modules/*.ko
    if [ "$(id -u)" -eq 0 ]; then
        mknod "$kdir/initramfs/dev/console" c 5 1
    fi
    (cd "$kdir/initramfs" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$kdir/base.cpio"
    rm -rf "$work" "$kdir/headers"
    touch "$kdir/.done"
fi

# --- the per-run part: tool, helpers, command ---------------------------------

if [ "$arch" = armhf ]; then
    cc=arm-linux-gnueabihf-gcc
    libdirs=(/usr/arm-linux-gnueabihf/lib)
    guest_libdir=/lib/arm-linux-gnueabihf
else
    cc=gcc
    libdirs=(/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu)
    guest_libdir=/lib/x86_64-linux-gnu
fi

if [ -z "$tool" ]; then
    build=$root/build/vm-$arch
    cmake_args=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF)
    [ "$arch" = armhf ] && cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-linux-gnueabihf.cmake")
    if [ ! -e "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" "${cmake_args[@]}" >&3 2>&3
    fi
    cmake --build "$build" -j "$(nproc)" --target pidmeter >&3 2>&3
    tool=$build/src/pidmeter
fi
[ -x "$tool" ] || die "no pidmeter executable at $tool"

helpers=$cache/helpers-$arch
mkdir -p "$helpers"
for name in vm_tune vm_stamp; do
    if ! cmp -s "$here/guest/$name.c" "$helpers/$name.c"; then
        "$cc" -std=c11 -D_GNU_SOURCE -O2 -Wall -Wextra -Werror -static \
            -o "$helpers/$name" "$here/guest/$name.c"
        cp "$here/guest/$name.c" "$helpers/$name.c"
    fi
done

flock -u 9

stage=$(mktemp -d "${TMPDIR:-/tmp}/pidmeter-vm.XXXXXX")
trap 'rm -rf "$stage"' EXIT
run=$stage/initramfs
mkdir -p "$run/bin" "$run$guest_libdir"

# The tool as built, with the shared libraries it needs from the target's
# library directories.
find_lib() {
    local dir
    for dir in "${libdirs[@]}"; do
        [ -e "$dir/$1" ] && { echo "$dir/$1"; return 0; }
    done
    return 1
}
copy_needed() { # elf
    local lib path
    for lib in $(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        [ -e "$run$guest_libdir/$lib" ] && continue
        path=$(find_lib "$lib") || die "library $lib of $1 not found in ${libdirs[*]}"
        cp -L "$path" "$run$guest_libdir/$lib"
        copy_needed "$path"
    done
}
cp "$tool" "$run/bin/pidmeter"
copy_needed "$tool"
interp=$(readelf -l "$tool" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
if [ -n "$interp" ]; then
    mkdir -p "$run$(dirname "$interp")"
    cp -L "$(find_lib "$(basename "$interp")")" "$run$interp"
fi
cp "$helpers/vm_tune" "$run/bin/vm-tune"
cp "$helpers/vm_stamp" "$run/bin/vm-stamp"
cp "$here/guest/init.sh" "$run/init"
chmod 755 "$run/init"
for add in ${adds[@]+"${adds[@]}"}; do
    mkdir -p "$run$(dirname "${add#*:}")"
    cp "${add%%:*}" "$run${add#*:}"
done

# The command, each word quoted for the guest's shell.
{
    printf 'cd /\nexec'
    for word in "$@"; do
        printf " '%s'" "$(printf '%s' "$word" | sed "s/'/'\\\\''/g")"
    done
    printf '\n'
} >"$run/run.sh"

(cd "$run" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$stage/run.cpio"
cat "$kdir/base.cpio" "$stage/run.cpio" >"$stage/initrd"

# --- boot -------------------------------------------------------------------

append="quiet loglevel=3 panic=-1"
if [ "$arch" = x86_64 ]; then
    vm=(qemu-system-x86_64 -M pc -cpu max
        -append "console=ttyS0 $append vmout=/dev/ttyS1"
        -serial "file:$stage/console" -serial "file:$stage/result")
else
    vm=(qemu-system-arm -M virt,highmem=off -cpu cortex-a15
        -append "console=ttyAMA0 $append vmout=/dev/ttyS0"
        -serial "file:$stage/console"
        -chardev "file,id=result,path=$stage/result" -device pci-serial,chardev=result)
fi
vm+=(-accel tcg -m 256 -smp "$smp" -nodefaults -no-reboot -display none -monitor none
    -kernel "$kdir/kernel" -initrd "$stage/initrd")

trap - ERR
log "booting $arch"
timeout -k 5 "$timeout_s" "${vm[@]}" </dev/null >&2 || log "qemu ended with status $?"
[ -n "${PIDMETER_VM_CONSOLE:-}" ] && cp "$stage/console" "$PIDMETER_VM_CONSOLE"

header=$(head -n 1 "$stage/result" 2>/dev/null || true)
read -r tag status out_len err_len <<<"$header" || true
if [ "${tag:-}" != pidmeter-vm-result ]; then
    cat "$stage/console" >&2 || true
    die "the VM gave no result"
fi
offset=$((${#header} + 1))
size=$(stat -c %s "$stage/result")
[ "$size" -eq $((offset + out_len + err_len)) ] ||
    die "result of $size bytes, expected $((offset + out_len + err_len))"
tail -c +$((offset + 1)) "$stage/result" | head -c "$out_len"
tail -c +$((offset + out_len + 1)) "$stage/result" >&2
exit "$status"
