#!/usr/bin/env bash
# The scan and recovery of a disk image served through FUSE as a failing disk (bench/eio_file.py:
# a dead stretch, scattered bad spots, a weak area whose reads are slow and fail at random), against
# the same image through the same FUSE file unharmed: when the first and the last file come back,
# the failed reads and read commands the source was made to answer, the weak area's sectors read,
# and how many files came back byte for byte what the unharmed run gave.
#
#   [FAILING_LENGTH=BYTES] [FAILING_DELAY_MS=N|A-B] [FAILING_SPOTS=N] [FAILING_WEAK_MIB=M] \
#   [FAILING_WEAK_LENGTH=BYTES] [FAILING_WEAK_DELAY_MS=A-B] [FAILING_MODES="quick complete"|-] \
#   [FAILING_DDRESCUE=1] [FAILING_SAVE=1] bench/failing_source.sh IMAGE [OFFSET_MIB] [RUNS]
#                  IMAGE           a raw disk or volume image (.xz is unpacked first)
#                  OFFSET_MIB      where the dead stretch starts, default 48
#                  RUNS            timed runs of each, default 3 (median shown)
#   FAILING_LENGTH    bytes of the dead stretch, default 4096 (67108864: 64 MiB; 0: none)
#   FAILING_DELAY_MS  each failed read of it (and of a spot) answers after that long, one number
#                     or a range drawn from, as a dying disk's own retries take time (default 0)
#   FAILING_SPOTS     bad 4 KiB spots spread evenly over the image (default 0)
#   FAILING_WEAK_MIB  a weak area from there (none by default) of FAILING_WEAK_LENGTH bytes
#                     (default 4 MiB), whose reads take FAILING_WEAK_DELAY_MS (default 50-200)
#                     and fail half the time
#   FAILING_MODES     the scans run (complete and quick), "-" for none
#   FAILING_DDRESCUE  1: GNU ddrescue -n copies the damaged source too; the copy is then scanned
#                     and recovered (a local file), its seconds added to ddrescue's
#   FAILING_SAVE      1: the complete scan's result of the damaged source is saved, then loaded
#                     and recovered over the damaged source and over the unharmed one
#
# One line per mode: the scan's seconds clean and damaged and their ratio, the unread sectors the
# result reports (once its read back of what it skipped ended), the recovered files (ok / partial
# / failed) and the files byte for byte the unharmed run's ("files_whole"), the seconds from the
# start to the first file recovered whole and to the last file (null where the selvo-bench used
# does not tell them: it wrote none before its scan ended), and what the damaged source answered
# during the run: failed reads, read commands and weak sectors served, with Selvo's own failed
# reads by what they were sent for (the pass, each read back stage; null from a selvo-bench that
# does not tell them). With FAILING_DDRESCUE one more line for ddrescue; with FAILING_SAVE two more
# for the loads (the failed reads before the last read of a sector the recovery read well, in the
# damaged stretches the save knew of).
# The selvo-bench used is $SELVO_BENCH, else build/bin/selvo-bench. Needs root or a user allowed
# to mount FUSE, /dev/fuse, jq and Debian's python3-fuse (tools/install-deps); exits 77 without.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${SELVO_BENCH:-$here/../build/bin/selvo-bench}
[[ $# -ge 1 && $# -le 3 ]] || { echo "usage: $0 IMAGE [OFFSET_MIB] [RUNS]" >&2; exit 64; }
image=$1
offset=$(( ${2:-48} * 1048576 ))
runs=${3:-3}
length=${FAILING_LENGTH:-4096}
delay=${FAILING_DELAY_MS:-0}
spots=${FAILING_SPOTS:-0}
weak_length=${FAILING_WEAK_LENGTH:-4194304}
weak_offset=$(( ${FAILING_WEAK_MIB:-0} * 1048576 ))
[[ -n ${FAILING_WEAK_MIB:-} ]] || weak_length=0
modes=${FAILING_MODES:-quick complete}
[[ $modes == - ]] && modes=
[[ -r $image ]] || { echo "failing_source.sh: cannot read $image" >&2; exit 1; }
[[ -x $bench ]] || { echo "failing_source.sh: $bench is missing (build the programs first)" >&2; exit 1; }
[[ -c /dev/fuse ]] || { echo "failing_source.sh: no /dev/fuse" >&2; exit 77; }
command -v jq >/dev/null || { echo "failing_source.sh: jq is missing (tools/install-deps)" >&2; exit 77; }
/usr/bin/python3 -c 'import fuse' 2>/dev/null || { echo "failing_source.sh: python3-fuse is missing (tools/install-deps)" >&2; exit 77; }

work=$(mktemp -d)
pids=()
cleanup() {
  for m in "$work"/mnt-*; do [[ -d $m ]] && fusermount -u "$m" 2>/dev/null || true; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

raw=$image
if [[ $image == *.xz ]]; then
  raw=$work/image
  xz -dc "$image" >"$raw"
fi
size=$(stat -c %s "$raw")
(( offset + length <= size )) || { echo "failing_source.sh: the image ends before ${2:-48} MiB + $length bytes" >&2; exit 64; }
(( weak_offset + weak_length <= size )) || { echo "failing_source.sh: the image ends before the weak area's end" >&2; exit 64; }
if [[ ${FAILING_DDRESCUE:-0} == 1 ]]; then
  command -v ddrescue >/dev/null || { echo "failing_source.sh: ddrescue is missing (tools/install-deps)" >&2; exit 77; }
fi

# A fresh mount for each run (its counters and its weak area's draws start anew): the image whole
# ("clean") or failing ("bad").
mount_one() {  # name
  local mnt=$work/mnt-$1 dead=0 n=0 w=0
  [[ $1 == bad ]] && dead=$length n=$spots w=$weak_length
  mkdir -p "$mnt"
  EIO_IMAGE=$raw EIO_OFFSET=$offset EIO_LENGTH=$dead EIO_DELAY_MS=$delay EIO_SPOTS=$n \
    EIO_WEAK_OFFSET=$weak_offset EIO_WEAK_LENGTH=$w EIO_WEAK_DELAY_MS=${FAILING_WEAK_DELAY_MS:-50-200} \
    EIO_LOG=${EIO_LOG_TO:-} /usr/bin/python3 "$here/eio_file.py" "$mnt" -f -o ro,direct_io &
  pids+=($!)
  for _ in $(seq 100); do [[ -e $mnt/disk.img ]] && return 0; sleep 0.1; done
  echo "failing_source.sh: the FUSE mount at $mnt did not come up" >&2
  exit 77
}
unmount_one() { fusermount -u "$work/mnt-$1" 2>/dev/null || true; sleep 0.2; }
counter() { cat "$work/mnt-$1/$2"; }

# Recovered files, one "sha path" line each, paths below the recovery folder.
hashes() { (cd "$1" && find . -type f ! -name '.selvo-part.*' -print0 | sort -z | xargs -0 -r sha256sum); }
# How many of the unharmed run's files came back byte for byte in a folder.
whole_in() { [[ -s $work/clean.sha ]] || { echo 0; return; }; hashes "$1" | grep -cxFf "$work/clean.sha" || true; }

# One run: the target line of selvo-bench (the first target), with a fresh recovery folder; what
# the source answered meanwhile and the run's own seconds join the line.
run() {  # mode name [keep]
  local out=$work/out-$RANDOM line t0 t1 mnt=$work/mnt-$2
  mount_one "$2"
  t0=$(date +%s.%N)
  line=$("$bench" scan --mode "$1" --recover "$out" --accept-unsure-destination ${FAILING_SAVE_TO:+--enumerate --save "$FAILING_SAVE_TO"} \
           "$mnt/disk.img" 2>"$work/stderr" | jq -c 'select(.kind == "target")' | head -1) || true
  t1=$(date +%s.%N)
  if [[ -z $line ]]; then
    echo "failing_source.sh: no target line from selvo-bench scan --mode $1 $mnt/disk.img:" >&2
    cat "$work/stderr" >&2
    unmount_one "$2"
    exit 1
  fi
  [[ ${3:-} == keep ]] && hashes "$out" >"$work/clean.sha"
  line=$(jq -c --argjson f "$(counter "$2" failed)" --argjson r "$(counter "$2" reads)" --argjson w "$(counter "$2" weak)" \
           --argjson whole "$(whole_in "$out")" --argjson s "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')" \
           '. + {failed_reads: $f, read_commands: $r, weak_sectors_read: $w, files_whole: $whole, wall_seconds: ($s * 1000 | round / 1000)}' <<<"$line")
  unmount_one "$2"
  rm -rf "$out"
  echo "$line"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for mode in $modes; do
  clean=() bad=()
  for k in $(seq "$runs"); do
    clean+=("$(run "$mode" clean $([[ $k == 1 ]] && echo keep))")
    bad+=("$(run "$mode" bad)")
  done
  c=$(printf '%s\n' "${clean[@]}" | jq -r '.scan_seconds' | median)
  b=$(printf '%s\n' "${bad[@]}" | jq -r '.scan_seconds' | median)
  files() { jq -r '"\(.recovered_ok)/\(.recovered_partial)/\(.recovered_failed)"' <<<"$1"; }
  jq -nc --arg mode "$mode" --argjson clean "$c" --argjson bad "$b" --argjson runs "$runs" \
    --arg clean_files "$(files "${clean[0]}")" --arg bad_files "$(files "${bad[0]}")" \
    --argjson c0 "${clean[0]}" --argjson b0 "${bad[0]}" \
    '{mode: $mode, runs: $runs, scan_seconds_clean: $clean, scan_seconds_bad: $bad,
      ratio: (if $clean > 0 then ($bad / $clean * 1000 | round / 1000) else null end),
      unread_sectors: $b0.unread_sectors, not_read_yet_sectors: ($b0.not_read_yet_sectors // 0),
      files_clean: $c0.files, files_bad: $b0.files,
      ok_partial_failed_clean: $clean_files, ok_partial_failed_bad: $bad_files, files_whole: $b0.files_whole,
      first_file_seconds_clean: $c0.first_whole_file_seconds, first_file_seconds_bad: $b0.first_whole_file_seconds,
      last_file_seconds_bad: $b0.last_file_seconds, failed_reads_bad: $b0.failed_reads,
      failed_reads_by_stage: $b0.failed_reads_by_stage,
      read_commands_bad: $b0.read_commands, weak_sectors_read: $b0.weak_sectors_read,
      wall_seconds_clean: $c0.wall_seconds, wall_seconds_bad: $b0.wall_seconds}'
done

# The unharmed run's files, that the copies below are compared with, where no mode above made them.
[[ -s $work/clean.sha ]] || run complete clean keep >/dev/null

# GNU ddrescue -n over the same damaged source (its copying and trimming, no scraping): when it
# holds every byte it will rescue, what that cost the source, and the files of a complete scan
# and recovery of its copy (a local file) that are byte for byte the unharmed run's.
if [[ ${FAILING_DDRESCUE:-0} == 1 ]]; then
  mount_one bad
  t0=$(date +%s.%N)
  ddrescue -q -n "$work/mnt-bad/disk.img" "$work/rescued.img" "$work/rescued.map" >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  f=$(counter bad failed) r=$(counter bad reads) w=$(counter bad weak)
  unmount_one bad
  bad_bytes=$(/usr/bin/python3 -c '
import sys
lines = [l.split() for l in open(sys.argv[1]) if l.strip() and not l.startswith("#")]
print(sum(int(f[1], 0) for f in lines[1:] if len(f) == 3 and f[2] != "+"))' "$work/rescued.map")
  out=$work/out-ddrescue
  line=$("$bench" scan --mode complete --recover "$out" --accept-unsure-destination "$work/rescued.img" 2>/dev/null |
         jq -c 'select(.kind == "target")' | head -1) || true
  whole=$(whole_in "$out")
  rm -rf "$out" "$work/rescued.img"
  copy=$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')
  jq -nc --argjson f "$f" --argjson r "$r" --argjson w "$w" --argjson c "$copy" --argjson b "$bad_bytes" \
    --argjson whole "$whole" --argjson l "${line:-null}" \
    '{mode: "ddrescue -n", copy_seconds: ($c * 1000 | round / 1000), failed_reads_bad: $f, read_commands_bad: $r,
      weak_sectors_read: $w, bytes_not_rescued: $b, files_whole: $whole,
      first_file_seconds_bad: (if $l == null then null else ($c + $l.first_whole_file_seconds) * 1000 | round / 1000 end),
      last_file_seconds_bad: (if $l == null then null else ($c + $l.last_file_seconds) * 1000 | round / 1000 end)}'
fi

# A saved result of the damaged source, loaded and recovered over it and over the unharmed
# source: the unread count the load reports and after its recovery and read back, and the
# failed reads the recovery spent where the save knew the source failing before the last read of
# a sector it read well.
if [[ ${FAILING_SAVE:-0} == 1 ]]; then
  save=$work/result.rsf
  FAILING_SAVE_TO=$save run complete bad >/dev/null
  for source in bad clean; do
    log=$work/reads-$source.log
    : >"$log"
    EIO_LOG_TO=$log mount_one "$source"
    out=$work/out-load
    before_f=$(counter "$source" failed) before_r=$(counter "$source" reads)
    t0=$(date +%s.%N)
    line=$("$bench" load "$save" --recover "$out" --accept-unsure-destination "$work/mnt-$source/disk.img" 2>"$work/stderr" |
           jq -c 'select(.kind == "target")' | head -1) || true
    f=$(( $(counter "$source" failed) - before_f )) r=$(( $(counter "$source" reads) - before_r ))
    unmount_one "$source"
    # Of the recovery's reads (up to its last file), the failed ones that came before a read of a
    # sector never read well before: none, when every file's good sectors were read first.
    ended=$(jq -r --argjson t "$t0" '$t + (.last_file_seconds // 0)' <<<"${line:-null}")
    early=$(/usr/bin/python3 - "$log" "$ended" <<'PY'
import sys
good, fails, early, ended = set(), 0, 0, float(sys.argv[2])
for line in open(sys.argv[1]):
    n, at, offset, size, result = line.split()
    if float(at) > ended:
        break
    sectors = range(int(offset) // 512, (int(offset) + int(size) + 511) // 512)
    if result == "fail":
        fails += 1
        continue
    if any(s not in good for s in sectors):
        early = fails
    good.update(sectors)
print(early)
PY
)
    whole=$(whole_in "$out")
    rm -rf "$out"
    [[ -n $line ]] || { echo "failing_source.sh: the load failed:" >&2; cat "$work/stderr" >&2; exit 1; }
    jq -nc --arg s "$source" --argjson l "$line" --argjson f "$f" --argjson r "$r" --argjson whole "$whole" --argjson e "$early" \
      '{mode: ("load over the " + (if $s == "bad" then "damaged" else "unharmed" end) + " source"),
        unread_sectors: $l.unread_sectors, files_whole: $whole,
        ok_partial_failed: "\($l.recovered_ok)/\($l.recovered_partial)/\($l.recovered_failed)",
        first_file_seconds: $l.first_whole_file_seconds, last_file_seconds: $l.last_file_seconds,
        failed_reads: $f, read_commands: $r, failed_reads_before_good_sectors: $e}'
  done
fi
