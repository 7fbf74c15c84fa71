#!/usr/bin/env bash
# Builds the pidmeter executable alone (no tests) into build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build/release -j "$(nproc)"
echo "built build/release/bin/pidmeter"
