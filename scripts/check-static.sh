#!/usr/bin/env bash
# Static gates: clang-tidy (the committed .clang-tidy) and cppcheck on the
# product code in src/, and clang-format on every C and C++ source of the
# repository. Any finding fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
# pidmeter-serve's live page needs uPlot in web/node_modules.
scripts/web-deps.sh

scripts/install-gate-deps.sh

build=${BUILD_DIR:-build/gates-static}
# Both analysers read the compile commands of this build; nothing is
# compiled, only the source of the live page's files is generated.
cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target pidmeter_serve_web_assets >/dev/null

mapfile -t product < <(find src -name '*.cpp' | sort)
mapfile -t sources < <(find . \( -path ./.git -o -path './build*' -o -path ./.cache -o -path ./web/node_modules \) \
  -prune -o \
  -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \
  -o -name '*.inc' \) -print | sort)

echo "clang-format: ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}"

echo "clang-tidy: ${#product[@]} files"
# The count of suppressed warnings in system headers is noise on stderr.
printf '%s\n' "${product[@]}" |
  xargs -P "$(nproc)" -n 1 clang-tidy --quiet -p "$build" 2> >(grep -v 'warnings generated' >&2)

echo "cppcheck: src/"
cppcheck --project="$build/compile_commands.json" --file-filter='src/*' \
  --library=posix --library=gnu --enable=all --inconclusive \
  --suppress=missingIncludeSystem --suppressions-list=scripts/cppcheck-suppressions.txt \
  --inline-suppr --quiet --error-exitcode=1

echo "static checks clean"
