#!/usr/bin/env bash
# Makes an exFAT image with many small files, half of them deleted, for the quick-scan figures
# (bench/compare_quick.sh OUT.img exfat). Not a fixture: nothing here is committed and no test
# depends on it.
#
#   bench/make_exfat_files.sh OUT.img [FILES]     FILES defaults to 100000
#
# The volume (4 KiB clusters) holds FILES files in folders of 1000 (d0000/f000000.txt ...), most
# a few hundred bytes, every 16th a few KiB. Then every second file is deleted, last.
#
# Needs root, a loop device and /dev/fuse (exfat-fuse mounts block devices only), mkfs.exfat
# (exfatprogs), mount.exfat-fuse (exfat-fuse) and python3. The files are written by one python
# process through the mount, so the run is bound by FUSE, not by process start-up.
set -euo pipefail

usage() { echo "usage: $0 OUT.img [FILES]" >&2; exit 64; }
[[ $# -ge 1 && $# -le 2 ]] || usage
out=$1
files=${2:-100000}
[[ $files =~ ^[0-9]+$ && $files -ge 1 ]] || usage
for t in mkfs.exfat mount.exfat-fuse losetup python3; do
  command -v "$t" >/dev/null || { echo "make_exfat_files.sh: $t is missing (tools/install-deps)" >&2; exit 1; }
done
[[ $(id -u) -eq 0 ]] || { echo "make_exfat_files.sh: run as root (loop device, FUSE mount)" >&2; exit 1; }

# A cluster a file, a folder's entries (96 bytes a file) and slack.
size_mib=$(( 64 + files * 9 / 2 / 1024 ))
mnt=$(mktemp -d)
loop=""
cleanup() {
  if mountpoint -q "$mnt"; then umount "$mnt"; fi
  if [[ -n $loop ]]; then losetup -d "$loop"; fi
  rmdir "$mnt"
}
trap cleanup EXIT

rm -f "$out"
truncate -s "${size_mib}M" "$out"
loop=$(losetup -f --show "$out")
mkfs.exfat -L BENCHVOL -c 4K "$loop" >/dev/null
mount.exfat-fuse -o noatime "$loop" "$mnt"

start=$(date +%s)
python3 - "$mnt" "$files" <<'EOF'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
per_dir = 1000
line = b"selvo bench file %07d, line %03d\n"
for i in range(n):
    d = os.path.join(root, "d%04d" % (i // per_dir))
    if i % per_dir == 0:
        os.mkdir(d)
    lines = 96 if i % 16 == 0 else 4 + i % 12   # ~3 KiB or 130..480 bytes
    data = b"".join(line % (i, k) for k in range(lines))
    with open(os.path.join(d, "f%06d.txt" % i), "wb") as f:
        f.write(data)
    if (i + 1) % 10000 == 0:
        print("make_exfat_files.sh: %d files written" % (i + 1), file=sys.stderr, flush=True)
# The deletions, last.
for i in range(1, n, 2):
    os.unlink(os.path.join(root, "d%04d" % (i // per_dir), "f%06d.txt" % i))
EOF
umount "$mnt"
losetup -d "$loop"
loop=""
echo "make_exfat_files.sh: $out, $files files, $(( files / 2 )) deleted, ${size_mib} MiB, $(( $(date +%s) - start )) s" >&2
