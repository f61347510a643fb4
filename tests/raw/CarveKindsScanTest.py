#!/usr/bin/env python3
"""End to end: selvo-bench scan --mode complete --searches raw --recover over the image of
tests/fixtures/raw/make_carve_kinds.sh: a GIF, an LZW TIFF, a BMP, a WAV, an H.264 MP4, a LAME
MP3 song and a PDF made by real tools, each whole, mixed with 8 KiB of a look-alike's bytes,
and cut short; a TAR holding a TAR and a BMP; a Word and a PowerPoint 97 file from LibreOffice.

A table of what each file must come back as:
- a file counted recovered (no file_result line) is a whole one of a checked kind, byte-exact;
- a mixed or cut file of a checked kind is partly recovered (mixed: "damaged"), never counted
  recovered nor "not checked";
- every file of a kind whose data cannot be checked (BMP, WAV, TAR, Word, PowerPoint) comes back
  "not checked", the whole ones byte-exact, and recovered_unchecked counts them;
- the TAR comes back once (no piece of it carved as another TAR), the BMP inside it on its own;
- the Word and PowerPoint files as .DOC and .PPT in their types' folders.
The image is unchanged.

usage: CarveKindsScanTest.py BENCH FIXTURE_DIR
"""
import io, lzma, os, json, shutil, sys, tarfile, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import carve_scan, check, failures  # noqa: E402

bench, fixtures = sys.argv[1], os.path.join(sys.argv[2], "raw")
CHECKED = {"gif", "tif", "mp4", "mp3", "pdf"}
FOLDERS = {"doc": ("Microsoft Word Document", ".DOC"), "ppt": ("Microsoft PowerPoint Presentation file", ".PPT"),
           "tar": ("TAR archive file", ".TAR")}

data = lzma.open(os.path.join(fixtures, "kinds.img.xz")).read()
truth = []
for line in open(os.path.join(fixtures, "kinds.truth")):
    name, kind, how, offset, size = line.split()
    truth.append((name, kind, how, int(offset), int(size)))

tmp = tempfile.mkdtemp(prefix="selvo-carve-kinds-")
image = os.path.join(tmp, "kinds.img")
open(image, "wb").write(data)
out = os.path.join(tmp, "out")
os.makedirs(out)
carved = os.path.join(tmp, "carved.json")
lines, stdout = carve_scan(bench, image, out, carved)
results = {os.path.relpath(l["path"], out): l for l in lines if l.get("kind") == "file_result"}
total = next((l for l in lines if l.get("kind") == "total"), {})
listed = [json.loads(l) for l in open(carved)] if os.path.exists(carved) else []
by_sector = {e["start_sector"]: e for e in listed}


def outcome(entry):
    r = results.get(entry["path"])
    return "ok" if r is None else r["result"] + ("/" + r["cause"] if r["result"] == "partial" else "")


for name, kind, how, offset, size in truth:
    entry = by_sector.get(offset // 512)
    if kind in CHECKED and how == "cut" and entry is None:
        continue  # nothing of a cut file may be found to start there: not carved, not counted
    check(entry is not None, f"{name}: not carved at sector {offset // 512}")
    if entry is None:
        continue
    got = outcome(entry)
    path = os.path.join(out, entry["path"])
    written = open(path, "rb").read() if os.path.exists(path) else None
    exact = entry["size"] == size and written == data[offset:offset + size]
    if kind not in CHECKED:
        check(got == "not_checked", f"{name}: {got}, not \"not checked\"")
        if how == "whole":
            check(exact, f"{name}: {entry['path']} is not its {size} bytes")
    elif how == "whole":
        check(got == "ok" and exact, f"{name}: {got}, {entry['size']} bytes; not recovered byte-exact")
    elif how == "mixed":
        check(got == "partial/damaged", f"{name}: {got}, not partial and damaged")
    else:
        check(got.startswith("partial"), f"{name}: {got}, not partial")
    if kind in FOLDERS:
        folder, ext = FOLDERS[kind]
        check(entry["path"].split("/")[-2] == folder and entry["path"].endswith(ext),
              f"{name}: carved as {entry['path']}, not {folder}/*{ext}")

# Every file counted recovered is byte-exact one of the whole ones.
wholes = {offset // 512: size for name, kind, how, offset, size in truth if how == "whole"}
for e in listed:
    if outcome(e) == "ok":
        check(wholes.get(e["start_sector"]) == e["size"], f"{e['path']}: counted recovered, yet no whole file")

# The TAR comes back once; the BMP inside it on its own, not checked.
tar = next(t for t in truth if t[1] == "tar")
inside = [e for e in listed if tar[3] // 512 <= e["start_sector"] < (tar[3] + tar[4]) // 512]
check([e["path"].split("/")[-2] for e in inside].count("TAR archive file") == 1,
      f"TAR: carved as {[e['path'] for e in inside]}")
members = tarfile.open(fileobj=io.BytesIO(data[tar[3]:tar[3] + tar[4]]))
picture = members.getmember("picture.bmp")
bmp = by_sector.get((tar[3] + picture.offset_data) // 512)
check(bmp is not None and bmp["path"].split("/")[-2] == "Bitmap file" and bmp["size"] == picture.size and
      outcome(bmp) == "not_checked", f"the BMP in the TAR: {bmp}")

not_checked = sum(1 for r in results.values() if r["result"] == "not_checked")
check(total.get("recovered_unchecked") == not_checked,
      f"recovered_unchecked {total.get('recovered_unchecked')}, {not_checked} files not checked")
check(total.get("recovered_ok") == sum(1 for e in listed if outcome(e) == "ok"), f"recovered_ok: {total}")

if failures:
    print(f"{len(failures)} failure(s); left in {tmp}", file=sys.stderr)
    print(stdout[-4000:], file=sys.stderr)
    sys.exit(1)
shutil.rmtree(tmp)
