#!/usr/bin/env bash
# Runs a command inside a small qemu VM whose kernel drives the virtual DVB
# adapter (the vidtv bridge, tuner and demodulator feeding dvb-core's demux)
# and hands back the command's standard output, standard error and exit
# status exactly.
#
#   tests/vm/run-in-vm.sh [--tool PIDMETER] [--add SRC:DEST]... [--forward HOST_PORT:GUEST_PORT]...
#                         ARCH -- COMMAND [ARG...]
#   tests/vm/run-in-vm.sh [--tool PIDMETER] --prepare ARCH
#
# ARCH is x86_64, armhf, arm64 or mipsel (arch.sh). In the guest, pidmeter
# (on x86_64 and armhf also pidmeter-static, the self-contained executable,
# and on armhf pidmeter-time64, built with 64-bit time), each with its
# pidmeter-map and pidmeter-serve of the same build (pidmeter-map-static,
# pidmeter-serve-time64 and so on), pidmeter-label, vm-tune, vm-stamp,
# vm-gate, vm-frontend and vm-errno are on the PATH and /dev/dvb/adapter0 exists;
# COMMAND runs from /. --add puts a host file into the guest at DEST.
# --forward gives the guest a network (qemu's user network on an e1000 NIC,
# the guest at 10.0.2.15, the host's loopback address at 10.0.2.2) and
# forwards the host's 127.0.0.1:HOST_PORT to the guest's GUEST_PORT.
# Without --tool, pidmeter, pidmeter-map and pidmeter-serve are built from
# this tree into build/vm-ARCH (static on musl on arm64 and mipsel,
# PIDMETER_STATIC), the others into build/vm-ARCH-static and
# build/vm-armhf-time64; --tool names the default pidmeter, and the
# pidmeter-map and pidmeter-serve beside it go with it.
#
# From nothing (as root) it installs the host packages, picks the kernel,
# builds the vidtv modules out of tree and the initramfs, caching all of it
# in PIDMETER_VM_CACHE (default ${XDG_CACHE_HOME:-~/.cache}/pidmeter-vm),
# so that a second run only builds the small per-run part and boots.
# --prepare does all of that and the tools' builds, and boots nothing.
#
# Environment: PIDMETER_VM_CACHE, PIDMETER_VM_TIMEOUT (seconds for the whole
# boot and run, default 600), PIDMETER_VM_CONSOLE (file that receives the
# guest console), PIDMETER_VM_SMP (virtual CPUs, default 1),
# PIDMETER_VM_MEMORY (MB, default per architecture, arch.sh),
# PIDMETER_VM_APPEND (more kernel command line, e.g. vmalloc=240M).
# PIDMETER_VM_QUIET (set: preparation output goes to a log in the cache).
# Exit status: the command's; 125 when preparing failed or the VM gave no
# result (the console log then goes to standard error).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cache=${PIDMETER_VM_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/pidmeter-vm}
timeout_s=${PIDMETER_VM_TIMEOUT:-600}
smp=${PIDMETER_VM_SMP:-1}
# Builds are small; several VMs may prepare at once.
build_jobs=$(($(nproc) < 4 ? $(nproc) : 4))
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
forwards=()
prepare_only=""
while [ $# -gt 0 ]; do
    case $1 in
    --tool) tool=$2; shift 2 ;;
    --add) adds+=("$2"); shift 2 ;;
    --forward) forwards+=("$2"); shift 2 ;;
    --prepare) prepare_only=1; shift ;;
    -*) die "unknown option $1" ;;
    *) break ;;
    esac
