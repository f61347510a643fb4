#!/usr/bin/env bash
# The split, compressed image device: selvo-bench split-image on the first MiB of an image
# (device against a bare read-and-decompress loop, for zlib and LZMA), then the quick scan of the
# whole image through zlib and LZMA split images beside the plain image.
#
#   bench/compare_split.sh IMAGE [RUNS] [LIMIT_MIB]    RUNS default 3 (median); LIMIT_MIB 256
#
# Make IMAGE with bench/make_ntfs_files.sh (100,000 files, half deleted). The selvo-bench used is
# $SELVO_BENCH, else build/bin/selvo-bench (RelWithDebInfo program build); it writes the split
# images too (split-write).
# Aims: ratio >= 0.90 for zlib and LZMA; walk_decompressions equal to chunks; the split scans
# find what the plain scan finds.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${SELVO_BENCH:-$here/../build/bin/selvo-bench}
[[ $# -ge 1 && $# -le 3 ]] || { echo "usage: $0 IMAGE [RUNS] [LIMIT_MIB]" >&2; exit 64; }
image=$1
runs=${2:-3}
limit=${3:-256}
[[ -r $image ]] || { echo "compare_split.sh: cannot read $image" >&2; exit 1; }
[[ -x $bench ]] || { echo "compare_split.sh: $bench is missing (build the programs first)" >&2; exit 1; }
[[ $runs =~ ^[1-9][0-9]*$ && $limit =~ ^[1-9][0-9]*$ ]] || { echo "compare_split.sh: RUNS and LIMIT_MIB are numbers" >&2; exit 64; }
command -v jq >/dev/null || { echo "compare_split.sh: jq is missing (tools/install-deps)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "split-image, first $limit MiB of $image, median of $runs:"
printf '%-8s %12s %12s %7s %7s %7s %6s\n' compress device_MB/s bare_MB/s ratio chunks walk same
for c in none zlib lzma bzip2; do
  "$bench" split-image "$image" --compression "$c" --parts 3 --runs "$runs" --limit-mib "$limit" >"$work/si.json"
  jq -r '"\(.compression) \(.device_mb_per_s) \(.bare_mb_per_s) \(.ratio) \(.chunks) \(.walk_decompressions) \(.same_bytes)"' \
    "$work/si.json" | xargs printf '%-8s %12s %12s %7s %7s %7s %6s\n'
done

echo
echo "quick scan of the whole image, warm, median of $runs:"
printf '%-8s %10s %10s %10s %12s %10s\n' source seconds files deleted bytes_found peak_kb
cat "$image" >/dev/null
scan_row() {
  local label=$1
  shift
  "$bench" scan --mode quick "$@" >/dev/null
  local times=()
  for ((r = 0; r < runs; r++)); do
    local t0 t1
    t0=$(now)
    "$bench" scan --mode quick "$@" >"$work/scan.json"
    t1=$(now)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  done
  local s
  s=$(printf '%s\n' "${times[@]}" | median)
  jq -r --arg name "$label" --arg s "$s" 'select(.kind == "target") |
    "\($name) \($s) \(.files) \(.deleted) \(.bytes_found) \(.peak_rss_kb)"' "$work/scan.json" |
    xargs printf '%-8s %10.3f %10s %10s %12s %10s\n'
}
scan_row plain "$image"
for c in zlib lzma; do
  mkdir -p "$work/$c"
  main=$("$bench" split-write "$image" "$work/$c" --compression "$c" --parts 3)
  scan_row "$c" --split "$main"
  rm -rf "${work:?}/$c"
done
