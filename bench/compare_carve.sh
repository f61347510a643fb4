#!/usr/bin/env bash
# Carving against PhotoRec, foremost and scalpel on one image of bench/make_carve_image.sh:
# warm cache, alternating runs (median of RUNS) into fresh folders on one file system, then
# bench/score_carve.py on the last run of each: recall, exact, junk and inside per type, and
# MB/s = image bytes / wall seconds (Selvo: the scan alone from scan_seconds, and scan +
# recovery).
#   bench/compare_carve.sh IMAGE TRUTH [RUNS]       RUNS default 3
# The selvo-bench used is $SELVO_BENCH, else build/bin/selvo-bench. Tools: install-carve-tools.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=${SELVO_BENCH:-$here/../build/bin/selvo-bench}
[[ $# -ge 2 && $# -le 3 ]] || { echo "usage: $0 IMAGE TRUTH [RUNS]" >&2; exit 64; }
image=$(realpath "$1")
truth=$(realpath "$2")
runs=${3:-3}
for tool in photorec foremost scalpel jq; do
  command -v $tool >/dev/null || { echo "compare_carve.sh: $tool is missing (bench/install-carve-tools.sh)" >&2; exit 1; }
done
work=$(mktemp -d "$(dirname "$(realpath "$image")")/carve-compare.XXXXXX")
conf=$work/scalpel.conf
cd "$work"  # PhotoRec writes its photorec.log into the current folder
sed -E 's/^#[[:space:]]*([[:alnum:]]+[[:space:]]+[yn][[:space:]]+[0-9])/\1/' /etc/scalpel/scalpel.conf > "$conf"
bytes=$(stat -c %s "$image")
cat "$image" > /dev/null  # warm

declare -A times
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timed() { local s e; s=$(date +%s.%N); "$@" > /dev/null 2>&1 || true; e=$(date +%s.%N); echo "$e - $s" | bc; }
for run in $(seq 1 "$runs"); do
  rm -rf "$work"/{A,B,C,D}; mkdir -p "$work/B"
  line=$("$bench" scan --mode complete --searches raw --carved "$work/carved.json" --recover "$work/A" "$image" |
         jq -c 'select(.kind == "target")')
  times[selvo_scan]+=" $(jq -r .scan_seconds <<< "$line")"
  times[selvo_all]+=" $(jq -r .seconds <<< "$line")"
  times[photorec]+=" $(timed photorec /log /d "$work/B/recup" /cmd "$image" \
    partition_none,options,paranoid,fileopt,everything,enable,wholespace,search)"
  times[foremost]+=" $(timed foremost -Q -t all -i "$image" -o "$work/C")"
  times[scalpel]+=" $(timed scalpel -c "$conf" -o "$work/D" "$image")"
done
for k in selvo_scan selvo_all photorec foremost scalpel; do
  s=$(median ${times[$k]})
  printf '%-11s %8.1f MB/s  (%s s)\n' "$k" "$(echo "$bytes / 1000000 / $s" | bc -l)" "$s"
done
report=$(find "$work/B" -name report.xml | head -1)
python3 "$here/score_carve.py" "$truth" "selvo=selvo:$work/carved.json:$work/A" \
  "photorec=photorec:${report:-$work/B/report.xml}" "foremost=foremost:$work/C/audit.txt:$work/C" \
  "scalpel=scalpel:$work/D/audit.txt:$work/D"
echo "outputs kept in $work"
