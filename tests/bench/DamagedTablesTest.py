#!/usr/bin/env python3
"""End to end: selvo-bench scan --recover, quick and complete, over disks whose volumes are all
there but whose table or first boot record is damaged (tests/fixtures/damaged-tables): volume
boot records zeroed with their backups intact, table entries that disagree with their volumes,
a GPT whose primary is wiped, a GPT of 4096-byte sectors read as an image names it and with the
drive table's @4096.

For every disk and scan mode: each volume is a target (quick) or a partition (complete) at its
real start with its file system; every file whose bytes are all on the disk comes back at its
path with its SHA-256 (quick: the deleted ones, under the volume label; complete: live and
deleted, under the root the scan names); no file counted recovered holds another file's bytes;
the image is left as it was.

usage: DamagedTablesTest.py BENCH FIXTURE_DIR
"""
import os, re, shutil, sys, tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "support"))
sys.path.insert(0, here)
from e2e import check, failures, sha256  # noqa: E402
from disk_cases import EMPTY, load_truth, run_scan, unpack  # noqa: E402

bench, fixtures = sys.argv[1], sys.argv[2]

# disk, drive suffix, {volume start (in the drive's sectors): file-system type}
CASES = [
    ("backups", "", {2048: 3, 67584: 2, 198656: 4}),       # boot records zeroed, backups intact
    ("shifted", "", {2048: 3, 67584: 2, 198656: 4}),       # entries 8 late, halved, 1024 early
    ("gpt-backup", "", {2048: 3, 67584: 2}),               # primary GPT wiped
    ("gpt-4k", "", {256: 3, 16640: 1}),                    # 4Kn GPT: the image tells its size
    ("gpt-4k", "@4096", {256: 3, 16640: 1}),               # ... and the drive table says it
]


tmp = tempfile.mkdtemp(prefix="selvo-damaged-tables-")
try:
    images = {}
    for name, suffix, volumes in CASES:
        if name not in images:
            images[name] = os.path.join(tmp, name + ".img")
            unpack(os.path.join(fixtures, name + ".img.xz"), images[name])
        truth = load_truth(fixtures, name)
        check({t[0] for t in truth} == set(volumes), f"{name}: the truth covers the volumes")
        before = sha256(images[name])
        for mode in ("quick", "complete"):
            case = f"{name}{suffix} {mode}"
            out = os.path.join(tmp, "out")
            shutil.rmtree(out, ignore_errors=True)
            code, lines, err = run_scan(bench, images[name] + suffix, mode, out)
            check(code == 0, f"{case}: exit {code}: {err[-1500:]}")
            # Where each volume's files are: quick, below its label; complete, below its root.
            if mode == "quick":
                found = {t["start_sector"]: t["fs_type"] for t in lines if t.get("kind") == "target"}
                folder = {t[0]: t[1] for t in truth}
                wanted = [t for t in truth if t[5] == "deleted"]
            else:
                parts = [p for p in lines if p.get("kind") == "partition"]
                found = {p["start_sector"]: p["fs_type"] for p in parts}
                folder = {p["start_sector"]: p["root"] for p in parts}
                wanted = [t for t in truth if t[5] in ("live", "deleted")]
            for start, fs_type in volumes.items():
                check(found.get(start) == fs_type, f"{case}: volume at {start}: {found.get(start)}, want {fs_type}")
            # A volume the table lists twice (as its entry gives it, then as the volume does) is
            # two targets; the second one's folder gets a suffix ("FAT32_000").
            tops = {}
            for top in os.listdir(out) if os.path.isdir(out) else []:
                tops.setdefault(re.sub(r"_\d{3}$", "", top), []).append(top)
            for start, _, rest, _, sha, _ in wanted:
                where = folder.get(start, "?")
                paths = [os.path.join(out, top, rest) for top in tops.get(where, [])]
                paths = [p for p in paths if os.path.isfile(p)]
                check(paths, f"{case}: {where}/{rest} missing")
                check(not paths or sha in {sha256(p) for p in paths}, f"{case}: {where}/{rest} differs")
            # Nothing counted recovered holds another file's bytes: a file the bench did not
            # report as failed or partial is its own file, or no file of the disk at all.
            reported = {os.path.realpath(l["path"]) for l in lines if l.get("kind") == "file_result"}
            own = {}
            for start, _, rest, _, sha, _ in truth:
                own.setdefault(os.path.join(folder.get(start, "?"), rest), set()).add(sha)
            every = {t[4] for t in truth if t[5] != "damaged"} - {EMPTY, "-"}
            for dirpath, _, files in os.walk(out):
                for f in files:
                    path = os.path.join(dirpath, f)
                    if os.path.realpath(path) in reported:
                        continue
                    rel = re.sub(r"^([^/]*)_\d{3}/", r"\1/", os.path.relpath(path, out))
                    digest = sha256(path)
                    if rel in own:
                        check(digest in own[rel] or digest == EMPTY and own[rel] <= {EMPTY},
                              f"{case}: {rel} counted recovered with other bytes")
                    else:
                        check(digest not in every, f"{case}: {rel} counted recovered with another file's bytes")
        check(sha256(images[name]) == before, f"{name}: the image changed")
finally:
    shutil.rmtree(tmp, ignore_errors=True)

if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("ok")
