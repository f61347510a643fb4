#!/usr/bin/env bash
# The quick scan against The Sleuth Kit's `fls -r -d` (every deleted entry, recursively) on the
# same image, warm, side by side; and the scan's memory per found file.
#
#   bench/compare_quick.sh [--fs ntfs|exfat|ext2] IMAGE [RUNS]
#                                    RUNS timed runs of each, default 3 (median shown)
#
# Make IMAGE with bench/make_ntfs_files.sh (NTFS, the default), bench/make_exfat_files.sh
# (--fs exfat) or bench/make_ext2_files.sh (--fs ext2): 100,000 files, half deleted. The
# selvo-bench used is $SELVO_BENCH, else build/bin/selvo-bench (RelWithDebInfo program build,
# see the README).
#
# Bytes per found file = (peak RSS of the scan − peak RSS of the same scan of an empty volume of
# the same file system) / files found. The baseline run holds the program, its libraries and a
# scan's fixed buffers, so the difference is what the found files cost. Aim: ≤ 150 on NTFS,
# ≤ 256 on exFAT and ext2.
#
# Needs jq and mkntfs, mkfs.exfat or mke2fs (tools/install-deps); installs sleuthkit with apt-get when fls
# is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${SELVO_BENCH:-$here/../build/bin/selvo-bench}
fs=ntfs
if [[ ${1:-} == --fs ]]; then
  fs=${2:-}
  shift 2 || true
fi
[[ $fs == ntfs || $fs == exfat || $fs == ext2 ]] || { echo "compare_quick.sh: --fs is ntfs, exfat or ext2" >&2; exit 64; }
[[ $# -ge 1 && $# -le 2 ]] || { echo "usage: $0 [--fs ntfs|exfat|ext2] IMAGE [RUNS]" >&2; exit 64; }
image=$1
runs=${2:-3}
[[ -r $image ]] || { echo "compare_quick.sh: cannot read $image" >&2; exit 1; }
[[ -x $bench ]] || { echo "compare_quick.sh: $bench is missing (build the programs first)" >&2; exit 1; }
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "compare_quick.sh: RUNS is a number from 1" >&2; exit 64; }
mkfs=mkntfs aim=150
[[ $fs == exfat ]] && mkfs=mkfs.exfat aim=256
[[ $fs == ext2 ]] && mkfs=mke2fs aim=256
for t in jq "$mkfs"; do
  command -v "$t" >/dev/null || { echo "compare_quick.sh: $t is missing (tools/install-deps)" >&2; exit 1; }
done
if ! command -v fls >/dev/null; then
  echo "compare_quick.sh: installing sleuthkit (fls)" >&2
  [[ $(id -u) -eq 0 ]] || { echo "compare_quick.sh: fls is missing and installing it needs root" >&2; exit 1; }
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends sleuthkit >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Baseline: the same scan of an empty 8 MiB volume.
truncate -s 8M "$work/empty.img"
if [[ $fs == exfat ]]; then
  mkfs.exfat -c 4K "$work/empty.img" >/dev/null
elif [[ $fs == ext2 ]]; then
  mke2fs -q -F -t ext2 -b 1024 -I 256 "$work/empty.img" >/dev/null 2>&1
else
  mkntfs -q -F -f -s 512 -c 4096 "$work/empty.img" >/dev/null 2>&1
fi
base_kb=$("$bench" scan --mode quick "$work/empty.img" | jq -r 'select(.kind == "target") | .peak_rss_kb')

# Warm: the image in the page cache, each program run once untimed.
cat "$image" >/dev/null
"$bench" scan --mode quick "$image" >/dev/null
fls -r -d "$image" >/dev/null

selvo_times=() fls_times=()
for ((r = 0; r < runs; r++)); do
  t0=$(now)
  "$bench" scan --mode quick "$image" >"$work/selvo.json"
  t1=$(now)
  fls -r -d "$image" >"$work/fls.txt"
  t2=$(now)
  selvo_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  fls_times+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')")
done
selvo_s=$(printf '%s\n' "${selvo_times[@]}" | median)
fls_s=$(printf '%s\n' "${fls_times[@]}" | median)

read -r files deleted folders scan_s peak_kb < <(jq -r 'select(.kind == "target") |
  "\(.files) \(.deleted) \(.folders) \(.scan_seconds) \(.peak_rss_kb)"' "$work/selvo.json")
fls_entries=$(wc -l <"$work/fls.txt")
bytes_per_file=$(( files > 0 ? (peak_kb - base_kb) * 1024 / files : 0 ))

printf '%-34s %12s %12s\n' "" "selvo quick" "fls -r -d"
printf '%-34s %12.3f %12.3f\n' "wall seconds (median of $runs, warm)" "$selvo_s" "$fls_s"
printf '%-34s %12s %12s\n' "entries found" "$files" "$fls_entries"
printf '%s\n' "selvo: $deleted deleted, $folders folders; last run's scan_seconds $scan_s (in-process)"
printf '%s\n' "selvo: peak RSS $peak_kb KiB, baseline (empty volume) $base_kb KiB"
printf '%s\n' "selvo ($fs): bytes per found file $bytes_per_file (aim <= $aim)"
printf '%s\n' "quick scan vs fls: $(awk -v a="$fls_s" -v b="$selvo_s" 'BEGIN { printf "%.1f", a / b }') times as fast"
