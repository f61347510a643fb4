#!/usr/bin/env bash
# The scan and recovery of a disk image served through FUSE with one bad 4 KiB spot (every read
# touching it fails with EIO, as a dying disk's sector does), against the same image through the
# same FUSE file without the spot: the time a bad spot costs, what the result says of it, and
# which files came back how.
#
#   [FAILING_LENGTH=BYTES] [FAILING_DELAY_MS=N] [FAILING_DDRESCUE=1] \
#   bench/failing_source.sh IMAGE [OFFSET_MIB] [RUNS]
#                  IMAGE           a raw disk or volume image (.xz is unpacked first)
#                  OFFSET_MIB      where the bad area starts, default 48
#                  RUNS            timed runs of each, default 3 (median shown)
#   FAILING_LENGTH    bytes of the bad area, default 4096 (67108864: a 64 MiB dead stretch)
#   FAILING_DELAY_MS  each failed read answers after that long, as a dying disk's own retries
#                     take time (default 0)
#   FAILING_DDRESCUE  1: GNU ddrescue copies the damaged source too, with its default retries
#
# One line per mode (quick and complete): scan seconds clean and damaged and their ratio, the
# unread sectors the result reports, the recovered files (ok / partial / failed) of each, and the
# failed reads the damaged source answered (scan and recovery) with the whole run's seconds.
# With FAILING_DDRESCUE one more line: ddrescue's failed reads, seconds and bytes not rescued.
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
if [[ ${FAILING_DDRESCUE:-0} == 1 ]]; then
  command -v ddrescue >/dev/null || { echo "failing_source.sh: ddrescue is missing (tools/install-deps)" >&2; exit 77; }
fi

# Two mounts of the same image: one whole, one failing the bad area at the offset.
mount_one() {  # name length
  local mnt=$work/mnt-$1
  mkdir -p "$mnt"
  EIO_IMAGE=$raw EIO_OFFSET=$offset EIO_LENGTH=$2 EIO_DELAY_MS=$delay /usr/bin/python3 "$here/eio_file.py" "$mnt" -f -o ro,direct_io &
  pids+=($!)
  for _ in $(seq 100); do [[ -e $mnt/disk.img ]] && return 0; sleep 0.1; done
  echo "failing_source.sh: the FUSE mount at $mnt did not come up" >&2
  exit 77
}
mount_one clean 0
mount_one bad "$length"

# One run: the target line of selvo-bench (the first target), with a fresh recovery folder.
# The failed reads the source answered during the run and the run's own seconds join the line.
run() {  # mode source
  local out=$work/out-$RANDOM line before after t0 t1
  before=$(cat "$(dirname "$2")/failed")
  t0=$(date +%s.%N)
  line=$("$bench" scan --mode "$1" --recover "$out" --accept-unsure-destination "$2" 2>"$work/stderr" |
         jq -c 'select(.kind == "target")' | head -1) || true
  t1=$(date +%s.%N)
  after=$(cat "$(dirname "$2")/failed")
  rm -rf "$out"
  [[ -n $line ]] && line=$(jq -c --argjson f "$((after - before))" --argjson w "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')" \
                             '. + {failed_reads: $f, wall_seconds: ($w * 1000 | round / 1000)}' <<<"$line")
  if [[ -z $line ]]; then
    echo "failing_source.sh: no target line from selvo-bench scan --mode $1 $2:" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
  echo "$line"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for mode in quick complete; do
  clean=() bad=()
  for _ in $(seq "$runs"); do
    clean+=("$(run "$mode" "$work/mnt-clean/disk.img")")
    bad+=("$(run "$mode" "$work/mnt-bad/disk.img")")
  done
  c=$(printf '%s\n' "${clean[@]}" | jq -r '.scan_seconds' | median)
  b=$(printf '%s\n' "${bad[@]}" | jq -r '.scan_seconds' | median)
  files() { jq -r '"\(.recovered_ok)/\(.recovered_partial)/\(.recovered_failed)"' <<<"$1"; }
  jq -nc --arg mode "$mode" --argjson clean "$c" --argjson bad "$b" \
    --argjson unread "$(jq -r '.unread_sectors' <<<"${bad[0]}")" \
    --arg clean_files "$(files "${clean[0]}")" --arg bad_files "$(files "${bad[0]}")" \
    --argjson found_clean "$(jq -r '.files' <<<"${clean[0]}")" --argjson found_bad "$(jq -r '.files' <<<"${bad[0]}")" \
    --argjson failed "$(jq -r '.failed_reads' <<<"${bad[0]}")" --argjson wall "$(jq -r '.wall_seconds' <<<"${bad[0]}")" \
    --argjson wall_clean "$(jq -r '.wall_seconds' <<<"${clean[0]}")" \
    --argjson not_read_yet "$(jq -r '.not_read_yet_sectors // 0' <<<"${bad[0]}")" \
    '{mode: $mode, scan_seconds_clean: $clean, scan_seconds_bad: $bad,
      ratio: (if $clean > 0 then ($bad / $clean * 1000 | round / 1000) else null end),
      unread_sectors: $unread, not_read_yet_sectors: $not_read_yet, files_clean: $found_clean, files_bad: $found_bad,
      ok_partial_failed_clean: $clean_files, ok_partial_failed_bad: $bad_files,
      failed_reads_bad: $failed, wall_seconds_clean: $wall_clean, wall_seconds_bad: $wall}'
done

# GNU ddrescue over the same damaged source, with its default retries: the failed reads a careful
# copier spends on it, and what it could not rescue.
if [[ ${FAILING_DDRESCUE:-0} == 1 ]]; then
  before=$(cat "$work/mnt-bad/failed")
  t0=$(date +%s.%N)
  ddrescue -q "$work/mnt-bad/disk.img" "$work/rescued.img" "$work/rescued.map" >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  after=$(cat "$work/mnt-bad/failed")
  bad_bytes=$(awk '!/^#/ && NF == 3 && $3 != "+" {s += strtonum($2)} END {print s + 0}' "$work/rescued.map")
  rm -f "$work/rescued.img"
  jq -nc --argjson f "$((after - before))" --argjson w "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')" --argjson b "$bad_bytes" \
    '{mode: "ddrescue", failed_reads_bad: $f, wall_seconds_bad: ($w * 1000 | round / 1000), bytes_not_rescued: $b}'
fi
