#!/usr/bin/env bash
# The complete scan's pace on one warm disk image, on an idle machine and with one busy-looping
# process per usable CPU beside it, against a plain read of the image and against PhotoRec:
#
#   bench/pace_complete.sh IMAGE [RUNS]          RUNS default 3
#
# Rows: `cat IMAGE > /dev/null`; the complete scan with --searches none (the reading alone), with
# each search alone, with every search together, with every search on one thread (--threads 1:
# the searches one after the other on the scan's own thread) and on three (--threads 3, against
# one thread: the threads' pay); the alone rows' times summed; and
# PhotoRec carving the whole image (everything, paranoid, whole space). Each row is timed from
# the process's start to its end (the scan's start-up and tree building included), and paired
# with a `cat` of the image run just before it: pace = that cat's seconds / the row's seconds
# (1.0: as fast as reading the image). Seconds and pace are medians over RUNS; peak RSS is the
# largest over the runs (GNU time's maximum resident set size).
#
# The loaded table: the script starts one busy loop per CPU this process may use (`nproc`, which
# follows taskset) before its rows and ends them after, so pin the whole script to the CPUs the
# figures are for, e.g. `taskset -c 0,1 bench/pace_complete.sh IMAGE`.
#
# PACE_LOAD=idle|loaded|both (default both) picks the tables; PACE_SEARCHES (default
# "ntfs fat exfat ext2 raw") the searches of the alone rows; PACE_PHOTOREC=0 leaves PhotoRec out.
# Below the tables come the figures the speed goals are read from.
#
# Make IMAGE with bench/make_deep_image.sh or bench/make_ntfs_files.sh. The selvo-bench used is
# $SELVO_BENCH, else build/bin/selvo-bench (RelWithDebInfo program build, see the README). Needs
# GNU time, and photorec (Debian testdisk) unless PACE_PHOTOREC=0; tools/install-deps lists both.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/complete_args.sh
. "$here/complete_args.sh"
[[ -x /usr/bin/time ]] || { echo "pace_complete.sh: GNU time is missing (tools/install-deps)" >&2; exit 1; }
load=${PACE_LOAD:-both}
[[ $load =~ ^(idle|loaded|both)$ ]] || { echo "pace_complete.sh: PACE_LOAD is idle, loaded or both" >&2; exit 64; }
read -r -a alone <<<"${PACE_SEARCHES:-ntfs fat exfat ext2 raw}"
photorec_on=${PACE_PHOTOREC:-1}
if [[ $photorec_on != 0 ]] && ! command -v photorec >/dev/null; then
  echo "pace_complete.sh: photorec is missing (testdisk, tools/install-deps)" >&2
  exit 1
fi

work=$(mktemp -d)
busy=()
end_load() {
  local p
  for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${busy[@]}"; do wait "$p" 2>/dev/null || true; done
  busy=()
}
trap 'end_load; rm -rf "$work"' EXIT
bytes=$(stat -c %s "$image")
cpus=$(nproc)

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : 0) }'; }

# The image goes to cat as sh's $1 (not expanded here).
# shellcheck disable=SC2016
cat_cmd=(sh -c 'cat "$1" >/dev/null' sh "$image")

# timed OUT CMD...: runs CMD, appends "seconds peak_rss_kb" to OUT; the command's own output is
# dropped, its failure is not the bench's (a scan's own code is checked apart).
timed() {
  local out=$1 t0 t1
  shift
  t0=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/rss" "$@" >"$work/last.out" 2>/dev/null || true
  t1=$(date +%s.%N)
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }') $(tail -n 1 "$work/rss")" >>"$out"
}

# The rows, in the order each run takes them.
names=("cat" "selvo --searches none")
for s in "${alone[@]}"; do names+=("selvo --searches $s"); done
names+=("selvo --searches all" "selvo --searches all --threads 1" "selvo --searches all --threads 3")
[[ $photorec_on == 0 ]] || names+=("photorec")

run_row() {  # run_row INDEX OUT
  local name=${names[$1]}
  case $name in
    photorec) timed "$2" "$work/photorec.sh" ;;
    cat) timed "$2" "${cat_cmd[@]}" ;;
    "selvo --searches all --threads "*) timed "$2" "$bench" scan --mode complete --searches all --threads "${name##* }" "$image" ;;
    selvo*) timed "$2" "$bench" scan --mode complete --searches "${name#selvo --searches }" "$image" ;;
  esac
  if [[ $name == selvo* ]]; then
    local code
    code=$(jq -r 'select(.kind == "target") | .scan_result' "$work/last.out" 2>/dev/null | head -n 1)
    [[ $code == 0 ]] || echo "pace_complete.sh: '$name' answered scan_result ${code:-none}" >&2
  fi
}
# GNU time runs a program, not a shell function: PhotoRec goes through a small script.
cat >"$work/photorec.sh" <<EOF
#!/usr/bin/env bash
rm -rf "$work/recup"; mkdir "$work/recup"; cd "$work"
exec photorec /log /d "$work/recup/recup" /cmd "$image" partition_none,options,paranoid,fileopt,everything,enable,wholespace,search
EOF
chmod +x "$work/photorec.sh"

