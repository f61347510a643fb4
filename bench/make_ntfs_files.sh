#!/usr/bin/env bash
# Makes an NTFS image with many small files, half of them deleted, for the quick-scan figures
# (bench/compare_quick.sh). Not a fixture: nothing here is committed and no test depends on it.
#
#   bench/make_ntfs_files.sh OUT.img [FILES [NAMES]]   FILES defaults to 100000
#
# The volume holds FILES files in folders of 1000 (d0000/f000000.txt ...), most a few hundred
# bytes (resident in their MFT record), every 16th a few KiB (one or two clusters outside it).
# NAMES "ordinary" names them as people do ("d0000/Report for customer 000000.txt" ...), longer
# than a short name; "short" (the default) keeps the names above.
# Then every second file is deleted. Deletions come last and nothing is written after them:
# ntfs-3g reuses a freed MFT record at once, so this keeps every deleted record as it was.
#
# Needs root and /dev/fuse (ntfs-3g mounts the image file directly), mkntfs and ntfs-3g
# (Debian ntfs-3g) and python3. The files are written by one python process through the mount,
# so the run is bound by FUSE, not by process start-up: a few minutes for 100,000 files.
set -euo pipefail

usage() { echo "usage: $0 OUT.img [FILES [short|ordinary]]" >&2; exit 64; }
[[ $# -ge 1 && $# -le 3 ]] || usage
out=$1
files=${2:-100000}
names=${3:-short}
[[ $files =~ ^[0-9]+$ && $files -ge 1 ]] || usage
[[ $names == short || $names == ordinary ]] || usage
for t in mkntfs ntfs-3g python3; do
  command -v "$t" >/dev/null || { echo "make_ntfs_files.sh: $t is missing (tools/install-deps)" >&2; exit 1; }
done
[[ $(id -u) -eq 0 ]] || { echo "make_ntfs_files.sh: run as root (FUSE mount)" >&2; exit 1; }

# Room for the MFT (1 KiB a file, plus its growth), the non-resident files and slack.
size_mib=$(( 64 + files * 3 / 1024 ))
mnt=$(mktemp -d)
cleanup() {
  if mountpoint -q "$mnt"; then umount "$mnt"; fi
  rmdir "$mnt"
}
trap cleanup EXIT

rm -f "$out"
truncate -s "${size_mib}M" "$out"
# mkntfs warns that an image file has no geometry (only booting needs it): keep that quiet.
if ! log=$(mkntfs -q -F -f -L BENCHVOL -s 512 -c 4096 "$out" 2>&1); then
  echo "$log" >&2
  exit 1
fi
ntfs-3g -o windows_names,noatime,big_writes "$out" "$mnt"

start=$(date +%s)
python3 - "$mnt" "$files" "$names" <<'EOF'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
name = "Report for customer %06d.txt" if sys.argv[3] == "ordinary" else "f%06d.txt"
per_dir = 1000
line = b"selvo bench file %07d, line %03d\n"
for i in range(n):
    d = os.path.join(root, "d%04d" % (i // per_dir))
    if i % per_dir == 0:
        os.mkdir(d)
    lines = 96 if i % 16 == 0 else 4 + i % 12   # ~3 KiB or 130..480 bytes
    data = b"".join(line % (i, k) for k in range(lines))
    with open(os.path.join(d, name % i), "wb") as f:
        f.write(data)
    if (i + 1) % 10000 == 0:
        print("make_ntfs_files.sh: %d files written" % (i + 1), file=sys.stderr, flush=True)
# The deletions, last.
for i in range(1, n, 2):
    os.unlink(os.path.join(root, "d%04d" % (i // per_dir), name % i))
EOF
umount "$mnt"
echo "make_ntfs_files.sh: $out, $files files, $(( files / 2 )) deleted, ${size_mib} MiB, $(( $(date +%s) - start )) s" >&2
