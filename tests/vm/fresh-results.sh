# shellcheck shell=bash disable=SC2154  # sourced: `here` is the caller's, `layouts` vm_arch's
# The start of the run-*.sh scripts; sourced after arch.sh, with `here` the
# folder of the scripts. fresh_results ARCH RESULTS_DIR empties RESULTS_DIR
# and sets what vm_arch sets (layouts: one results folder per executable);
# where the VM cannot be had, it writes the reason into each folder's
# SKIPPED and ends the script with exit status 77 (skipped).
fresh_results() {
    local arch=$1 results=$2 reason layout
    rm -rf "$results"
    mkdir -p "$results"
    vm_arch "$arch"
    if ! reason=$("$here/vm-available.sh" "$arch"); then
        for layout in "${layouts[@]}"; do
            mkdir -p "$results/$layout"
            echo "$reason" >"$results/$layout/SKIPPED"
        done
        echo "skipped: $reason"
        exit 77
    fi
}
