#!/usr/bin/env bash
# Builds pidmeter optimised and runs its benchmark (bench/README.md), which
# prints Markdown tables. Installs strace, which counts the system calls,
# where it is missing. Takes about seven minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
# pidmeter-serve's live page needs uPlot in web/node_modules.
scripts/web-deps.sh

scripts/install-deps.sh
command -v strace >/dev/null || scripts/apt-install.sh strace

# The self-contained executable on musl, as released, for the peak-memory table.
source scripts/cpus.sh
build_self_contained x86_64

build=${BUILD_DIR:-build/bench-release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DPIDMETER_BENCH_MUSL_PIDMETER="$PWD/build/self-contained-x86_64/bin/pidmeter" >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench
