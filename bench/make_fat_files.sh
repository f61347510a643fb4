#!/usr/bin/env bash
# Makes a FAT32 image with many small files, half of them deleted, for the quick-scan memory
# figures (bench/quick_memory.sh). Not a fixture: nothing here is committed and no test depends
# on it.
#
#   bench/make_fat_files.sh OUT.img [FILES]       FILES defaults to 100000
#
# The volume (1 KiB clusters) holds FILES files in folders of 100 ("d0000/file 000000.txt" ...),
# most a few hundred bytes, every 16th a few KiB; each name needs a long-name entry beside its
# short one, as most names do. mtools copies them in and then removes every second file, which
# marks its entries deleted and frees its clusters as a driver does.
#
# Needs mkfs.fat (dosfstools), mcopy and mdel (mtools) and python3; no root. About a minute for
# 100,000 files, six for 1,000,000 (and 4 GiB of small files under TMPDIR meanwhile).
set -euo pipefail

usage() { echo "usage: $0 OUT.img [FILES]" >&2; exit 64; }
[[ $# -ge 1 && $# -le 2 ]] || usage
out=$1
files=${2:-100000}
[[ $files =~ ^[0-9]+$ && $files -ge 1 ]] || usage
for t in mkfs.fat mcopy mdel python3; do
  command -v "$t" >/dev/null || { echo "make_fat_files.sh: $t is missing (tools/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/src" "$work/rm.list" "$files" <<'PY'
import os, sys
src, rm, files = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(rm, "w") as c:
    for i in range(files):
        folder = f"d{i // 100:04d}"
        os.makedirs(os.path.join(src, folder), exist_ok=True)
        size = 3000 + i % 1000 if i % 16 == 0 else 100 + i % 400
        with open(os.path.join(src, folder, f"file {i:06d}.txt"), "wb") as f:
            f.write((f"file {i} ".encode() * (size // 8 + 1))[:size])
        if i % 100 == 1:
            # The odd-numbered files, one pattern a folder: mdel looks each path up from the
            # root, so naming each file made the deletes grow with files times folders (hours
            # at 1,000,000 files).
            c.write(f"::/{folder}/file *[13579].txt\n")
PY
# Two clusters a file at most, its folder's entries (96 bytes a file: a long name and the short
# entry) and room for the FATs; FAT32 needs 65,525 clusters at least.
size_mib=$(( 96 + files * 5 / 2 / 1024 ))
start=$(date +%s)
rm -f "$out"
truncate -s "${size_mib}M" "$out"
mkfs.fat -F 32 -s 2 -S 512 -n BENCHVOL "$out" >/dev/null
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0
(cd "$work/src" && mcopy -i "$out" -s -Q ./* ::/)
xargs -a "$work/rm.list" -d '\n' -n 500 mdel -i "$out"
echo "make_fat_files.sh: $out, $files files in $(( (files + 99) / 100 )) folders, $(( files / 2 )) deleted, ${size_mib} MiB, $(( $(date +%s) - start )) s" >&2
