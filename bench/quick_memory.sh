#!/usr/bin/env bash
# The quick scan's peak memory per found file, for one or more images of one file system, over
# the same scan of an empty volume of that file system: one line per run and a summary line per
# image. Memory, unlike time, does not depend on the machine's load, so runs repeat closely.
#
#   bench/quick_memory.sh --fs ntfs|fat32|exfat|ext2 [--runs N] IMAGE...
#
# Bytes per found file = (peak RSS of the scan - peak RSS of the same scan of an empty 8 MiB
# volume, or 96 MiB for FAT32) / (files + folders found). The empty volume's scan holds the
# program, its libraries and a scan's fixed buffers, so the difference is what the found files
# cost. Aim: 150 bytes or less.
#
# Images: bench/make_ntfs_files.sh, make_fat_files.sh, make_exfat_files.sh, make_ext2_files.sh.
# The selvo-bench used is $SELVO_BENCH, else build/bin/selvo-bench (a RelWithDebInfo build: a
# sanitizer build measures its own shadow memory). Needs jq and the file system's mkfs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${SELVO_BENCH:-$here/../build/bin/selvo-bench}
fs="" runs=3
while [[ $# -gt 0 && $1 == --* ]]; do
  case $1 in
    --fs) fs=${2:-}; shift 2 ;;
    --runs) runs=${2:-}; shift 2 ;;
    *) echo "quick_memory.sh: unknown option $1" >&2; exit 64 ;;
  esac
done
[[ $fs =~ ^(ntfs|fat32|exfat|ext2)$ && $# -ge 1 ]] || { echo "usage: $0 --fs ntfs|fat32|exfat|ext2 [--runs N] IMAGE..." >&2; exit 64; }
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "quick_memory.sh: --runs is a number from 1" >&2; exit 64; }
[[ -x $bench ]] || { echo "quick_memory.sh: $bench is missing (build the programs first)" >&2; exit 1; }
command -v jq >/dev/null || { echo "quick_memory.sh: jq is missing (tools/install-deps)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
empty=$work/empty.img
case $fs in
  ntfs) truncate -s 8M "$empty" && mkntfs -q -F -f -s 512 -c 4096 "$empty" >/dev/null 2>&1 ;;
  fat32) truncate -s 96M "$empty" && mkfs.fat -F 32 -s 2 -S 512 "$empty" >/dev/null ;;
  exfat) truncate -s 8M "$empty" && mkfs.exfat -c 4K "$empty" >/dev/null ;;
  ext2) truncate -s 8M "$empty" && mke2fs -q -F -t ext2 -b 1024 -I 256 "$empty" >/dev/null 2>&1 ;;
esac

# Peak RSS in KiB and the files and folders found, of one quick scan.
scan() { "$bench" scan --mode quick "$1" | jq -r 'select(.kind == "target") | "\(.peak_rss_kb) \(.files + .folders)"' | head -n 1; }

load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "quick_memory: $fs, $runs run(s) each, load average $load, $(date -u +%FT%TZ)"
for image in "$@"; do
  [[ -r $image ]] || { echo "quick_memory.sh: cannot read $image" >&2; exit 1; }
  cat "$image" >/dev/null
  figures=()
  for ((r = 0; r < runs; r++)); do
    # The empty volume's scan beside each run, so that both see the same machine.
    read -r base _ < <(scan "$empty")
    read -r peak found < <(scan "$image")
    per=$(awk -v p="$peak" -v b="$base" -v n="$found" 'BEGIN { printf "%.1f", n ? (p - b) * 1024 / n : 0 }')
    figures+=("$per")
    echo "  $(basename "$image"): run $((r + 1)): found $found, peak $peak KiB, empty volume $base KiB, $per bytes per found file"
  done
  printf '%s\n' "${figures[@]}" | sort -g | awk -v img="$(basename "$image")" \
    '{ v[NR] = $1 } END { printf "%s: bytes per found file: median %s, from %s to %s (aim 150)\n", img, v[int((NR + 1) / 2)], v[1], v[NR] }'
done
