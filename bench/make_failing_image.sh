#!/usr/bin/env bash
# Makes the NTFS image the failing-source benches read (bench/failing_source.sh): FILES files of
# 4 KiB to 3 MB of random bytes in a few folders, written through ntfs-3g, then every fifth one
# deleted (deletions last: ntfs-3g reuses a freed record at once). With DISK_MIB the volume is the
# one partition (from 1 MiB) of an MBR disk of that size, the rest of it unpartitioned: a dead
# stretch there holds no file. Not a fixture: nothing here is committed and no test depends on it.
#
#   bench/make_failing_image.sh OUT.img [SIZE_MIB [FILES [SEED [DISK_MIB]]]]
#                                        128 MiB, 100 files, seed 1, no disk
#
# Needs root and /dev/fuse (ntfs-3g mounts the image file directly), mkntfs, ntfs-3g and python3.
set -euo pipefail

usage() { echo "usage: $0 OUT.img [SIZE_MIB [FILES [SEED [DISK_MIB]]]]" >&2; exit 64; }
[[ $# -ge 1 && $# -le 5 ]] || usage
out=$1
size_mib=${2:-128}
files=${3:-100}
seed=${4:-1}
disk_mib=${5:-0}
[[ $size_mib =~ ^[0-9]+$ && $files =~ ^[0-9]+$ && $seed =~ ^[0-9]+$ && $disk_mib =~ ^[0-9]+$ ]] || usage
(( disk_mib == 0 || disk_mib > size_mib + 1 )) || { echo "make_failing_image.sh: the disk must hold the volume" >&2; exit 64; }
for t in mkntfs ntfs-3g python3; do
  command -v "$t" >/dev/null || { echo "make_failing_image.sh: $t is missing (tools/install-deps)" >&2; exit 1; }
done
[[ $(id -u) -eq 0 ]] || { echo "make_failing_image.sh: run as root (FUSE mount)" >&2; exit 1; }

mnt=$(mktemp -d)
cleanup() {
  if mountpoint -q "$mnt"; then umount "$mnt"; fi
  rmdir "$mnt"
}
trap cleanup EXIT

rm -f "$out"
truncate -s "${size_mib}M" "$out"
mkntfs -q -F -f -L FAILING "$out" >/dev/null 2>&1 || { echo "make_failing_image.sh: mkntfs failed" >&2; exit 1; }
ntfs-3g "$out" "$mnt"
python3 - "$mnt" "$files" "$seed" <<'PY'
import os, random, sys
mnt, files, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
names = []
for k in range(files):
    folder = os.path.join(mnt, "d%02d" % (k % 5))
    os.makedirs(folder, exist_ok=True)
    size = rng.choice([4096, 16384, 65536, 262144, 1048576, 3000000, rng.randint(4096, 3000000)])
    path = os.path.join(folder, "f%03d.bin" % k)
    with open(path, "wb") as f:
        f.write(rng.randbytes(size))
    names.append(path)
for k, path in enumerate(names):
    if k % 5 == 4:
        os.remove(path)
PY
sync
umount "$mnt"
if (( disk_mib > 0 )); then
  volume=$out.volume
  mv "$out" "$volume"
  truncate -s "${disk_mib}M" "$out"
  echo "2048,$(( size_mib * 2048 )),7" | sfdisk -q "$out" >/dev/null
  dd if="$volume" of="$out" bs=1M seek=1 conv=notrunc,sparse status=none
  rm -f "$volume"
fi
