#!/usr/bin/env bash
# Dynamic volumes against the plain volume they hold, warm: each layout is built from IMAGE by
# tests/fixtures/ldm/make_ldm.py, then read end to end through its device (selvo-bench
# volume-read, beside 4 MiB preads of IMAGE) and quick-scanned (scan --enumerate over the
# members, beside scan of IMAGE).
#
#   bench/compare_dynamic.sh IMAGE [RUNS]
#
# Make IMAGE with bench/make_ntfs_files.sh (100,000 files, half deleted). RUNS (default 3) is
# volume-read's --runs; each scan runs once, after an untimed warm-up run. The selvo-bench used
# is $SELVO_BENCH, else build/bin/selvo-bench (RelWithDebInfo program build, see the README).
# The members are written to $TMPDIR (sparse; a mirror takes twice IMAGE's size).
#
# Aims: read ratio >= 0.70 healthy, >= 0.35 RAID-5 missing a member; quick scan <= 1.3 x the
# plain image's scan_seconds healthy, <= 2 x degraded; every layout finds what the plain scan
# finds. Other processes on the machine move these figures: the load average is printed.
#
# Needs jq and python3 (tools/install-deps).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${SELVO_BENCH:-$here/../build/bin/selvo-bench}
generator=$here/../tests/fixtures/ldm/make_ldm.py
[[ $# -ge 1 && $# -le 2 ]] || { echo "usage: $0 IMAGE [RUNS]" >&2; exit 64; }
image=$1
runs=${2:-3}
[[ $runs =~ ^[0-9]+$ && $runs -ge 1 ]] || { echo "usage: $0 IMAGE [RUNS]" >&2; exit 64; }
[[ -r $image ]] || { echo "compare_dynamic.sh: cannot read $image" >&2; exit 1; }
[[ -x $bench ]] || { echo "compare_dynamic.sh: $bench is missing (build the programs first)" >&2; exit 1; }
for t in jq python3; do
  command -v "$t" >/dev/null || { echo "compare_dynamic.sh: $t is missing (tools/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The plain image's quick scan: the figure every layout's scan is held against.
cat "$image" >/dev/null
"$bench" scan --mode quick "$image" >/dev/null
"$bench" scan --mode quick "$image" >"$work/plain.json"
read -r plain_s plain_files < <(jq -r 'select(.kind == "target") | "\(.scan_seconds) \(.files + .folders)"' \
  "$work/plain.json")

# name | make_ldm.py options | degraded (1) or healthy (0)
layouts=(
  "simple|--layout simple|0"
  "spanned|--layout spanned|0"
  "striped-2|--layout striped|0"
  "striped-3|--layout striped --members 3|0"
  "mirror|--layout mirror|0"
  "raid5|--layout raid5|0"
  "mirror-missing-0|--layout mirror --omit 0|1"
  "raid5-missing-0|--layout raid5 --omit 0|1"
)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
printf '%-18s %9s %9s %6s %5s %5s %9s %6s %5s %s\n' layout "read MB/s" "ref MB/s" ratio aim same \
  "scan s" "x plain" aim "nodes"
for entry in "${layouts[@]}"; do
  IFS='|' read -r name options degraded <<<"$entry"
  out=$work/$name
  # shellcheck disable=SC2086  # the options are words
  python3 "$generator" --volume "$image" $options --out "$out"
  members=("$out"/member*.img)
  cat "${members[@]}" >/dev/null
  "$bench" volume-read --runs "$runs" --reference "$image" "${members[@]}" >"$out/read.json"
  "$bench" scan --mode quick --enumerate "${members[@]}" >/dev/null
  "$bench" scan --mode quick --enumerate "${members[@]}" >"$out/scan.json"
  read -r mbs ref r same < <(jq -r '"\(.mb_per_s) \(.reference_mb_per_s) \(.ratio) \(.same_bytes)"' "$out/read.json")
  read -r scan_s files < <(jq -r 'select(.kind == "target" and .volume_class == 1) |
    "\(.scan_seconds) \(.files + .folders)"' "$out/scan.json")
  read_aim=0.70 scan_aim=1.3
  if [[ $degraded == 1 ]]; then scan_aim=2.0; read_aim=-; [[ $name == raid5* ]] && read_aim=0.35; fi
  nodes=$files
  [[ $files == "$plain_files" ]] || nodes="$files (plain $plain_files)"
  printf '%-18s %9s %9s %6s %5s %5s %9s %6s %5s %s\n' "$name" "$mbs" "$ref" "$r" "$read_aim" "$same" "$scan_s" \
    "$(ratio "$scan_s" "$plain_s")" "$scan_aim" "$nodes"
  rm -rf "$out"
done
echo "plain image: quick scan $plain_s s, $plain_files nodes; load average $(cut -d' ' -f1-3 /proc/loadavg)"
