#!/usr/bin/env bash
# Makes an ext2 image with many small files, half of them deleted, for the quick-scan figures
# (bench/compare_quick.sh --fs ext2). Not a fixture: nothing here is committed and no test
# depends on it.
#
#   bench/make_ext2_files.sh OUT.img [FILES]      FILES defaults to 100000
#
# The volume (1 KiB blocks, 256-byte inodes) holds FILES files in folders of 100
# (d0000/f000000.txt ...), most a few hundred bytes, every 16th a few KiB. mke2fs -d writes
# them; then one debugfs session (-f) removes every second file, which keeps each removed
# inode's size and block pointers and leaves its name in its folder's slack.
#
# Needs mke2fs and debugfs (e2fsprogs) and python3; no root. A minute or so for 100,000 files.
set -euo pipefail

usage() { echo "usage: $0 OUT.img [FILES]" >&2; exit 64; }
[[ $# -ge 1 && $# -le 2 ]] || usage
out=$1
files=${2:-100000}
[[ $files =~ ^[0-9]+$ && $files -ge 1 ]] || usage
for t in mke2fs debugfs python3; do
  command -v "$t" >/dev/null || { echo "make_ext2_files.sh: $t is missing (tools/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/src" "$work/rm.cmd" "$files" <<'PY'
import os, sys
src, cmd, files = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(cmd, "w") as c:
    for i in range(files):
        folder = f"d{i // 100:04d}"
        os.makedirs(os.path.join(src, folder), exist_ok=True)
        size = 3000 + i % 1000 if i % 16 == 0 else 100 + i % 400
        with open(os.path.join(src, folder, f"f{i:06d}.txt"), "wb") as f:
            f.write((f"file {i} ".encode() * (size // 8 + 1))[:size])
        if i % 2:
            c.write(f"rm {folder}/f{i:06d}.txt\n")
PY
# Blocks: a few per file plus the inode tables; inodes: one per file and folder, with room.
blocks=$(( 16384 + files * 4 ))
inodes=$(( files + files / 50 + 2048 ))
rm -f "$out"
mke2fs -q -F -t ext2 -b 1024 -I 256 -N "$inodes" -d "$work/src" "$out" "$blocks"
debugfs -w -f "$work/rm.cmd" "$out" >/dev/null 2>&1
echo "$out: $files files in $(( (files + 99) / 100 )) folders, $(( files / 2 )) deleted"
