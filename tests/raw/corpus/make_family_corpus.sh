#!/usr/bin/env bash
# Seeds for the analyser-family and search fuzz entries: the document fixtures of
# tests/fixtures/raw (make_documents.sh) and small headers of the formats no tool made. The first
# byte of a family seed picks the class. Rerun by hand: tests/raw/corpus/make_family_corpus.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$(cd "$here/../../fixtures/raw" && pwd)
rm -rf "$here/archive" "$here/office" "$here/text" "$here/media" "$here/drawing" "$here/search" "$here/checks"
mkdir -p "$here/archive" "$here/office" "$here/text" "$here/media" "$here/drawing" "$here/search" "$here/checks"
python3 - "$here" "$fixtures" <<'PY'
import lzma, os, struct, sys
here, fixtures = sys.argv[1], sys.argv[2]
def write(folder, name, data):
    open(os.path.join(here, folder, name), "wb").write(data)
# Family and class index of each fixture by extension.
kind = {".zip": ("archive", 0), ".docx": ("archive", 0), ".xlsx": ("archive", 0), ".pptx": ("archive", 0),
        ".cdr": ("archive", 0), ".gz": ("archive", 2), ".tar": ("archive", 3),
        ".pdf": ("text", 0), ".ai": ("text", 0), ".rtf": ("text", 1), ".htm": ("text", 2), ".ttf": ("text", 4)}
for f in sorted(os.listdir(fixtures)):
    ext = os.path.splitext(f[:-3])[1]
    if not f.endswith(".xz") or ext not in kind:
        continue
    data = lzma.open(os.path.join(fixtures, f)).read()[:6000]
    family, index = kind[ext]
    if f.startswith("page16"):
        index = 3
    write(family, f[:-3], bytes([index]) + data)
    write("search", f[:-3], data[:4096])
# The ZIP and PDF files of make_carve_checks.sh, whole and damaged, for their families; with the
# JPEGs, for the recovery's checks (first byte: 0 JPEG, 1 ZIP, 2 PDF).
checks = lzma.open(os.path.join(fixtures, "checks.img.xz")).read()
for line in open(os.path.join(fixtures, "checks.truth")):
    name, kind_, how, offset, size = line.split()
    data = checks[int(offset):int(offset) + int(size)]
    if kind_ in ("zip", "pdf"):
        write("archive" if kind_ == "zip" else "text", "checks_" + name, bytes([0]) + data)
    if kind_ in ("jpg", "zip", "pdf"):
        write("checks", name, bytes([{"jpg": 0, "zip": 1, "pdf": 2}[kind_]]) + data)
for f, index in (("plain.zip", 1), ("zip64.zip", 1), ("streamed.zip", 1), ("update.pdf", 2), ("exif_progressive.jpg", 0),
                 ("b.bin.gz", 3), ("png.png", 4), ("gif89a_local.gif", 5), ("tiff_motorola.tif", 6), ("song.mp3", 7),
                 ("clip.mp4", 8), ("clip.mov", 8)):
    write("checks", f, bytes([index]) + lzma.open(os.path.join(fixtures, f + ".xz")).read())
# The pictures and the song of make_carve_kinds.sh, whole and mixed with a look-alike (the song's
# first 20000 bytes).
kinds = lzma.open(os.path.join(fixtures, "kinds.img.xz")).read()
index = {"gif": 5, "tif": 6, "mp3": 7}
for line in open(os.path.join(fixtures, "kinds.truth")):
    name, kind_, how, offset, size = line.split()
    if kind_ in index and how in ("whole", "mixed"):
        data = kinds[int(offset):int(offset) + int(size)]
        write("checks", "kinds_" + name, bytes([index[kind_]]) + (data[:20000] if kind_ == "mp3" else data))
# Gzip files of one member and of two, and one the image ends in, from the image of
# make_carve_sizes.sh.
image = lzma.open(os.path.join(fixtures, "sizes.img.xz")).read()
for line in open(os.path.join(fixtures, "sizes.truth")):
    name, offset, size, present, how = line.split()
    if name.endswith(".gz"):
        write("archive", "sizes_" + name, bytes([2]) + image[int(offset):int(offset) + int(present)])
import zlib
def sealed(header):  # HEAD_CRC: the low 16 bits of the CRC-32 from HEAD_TYPE on
    return struct.pack("<H", zlib.crc32(header[2:]) & 0xFFFF) + header[2:]
