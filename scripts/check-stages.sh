# Sourced by the check scripts: `fail MESSAGE` ends the check with its name
# before the message, `stage_done WHAT` prints the seconds since the
# previous stage, and `jobs` is the build parallelism (at most 8).
# Set `check_name` before sourcing.

fail() {
  echo "$check_name: $*" >&2
  exit 1
}
jobs=$(($(nproc) < 8 ? $(nproc) : 8))
stage_start=$SECONDS
stage_done() {
  echo "-- $1: $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}
