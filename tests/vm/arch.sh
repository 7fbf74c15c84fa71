# shellcheck shell=bash disable=SC2034,SC2054  # sourced: the callers use what it sets
# What differs between the VM architectures; sourced by run-in-vm.sh and
# vm-available.sh. vm_arch ARCH [STAGE_DIR] sets:
#   qemu, qemu_pkg   the system emulator and its Debian package
#   deb_arch         Debian's architecture name
#   flavour          the kernel flavour (linux-image-6.1.0-N-<flavour>)
#   kernel_arch      the kernel's ARCH= for building modules
#   triplet          the cross compiler's prefix (empty: the host's own)
#   toolchain        the CMake toolchain file under cmake/ (empty: none)
#   cmake_extra      more CMake options for the tool
#   layouts          executables of the tool the guest runs: pidmeter; on
#                    x86_64 and armhf pidmeter-static (PIDMETER_STATIC, the
#                    default pidmeter being the dynamic build there), and on
#                    armhf pidmeter-time64 (64-bit time_t and off_t)
#   memory_mb        guest memory: 256 MB, a small box's
#   kernel_args      console, the port the result leaves on (vmout=), more
#   qemu_args        machine, CPU and the two serial ports (console first)
# Returns 1 for an unknown ARCH.
vm_arch() {
    local stage=${2:-.}
    triplet="" toolchain="" cmake_extra=() layouts=(pidmeter) memory_mb=256
    case $1 in
    x86_64)
        qemu=qemu-system-x86_64 qemu_pkg=qemu-system-x86 deb_arch=amd64
        flavour=amd64-unsigned kernel_arch=x86 layouts=(pidmeter pidmeter-static)
        kernel_args="console=ttyS0 vmout=/dev/ttyS1"
        qemu_args=(-M pc -cpu max -serial "file:$stage/console" -serial "file:$stage/result")
        ;;
    armhf)
        qemu=qemu-system-arm qemu_pkg=qemu-system-arm deb_arch=armhf
        flavour=armmp kernel_arch=arm triplet=arm-linux-gnueabihf
        toolchain=arm-linux-gnueabihf.cmake layouts=(pidmeter pidmeter-time64 pidmeter-static)
        kernel_args="console=ttyAMA0 vmout=/dev/ttyS0"
        qemu_args=(-M virt,highmem=off -cpu cortex-a15 -serial "file:$stage/console"
            -chardev "file,id=result,path=$stage/result" -device pci-serial,chardev=result)
        ;;
    arm64)
        qemu=qemu-system-aarch64 qemu_pkg=qemu-system-arm deb_arch=arm64
        flavour=arm64-unsigned kernel_arch=arm64 triplet=aarch64-linux-gnu
        toolchain=aarch64-linux-gnu.cmake cmake_extra=(-DPIDMETER_STATIC=ON)
        kernel_args="console=ttyAMA0 vmout=/dev/ttyS0"
        qemu_args=(-M virt -cpu cortex-a57 -serial "file:$stage/console"
            -chardev "file,id=result,path=$stage/result" -device pci-serial,chardev=result)
        ;;
    mipsel)
        qemu=qemu-system-mipsel qemu_pkg=qemu-system-mips deb_arch=mipsel
        flavour=4kc-malta kernel_arch=mips triplet=mipsel-linux-gnu
        toolchain=mipsel-linux-gnu.cmake cmake_extra=(-DPIDMETER_STATIC=ON)
        # Malta puts RAM past 256 MB where only a highmem kernel reaches;
        # Debian's 4kc-malta kernel has none (README.md).
        memory_mb=256
        # vidtv's mux sends its tables at most once a turn of its loop, and
        # on this emulated CPU, with the 256 filters of many_pids, the loop
        # turns about 18 times a second: tables every 100 ms, not 40.
        kernel_args="console=ttyS0 vmout=/dev/ttyS1 si_period_msec=100"
        qemu_args=(-M malta -serial "file:$stage/console" -serial "file:$stage/result")
        ;;
    *) return 1 ;;
    esac
}
