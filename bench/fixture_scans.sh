#!/usr/bin/env bash
# The quick and complete scans of selvo-bench over every committed fixture image, reduced to what
# a reshaping must not change: the JSON lines without timings, paths of the unpacked images or
# memory figures, and each scan's --listing (paths, kinds, sizes, status, attributes, times).
# Run it before and after a change and diff the two folders.
#
#   bench/fixture_scans.sh BENCH OUTDIR [quick|complete|both]
#
# BENCH is selvo-bench or tests' selvo_bench_scan. Images are unpacked one at a time into a
# temporary folder that is removed at the end. Complete scans run over images up to 140 MB.
set -euo pipefail

[[ $# -ge 2 ]] || { echo "usage: $0 BENCH OUTDIR [quick|complete|both]" >&2; exit 64; }
bench=$(realpath "$1")
command -v python3 >/dev/null || { echo "fixture_scans.sh: python3 is missing" >&2; exit 1; }
out=$2
modes=${3:-both}
[[ $modes == both ]] && modes="quick complete"
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One JSON value per line, sorted keys, without the keys that vary from run to run or from
# machine to machine; a line that is not UTF-8 JSON is kept as it stands, marked.
reduce='
import json, sys
vary = {"image", "seconds", "scan_seconds", "recover_seconds", "save_seconds", "analyze_seconds",
        "prescan_seconds", "end_seconds", "mb_per_s", "scan_mb_per_s", "read_mb_per_s", "read_ratio",
        "analyze_mb_per_s", "peak_rss_kb"}
for raw in sys.stdin.buffer:
    try:
        value = json.loads(raw.decode("utf-8"))
    except ValueError:
        print("NOT JSON:", repr(raw))
        continue
    if isinstance(value, dict):
        # Every time taken varies, whatever its key: timings added later need no entry here.
        value = {k: v for k, v in value.items() if k not in vary and not k.endswith("_seconds")}
        # How the reads of the NTFS tree split between the scan line and the threads of the
        # NTFS search varies from run to run; the total of the target (device_bytes) does not.
        if value.get("kind") == "search" and value.get("search") == "ntfs":
            value.pop("end_device_bytes", None)
    print(json.dumps(value, sort_keys=True, ensure_ascii=False))
'

while IFS= read -r packed; do
  rel=${packed#"$here"/tests/fixtures/}
  key=${rel//\//_}
  key=${key%.xz}
  key=${key%.gz}
  image=$tmp/${key}
  case $packed in
    *.xz) xz -dc "$packed" >"$image" ;;
    *.gz) gzip -dc "$packed" >"$image" ;;
  esac
  suffix=""
  case $key in ntfs_ntfs4k.img | exfat_exfat4k.img | fat_fat16_4k.img | ntfs_lost-mbr-4k.img) suffix=@4096 ;; esac
  size=$(stat -c %s "$image")
  for mode in $modes; do
    [[ $mode == complete && $size -gt 140000000 ]] && continue
    listing=$out/$key.$mode.listing
    if "$bench" scan --mode "$mode" --listing "$listing" "$image$suffix" >"$tmp/lines" 2>"$tmp/err"; then :; else
      echo "exit $?" >>"$tmp/lines"
    fi
    python3 -c "$reduce" <"$tmp/lines" >"$out/$key.$mode.json"
  done
  rm -f "$image"
done < <(find "$here/tests/fixtures" -maxdepth 2 \( -name '*.img.xz' -o -name '*.img.gz' \) | LC_ALL=C sort)
echo "fixture_scans: $(ls "$out" | wc -l) files in $out"
