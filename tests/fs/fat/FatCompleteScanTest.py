"""The FAT part of the deep scan end to end: selvo-bench scan --mode complete --searches fat.

  BENCH FIXTURES   (the scan program and tests/fixtures)

- The intact disk (fat/fat32.img, FAT32 at 2048 of an sfdisk disk): one partition line at 2048
  with evidence 100; every deleted file of the listing and every live file of the volume comes
  back byte-exact under its long name.
- The disk whose table was wiped (deep/lost-table.img): the FAT32 at 67584 and the FAT16 at
  198656 are found, and every live and deleted FAT row of the truth comes back at
  DIR/<root>/<path> with its SHA-256; the same with sector 0 zeroed; the image is not written.
- The FAT32 quick-formatted again (fat/fat32_reformat.img): the quick scan finds nothing; the
  deep scan brings back every file that lay in a folder, below a "DIRn" for its first-level
  folder.
- The FAT16 without boot sector and FATs (fat/fat16_wiped.img): its contiguous files come back.
"""
import json
import lzma
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from e2e import check, failures, sha256  # noqa: E402

bench, fixtures = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp(prefix="fat-deep-")


def unpack(rel, name):
    path = os.path.join(work, name)
    with lzma.open(os.path.join(fixtures, rel)) as src, open(path, "wb") as dst:
        shutil.copyfileobj(src, dst)
    return path


def run(image, mode="complete", recover=None, extra=()):
    args = [bench, "scan", "--mode", mode]
    if mode == "complete":
        args += ["--searches", "fat"]
    args += list(extra)
    if recover:
        args += ["--recover", recover]
    p = subprocess.run(args + [image], capture_output=True, text=True, timeout=600)
    lines = [json.loads(l) for l in p.stdout.splitlines() if l.startswith("{")]
    check(p.returncode == 0, f"{os.path.basename(image)}: exit {p.returncode}: {p.stderr[-500:]}")
    for mark in ("AddressSanitizer", "LeakSanitizer", "runtime error"):
        check(mark not in p.stderr, f"{os.path.basename(image)}: {mark}")
    return lines


def kind(lines, k):
    return [l for l in lines if l.get("kind") == k]


def truth_rows(start):
    rows = []
    with open(os.path.join(fixtures, "deep", "lost-table.truth.tsv"), encoding="utf-8") as f:
        for line in f:
            s, path, size, sha, status = line.rstrip("\n").split("\t")
            if int(s) == start and status in ("live", "deleted"):
                rows.append((path, sha))
    return rows


def listing(name):
    rows = []
    with open(os.path.join(fixtures, "fat", name + ".listing"), encoding="utf-8") as f:
        for line in f:
            status, path, size, mtime, sha, contiguous = line.rstrip("\n").split("\t")
            rows.append((int(status), path, sha, contiguous == "1"))
    return rows


def expect_files(dest, rows, what):
    for path, sha in rows:
        p = os.path.join(dest, path)
        if not os.path.isfile(p):
            check(False, f"{what}: {path} missing")
            continue
        check(sha256(p) == sha, f"{what}: {path} differs")


# ---- the intact disk ----
fat32 = unpack("fat/fat32.img.xz", "fat32.img")
dest = os.path.join(work, "intact")
lines = run(fat32, recover=dest)
parts = kind(lines, "partition")
check(len(parts) == 1, f"intact: partitions {parts}")
if parts:
    check(parts[0]["start_sector"] == 2048 and parts[0]["fs_type"] == 2, f"intact: {parts[0]}")
    check(parts[0]["evidence"] == 100, f"intact: evidence {parts[0]['evidence']}")
deleted = [("FAT32/" + p, sha) for status, p, sha, _ in listing("fat32") if status == 1 and sha != "-"]
check(len(deleted) == 8, f"intact: {len(deleted)} deleted rows")
expect_files(dest, deleted, "intact")
# The same volume sits in the wiped-table disk: its truth names the live files too.
expect_files(dest, truth_rows(67584), "intact live")
for t in kind(lines, "target"):
    check(t["recovered_partial"] == 0 and t["recovered_failed"] == 0, f"intact: {t}")

# ---- the wiped table ----
lost = unpack("deep/lost-table.img.xz", "lost-table.img")
before = sha256(lost)
wiped0 = os.path.join(work, "lost-table-0.img")
shutil.copyfile(lost, wiped0)
with open(wiped0, "r+b") as f:
    f.write(bytes(512))
for image in (lost, wiped0):
    name = os.path.basename(image)
    dest = os.path.join(work, "out-" + name)
    # Two file systems on one disk: the scan looks for lost partitions.
    lines = run(image, recover=dest, extra=["--loss-kind", "1"])
    found = {(p["start_sector"], p["fs_type"]) for p in kind(lines, "partition")}
    check((67584, 2) in found, f"{name}: no FAT32 at 67584: {found}")
    check((198656, 1) in found, f"{name}: no FAT16 at 198656: {found}")
    rows = truth_rows(67584) + truth_rows(198656)
    check(len(rows) > 40, f"{name}: {len(rows)} truth rows")
    expect_files(dest, rows, name)
check(sha256(lost) == before, "lost-table.img was written to")

# ---- quick-formatted again ----
reformat = unpack("fat/fat32_reformat.img.xz", "fat32_reformat.img")
quick = kind(run(reformat, mode="quick"), "total")
check(quick and quick[0]["files"] == 0 and quick[0]["deleted"] == 0, f"reformat quick: {quick}")
dest = os.path.join(work, "reformat")
run(reformat, recover=dest)
# The volume's folder bears its label.
root = os.path.join(dest, "REFORMAT")
firsts = sorted(os.listdir(root)) if os.path.isdir(root) else []
dirs = [d for d in firsts if re.fullmatch(r"DIR\d+", d)]
check(len(dirs) == 3, f"reformat: first-level folders {firsts}")
found = {}
for d in dirs:
    for base, _, names in os.walk(os.path.join(root, d)):
        for n in names:
            full = os.path.join(base, n)
            found[os.path.relpath(full, os.path.join(root, d))] = sha256(full)
for status, path, sha, contiguous in listing("fat32_reformat"):
    if "/" not in path:
        continue  # the root was written over
    below = path.split("/", 1)[1]
    check(below in found, f"reformat: {path} missing")
    if contiguous and below in found:
        check(found[below] == sha, f"reformat: {path} differs")

# ---- boot sector and FATs wiped ----
wiped = unpack("fat/fat16_wiped.img.xz", "fat16_wiped.img")
dest = os.path.join(work, "wiped")
lines = run(wiped, recover=dest)
check([p["fs_type"] for p in kind(lines, "partition")] == [1], f"wiped: {kind(lines, 'partition')}")
expect_files(dest, [("FAT16/" + p, sha) for _, p, sha, contiguous in listing("fat16_wiped") if contiguous], "wiped")

shutil.rmtree(work, ignore_errors=True)
if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("ok")
