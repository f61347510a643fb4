#!/usr/bin/env python3
"""End to end: selvo-bench scan --mode complete --searches raw --recover over the image of
tests/fixtures/raw/make_carve_checks.sh: a PNG, a JPEG, a GIF, a ZIP and a PDF made by real tools,
each whole, with a hole of another file's text, cut short, and in two pieces, back to back.

Each file is carved at its own start. A whole one is recovered byte-exact and counted recovered;
a damaged one is written with what the image holds from its start, counted partly recovered with
the cause "damaged", and ends before the next file starts. Nothing else is carved. The image is
unchanged.

usage: CarveChecksScanTest.py BENCH FIXTURE_DIR
"""
import json, lzma, os, shutil, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import carve_scan, check, failures  # noqa: E402

bench, fixtures = sys.argv[1], os.path.join(sys.argv[2], "raw")

data = lzma.open(os.path.join(fixtures, "checks.img.xz")).read()
truth = []
for line in open(os.path.join(fixtures, "checks.truth")):
    name, kind, how, offset, size = line.split()
    truth.append((name, kind, how, int(offset), int(size)))

tmp = tempfile.mkdtemp(prefix="selvo-carve-checks-")
image = os.path.join(tmp, "checks.img")
open(image, "wb").write(data)
out = os.path.join(tmp, "out")
os.makedirs(out)
carved = os.path.join(tmp, "carved.json")
lines, stdout = carve_scan(bench, image, out, carved)
results = {os.path.relpath(l["path"], out): l for l in lines if l.get("kind") == "file_result"}
total = next((l for l in lines if l.get("kind") == "total"), {})
whole = sum(1 for t in truth if t[2] == "whole")
check(total.get("recovered_ok") == whole, f"recovered: {total.get('recovered_ok')}, not {whole}")
check(total.get("recovered_partial") == len(truth) - whole,
      f"partly recovered: {total.get('recovered_partial')}, not {len(truth) - whole}")

listed = {l["start_sector"]: l for l in (json.loads(l) for l in open(carved))} if os.path.exists(carved) else {}
starts = {offset // 512 for _, _, _, offset, _ in truth}
check(set(listed) == starts, f"carved at sectors {sorted(set(listed) - starts)} besides the files, "
                             f"missing {sorted(starts - set(listed))}")
ends = sorted(offset for _, _, _, offset, _ in truth) + [len(data)]
for name, kind, how, offset, size in truth:
    entry = listed.get(offset // 512)
    check(entry is not None, f"{name}: not carved")
    if entry is None:
        continue
    nxt = next(e for e in ends if e > offset)
    got_size = entry["size"]
    check(offset + got_size <= nxt, f"{name}: {got_size} bytes run over the file at {nxt}")
    path = os.path.join(out, entry["path"])
    got = open(path, "rb").read() if os.path.exists(path) else None
    result = results.get(entry["path"])
    if how == "whole":
        check(got_size == size, f"{name}: carved {got_size} bytes, not {size}")
        check(got == data[offset:offset + size], f"{name}: {entry['path']} is not its bytes in the image")
        check(result is None, f"{name}: {result}")
    else:
        check(got == data[offset:offset + got_size], f"{name}: {entry['path']} is not what the image holds there")
        check(result is not None and result["result"] == "partial" and result["cause"] == "damaged",
              f"{name}: {result}, not partial and damaged")

if failures:
    print(f"{len(failures)} failure(s); left in {tmp}", file=sys.stderr)
    print(stdout[-4000:], file=sys.stderr)
    sys.exit(1)
shutil.rmtree(tmp)
