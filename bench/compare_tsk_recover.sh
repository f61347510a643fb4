#!/usr/bin/env bash
# Recovery of a volume's deleted files against The Sleuth Kit's tsk_recover on the same image,
# warm: `selvo-bench scan --mode quick --recover DIR IMAGE` (scan and recovery, the whole
# process) and `tsk_recover IMAGE DIR` (which recovers the unallocated files: the deleted ones),
# alternated, one of each per run, so that both meet the same load.
#
#   bench/compare_tsk_recover.sh IMAGE [RUNS]     RUNS timed runs of each, default 5 (median)
#
# Make IMAGE with bench/make_ext2_files.sh (the figures' image: 100,000 files, half deleted), or
# bench/make_fat_files.sh or bench/make_ntfs_files.sh. Each line gives the median wall seconds and
# the spread (least to most) of the runs; the ratio is the median of the pairs' ratios,
# tsk_recover's seconds over selvo's (above 1: selvo is ahead). The load average is printed
# before and after. Once, after the timed runs, every file both wrote is compared byte for byte
# (by its path under the volume's folder); the counts of files each wrote are printed.
# The selvo-bench used is $SELVO_BENCH, else build/bin/selvo-bench. Needs tsk_recover
# (sleuthkit, tools/install-deps) and jq.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${SELVO_BENCH:-$here/../build/bin/selvo-bench}
[[ $# -ge 1 && $# -le 2 ]] || { echo "usage: $0 IMAGE [RUNS]" >&2; exit 64; }
image=$1
runs=${2:-5}
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "compare_tsk_recover.sh: RUNS is a number from 1" >&2; exit 64; }
[[ -r $image ]] || { echo "compare_tsk_recover.sh: cannot read $image" >&2; exit 1; }
[[ -x $bench ]] || { echo "compare_tsk_recover.sh: $bench is missing (build the programs first)" >&2; exit 1; }
for t in tsk_recover jq; do
  command -v "$t" >/dev/null || { echo "compare_tsk_recover.sh: $t is missing (tools/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

cat "$image" >/dev/null  # warm
load_before=$(load)
selvo_s=() tsk_s=() ratios=()
for ((r = 0; r < runs; r++)); do
  rm -rf "$work/selvo" "$work/tsk"
  sync
  t0=$(now)
  "$bench" scan --mode quick --recover "$work/selvo" "$image" >"$work/selvo.json"
  t1=$(now)
  selvo_s+=("$(secs "$t0" "$t1")")
  sync
  t0=$(now)
  tsk_recover "$image" "$work/tsk" >"$work/tsk.txt"
  t1=$(now)
  tsk_s+=("$(secs "$t0" "$t1")")
  ratios+=("$(awk -v s="${selvo_s[-1]}" -v t="${tsk_s[-1]}" 'BEGIN { printf "%.3f", (s > 0 ? t / s : 0) }')")
done
load_after=$(load)

# selvo writes the volume's files under a folder named after the volume; tsk_recover writes them
# straight into its folder.
read -r ok partial failed < <(jq -r 'select(.kind == "target") |
  "\(.recovered_ok) \(.recovered_partial) \(.recovered_failed)"' "$work/selvo.json" | head -1)
volume=$(find "$work/selvo" -mindepth 1 -maxdepth 1 -type d | head -1)
[[ -n $volume ]] || { echo "compare_tsk_recover.sh: selvo recovered nothing" >&2; exit 1; }
selvo_files=$(find "$volume" -type f | wc -l)
tsk_files=$(find "$work/tsk" -type f | wc -l)
# diff names each file that differs and each one found on one side only.
diff -rq "$work/tsk" "$volume" >"$work/diff.txt" || true
differ=$(grep -c ' differ$' "$work/diff.txt" || true)
only_tsk=$(grep -c "^Only in $work/tsk" "$work/diff.txt" || true)
both=$((tsk_files - only_tsk))

printf '%s\n' "image: $image ($(stat -c %s "$image") bytes); median of $runs warm runs, alternated"
printf '%s\n' "load average (1, 5, 15 min): before $load_before, after $load_after; $(nproc) CPUs"
printf '%-40s %8s s   spread %s   (%s files: %s ok, %s partial, %s failed)\n' "selvo-bench scan --mode quick --recover" \
  "$(printf '%s\n' "${selvo_s[@]}" | median)" "$(printf '%s\n' "${selvo_s[@]}" | spread)" "$selvo_files" "$ok" "$partial" "$failed"
printf '%-40s %8s s   spread %s   (%s files)\n' "tsk_recover" \
  "$(printf '%s\n' "${tsk_s[@]}" | median)" "$(printf '%s\n' "${tsk_s[@]}" | spread)" "$tsk_files"
printf '%s\n' "files both wrote: $both, of which differ: $differ"
printf '%s\n' "tsk_recover / selvo seconds, median of the pairs: $(printf '%s\n' "${ratios[@]}" | median), spread $(printf '%s\n' "${ratios[@]}" | spread) (aim > 1)"
