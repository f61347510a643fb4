#!/usr/bin/env bash
# Recovery throughput against cp: an NTFS image holding about 1 GiB of large deleted files is
# recovered with `selvo-bench scan --mode quick --recover DIR`, and the same bytes (the files as
# they were written into the image) are copied with `cp -r` onto the same file system. Warm: the
# image and the source files are in the page cache; writeback is flushed (sync) before each timed
# run and not counted, for both alike.
#
#   bench/compare_recover.sh [WORKDIR] [RUNS]     WORKDIR: a new folder (default: mktemp -d)
#                                                 RUNS timed runs of each, default 5 (median)
#
# The recovered files are checked byte for byte against the originals once. Aim: the recovery's
# MB/s (bytes found / recover_seconds) at least 95 % of cp's. The runs alternate, one recovery
# then one cp, so that both meet the same load; each line gives the median and the spread (least
# to most) of the runs, and the ratio is the median of the pairs' ratios. The load average is
# printed before and after. RECOVER_FILES and RECOVER_FILE_MIB (default 8 and 128) set the files'
# count and size, e.g. RECOVER_FILES=4 RECOVER_FILE_MIB=64 for a quick look. The selvo-bench
# used is $SELVO_BENCH, else build/bin/selvo-bench.
#
# Needs root and /dev/fuse (ntfs-3g mounts the image to fill it), mkntfs, ntfs-3g and jq
# (tools/install-deps), and about 3.5 GiB free in WORKDIR.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${SELVO_BENCH:-$here/../build/bin/selvo-bench}
[[ $# -le 2 ]] || { echo "usage: $0 [WORKDIR] [RUNS]" >&2; exit 64; }
runs=${2:-5}
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "compare_recover.sh: RUNS is a number from 1" >&2; exit 64; }
[[ -x $bench ]] || { echo "compare_recover.sh: $bench is missing (build the programs first)" >&2; exit 1; }
for t in mkntfs ntfs-3g jq; do
  command -v "$t" >/dev/null || { echo "compare_recover.sh: $t is missing (tools/install-deps)" >&2; exit 1; }
done
[[ $(id -u) -eq 0 ]] || { echo "compare_recover.sh: run as root (FUSE mount)" >&2; exit 1; }

if [[ $# -ge 1 ]]; then
  work=$1
  mkdir "$work"  # a new folder: everything in it is removed at the end
else
  work=$(mktemp -d)
fi
work=$(cd "$work" && pwd)
mnt="$work/mnt"
mkdir "$mnt"
cleanup() {
  if mountpoint -q "$mnt"; then umount "$mnt"; fi
  rm -rf "$work"
}
trap cleanup EXIT

# 8 files of 128 MiB, incompressible, written into a fresh volume and then deleted (last, so
# that nothing overwrites their records or clusters).
files=${RECOVER_FILES:-8}
file_mib=${RECOVER_FILE_MIB:-128}
[[ $files =~ ^[1-9][0-9]*$ && $file_mib =~ ^[1-9][0-9]*$ ]] ||
  { echo "compare_recover.sh: RECOVER_FILES and RECOVER_FILE_MIB are numbers from 1" >&2; exit 64; }
image="$work/recover.img"
truncate -s $(( files * file_mib + 160 ))M "$image"
mkntfs -q -F -f -L RECOVER -s 512 -c 4096 "$image" >/dev/null 2>&1
mkdir "$work/src"
for ((i = 0; i < files; i++)); do
  head -c ${file_mib}M /dev/urandom >"$work/src/big$i.bin"
done
ntfs-3g -o noatime,big_writes "$image" "$mnt"
mkdir "$mnt/data"
cp "$work/src/"*.bin "$mnt/data/"
rm -f "$mnt/data/"*.bin
umount "$mnt"

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
mbps() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", (s > 0 ? b / 1e6 / s : 0) }'; }

# Warm: both sources read once.
cat "$image" "$work/src/"*.bin >/dev/null

load_before=$(load)
selvo_rates=() selvo_wall=() cp_rates=() ratios=()
for ((r = 0; r < runs; r++)); do
  rm -rf "$work/out" "$work/cp"
  sync
  t0=$(now)
  "$bench" scan --mode quick --recover "$work/out" "$image" >"$work/selvo.json"
  t1=$(now)
  read -r found ok failed rec_s < <(jq -r 'select(.kind == "target") |
    "\(.bytes_found) \(.recovered_ok) \(.recovered_failed) \(.recover_seconds)"' "$work/selvo.json")
  if [[ $ok -ne $files || $failed -ne 0 ]]; then
    echo "compare_recover.sh: recovered $ok of $files files ($failed failed)" >&2
    exit 1
  fi
  selvo_rates+=("$(mbps "$found" "$rec_s")")
  selvo_wall+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
  sync
  t0=$(now)
  cp -r "$work/src" "$work/cp"
  t1=$(now)
  cp_rates+=("$(mbps "$found" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")")
  ratios+=("$(awk -v a="${selvo_rates[-1]}" -v b="${cp_rates[-1]}" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')")
done
load_after=$(load)

# The recovered files are the originals, byte for byte.
for ((i = 0; i < files; i++)); do
  got=$(find "$work/out" -type f -name "big$i.bin")
  [[ -n $got ]] && cmp -s "$got" "$work/src/big$i.bin" || {
    echo "compare_recover.sh: big$i.bin was not recovered byte-exact" >&2
    exit 1
  }
done

selvo_mbps=$(printf '%s\n' "${selvo_rates[@]}" | median)
cp_mbps=$(printf '%s\n' "${cp_rates[@]}" | median)
ratio=$(printf '%s\n' "${ratios[@]}" | median)
printf '%s\n' "bytes: $found in $files deleted files of $file_mib MiB; median of $runs warm runs, alternated"
printf '%s\n' "load average (1, 5, 15 min): before $load_before, after $load_after; $(nproc) CPUs"
printf '%-28s %10s MB/s   spread %s   (whole selvo-bench run, scan included: %s s)\n' "selvo --recover" \
  "$selvo_mbps" "$(printf '%s\n' "${selvo_rates[@]}" | spread)" "$(printf '%s\n' "${selvo_wall[@]}" | median)"
printf '%-28s %10s MB/s   spread %s   (cp copies in the kernel: copy_file_range)\n' "cp -r, same file system" \
  "$cp_mbps" "$(printf '%s\n' "${cp_rates[@]}" | spread)"
printf '%s\n' "recover / cp, median of the pairs: $ratio, spread $(printf '%s\n' "${ratios[@]}" | spread) (aim >= 0.95)"
