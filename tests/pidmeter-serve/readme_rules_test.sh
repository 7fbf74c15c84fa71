#!/bin/sh
# The alert rules of the README, between its "alert rules" markers, pass
# promtool check rules and fire as alert_rules_test.yml expects them to
# (promtool test rules; Debian's prometheus package, which
# scripts/install-deps.sh installs). Without promtool the test is skipped (77).
#
# Usage: readme_rules_test.sh README RULES_TEST WORK_DIR
set -eu
readme=$1
rules_test=$2
work=$3
command -v promtool >/dev/null || { echo "promtool is not installed"; exit 77; }
mkdir -p "$work"
rules=$work/rules.yml
sed -n '/<!-- alert rules: begin -->/,/<!-- alert rules: end -->/p' "$readme" |
  sed '/^<!--/d; /^```/d' >"$rules"
grep -q 'alert: ServicePidStopped' "$rules"
grep -q 'alert: ContinuityErrorsRising' "$rules"
promtool check rules "$rules"
cp "$rules_test" "$work/rules_test.yml"
promtool test rules "$work/rules_test.yml"
