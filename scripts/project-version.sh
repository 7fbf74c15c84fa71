#!/usr/bin/env bash
# Prints the project's version, as the CMake project states it
# (project(pidmeter VERSION x.y.z) in CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(pidmeter VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "project-version: no project version in CMakeLists.txt" >&2; exit 1; }
echo "$version"
