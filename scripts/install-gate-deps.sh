#!/usr/bin/env bash
# Installs the analysis tools that the gate scripts need (clang-tidy,
# cppcheck, clang-format, valgrind), where they are missing. The compilers,
# CMake and GoogleTest come from install-deps.sh.
set -euo pipefail

packages=()
command -v clang-tidy >/dev/null || packages+=(clang-tidy)
command -v clang-format >/dev/null || packages+=(clang-format)
command -v cppcheck >/dev/null || packages+=(cppcheck)
command -v valgrind >/dev/null || packages+=(valgrind)

"$(dirname "$0")/apt-install.sh" ${packages[@]+"${packages[@]}"}
