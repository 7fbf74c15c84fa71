#!/usr/bin/env bash
# Boots the ARCH VM once with a network and runs guest/serve.sh in it for
# each executable of the tool (arch.sh: layouts): pidmeter-serve of that
# build, scraped by SCRAPER (vm_serve_scrape) from the host through qemu's
# forwarding of a loopback port to the guest's 18188. The guest's results
# and the host's scrapes go into RESULTS_DIR, one folder per executable,
# for pidmeter_vm_serve_test. Exit status 77 (skipped), with the reason in
# each folder's SKIPPED, where the VM cannot be had.
#   tests/vm/run-serve.sh SCRAPER ARCH RESULTS_DIR [run-in-vm.sh option...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scraper=$1
arch=$2
results=$3
shift 3
. "$here/arch.sh"
. "$here/fresh-results.sh"
fresh_results "$arch" "$results"
"$scraper" "$results/ports" "$results" 2>"$results/scraper.err" &
scraping=$!
trap 'kill "$scraping" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [ -e "$results/ports" ] && break
    sleep 0.1
done
read -r control metrics <"$results/ports"
status=0
"$here/run-in-vm.sh" "$@" --forward "$metrics:18188" --add "$here/guest/serve.sh:/serve.sh" \
    "$arch" -- sh /serve.sh 10.0.2.2 "$control" "${layouts[@]}" >"$results/results.tar" || status=$?
# The guest's last word ends the scraper; a guest that never said it
# leaves it waiting.
for _ in $(seq 50); do
    kill -0 "$scraping" 2>/dev/null || break
    sleep 0.1
done
kill "$scraping" 2>/dev/null || true
wait "$scraping" || echo "the scraper ended with status $?: $(cat "$results/scraper.err")"
trap - EXIT
tar -x -f "$results/results.tar" -C "$results"
exit "$status"
