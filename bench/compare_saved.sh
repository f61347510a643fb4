#!/usr/bin/env bash
# A saved scan result against the scan it saves, on the same NTFS image, warm, one run each:
# scan with --save, load in a new process, and The Sleuth Kit's `fls -r -d` beside them.
#
#   bench/compare_saved.sh IMAGE
#
# Make IMAGE with bench/make_ntfs_files.sh (100,000 files, half deleted). The selvo-bench used is
# $SELVO_BENCH, else build/bin/selvo-bench (RelWithDebInfo program build, see the README).
#
# Aims: load <= 0.5 x the quick scan's scan_seconds; save <= 1.5 x; the file <= 32 bytes per
# found file; the load's peak RSS <= the scan's.
#
# Needs jq (tools/install-deps); installs sleuthkit with apt-get when fls is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${SELVO_BENCH:-$here/../build/bin/selvo-bench}
[[ $# -eq 1 ]] || { echo "usage: $0 IMAGE" >&2; exit 64; }
image=$1
[[ -r $image ]] || { echo "compare_saved.sh: cannot read $image" >&2; exit 1; }
[[ -x $bench ]] || { echo "compare_saved.sh: $bench is missing (build the programs first)" >&2; exit 1; }
command -v jq >/dev/null || { echo "compare_saved.sh: jq is missing (tools/install-deps)" >&2; exit 1; }
if ! command -v fls >/dev/null; then
  echo "compare_saved.sh: installing sleuthkit (fls)" >&2
  [[ $(id -u) -eq 0 ]] || { echo "compare_saved.sh: fls is missing and installing it needs root" >&2; exit 1; }
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends sleuthkit >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }

# Warm: the image in the page cache, each program run once untimed.
cat "$image" >/dev/null
"$bench" scan --mode quick --enumerate "$image" >/dev/null
fls -r -d "$image" >/dev/null

"$bench" scan --mode quick --enumerate --save "$work/r.rsf" "$image" >"$work/scan.json"
"$bench" load "$work/r.rsf" "$image" >"$work/load.json"
t0=$(now)
fls -r -d "$image" >"$work/fls.txt"
t1=$(now)
fls_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')

read -r files scan_s save_s save_bytes per_file scan_kb < <(jq -r 'select(.kind == "target") |
  "\(.files + .folders) \(.scan_seconds) \(.save_seconds) \(.save_bytes) \(.save_bytes_per_file) \(.peak_rss_kb)"' \
  "$work/scan.json")
read -r load_files load_s load_kb < <(jq -r 'select(.kind == "target") |
  "\(.files + .folders) \(.scan_seconds) \(.peak_rss_kb)"' "$work/load.json")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
printf '%-28s %10s %10s %10s %10s\n' "" "scan" "save" "load" "fls -r -d"
printf '%-28s %10.3f %10.3f %10.3f %10.3f\n' "seconds (warm, one run)" "$scan_s" "$save_s" "$load_s" "$fls_s"
printf '%-28s %10s %10s %10s\n' "nodes found" "$files" "" "$load_files"
printf '%-28s %10s %10s %10s\n' "peak RSS KiB" "$scan_kb" "" "$load_kb"
echo "load / scan: $(ratio "$load_s" "$scan_s") (aim <= 0.5); save / scan: $(ratio "$save_s" "$scan_s") (aim <= 1.5)"
echo "file: $save_bytes bytes, $per_file per found file (aim <= 32)"
[[ $files == "$load_files" ]] || echo "the load found $load_files nodes, the scan $files"
