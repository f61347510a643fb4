# The arguments the complete-scan benches share, sourced by them after setting `here`:
# IMAGE [RUNS] (RUNS default 3), and the selvo-bench they run ($SELVO_BENCH, else
# build/bin/selvo-bench). Sets image, runs and bench, or ends the script with its usage.
# shellcheck shell=bash
name=$(basename "$0")
bench=${SELVO_BENCH:-$here/../build/bin/selvo-bench}
[[ $# -ge 1 && $# -le 2 ]] || { echo "usage: $0 IMAGE [RUNS]" >&2; exit 64; }
image=$1
runs=${2:-3}
[[ -r $image ]] || { echo "$name: cannot read $image" >&2; exit 1; }
[[ -x $bench ]] || { echo "$name: $bench is missing (build the programs first)" >&2; exit 1; }
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "$name: RUNS is a number from 1" >&2; exit 64; }
command -v jq >/dev/null || { echo "$name: jq is missing (tools/install-deps)" >&2; exit 1; }