rar = b"Rar!\x1a\x07\x00" + sealed(struct.pack("<HBHH", 0, 0x73, 0, 13) + bytes(6))
rar += sealed(struct.pack("<HBHHIIB", 0, 0x74, 0x8000, 37, 100, 110, 2) + bytes(16) + b"a.txt") + bytes(100)
rar += bytes.fromhex("c43d7b00400700")
write("archive", "rar", bytes([1]) + rar)
lzh = bytes([27, 0]) + b"-lh0-" + struct.pack("<III", 50, 50, 0) + bytes([0x20, 0, 5]) + b"a.txt" + bytes(2) + bytes(50) + b"\0"
write("archive", "lzh", bytes([5]) + lzh)
write("archive", "cab", bytes([4]) + b"MSCF" + struct.pack("<IIIIIHHH", 0, 3000, 0, 44, 0, 0x0103, 1, 1) + bytes(600))
chm = bytearray(700)
chm[0:4] = b"ITSF"; struct.pack_into("<I", chm, 8, 96)
chm[24:40] = bytes.fromhex("10fd017caa7bd0119e0c00a0c922e6ec"); chm[40:56] = bytes.fromhex("11fd017caa7bd0119e0c00a0c922e6ec")
struct.pack_into("<IIQII", chm, 96, 0x1FE, 0, 5000, 0, 0)
write("archive", "chm", bytes([6]) + bytes(chm))
write("archive", "hlp", bytes([7]) + struct.pack("<IIII", 0x00035F3F, 600, 0xFFFFFFFF, 2000) + bytes(600))
ole = bytearray(b"\xff" * 2048)
ole[0:8] = bytes.fromhex("d0cf11e0a1b11ae1"); struct.pack_into("<I", ole, 48, 1); struct.pack_into("<I", ole, 68, 0xFFFFFFFE)
struct.pack_into("<I", ole, 76, 0)
struct.pack_into("<II", ole, 512, 0xFFFFFFFD, 0xFFFFFFFE)
ole[1024:1536] = bytes(512); ole[1024 + 128:1024 + 128 + 24] = "WordDocument".encode("utf-16-le")
write("office", "ole", bytes([0]) + bytes(ole))
write("office", "mdb", bytes([3]) + b"\0\1\0\0Standard Jet DB\0" + b"\x11" * 8200)
write("office", "pst", bytes([4]) + b"!BDN" + bytes(6) + bytes([23]) + bytes(600))
write("office", "wpd", bytes([7]) + b"\xffWPC" + bytes(4) + bytes.fromhex("010a0201") + bytes(2) + bytes.fromhex("00020500") + struct.pack("<I", 900) + bytes(600))
write("office", "one", bytes([2]) + bytes.fromhex("e4525c7b8cd8a74daeb15378d02996d3") + bytes(600))
frame = b"\xff\xfb\x90\x00" + bytes(413)
id3 = b"ID3\x03\0\0\0\0\0\x20" + b"TIT2" + struct.pack(">I", 6) + b"\0\0\0Title" + bytes(16)
write("media", "mp3", bytes([5]) + id3 + frame * 3 + b"TAG" + bytes(125))
write("media", "mp3_untagged", bytes([5]) + frame * 9 + b"TAG" + bytes(125))
write("media", "mid", bytes([6]) + b"MThd\0\0\0\6\0\1\0\2\0\x60" + b"MTrk" + struct.pack(">I", 20) + bytes(20) + b"MTrk" + struct.pack(">I", 4) + bytes(4))
write("media", "riff", bytes([0]) + b"RIFF" + struct.pack("<I", 600) + b"WAVEfmt " + bytes(600))
write("media", "swf", bytes([1]) + b"FWS\x0a" + struct.pack("<I", 700) + bytes(700))
write("media", "mp4", bytes([2]) + struct.pack(">I", 24) + b"ftypisom" + bytes(12) + struct.pack(">I", 100) + b"moov" + bytes(92) + struct.pack(">I", 1) + b"mdat" + struct.pack(">Q", 300) + bytes(284))
write("media", "mov", bytes([4]) + struct.pack(">I", 20) + b"ftypqt  " + bytes(8) + struct.pack(">I", 100) + b"moov" + bytes(92))
asf_h = bytes.fromhex("3026b2758e66cf11a6d900aa0062ce6c"); asf_d = bytes.fromhex("3626b2758e66cf11a6d900aa0062ce6c")
write("media", "asf", bytes([7]) + asf_h + struct.pack("<Q", 100) + bytes(76) + asf_d + struct.pack("<Q", 200) + bytes(176))
write("media", "au", bytes([8]) + b".snd" + struct.pack(">IIIII", 24, 500, 1, 8000, 1) + bytes(500))
wmf = struct.pack("<HHHIHIH", 1, 9, 0x300, 300, 1, 20, 0) + bytes(600)
write("drawing", "wmf", bytes([0]) + wmf)
emf = struct.pack("<II", 1, 108) + bytes(32) + struct.pack("<IIIIHH", 0x464D4520, 0x10000, 900, 3, 1, 0) + bytes(900)
write("drawing", "emf", bytes([1]) + emf)
write("drawing", "eps", bytes([2]) + struct.pack("<IIIIIII", 0xC6D3D0C5, 32, 500, 532, 300, 0, 0) + b"\xff\xff" + b"%!PS" + bytes(900))
write("drawing", "dxf", bytes([3]) + b"  0\r\nSECTION\r\n  2\r\nHEADER\r\n" + b"x" * 500 + b"  0\r\nEOF\r\n")
write("drawing", "fh11", bytes([4]) + bytes.fromhex("1c01000002000 41c0114000200141c01".replace(" ", "")) + bytes(18) + b"11" + bytes(300) + b"Decode\0\xff\xff\xff\xff")
dwg = bytearray(b" " * 3000); dwg[0:8] = b"AC1015\0\0"
struct.pack_into("<III", dwg, 13, 2000, 0, 2); struct.pack_into("<BIIBII", dwg, 25, 0, 100, 50, 1, 2500, 400)
dwg[2000:2016] = bytes.fromhex("1f256d07d43628289d57ca3f9d44102b")
write("drawing", "dwg", bytes([5]) + bytes(dwg))
dwg04 = bytearray(b" " * 3000); dwg04[0:8] = b"AC1018\0\0"
dwg04[128:144] = bytes.fromhex("6840f8f7922ab5ef18dd0bf1f1bbe9eb"); dwg04[2000:2016] = dwg04[128:144]
write("drawing", "dwg2004", bytes([5]) + bytes(dwg04))
write("drawing", "3ds", bytes([6]) + struct.pack("<HIHII", 0x4D4D, 900, 2, 10, 3) + struct.pack("<HI", 0x3D3D, 800) + bytes(900))
PY
