#!/usr/bin/env python3
"""End to end: selvo-bench scan --mode complete --searches ntfs --recover over disks whose NTFS
volume no table lists.

- lost-table.img (tests/fixtures/deep): the volume at sector 2048 comes back as "NTFS 1" with
  its label, and every live and surviving deleted file of it is at DIR/NTFS 1/<path> with its
  SHA-256.
- lost-mbr-4k.img read as 4096-byte sectors: the 4 KiB-record volume at sector 256, files at
  their paths.
- reformatted.img (NTFS quick-formatted as exFAT): every surviving record's file is under
  "NTFS 1/LostFiles1/" with its name and content, folders with their children; nothing else
  but the filler's empty files appears.
The images are never changed.

usage: NtfsDeepScanTest.py BENCH FIXTURES_DIR
"""
import json, lzma, os, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import check, failures, sha256  # noqa: E402

bench, fixtures = sys.argv[1], sys.argv[2]
tmp = tempfile.mkdtemp(prefix="selvo-ntfs-deep-")


def unpack(rel):
    path = os.path.join(tmp, os.path.basename(rel)[:-3])
    with lzma.open(os.path.join(fixtures, rel)) as f, open(path, "wb") as out:
        shutil.copyfileobj(f, out)
    return path


def scan(image, name, searches=("--searches", "ntfs")):
    out = os.path.join(tmp, "out-" + name)
    p = subprocess.run([bench, "scan", "--mode", "complete", *searches, "--recover", out, image],
                       capture_output=True, text=True)
    lines = [json.loads(l) for l in p.stdout.splitlines() if l.strip()]
    check(p.returncode == 0, f"{name}: exit {p.returncode}: {p.stderr[-400:]}")
    return lines, out


def one(lines, kind, name):
    found = [l for l in lines if l.get("kind") == kind]
    check(len(found) == 1, f"{name}: one {kind} line, got {len(found)}")
    return found[0] if found else {}


def check_files(out, name, wanted):
    """wanted: (relative path under out, sha256 or None for a folder)."""
    for rel, sha in wanted:
        p = os.path.join(out, rel)
        if sha is None:
            check(os.path.isdir(p), f"{name}: folder {rel}")
        elif not os.path.isfile(p):
            check(False, f"{name}: missing {rel}")
        else:
            check(sha256(p) == sha, f"{name}: {rel} differs")


# ---- The disk whose table was wiped ----
lost = unpack("deep/lost-table.img.xz")
before = sha256(lost)
lines, out = scan(lost, "lost-table")
part = one(lines, "partition", "lost-table")
check(part.get("fs_type") == 3 and part.get("start_sector") == 2048 and part.get("sectors_per_cluster") == 8,
      f"lost-table: partition {part}")
root = one(lines, "root", "lost-table")
check(root.get("name") == "NTFS 1" and root.get("base_sector") == 2048 and root.get("label") == "TESTVOL",
      f"lost-table: root {root}")
wanted = []
for line in open(os.path.join(fixtures, "deep", "lost-table.truth.tsv"), encoding="utf-8"):
    start, path, _, sha, status = line.rstrip("\n").split("\t")
    if start == "2048" and status in ("live", "deleted"):
        wanted.append((os.path.join("NTFS 1", path.split("/", 1)[1]), sha))
check(len(wanted) > 800, "lost-table: the truth lists the volume's files")
check_files(out, "lost-table", wanted)

# Every search at once, looking for lost partitions: the NTFS and both FAT volumes, each file
# under its own root.
lines, out = scan(lost, "lost-table-all", ("--searches", "all", "--loss-kind", "1"))
parts = {(l["start_sector"], l["fs_type"]) for l in lines if l.get("kind") == "partition"}
check(parts == {(2048, 3), (67584, 2), (198656, 1)}, f"lost-table, every search: partitions {parts}")
every = []
for line in open(os.path.join(fixtures, "deep", "lost-table.truth.tsv"), encoding="utf-8"):
    start, path, _, sha, status = line.rstrip("\n").split("\t")
    if status in ("live", "deleted"):
        every.append((os.path.join("NTFS 1", path.split("/", 1)[1]) if start == "2048" else path, sha))
check(len(every) > len(wanted) + 40, "lost-table: the truth lists the FAT volumes' files too")
check_files(out, "lost-table, every search", every)
check(sha256(lost) == before, "lost-table: the image is unchanged")
os.remove(lost)

# ---- 4096-byte sectors ----
disk = unpack("ntfs/lost-mbr-4k.img.xz")
lines, out = scan(disk + "@4096", "lost-mbr-4k")
part = one(lines, "partition", "lost-mbr-4k")
check(part.get("fs_type") == 3 and part.get("start_sector") == 256, f"lost-mbr-4k: partition {part}")
truth = json.load(open(os.path.join(fixtures, "ntfs", "ntfs4k.truth.json"), encoding="utf-8"))
wanted = [(os.path.join("NTFS 1", e["path"].lstrip("/")), e["sha256"]) for e in truth["entries"]
          if e["kind"] != "folder" and (not e["deleted"] or e.get("survived"))]
check_files(out, "lost-mbr-4k", wanted)
os.remove(disk)

# ---- The volume formatted over ----
image = unpack("ntfs/reformatted.img.xz")
before = sha256(image)
lines, out = scan(image, "reformatted")
part = one(lines, "partition", "reformatted")
check(part.get("fs_type") == 3 and part.get("start_sector") == 0, f"reformatted: partition {part}")
lost_dir = os.path.join("NTFS 1", "LostFiles1")
wanted, known = [], set()
for line in open(os.path.join(fixtures, "ntfs", "reformatted.truth.tsv"), encoding="utf-8"):
    _, path, size, sha, survived = line.rstrip("\n").split("\t")
    known.add(os.path.join(lost_dir, path))
    if survived == "1":
        wanted.append((os.path.join(lost_dir, path), None if size == "-" else sha))
check(len(wanted) > 30, "reformatted: records survived")
check_files(out, "reformatted", wanted)
# Nothing made up: every other file is one of the filler's empty files.
for dirpath, _, files in os.walk(out):
    for f in files:
        rel = os.path.relpath(os.path.join(dirpath, f), out)
        if rel not in known:
            check(f.startswith("e") and os.path.getsize(os.path.join(dirpath, f)) == 0, f"reformatted: stray {rel}")
check(sha256(image) == before, "reformatted: the image is unchanged")

shutil.rmtree(tmp)
if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("ok")