done
if [ -n "$prepare_only" ]; then
    [ $# -eq 1 ] || die "usage: run-in-vm.sh [--tool PIDMETER] --prepare ARCH"
else
    [ $# -ge 3 ] && [ "$2" = "--" ] ||
        die "usage: run-in-vm.sh [--tool PIDMETER] [--add SRC:DEST]... [--forward HOST_PORT:GUEST_PORT]... ARCH -- COMMAND [ARG...]"
fi
arch=$1
shift $((prepare_only ? 1 : 2))
. "$here/arch.sh"
vm_arch "$arch" || die "ARCH must be x86_64, armhf, arm64 or mipsel, not $arch"
cross=${triplet:+$triplet-}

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
# The kernel's build helpers (modpost) link with libelf.
ldconfig -p | grep 'libelf\.so\.1 ' >/dev/null || missing+=(libelf1)
if [ -n "$triplet" ]; then
    command -v "${cross}gcc" >/dev/null || missing+=("gcc-$triplet")
    command -v "${cross}g++" >/dev/null || missing+=("g++-$triplet")
fi
[ ${#missing[@]} -eq 0 ] || apt_install "${missing[@]}"

# --- the target architecture's packages -------------------------------------

# apt for the target architecture: the host's own for amd64, else a private
# state of our own in the cache, so that the host's package setup stays as
# it is.
arch_apt_opts=(-q)
if [ "$deb_arch" != amd64 ]; then
    state=$cache/apt-$deb_arch
    arch_apt_opts=(-o APT::Architecture="$deb_arch" -o APT::Architectures::="$deb_arch"
        -o Dir::State::Lists="$state/lists" -o Dir::State::status="$state/status"
        -o Dir::Cache="$state" -o Dir::Cache::archives="$state/archives"
        -o APT::Sandbox::User=root -q)
    mkdir -p "$state/lists/partial" "$state/archives/partial"
    touch "$state/status"
fi
arch_lists_updated=""
arch_apt_update() {
    [ -z "$arch_lists_updated" ] || return 0
    arch_lists_updated=1
    if [ "$deb_arch" = amd64 ]; then
        apt_update
    else
        log "apt-get update ($deb_arch lists of our own)"
        (flock 8 && apt-get "${arch_apt_opts[@]}" update >&3 2>&3) 8>"$state/lock"
    fi
}
# Downloads packages (name or name=version) into a directory.
fetch_debs() { # dest-dir package...
    local dest=$1
    shift
    mkdir -p "$dest"
    (cd "$dest" && apt-get "${arch_apt_opts[@]}" download "$@" >&3 2>&3) ||
        { arch_apt_update && (cd "$dest" && apt-get "${arch_apt_opts[@]}" download "$@" >&3 2>&3); }
}
versions_of() { # package: every version the lists hold
    apt-cache "${arch_apt_opts[@]}" madison "$1" 2>/dev/null | awk -F'|' '{gsub(/ /, "", $2); print $2}' || true
}

# --- which kernel -----------------------------------------------------------

# The newest 6.1 kernel of the architecture built from a source version that
# linux-source-6.1 is still there for, so that the modules built from that
# source match it. The architectures' kernels need not be of one version.
pick_abi() {
    local sources name version
    sources=$(versions_of linux-source-6.1)
    [ -n "$sources" ] || return 1
    for name in $(apt-cache "${arch_apt_opts[@]}" search --names-only "^linux-image-6\.1\.0-[0-9]+-$flavour\$" 2>/dev/null |
        awk '{print $1}' | sort -V -r); do
        for version in $(versions_of "$name"); do
            if grep -qxF "$version" <<<"$sources"; then
                abi=${name#linux-image-}
                abi=${abi%-"$flavour"}
                kernel_version=$version
                return 0
            fi
        done
    done
    return 1
}
if [ "$deb_arch" != amd64 ] && ! compgen -G "$state/lists/*_Packages*" >/dev/null; then
    arch_apt_update
fi
pick_abi || { arch_apt_update && pick_abi; } ||
    die "no linux-image-6.1.0-N-$flavour matches a linux-source-6.1 version"
release=$abi-${flavour%-unsigned}
log "kernel $release ($kernel_version)"

# --- per source version: the vidtv driver and the kernel's build helpers -----

# Shared by the architectures whose kernels have this version; one
# preparation at a time.
src_dir=$cache/source-$kernel_version
mkdir -p "$src_dir"
exec 9>"$src_dir.lock"
flock 9
if [ ! -e "$src_dir/.done" ]; then
    log "unpacking vidtv from linux-source-6.1 $kernel_version"
    work=$(mktemp -d "$cache/tmp.XXXXXX")
    fetch_debs "$work" "linux-source-6.1=$kernel_version"
    dpkg-deb --fsys-tarfile "$work"/linux-source-6.1_*.deb |
        tar -x -C "$work" ./usr/src/linux-source-6.1.tar.xz
    rm -f "$work"/linux-source-6.1_*.deb
    xz -dc "$work/usr/src/linux-source-6.1.tar.xz" |
        tar -x -C "$work" linux-source-6.1/drivers/media/test-drivers/vidtv linux-source-6.1/scripts/extract-vmlinux
    rm -rf "${src_dir:?}"/*
    cp -r "$work/linux-source-6.1/drivers/media/test-drivers/vidtv" "$src_dir/vidtv"
    cp "$work/linux-source-6.1/scripts/extract-vmlinux" "$src_dir/"
    # The build helpers (fixdep, modpost, objtool) of the same version, built
    # for this host; an older version may be gone for amd64 by now, and any
    # 6.1 one does the job then.
    if ! (cd "$work" && apt-get "${apt_opts[@]}" download "linux-kbuild-6.1=$kernel_version" >&3 2>&3); then
        apt_update
        (cd "$work" && apt-get "${apt_opts[@]}" download "linux-kbuild-6.1=$kernel_version" >&3 2>&3) ||
            (cd "$work" && apt-get "${apt_opts[@]}" download linux-kbuild-6.1 >&3 2>&3)
    fi
    dpkg-deb -x "$work"/linux-kbuild-6.1_*.deb "$work/kbuild"
    mv "$work/kbuild/usr/lib/linux-kbuild-6.1" "$src_dir/kbuild"
    rm -rf "$work"
    touch "$src_dir/.done"
fi
flock -u 9

# --- kernel, modules and the fixed part of the initramfs ---------------------

kdir=$cache/$arch-$release
exec 9>"$kdir.lock"
flock 9
if [ ! -e "$kdir/.done" ]; then
    log "preparing kernel $release for $arch"
    rm -rf "$kdir"
    mkdir -p "$kdir"
    work=$(mktemp -d "$cache/tmp.XXXXXX")
    fetch_debs "$work/debs" "linux-image-$abi-$flavour" busybox-static \
        "linux-headers-$release" "linux-headers-$abi-common"
    for deb in "$work"/debs/*.deb; do
        dpkg-deb -x "$deb" "$work/root"
    done
    moddir=$work/root/lib/modules/$release/kernel/drivers/media
    mkdir -p "$kdir/initramfs/bin" "$kdir/initramfs/lib/modules" "$kdir/initramfs/dev" \
        "$kdir/initramfs/proc" "$kdir/initramfs/sys" "$kdir/initramfs/tmp"
    cp "$moddir/mc/mc.ko" "$moddir/dvb-core/dvb-core.ko" "$kdir/initramfs/lib/modules/"
    # The NIC's driver for --forward, kept beside the initramfs.
    "${cross}strip" --strip-debug -o "$kdir/e1000.ko" \
        "$work/root/lib/modules/$release/kernel/drivers/net/ethernet/intel/e1000/e1000.ko"
    cp "$work/root/bin/busybox" "$kdir/initramfs/bin/"
    if [ "$arch" = x86_64 ]; then
        # The uncompressed image boots straight into the kernel (PVH), much
        # faster than decompressing under emulation.
        sh "$src_dir/extract-vmlinux" "$work/root/boot/vmlinuz-$release" >"$kdir/kernel"
    else
        cp "$work/root/boot/vmlinuz-$release" "$kdir/kernel"
    fi
    # The headers as unpacked here: the flavour's part includes the common
    # part by its installed path, and both link the build helpers from the
    # target's own kbuild package; the host's build of them does the job.
    headers=$work/root/usr/src/linux-headers-$release
    common=$work/root/usr/src/linux-headers-$abi-common
    sed -i "s|/usr/src/linux-headers-$abi-common|$common|" "$headers/Makefile"
    for dir in "$headers" "$common"; do
        ln -sfn "$src_dir/kbuild/scripts" "$dir/scripts"
        ln -sfn "$src_dir/kbuild/tools" "$dir/tools"
    done
    cp -r "$src_dir/vidtv" "$work/vidtv"
    log "building the vidtv modules"
    make -s -C "$headers" M="$work/vidtv" CONFIG_DVB_VIDTV=m ARCH="$kernel_arch" \
        ${triplet:+CROSS_COMPILE=$cross} -j "$build_jobs" modules >&3 2>&3
    cp "$work"/vidtv/dvb-vidtv-*.ko "$kdir/initramfs/lib/modules/"
    "${cross}strip" --strip-debug "$kdir"/initramfs/lib/modules/*.ko
    if [ "$(id -u)" -eq 0 ]; then
        mknod "$kdir/initramfs/dev/console" c 5 1
    fi
    (cd "$kdir/initramfs" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$kdir/base.cpio"
    rm -rf "$work"
    touch "$kdir/.done"
fi
# A kernel folder prepared before the NIC's driver was kept takes it from
# the same kernel package now.
if [ ! -e "$kdir/e1000.ko" ]; then
    log "taking the e1000 driver of $release"
    work=$(mktemp -d "$cache/tmp.XXXXXX")
    fetch_debs "$work/debs" "linux-image-$abi-$flavour"
    dpkg-deb --fsys-tarfile "$work"/debs/*.deb |
        tar -x -C "$work" "./lib/modules/$release/kernel/drivers/net/ethernet/intel/e1000/e1000.ko"
    "${cross}strip" --strip-debug -o "$kdir/e1000.ko.new" \
        "$work/lib/modules/$release/kernel/drivers/net/ethernet/intel/e1000/e1000.ko"
    mv "$kdir/e1000.ko.new" "$kdir/e1000.ko"
    rm -rf "$work"
fi

# --- the per-run part: tools, helpers, command --------------------------------

libdirs=(/usr/${triplet:-x86_64-linux-gnu}/lib)
guest_libdir=/lib/${triplet:-x86_64-linux-gnu}
[ -n "$triplet" ] || libdirs=(/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu)

# Each layout of the tool, built from this tree into build/vm-ARCH[-time64]
# unless --tool gives the default one; each layout's pidmeter-map is the one
# beside its pidmeter.
declare -A tools=()
[ -z "$tool" ] || tools[pidmeter]=$tool
for layout in "${layouts[@]}"; do
    [ -z "${tools[$layout]:-}" ] || continue
    build=$root/build/vm-$arch${layout#pidmeter}
    cmake_args=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPIDMETER_WERROR=ON "${cmake_extra[@]}")
    [ -z "$toolchain" ] || cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain")
    flags=""
    case $layout in
    pidmeter-time64) flags="-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64" ;;
    pidmeter-static) cmake_args+=(-DPIDMETER_STATIC=ON) ;;
    esac
    # The self-contained build links musl, built for the CPU by scripts/musl.sh.
    if [[ " ${cmake_args[*]} " == *" -DPIDMETER_STATIC=ON "* ]]; then
        musl=$("$root/scripts/musl.sh" "${arch/arm64/aarch64}" 2>&3) || die "no musl for $arch"
        cmake_args+=(-DPIDMETER_MUSL_DIR="$musl")
    fi
    # One build of a folder at a time: two boots of an architecture (the
    # cases and the server's) may start side by side.
    mkdir -p "$build"
    exec 8>"$build.lock"
    flock 8
    if [ ! -e "$build/CMakeCache.txt" ]; then
        CFLAGS="$flags" CXXFLAGS="$flags" cmake -S "$root" -B "$build" "${cmake_args[@]}" >&3 2>&3
    fi
    cmake --build "$build" -j "$build_jobs" --target pidmeter pidmeter-map pidmeter-serve >&3 2>&3
    flock -u 8
    tools[$layout]=$build/bin/pidmeter
done
for layout in "${layouts[@]}"; do
    [ -x "${tools[$layout]}" ] || die "no $layout executable at ${tools[$layout]}"
    for beside in pidmeter-map pidmeter-serve; do
        [ -x "$(dirname "${tools[$layout]}")/$beside" ] || die "no $beside beside ${tools[$layout]}"
    done
done

helpers=$cache/helpers-$arch
exec 9>"$helpers.lock"
flock 9
mkdir -p "$helpers"
for name in vm_tune vm_stamp vm_gate vm_frontend vm_errno; do
    if ! cmp -s "$here/guest/$name.c" "$helpers/$name.c"; then
        "${cross}gcc" -std=c11 -D_GNU_SOURCE -O2 -Wall -Wextra -Werror -static \
            -o "$helpers/$name" "$here/guest/$name.c"
        cp "$here/guest/$name.c" "$helpers/$name.c"
    fi
done
flock -u 9
[ -z "$prepare_only" ] || exit 0

stage=$(mktemp -d "${TMPDIR:-/tmp}/pidmeter-vm.XXXXXX")
trap 'rm -rf "$stage"' EXIT
run=$stage/initramfs
mkdir -p "$run/bin" "$run$guest_libdir"

# The tools as built, with the shared libraries they need from the target's
# library directories (none for a static build).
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
ship() { # elf guest-name
    local interp
    cp "$1" "$run/bin/$2"
    copy_needed "$1"
    interp=$(readelf -l "$1" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
    if [ -n "$interp" ] && [ ! -e "$run$interp" ]; then
        mkdir -p "$run$(dirname "$interp")"
        cp -L "$(find_lib "$(basename "$interp")")" "$run$interp"
    fi
}
for layout in "${layouts[@]}"; do
    ship "${tools[$layout]}" "$layout"
    ship "$(dirname "${tools[$layout]}")/pidmeter-map" "pidmeter-map${layout#pidmeter}"
    ship "$(dirname "${tools[$layout]}")/pidmeter-serve" "pidmeter-serve${layout#pidmeter}"
done
cp "$root/src/pidmeter-label/pidmeter-label" "$run/bin/pidmeter-label"
cp "$helpers/vm_tune" "$run/bin/vm-tune"
cp "$helpers/vm_stamp" "$run/bin/vm-stamp"
cp "$helpers/vm_gate" "$run/bin/vm-gate"
cp "$helpers/vm_frontend" "$run/bin/vm-frontend"
if [ ${#forwards[@]} -gt 0 ]; then
    mkdir -p "$run/lib/modules"
    cp "$kdir/e1000.ko" "$run/lib/modules/e1000.ko"
fi
cp "$helpers/vm_errno" "$run/bin/vm-errno"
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

vm_arch "$arch" "$stage"
# e1000, a PCI device that every one of the four machines takes.
net_args=()
if [ ${#forwards[@]} -gt 0 ]; then
    netdev=user,id=net0
    for forward in "${forwards[@]}"; do
        netdev+=",hostfwd=tcp:127.0.0.1:${forward%%:*}-:${forward#*:}"
    done
    net_args=(-netdev "$netdev" -device "e1000,netdev=net0")
    kernel_args+=" vmnet=1"
fi
vm=("$qemu" "${qemu_args[@]}" ${net_args[@]+"${net_args[@]}"} -append "$kernel_args quiet loglevel=3 panic=-1 ${PIDMETER_VM_APPEND:-}"
    -accel tcg -m "${PIDMETER_VM_MEMORY:-$memory_mb}" -smp "$smp" -nodefaults -no-reboot -display none -monitor none
    -kernel "$kdir/kernel" -initrd "$stage/initrd")

trap - ERR
log "booting $arch"
# In the foreground: qemu stays in this process group, so that whoever ends
# this script (CTest at its timeout) ends the VM too.
timeout --foreground -k 5 "$timeout_s" "${vm[@]}" </dev/null >&2 || log "qemu ended with status $?"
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
