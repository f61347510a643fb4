#!/usr/bin/env bash
# Recovery of a volume's deleted files, flushed to the destination's disk, by two builds and by
# The Sleuth Kit's tsk_recover followed by one syncfs of the destination (`sync -f`), which gives
# the same promise at its end: whole processes, warm, into the same destination folder, the
# three alternated in each run so that all meet the same load.
#
#   bench/compare_recover_flush.sh IMAGE DEST [RUNS]     RUNS timed runs of each, default 3
#
# DEST is a folder on the file system under test (a USB-like one: a loop mount over a file of
# bench/throttled_file.py with THROTTLE_WRITABLE=1); it is emptied before each run, and `sync`
# runs before each timed run so that no run pays for the writeback of the one before. IMAGE:
# bench/make_ext2_files.sh, make_fat_files.sh or make_ntfs_files.sh. The builds are
# $SELVO_BENCH_BEFORE (optional; several, separated by spaces, each timed in turn) and $SELVO_BENCH
# (else build/bin/selvo-bench): `selvo-bench scan
# --mode quick --recover DEST/out IMAGE` (with `--accept-unsure-destination` where the destination
# lies on a FUSE mount the program cannot see through: ACCEPT_UNSURE=1). Prints the load, each one's median seconds and
# spread, and the median of the pairs' ratios against the build.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${SELVO_BENCH:-$here/../build/bin/selvo-bench}
read -r -a befores <<<"${SELVO_BENCH_BEFORE:-}"
[[ $# -ge 2 && $# -le 3 ]] || { echo "usage: $0 IMAGE DEST [RUNS]" >&2; exit 64; }
image=$1
dest=$2
runs=${3:-3}
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "compare_recover_flush.sh: RUNS is a number from 1" >&2; exit 64; }
[[ -r $image && -d $dest ]] || { echo "compare_recover_flush.sh: cannot read $image or $dest" >&2; exit 1; }
command -v tsk_recover >/dev/null || { echo "compare_recover_flush.sh: tsk_recover is missing" >&2; exit 1; }

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
# One timed run of a command line into $dest/out; prints its seconds.
timed() {
  rm -rf "$dest/out"
  mkdir "$dest/out"
  sync
  local t0 t1
  t0=$(now)
  "$@" >/dev/null 2>&1
  t1=$(now)
  secs "$t0" "$t1"
}

cat "$image" >/dev/null  # warm
load_before=$(load)
extra=()
[[ ${ACCEPT_UNSURE:-0} == 1 ]] &&
  extra=(--accept-unsure-destination)
new_s=() tsk_s=() tsk_r=()
declare -A old_s old_r  # per build before: its seconds, the pairs' ratios (space-separated)
for ((r = 0; r < runs; r++)); do
  new_s+=("$(timed "$bench" scan --mode quick --recover "$dest/out" "${extra[@]}" "$image")")
  files=$(find "$dest/out" -type f | wc -l)
  for before in "${befores[@]}"; do
    s=$(timed "$before" scan --mode quick --recover "$dest/out" "${extra[@]}" "$image")
    old_s[$before]+="$s "
    old_r[$before]+="$(ratio "${new_s[-1]}" "$s") "
  done
  tsk_s+=("$(timed sh -c 'tsk_recover "$1" "$2" && sync -f "$2"' sh "$image" "$dest/out")")
  tsk_r+=("$(ratio "${new_s[-1]}" "${tsk_s[-1]}")")
done
rm -rf "$dest/out"
load_after=$(load)

row() { printf '%-34s %8s s   spread %s\n' "$1" "$(printf '%s\n' "${@:2}" | median)" "$(printf '%s\n' "${@:2}" | spread)"; }
printf '%s\n' "image: $image; destination: $dest ($(stat -f -c %T "$dest")); median of $runs warm runs, alternated"
printf '%s\n' "load average (1, 5, 15 min): before $load_before, after $load_after; $(nproc) CPUs"
row "selvo ($files files)" "${new_s[@]}"
for before in "${befores[@]}"; do
  # shellcheck disable=SC2086 # the seconds, one word each
  row "before $(basename "$before")" ${old_s[$before]}
done
row "tsk_recover + sync -f" "${tsk_s[@]}"
for before in "${befores[@]}"; do
  # shellcheck disable=SC2086
  printf '%s\n' "selvo / $(basename "$before"), median of the pairs: $(printf '%s\n' ${old_r[$before]} | median) (aim <= 1.2)"
done
printf '%s\n' "selvo / (tsk_recover + sync -f), median of the pairs: $(printf '%s\n' "${tsk_r[@]}" | median) (aim < 1)"
