#!/usr/bin/env bash
# A FAT32 image whose root folder holds N deleted entries (default 32,000) that overlap one
# another as an old camera card's folder does: entry i names first cluster FIRST + i and a size
# of 2,048 clusters, all over the same free clusters, so that every reading meets thousands of
# others. For the cost of the claims rule in a quick scan:
#
#   bench/make_overlap_fat32.sh OUT.img [N]
#   selvo-bench scan --mode quick OUT.img
#
# Needs dosfstools and python3.
set -euo pipefail
out=$1
n=${2:-32000}
rm -f "$out"
mkfs.fat -C --invariant -F 32 -s 1 -n OVERLAP -i 0c0ffee5 "$out" 262144 >/dev/null
python3 - "$out" "$n" <<'PY'
import struct, sys
path, n = sys.argv[1], int(sys.argv[2])
b = bytearray(open(path, "rb").read())
sector = struct.unpack_from("<H", b, 11)[0]
reserved = struct.unpack_from("<H", b, 14)[0]
fats = b[16]
per_fat = struct.unpack_from("<I", b, 36)[0]
root = struct.unpack_from("<I", b, 44)[0]
heap = (reserved + fats * per_fat) * sector
per_cluster = sector // 32
clusters = [root] + list(range(root + 1, root + (n + 1 + per_cluster - 1) // per_cluster + 1))
def set_fat(c, v):
    for k in range(fats):
        struct.pack_into("<I", b, reserved * sector + k * per_fat * sector + 4 * c, v)
for a, c in zip(clusters, clusters[1:]):
    set_fat(a, c)
set_fat(clusters[-1], 0x0FFFFFFF)
first = clusters[-1] + 100
at = heap + (root - 2) * sector
for i in range(n):
    name = ("\xe5" + "%07d" % i).encode("latin-1") + b"JPG"
    c = first + i
    entry = name + struct.pack("<BBBHHHHHHHI", 0x20, 0, 0, 0x5000, 0x5A2F, 0x5A2F, c >> 16, 0x5000, 0x5A2F, c & 0xFFFF,
                               2048 * sector)
    b[at + 32 * i:at + 32 * i + 32] = entry
open(path, "wb").write(b)
PY