table() {  # table LABEL
  local label=$1 r i
  for ((i = 0; i < ${#names[@]}; i++)); do : >"$work/row$i" && : >"$work/cat$i"; done
  cat "$image" >/dev/null  # warm
  for ((r = 0; r < runs; r++)); do
    for ((i = 0; i < ${#names[@]}; i++)); do
      timed "$work/cat$i" "${cat_cmd[@]}"
      run_row "$i" "$work/row$i"
    done
  done
  rm -rf "$work/recup"

  echo
  echo "### $label: $(basename "$image") ($bytes bytes), $cpus CPUs usable, $runs runs, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  echo "| row | seconds | pace (cat / row) | MB/s | peak RSS MiB |"
  echo "|---|---|---|---|---|"
  local sec cat_s rss sum=0 sum_cat=0
  declare -gA SEC=()
  for ((i = 0; i < ${#names[@]}; i++)); do
    sec=$(cut -d' ' -f1 "$work/row$i" | median)
    cat_s=$(cut -d' ' -f1 "$work/cat$i" | median)
    rss=$(cut -d' ' -f2 "$work/row$i" | sort -g | tail -n 1)
    SEC[${names[$i]}]=$sec
    SEC["cat for ${names[$i]}"]=$cat_s
    awk -v n="${names[$i]}" -v s="$sec" -v c="$cat_s" -v b="$bytes" -v m="$rss" 'BEGIN {
      printf "| %s | %.3f | %.2f | %.0f | %.0f |\n", n, s, (s > 0 ? c / s : 0), (s > 0 ? b / 1e6 / s : 0), m / 1024 }'
  done
  for s in "${alone[@]}"; do
    sum=$(awk -v a="$sum" -v b="${SEC["selvo --searches $s"]}" 'BEGIN { print a + b }')
    sum_cat=$(awk -v a="$sum_cat" -v b="${SEC["cat for selvo --searches $s"]}" 'BEGIN { print a + b }')
  done
  awk -v s="$sum" -v c="$sum_cat" -v b="$bytes" 'BEGIN {
    printf "| the alone rows summed | %.3f | %.2f | %.0f | - |\n", s, (s > 0 ? c / s : 0), (s > 0 ? b / 1e6 / s : 0) }'

  echo
  local all one three
  all=${SEC["selvo --searches all"]}
  one=${SEC["selvo --searches all --threads 1"]}
  three=${SEC["selvo --searches all --threads 3"]}
  awk -v a="$all" -v o="$one" -v t="$three" -v sum="$sum" 'BEGIN {
    printf "every search vs the same on one thread: %.2f times its speed (goal under load: >= 1.0)\n", (a > 0 ? o / a : 0)
    printf "every search on three threads vs one thread: %.2f times its speed (goal idle: >= 2.0)\n", (t > 0 ? o / t : 0)
    printf "every search vs the alone rows one after the other: %.2f times their speed\n", (a > 0 ? sum / a : 0) }'
  if [[ $photorec_on != 0 ]]; then
    local pr=${SEC[photorec]} raw=${SEC["selvo --searches raw"]:-0}
    awk -v a="$all" -v p="$pr" -v r="$raw" 'BEGIN {
      printf "every search vs PhotoRec: %.2f times its speed (goal: >= 1.2)\n", (a > 0 ? p / a : 0)
      if (r > 0) printf "carving alone vs PhotoRec: %.2f times its speed (goal: >= 1.2)\n", p / r }'
  fi
  awk -v a="$all" -v b="$bytes" 'BEGIN { printf "every search: %.0f MB/s (goal idle: >= 1000)\n", (a > 0 ? b / 1e6 / a : 0) }'
}

if [[ $load == idle || $load == both ]]; then
  table "idle"
fi
if [[ $load == loaded || $load == both ]]; then
  for ((i = 0; i < cpus; i++)); do
    (while :; do :; done) &
    busy+=($!)
  done
  table "loaded: $cpus busy loops beside it (started and ended by the bench)"
  end_load
fi
