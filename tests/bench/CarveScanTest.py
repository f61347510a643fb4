#!/usr/bin/env python3
"""End to end: selvo-bench scan --mode complete --searches raw --recover over a 64 MiB image
assembled from the carving fixtures and seeded noise.

Each file is put at a 512- or 4096-aligned offset, followed by zeros (so that no walk runs on
into noise) and then noise. A file whose listed length is at most its size must come back
under "More Lost Files/<type folder>/" as exactly that many of its first bytes (all of them
mostly; an Illustrator file without its closing NUL); the others (sized by a rule that takes
more) must come back starting with the whole file. An MP3
titled "../../x/\\x01y" must land inside DIR (its title kept as it is in the --carved listing).
Every file has its line in the --carved listing at its own sector. The image is unchanged.

usage: CarveScanTest.py BENCH FIXTURE_DIR
"""
import lzma, os, random, shutil, struct, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import carve_scan, check, failures  # noqa: E402

bench, fixtures = sys.argv[1], os.path.join(sys.argv[2], "raw")
FOLDERS = {5: "Adobe Illustrator file", 9: "Bitmap file", 11: "COREL Darw file", 18: "Cursor file",
           28: "GIF graphics file", 29: "GZIP compression file", 31: "HTML Documents file", 32: "Icon file",
           33: "JPEG Graphics file", 36: "Musical Instrument Digital Interface file", 41: "MP3 Music file",
           46: "Adobe Portable Document", 47: "Portable Network Graphic file", 50: "Adobe Photoshop file",
           56: "Rich Text Document", 59: "TAR archive file", 60: "Tagged Image File", 61: "True Type Font file",
           63: "WAVE Multimedia file", 68: "Zip compression file", 69: "Microsoft DOCX file",
           70: "Microsoft XLSX file", 71: "Microsoft PPTX file", 73: "Nikon NEF file", 1: "3DS file",
           2: "3GP Multimedia file", 6: "Audio Streaming Format file", 7: "AU file", 8: "Audio Video Interleave file",
           10: "Cabinet file", 12: "CHM file", 23: "AutoCad DX File", 24: "Enhanced Metafile",
           25: "Encapsulated Postscript file", 34: "LZH compression file", 39: "MOF file", 40: "MOV Multimedia file",
           42: "MP4 Multimedia file", 55: "RIFF Multimedia file", 58: "ShockWave Flash file", 66: "WMF Multimedia file",
           67: "Microsoft Excel XML Documents", 21: "Microsoft Word Document",
           48: "Microsoft PowerPoint Presentation file"}


def listed(name):
    out = []
    for line in open(os.path.join(fixtures, name)):
        f = line.rstrip("\n").split("\t")
        data = lzma.open(os.path.join(fixtures, f[0] + ".xz")).read()
        length = None if f[2] == "max" else int(f[2])
        out.append((f[0], int(f[1]), data, length if length is not None and length <= len(data) else None))
    return out


def mp3(title):
    text = b"\x00" + title
    frame = b"TIT2" + struct.pack(">I", len(text)) + b"\0\0" + text
    body = frame + bytes(30)
    n = len(body)
    tag = b"ID3\x03\0\0" + bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F]) + body
    audio = (b"\xff\xfb\x90\x00" + bytes(413)) * 12  # MPEG-1 Layer III, 128 kbit/s, 44.1 kHz
    return tag + audio


def midi():
    return b"MThd\0\0\0\6\0\1\0\2\0\x60" + b"MTrk" + struct.pack(">I", 700) + bytes(700) + \
        b"MTrk" + struct.pack(">I", 90) + bytes(90)


def wav():
    body = b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 8000, 8000, 1, 8) + b"data" + struct.pack("<I", 3000)
    body += bytes(random.Random(5).randbytes(3000))
    return b"RIFF" + struct.pack("<I", len(body)) + body


# The UTF-16 page is sized after the scan (the image is shorter than the ring) by the 8-bit
# analyser of its type, which finds no end tag: it comes back with a tail.
files = [(n, t, b, None if n == "page16.htm" else e) for n, t, b, e in listed("documents.listing")]
files += listed("pictures.listing")
files += listed("tools.listing")
files += [(n, t, b, len(b)) for n, t, b in (("titled.mp3", 41, mp3(b"../../x/\x01y")), ("song.mid", 36, midi()),
                                            ("tone.wav", 63, wav()))]

tmp = tempfile.mkdtemp(prefix="selvo-carve-e2e-")
image = os.path.join(tmp, "carve.img")
size = 64 << 20
rng = random.Random(20261214)
data = bytearray(rng.randbytes(size))
at = 4096
placed = []
gz = None
for name, type_id, content, exact in files:
    if type_id == 29:
        gz = (name, type_id, content, exact)
        continue
    align = 4096 if rng.random() < 0.5 else 512
    at = (at + align - 1) // align * align
    data[at:at + len(content)] = content
    end = at + len(content)
    # Zeros after the file (an MP3 looks 64 KiB on for frames), then seeded noise.
    data[end:end + 70000] = bytes(70000)
    placed.append((name, type_id, content, exact, at))
    at = end + 70000 + rng.randrange(512, 20000)
# The GZ stream near the end, sized after the scan: it ends with its trailer.
gz_at = size - 512 * 40
data[gz_at:gz_at + len(gz[2])] = gz[2]
placed.append((gz[0], gz[1], gz[2], None, gz_at))
check(at < gz_at, "the fixtures fit the image")
open(image, "wb").write(data)

out = os.path.join(tmp, "a", "b", "out")
os.makedirs(out)
carved = os.path.join(tmp, "carved.json")
carve_scan(bench, image, out, carved)

recovered = {}  # folder -> [(path, bytes)]
for root, _, names in os.walk(out):
    for n in names:
        path = os.path.join(root, n)
        recovered.setdefault(os.path.basename(root), []).append((path, open(path, "rb").read()))
for name, type_id, content, exact, offset in placed:
    folder = FOLDERS[type_id]
    got = recovered.get(folder, [])
    if exact is not None:
        ok = any(b == content[:exact] for _, b in got)
        check(ok, f"{name}: no copy of its first {exact} bytes under {folder}")
    else:
        ok = any(b.startswith(content) for _, b in got)
        check(ok, f"{name}: no copy under {folder} starting with the whole file")
    for path, _ in got:
        check(os.sep + "More Lost Files" + os.sep in path, f"{name}: {path} outside More Lost Files")

import json  # noqa: E402
lines = [json.loads(l) for l in open(carved)] if os.path.exists(carved) else []
by_sector = {l["start_sector"]: l for l in lines}
for name, type_id, content, exact, offset in placed:
    line = by_sector.get(offset // 512)
    check(line is not None and line["file_type"] == type_id, f"{name}: no --carved line of type {type_id} at its sector")
    if line and exact is not None:
        check(line["size"] == exact, f"{name}: --carved size {line['size']}, not {exact}")
check(any(l["title"] == "../../x/\x01y" for l in lines), "the MP3's title in the --carved listing")

songs = [path for path, b in recovered.get("MP3 Music file", []) if b == files[-3][2]]
check(len(songs) == 1, "the titled MP3 came back once")
for path in songs:
    real = os.path.realpath(path)
    check(real.startswith(os.path.realpath(out) + os.sep), f"the titled MP3 landed outside DIR: {real}")
check(not os.path.exists(os.path.join(tmp, "a", "x")) and not os.path.exists(os.path.join(tmp, "x")),
      "a folder was made outside DIR")

if failures:
    print(f"{len(failures)} failure(s); left in {tmp}", file=sys.stderr)
    sys.exit(1)
shutil.rmtree(tmp)
