#!/usr/bin/env python3
"""End to end: selvo-bench scan over partitioned disk images (tests/fixtures/partitioned).

For the MBR and the GPT image (an NTFS and a FAT32 partition each): one target line per
partition with its start_sector and file-system type, in table order; with --recover every
deleted file of the truth listing back at DIR/<label>/<path> with its SHA-256, every deleted
folder there; recovered_ok per partition the listing's file count; the image unchanged.
Then --target N picks among the partitions, and a drive where nothing is recognised is still
one target at sector 0 and says so on stderr (also with the wrong sector size).

usage: bench_scan_partitioned_e2e.py BENCH FIXTURE_DIR
"""
import json, lzma, os, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import check, failures, sha256  # noqa: E402

bench, fixtures = sys.argv[1], sys.argv[2]


def run(args):
    p = subprocess.run([bench, "scan", "--mode", "quick"] + args, capture_output=True, text=True)
    lines = [json.loads(l) for l in p.stdout.splitlines() if l.strip()]
    return p.returncode, [l for l in lines if l.get("kind") == "target"], p.stderr


PARTITIONS = [(2048, 3, "TESTVOL (*:NTFS)"), (67584, 2, "FAT32 (*:FAT32)")]

tmp = tempfile.mkdtemp(prefix="selvo-bench-parts-")
try:
    images = {}
    for name in ("mbr", "gpt"):
        path = os.path.join(tmp, name + ".img")
        with lzma.open(os.path.join(fixtures, name + ".img.xz")) as f, open(path, "wb") as out:
            shutil.copyfileobj(f, out)
        images[name] = path

    for name, path in images.items():
        truth = []
        with open(os.path.join(fixtures, name + ".truth.tsv"), encoding="utf-8") as f:
            for line in f:
                start, fs_type, kind, rel, size, digest = line.rstrip("\n").split("\t")
                truth.append((int(start), int(fs_type), kind, rel, digest))
        check(len({t[0] for t in truth}) == 2, f"{name}: the listing covers both partitions")
        before = sha256(path)
        out = os.path.join(tmp, "out-" + name)
        code, targets, err = run(["--recover", out, path])
        check(code == 0, f"{name}: exit {code}: {err[-2000:]}")
        check(sha256(path) == before, f"{name}: the image changed")
        got = [(t["start_sector"], t["fs_type"], t["name"]) for t in targets]
        check(got == PARTITIONS, f"{name}: targets {got}")
        check([t["target"] for t in targets] == [0, 1], f"{name}: target numbers")
        for t in targets:
            files = [e for e in truth if e[0] == t["start_sector"] and e[2] == "file"]
            check(t["scan_result"] == 0, f"{name}@{t['start_sector']}: scan_result {t['scan_result']}")
            check(t["recovered_ok"] == len(files) and t["recovered_failed"] == 0,
                  f"{name}@{t['start_sector']}: recovered {t['recovered_ok']}/{t['recovered_failed']} of {len(files)}")
        for start, _, kind, rel, digest in truth:
            at = os.path.join(out, rel)
            if kind == "folder":
                check(os.path.isdir(at), f"{name}: folder {rel}")
            elif not os.path.isfile(at):
                check(False, f"{name}: {rel} missing")
            else:
                check(sha256(at) == digest, f"{name}: {rel} content")

    mbr = images["mbr"]
    code, targets, _ = run(["--target", "1", mbr])
    check(code == 0 and [(t["target"], t["start_sector"]) for t in targets] == [(1, 67584)], "--target 1: FAT32 only")
    code, _, _ = run(["--target", "2", mbr])
    check(code == 64, f"--target past the partitions: exit {code}")

    # Opened with the wrong sector size, the table points at sectors where nothing is recognised.
    code, targets, err = run([mbr + "@4096"])
    check(code == 0, f"@4096: exit {code}")
    check("no file system recognised on drive 0 at sector 2048 with 4096-byte sectors" in err, f"@4096: stderr {err!r}")
    check([t["files"] for t in targets] == [0], "@4096: one target, no files")

    # A blank drive stays one volume at sector 0, after the partitions of the drive before it.
    blank = os.path.join(tmp, "blank.img")
    with open(blank, "wb") as f:
        f.truncate(1 << 20)
    code, targets, err = run([mbr, blank])
    check(code == 0, f"blank: exit {code}")
    check([(t["image"], t["start_sector"], t["fs_type"]) for t in targets] ==
          [(mbr, 2048, 3), (mbr, 67584, 2), (blank, 0, 8)], f"blank: targets {targets}")
    check("no file system recognised on drive 1 at sector 0 with 512-byte sectors" in err, f"blank: stderr {err!r}")
finally:
    shutil.rmtree(tmp, ignore_errors=True)

if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("ok")
