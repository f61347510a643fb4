#!/usr/bin/env bash
# The quick scan of folders nested DEPTH deep, for growing depths: each doubling of the depth
# should about double the time (a walk up the ancestors per node would quadruple it).
#
#   bench/nested_depth.sh [--fs fat|ntfs] [DEPTH...]   default fat, 10000 20000 40000 80000
#
# Images come from tests/fixtures/hostile/make_hostile.py (fat-nested or ntfs-nested). The selvo-bench used is
# $SELVO_BENCH, else build/bin/selvo-bench (RelWithDebInfo program build). Needs jq.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=${SELVO_BENCH:-$here/../build/bin/selvo-bench}
fs=fat
if [[ ${1:-} == --fs ]]; then
  fs=$2
  shift 2
fi
[[ $fs == fat || $fs == ntfs ]] || { echo "nested_depth.sh: --fs is fat or ntfs" >&2; exit 2; }
depths=("$@")
[[ ${#depths[@]} -gt 0 ]] || depths=(10000 20000 40000 80000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-8s %-10s %-12s %s\n' depth folders scan_seconds peak_rss_kb
for d in "${depths[@]}"; do
  image=$(python3 "$here/../tests/fixtures/hostile/make_hostile.py" "$work" "$fs-nested" "$d")
  line=$("$bench" scan --mode quick "$image" | grep '"kind":"target"')
  printf '%-8s %-10s %-12s %s\n' "$d" "$(jq .folders <<<"$line")" "$(jq .scan_seconds <<<"$line")" \
    "$(jq .peak_rss_kb <<<"$line")"
  rm -f "$image"
done
