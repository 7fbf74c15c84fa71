#!/usr/bin/env bash
# Every test of the project, from a fresh machine: installs what is missing,
# then runs each stage in turn and stops at the first that fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/test-native.sh
scripts/test-cross.sh
scripts/test-self-contained.sh
scripts/check-release.sh
scripts/check-packaging.sh
scripts/check-source-release.sh
scripts/test-vm.sh
scripts/check-static.sh
scripts/test-sanitizers.sh
scripts/test-valgrind.sh
