#!/usr/bin/env bash
# The complete ("deep") scan's figures on one disk image, warm, median of RUNS runs each:
#   - selvo-bench read: the read-ahead cache copied out and viewed in place, against plain pread
#     (ratio_view, aim >= 0.90);
#   - the complete scan with --searches none (the reading alone) and all (every search built so
#     far), each against a plain pread pass of the image (read_ratio, aim >= 0.85);
#   - the bytes the scan with all searches read over the image's size (device_ratio);
#   - PhotoRec carving the whole image (image bytes / wall seconds), against the complete scan
#     with all searches (aim, once the RAW search is built: >= 1.2 times PhotoRec's MB/s).
#
#   bench/compare_complete.sh IMAGE [RUNS]          RUNS default 3
#
# COMPARE_SEARCHES="ntfs exfat ..." also runs the complete scan with each of those search lists
# (a comma list counts as one) and prints its read_ratio and its searches' analysis lines;
# COMPARE_PHOTOREC=0 leaves PhotoRec out.
#
# A plain read of a warm image goes at very different speeds depending on how the page cache
# holds it (about 4.5 against 8 GB/s here: large pages after a fresh read-ahead, small ones after
# a while); every ratio moves with it. For the hardest figures, drop the caches as root first
# (sync; echo 1 >/proc/sys/vm/drop_caches): the warm-up read below then caches it afresh.
#
# Make IMAGE with bench/make_deep_image.sh. The selvo-bench used is $SELVO_BENCH, else
# build/bin/selvo-bench (RelWithDebInfo program build, see the README). Needs jq; installs
# testdisk (photorec) with apt-get when it is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/complete_args.sh
. "$here/complete_args.sh"
photorec_on=${COMPARE_PHOTOREC:-1}
extra_searches=${COMPARE_SEARCHES:-}
if [[ $photorec_on != 0 ]] && ! command -v photorec >/dev/null; then
  echo "compare_complete.sh: installing testdisk (photorec)" >&2
  [[ $(id -u) -eq 0 ]] || { echo "compare_complete.sh: photorec is missing and installing it needs root" >&2; exit 1; }
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends testdisk >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
bytes=$(stat -c %s "$image")

# Warm: the image in the page cache.
cat "$image" >/dev/null

"$bench" read "$image" --runs "$runs" >"$work/read.json"
read -r plain cache ratio view ratio_view ratio_view_cold < <(jq -r \
  '"\(.plain_mb_per_s) \(.cache_mb_per_s) \(.ratio) \(.cache_view_mb_per_s) \(.ratio_view) \(.ratio_view_cold)"' \
  "$work/read.json")

complete() {  # complete <searches>: median scan_mb_per_s and read_ratio over the runs, scan_result,
              # device_ratio (the bytes read over the image's size; the same in every run)
  local rates=() ratios=() r
  for ((r = 0; r < runs; r++)); do
    "$bench" scan --mode complete --searches "$1" --baseline "$image" 2>/dev/null >"$work/scan.json"
    rates+=("$(jq -r 'select(.kind == "target") | .scan_mb_per_s' "$work/scan.json")")
    ratios+=("$(jq -r 'select(.kind == "target") | .read_ratio // 0' "$work/scan.json")")
  done
  echo "$(printf '%s\n' "${rates[@]}" | median) $(printf '%s\n' "${ratios[@]}" | median)" \
    "$(jq -r 'select(.kind == "target") | "\(.scan_result) \(.device_ratio)"' "$work/scan.json")"
}
read -r none_rate none_ratio none_result _ < <(complete none)
read -r all_rate all_ratio all_result all_device < <(complete all)
jq -c 'select(.kind == "search" or .kind == "partition")' "$work/scan.json" >"$work/all-details.json" || true
: >"$work/extra.txt"
for s in $extra_searches; do
  read -r s_rate s_ratio s_result _ < <(complete "$s")
  printf '%-44s %10s %s\n' "complete scan, --searches $s MB/s" "$s_rate" \
    "read_ratio $s_ratio (aim >= 0.85), scan_result $s_result" >>"$work/extra.txt"
  jq -c 'select(.kind == "search")' "$work/scan.json" >>"$work/extra.txt" || true
done

photorec_times=()
for ((r = 0; r < runs && photorec_on != 0; r++)); do
  rm -rf "$work/recup" "$work/photorec.log"
  mkdir "$work/recup"
  t0=$(now)
  (cd "$work" && photorec /log /d "$work/recup/recup" /cmd "$image" \
    partition_none,options,paranoid,fileopt,everything,enable,wholespace,search >/dev/null 2>&1) || true
  t1=$(now)
  photorec_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
done
photorec_s=0 photorec_files=0
if [[ $photorec_on != 0 ]]; then
  photorec_s=$(printf '%s\n' "${photorec_times[@]}" | median)
  photorec_files=$(find "$work/recup" -type f | wc -l)
fi
photorec_rate=$(awk -v b="$bytes" -v s="$photorec_s" 'BEGIN { printf "%.1f", (s > 0 ? b / 1e6 / s : 0) }')

printf '%-44s %10s\n' "image" "$image ($bytes bytes)"
printf '%-44s %10s\n' "plain pread MB/s (warm)" "$plain"
printf '%-44s %10s %s\n' "cache, copied out MB/s" "$cache" "ratio $ratio"
printf '%-44s %10s %s\n' "cache, viewed in place MB/s" "$view" "ratio_view $ratio_view (aim >= 0.90), cold $ratio_view_cold"
printf '%-44s %10s %s\n' "complete scan, --searches none MB/s" "$none_rate" "read_ratio $none_ratio (aim >= 0.85)"
if [[ $all_result -ne 0 ]]; then
  # 21954576 (0x14F0010): no complete search is built yet, so nothing was read.
  printf '%-44s %10s %s\n' "complete scan, --searches all" "-" "scan_result $all_result: no search ran"
else
  printf '%-44s %10s %s\n' "complete scan, --searches all MB/s" "$all_rate" "read_ratio $all_ratio (aim >= 0.85)"
  printf '%-44s %10s %s\n' "complete scan, --searches all device_ratio" "$all_device" \
    "bytes read / image size (aim 1 plus the volumes' metadata read again; search lines below)"
fi
[[ $none_result -eq 0 ]] || echo "compare_complete.sh: --searches none answered scan_result $none_result" >&2
cat "$work/extra.txt"
[[ $photorec_on == 0 ]] ||
  printf '%-44s %10s %s\n' "photorec MB/s (image bytes / wall seconds)" "$photorec_rate" "$photorec_files files"
if [[ $all_result -eq 0 && $photorec_on != 0 ]]; then
  printf '%s\n' "all vs photorec: $(awk -v a="$all_rate" -v p="$photorec_rate" \
    'BEGIN { printf "%.2f", (p > 0 ? a / p : 0) }') times (aim >= 1.2 once the RAW search is built)"
fi
if [[ -s $work/all-details.json ]]; then
  echo "last --searches all run:"
  cat "$work/all-details.json"
fi
