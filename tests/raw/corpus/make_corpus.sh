#!/usr/bin/env bash
# Seeds for the carving fuzz entries, from the fixture pictures of tests/fixtures/raw and a few
# generated files. Rerun by hand: tests/raw/corpus/make_corpus.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$(cd "$here/../../fixtures/raw" && pwd)
rm -rf "$here/pictures" "$here/window" "$here/exif"
mkdir -p "$here/pictures" "$here/window" "$here/exif"
python3 - "$here" "$fixtures" <<'PY'
import lzma, os, struct, sys
here, fixtures = sys.argv[1], sys.argv[2]
# Class index of the picture fuzz entry: JPG PNG GIF BMP ICO TIF PSD PSP CPT CRW.
kind = {".jpg": 0, ".png": 1, ".gif": 2, ".bmp": 3, ".ico": 4, ".cur": 4, ".tif": 5, ".nef": 5, ".psd": 6}
def write(folder, name, data):
    open(os.path.join(here, folder, name), "wb").write(data)
for f in sorted(os.listdir(fixtures)):
    if not f.endswith(".xz"):
        continue
    data = lzma.open(os.path.join(fixtures, f)).read()
    ext = os.path.splitext(f[:-3])[1]
    if ext not in kind:  # the documents have corpora of their own (make_family_corpus.sh)
        continue
    write("pictures", f[:-3], bytes([kind[ext]]) + data[:6000])
    if f.startswith("exif") and data[3] == 0xE1:
        seg = struct.unpack(">H", data[4:6])[0]
        write("exif", f[:-3], data[6:4 + seg])
psp = b"Paint Shop Pro Image File\n\x1a\0\0\0\0\0" + b"\5\0\0\0"
for size in (100, 600, 20):
    psp += b"~BK\0" + struct.pack("<HI", 1, size) + bytes(size)
write("pictures", "psp", bytes([7]) + psp)
# TIFFs of strips, tiles and two pages, whole (their directories follow their data), from the
# image of make_carve_sizes.sh.
image = lzma.open(os.path.join(fixtures, "sizes.img.xz")).read()
for line in open(os.path.join(fixtures, "sizes.truth")):
    name, offset, size, present, how = line.split()
    if name.endswith(".tif"):
        write("pictures", "sizes_" + name, bytes([5]) + image[int(offset):int(offset) + int(present)])
# PNG, GIF and JPEG files of make_carve_checks.sh: whole, holed, cut and in pieces.
checks = lzma.open(os.path.join(fixtures, "checks.img.xz")).read()
for line in open(os.path.join(fixtures, "checks.truth")):
    name, kind_, how, offset, size = line.split()
    if kind_ in ("png", "gif", "jpg"):
        write("pictures", "checks_" + name, bytes([kind["." + kind_]]) + checks[int(offset):int(offset) + int(size)])
cpt = bytearray(1024)
cpt[0:8] = b"CPT9FILE"
struct.pack_into("<I", cpt, 40, 1); struct.pack_into("<I", cpt, 52, 316); struct.pack_into("<I", cpt, 316, 400)
struct.pack_into("<I", cpt, 460, 600); struct.pack_into("<I", cpt, 464, 1)
struct.pack_into("<I", cpt, 592, 4900); struct.pack_into("<I", cpt, 596, 100)
write("pictures", "cpt", bytes([8]) + bytes(cpt))
crw = bytearray(b"II\x1a\0\0\0HEAPCCDR\x02\0") + bytearray(1200)
for at, text in ((0, b"High definition CCD image"), (32, b"CRW:High definition CCD image"), (122, b"Canon"), (128, b"Canon PowerShot")):
    crw[1000 + at:1000 + at + len(text)] = text
write("pictures", "crw", bytes([9]) + bytes(crw))
# Window: marker length, start sector, limit, marker, then (offset, length) pairs over text.
text = (b"x" * 700 + b"</html>" + b"y" * 900) * 4
write("window", "html", bytes([7, 1]) + struct.pack("<I", 100000) + b"</HTML>" + struct.pack("<IH", 65530, 16) + struct.pack("<IH", 3, 600) + text)
write("window", "empty-marker", bytes([0, 0]) + struct.pack("<I", 10) + bytes(600))
PY
