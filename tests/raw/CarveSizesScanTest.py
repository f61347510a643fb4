#!/usr/bin/env python3
"""End to end: selvo-bench scan --mode complete --searches raw --recover over the image of
tests/fixtures/raw/make_carve_sizes.sh: files whose headers state no length (gzip files of one
member and of two, LZW TIFFs of strips, tiles and two pages), each followed by random bytes, and
a gzip file the image ends in.

Each file comes back under "More Lost Files" as exactly its bytes in the image, at its own size
in the --carved listing; the recovery counts the cut one as partly recovered and the others as
recovered; the bytes found are no more than the image holds. The image is unchanged.

usage: CarveSizesScanTest.py BENCH FIXTURE_DIR
"""
import json, lzma, os, shutil, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import carve_scan, check, failures  # noqa: E402

bench, fixtures = sys.argv[1], os.path.join(sys.argv[2], "raw")
FOLDERS = {".gz": "GZIP compression file", ".tif": "Tagged Image File"}

data = lzma.open(os.path.join(fixtures, "sizes.img.xz")).read()
truth = []
for line in open(os.path.join(fixtures, "sizes.truth")):
    name, offset, size, present, how = line.split()
    truth.append((name, int(offset), int(size), int(present), how))

tmp = tempfile.mkdtemp(prefix="selvo-carve-sizes-")
image = os.path.join(tmp, "sizes.img")
open(image, "wb").write(data)
out = os.path.join(tmp, "out")
os.makedirs(out)
carved = os.path.join(tmp, "carved.json")
lines, _ = carve_scan(bench, image, out, carved)
total = next((l for l in lines if l.get("kind") == "total"), {})
check(total.get("recovered_partial") == 1, f"partly recovered: {total.get('recovered_partial')}, not 1 (the cut gzip)")
check(total.get("recovered_ok") == len(truth) - 1, f"recovered: {total.get('recovered_ok')}, not {len(truth) - 1}")
check(0 < total.get("bytes_found", 0) <= len(data), f"found {total.get('bytes_found')} bytes on a disk of {len(data)}")

listed = {l["start_sector"]: l for l in (json.loads(l) for l in open(carved))} if os.path.exists(carved) else {}
for name, offset, size, present, how in truth:
    entry = listed.get(offset // 512)
    check(entry is not None and entry["size"] == present, f"{name}: --carved {entry}, not {present} bytes")
    if not entry:
        continue
    path = os.path.join(out, entry["path"])
    folder = FOLDERS[os.path.splitext(name)[1]]
    check(entry["path"].startswith(f"More Lost Files/{folder}/"), f"{name}: {entry['path']} not under {folder}")
    got = open(path, "rb").read() if os.path.exists(path) else None
    check(got == data[offset:offset + present], f"{name}: {path} is not its {present} bytes in the image")

if failures:
    print(f"{len(failures)} failure(s); left in {tmp}", file=sys.stderr)
    sys.exit(1)
shutil.rmtree(tmp)
