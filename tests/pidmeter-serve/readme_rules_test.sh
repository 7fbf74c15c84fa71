#!/bin/sh
# The alert rules of the README, between its "alert rules" markers, pass
# promtool check rules (Debian's prometheus package; scripts/install-deps.sh
# installs it). Without promtool the test is skipped (77).
#
# Usage: readme_rules_test.sh README WORK_DIR
set -eu
readme=$1
work=$2
command -v promtool >/dev/null || { echo "promtool is not installed"; exit 77; }
mkdir -p "$work"
rules=$work/rules.yml
sed -n '/<!-- alert rules: begin -->/,/<!-- alert rules: end -->/p' "$readme" |
  sed '/^<!--/d; /^```/d' >"$rules"
grep -q 'alert: ServicePidStopped' "$rules"
grep -q 'alert: ContinuityErrorsRising' "$rules"
promtool check rules "$rules"
