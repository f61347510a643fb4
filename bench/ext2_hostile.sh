#!/usr/bin/env bash
# The Ext2/Ext3 quick scan over forged hostile volumes (bench/make_ext2_hostile.py), beside the
# same scan of their clean twins: wall time (scan_seconds) and peak RSS, the median of N runs,
# each selvo-bench given taking its turn in every round (before and after, alternated).
#
#   bench/ext2_hostile.sh [--runs N] BENCH...
#
#   revoke        300 MiB ext3, 4 KiB blocks, needing recovery, its 64 MiB journal full of
#                 committed revoke blocks (8.4 million records, most naming no block of the volume)
#   clean3        the same volume, its journal clean
#   tind-1000     64 MiB ext2, 1 KiB blocks: 1,000 live files whose triple-indirect pointers name
#                 one map tree (TIND -> DIND -> IND -> one data block), each counting every block
#   tind-8000     the same with 8,000 files
#   clean2-8000   8,000 files of one block each
#
# Aim: the revoke-filled journal within a small multiple of the clean volume's peak RSS; the
# shared tree's time linear in its files. A scan that outlasts TIMEOUT seconds (600 by default)
# is cut, shown as ">TIMEOUT" and not run again on that image. Needs jq, e2fsprogs, python3; a RelWithDebInfo selvo-bench.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runs=3
if [[ ${1:-} == --runs ]]; then runs=$2; shift 2; fi
[[ $# -ge 1 ]] || { echo "usage: $0 [--runs N] BENCH..." >&2; exit 64; }
command -v jq >/dev/null || { echo "ext2_hostile.sh: jq is missing" >&2; exit 1; }
timeout=${TIMEOUT:-600}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/make_ext2_hostile.py" revoke "$work/revoke.img"
python3 "$here/make_ext2_hostile.py" clean3 "$work/clean3.img"
python3 "$here/make_ext2_hostile.py" tind "$work/tind-1000.img" 1000
python3 "$here/make_ext2_hostile.py" tind "$work/tind-8000.img" 8000
python3 "$here/make_ext2_hostile.py" clean2 "$work/clean2-8000.img" 8000

# "seconds peak_kb" of one quick scan.
scan() {
  local line
  line=$(timeout "$timeout" "$1" scan --mode quick "$2" | jq -r 'select(.kind == "target") | "\(.scan_seconds) \(.peak_rss_kb)"' | head -n 1) || true
  echo "${line:->$timeout -}"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "ext2_hostile: $runs run(s), load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u +%FT%TZ)"
for image in revoke clean3 tind-1000 tind-8000 clean2-8000; do
  cat "$work/$image.img" >/dev/null
  declare -A secs=() rss=()
  for ((r = 0; r < runs; r++)); do
    for b in "$@"; do
      # A bench cut once on an image is not run on it again.
      [[ ${secs[$b]:-} == ">"* ]] && continue
      read -r s k < <(scan "$b" "$work/$image.img")
      secs[$b]+="$s "
      rss[$b]+="$k "
    done
  done
  for b in "$@"; do
    printf '%-12s %-48s seconds %-8s peak RSS KiB %s   (runs: %s)\n' "$image" "$b" \
      "$(tr ' ' '\n' <<< "${secs[$b]}" | grep . | median)" "$(tr ' ' '\n' <<< "${rss[$b]}" | grep . | median)" "${secs[$b]}"
  done
  unset secs rss
done
