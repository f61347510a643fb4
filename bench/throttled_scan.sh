#!/usr/bin/env bash
# The complete scan (every search, --loss-kind 1, three threads) against PhotoRec on an image
# served at a disk's pace through FUSE (bench/throttled_file.py): where a scan reads bytes twice,
# a drive-bound scan pays for them. Prints one JSON line per run of each and their medians:
# wall seconds, and selvo's device bytes over the image.
#
#   bench/throttled_scan.sh IMAGE [RUNS]        RUNS default 3; THROTTLE_MB_S default 150;
#                                               THROTTLE_SEARCHES the --searches (default all)
#
# The selvo-bench used is $SELVO_BENCH, else build/bin/selvo-bench. Needs root or a user allowed
# to mount FUSE, /dev/fuse, jq, photorec (testdisk) and Debian's python3-fuse; exits 77 without.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/complete_args.sh
. "$here/complete_args.sh"
[[ -c /dev/fuse ]] || { echo "throttled_scan.sh: no /dev/fuse" >&2; exit 77; }
command -v photorec >/dev/null || { echo "throttled_scan.sh: photorec is missing (testdisk)" >&2; exit 77; }
/usr/bin/python3 -c 'import fuse' 2>/dev/null || { echo "throttled_scan.sh: python3-fuse is missing" >&2; exit 77; }
rate=${THROTTLE_MB_S:-150}

work=$(mktemp -d)
pid=""
cleanup() {
  [[ -d $work/mnt ]] && fusermount -u "$work/mnt" 2>/dev/null || true
  [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/mnt"
THROTTLE_IMAGE=$(realpath "$image") THROTTLE_MB_S=$rate /usr/bin/python3 "$here/throttled_file.py" "$work/mnt" -f -o ro,direct_io &
pid=$!
for _ in $(seq 100); do [[ -e $work/mnt/disk.img ]] && break; sleep 0.1; done
[[ -e $work/mnt/disk.img ]] || { echo "throttled_scan.sh: the FUSE mount did not come up" >&2; exit 77; }
disk=$work/mnt/disk.img

now() { date +%s.%N; }
selvo_s=() photorec_s=()
for ((r = 0; r < runs; r++)); do
  t0=$(now)
  line=$("$bench" scan --mode complete --loss-kind 1 --threads 3 --searches "${THROTTLE_SEARCHES:-all}" "$disk" 2>/dev/null | jq -c 'select(.kind == "target")' | head -1)
  t1=$(now)
  s=$(echo "$t1 - $t0" | bc)
  selvo_s+=("$s")
  jq -c --argjson s "$s" --arg load "$(cut -d' ' -f1 /proc/loadavg)" \
    '{run: "selvo", seconds: $s, device_ratio, files, load: $load}' <<<"$line"
  rm -rf "$work/recup" && mkdir "$work/recup"
  t0=$(now)
  (cd "$work" && photorec /log /d "$work/recup/recup" /cmd "$disk" \
     partition_none,options,paranoid,fileopt,everything,enable,wholespace,search >/dev/null 2>&1) || true
  t1=$(now)
  s=$(echo "$t1 - $t0" | bc)
  photorec_s+=("$s")
  jq -nc --argjson s "$s" --arg load "$(cut -d' ' -f1 /proc/loadavg)" \
    --argjson files "$(find "$work"/recup* -type f | wc -l)" '{run: "photorec", seconds: $s, files: $files, load: $load}'
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
jq -nc --argjson selvo "$(median "${selvo_s[@]}")" --argjson photorec "$(median "${photorec_s[@]}")" --argjson mbs "$rate" \
  '{median_selvo_seconds: $selvo, median_photorec_seconds: $photorec, throttle_mb_s: $mbs,
    selvo_over_photorec: ($selvo / $photorec * 1000 | round / 1000)}'
