#!/usr/bin/env bash
# Every test of the project, from a fresh machine: installs what is missing,
# then runs each stage in turn and stops at the first that fails. Ends with
# the wall time of every stage that ran.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=(
  install-deps
  check-links
  test-native
  test-browser
  test-cross
  test-self-contained
  check-release
  check-packaging
  check-source-release
  test-vm
  check-static
  test-sanitizers
  test-valgrind
  test-fuzz
)

timings=()
report() {
  echo "== stage times:"
  printf '  %s\n' ${timings[@]+"${timings[@]}"}
}
trap report EXIT
for stage in "${stages[@]}"; do
  start=$SECONDS
  scripts/$stage.sh
  timings+=("$(printf '%-22s %5d s' "$stage" $((SECONDS - start)))")
done
timings+=("$(printf '%-22s %5d s' all "$SECONDS")")
