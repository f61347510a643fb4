#!/usr/bin/env bash
# Two 64 MiB disk images for timing the complete scan's carving against compressed bombs:
#
#   bench/make_gzip_bomb.sh DIR      makes DIR/gzip-bomb.img and DIR/gzip-plain.img
#
# gzip-bomb.img holds 40 gzip files of 1 GiB of zeros each (gzip -9, about 1 MB each), every one
# at a 512-byte boundary with 512 KiB of random bytes after it; gzip-plain.img is the same disk
# with random bytes in place of each gzip file. Time both, e.g.
#   selvo-bench scan --mode complete --searches raw DIR/gzip-bomb.img
# The images are not for committing (64 MiB each). Needs gzip and python3.
set -euo pipefail
dir=${1:?usage: make_gzip_bomb.sh DIR}
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 1G /dev/zero | gzip -9 -n > "$work/zeros.gz"
python3 - "$work/zeros.gz" "$dir" <<'PY'
import os, random, sys
bomb = open(sys.argv[1], "rb").read()
out = sys.argv[2]
r = random.Random(64)
size = 64 << 20
with_bombs, without = bytearray(), bytearray()
for _ in range(40):
    filler = r.randbytes(512 << 10)
    stand_in = r.randbytes(len(bomb))
    with_bombs += bomb + filler
    without += stand_in + filler
    pad = -len(with_bombs) % 512
    with_bombs += bytes(pad)
    without += bytes(pad)
for image, name in ((with_bombs, "gzip-bomb.img"), (without, "gzip-plain.img")):
    image += r.randbytes(size - len(image)) if len(image) < size else b""
    open(os.path.join(out, name), "wb").write(image[:size])
print(f"{len(bomb)} bytes per gzip file, 40 files; {size} bytes per image in {out}")
PY
