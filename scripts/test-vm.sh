#!/usr/bin/env bash
# pidmeter against the Linux kernel's own demux, fed by its virtual DVB
# adapter, in qemu VMs for x86_64, armhf, arm64 and mipsel
# (tests/vm/README.md). Installs what the VMs need (as root); work files are
# cached across runs. The VMs boot side by side, as many as there are cores
# (PIDMETER_VM_JOBS overrides).
set -euo pipefail
cd "$(dirname "$0")/.."
# pidmeter-serve's live page needs uPlot in web/node_modules.
scripts/web-deps.sh

build=${BUILD_DIR:-build/vm-tests}
jobs=${PIDMETER_VM_JOBS:-$(nproc)}
arches=(x86_64 armhf arm64 mipsel)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DPIDMETER_VM_TESTS=ON -DPIDMETER_WERROR=ON
# Only what the VM tests need; the other tests are other stages' work.
cmake --build "$build" -j "$jobs" --target pidmeter pidmeter-map pidmeter-serve \
    pidmeter_vm_report_test pidmeter_vm_serve_test vm_serve_scrape

# Every VM prepared first, side by side: no download or build then loads
# the host while the guests measure in real time. A failure here shows
# again, with its reason, in the test that needs the VM.
for arch in "${arches[@]}"; do
    tests/vm/vm-available.sh "$arch" >/dev/null || continue
    tool=()
    [ "$arch" != x86_64 ] || tool=(--tool "$build/bin/pidmeter")
    PIDMETER_VM_QUIET=1 tests/vm/run-in-vm.sh "${tool[@]}" --prepare "$arch" &
done
wait

ctest --test-dir "$build/tests/vm" --output-on-failure -j "$jobs"
