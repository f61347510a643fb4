#!/usr/bin/env python3
"""End to end, two processes: selvo-bench scan --enumerate --save R --listing A, then
selvo-bench load R --listing B --recover DIR, over the NTFS (512- and 4096-byte sectors), FAT16
and partitioned FAT32 fixture images.

A and B are byte-identical; files, deleted, folders and bytes_found equal; what the load
recovers is what a scan recovers (names, SHA-256, modification times), and for NTFS every
deleted entry the scans find; recovered_failed 0; the image unchanged. Then the
failures: a missing or damaged file, or a disk that is not the saved one, exit 1 with an error
line; --save over several targets exits 64.

usage: ScanLoadTest.py BENCH FIXTURES_DIR
"""
import json, lzma, os, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import check, failures, found_deleted, sha256, unix_ns  # noqa: E402

bench, fixtures = sys.argv[1], sys.argv[2]


def run(args):
    p = subprocess.run([bench] + args, capture_output=True, text=True)
    lines = [json.loads(l) for l in p.stdout.splitlines() if l.strip()]
    return p.returncode, lines, p.stderr


def target_line(lines):
    t = [l for l in lines if l.get("kind") == "target"]
    return t[0] if len(t) == 1 else None


def tree(folder):
    out = {}
    for base, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(base, n)
            out[os.path.relpath(p, folder)] = (sha256(p), os.stat(p).st_mtime_ns)
    return out


CASES = [  # name, xz fixture, sector-size suffix, --target, NTFS truth
    ("ntfs512", "ntfs/ntfs512.img.xz", "", None, "ntfs/ntfs512.truth.json"),
    ("ntfs4k", "ntfs/ntfs4k.img.xz", "@4096", None, "ntfs/ntfs4k.truth.json"),
    ("fat16", "fat/fat16.img.xz", "", None, None),
    ("mbr-fat32", "partitioned/mbr.img.xz", "", "1", None),
]

tmp = tempfile.mkdtemp(prefix="selvo-bench-load-")
try:
    images = {}
    for name, xz, suffix, target, truth_name in CASES:
        path = os.path.join(tmp, name + ".img")
        with lzma.open(os.path.join(fixtures, xz)) as f, open(path, "wb") as out:
            shutil.copyfileobj(f, out)
        images[name] = path
        before = sha256(path)
        work = os.path.join(tmp, name)
        os.mkdir(work)
        rsf, a, b = os.path.join(work, "r.rsf"), os.path.join(work, "a.txt"), os.path.join(work, "b.txt")
        pick = ["--target", target] if target else []
        code, lines, err = run(["scan", "--mode", "quick", "--enumerate"] + pick +
                               ["--save", rsf, "--listing", a, path + suffix])
        check(code == 0, f"{name}: scan exit {code}: {err[-2000:]}")
        scanned = target_line(lines)
        check(scanned is not None and scanned["save_bytes"] == os.path.getsize(rsf), f"{name}: save fields")
        code, lines, err = run(["load", rsf, "--listing", b, "--recover", os.path.join(work, "loaded"), path + suffix])
        check(code == 0, f"{name}: load exit {code}: {err[-2000:]}")
        loaded = target_line(lines)
        check(loaded is not None, f"{name}: one target line after the load")
        if scanned is None or loaded is None:
            continue
        check(open(a, "rb").read() == open(b, "rb").read() and os.path.getsize(a) > 0, f"{name}: listings differ")
        for key in ("files", "deleted", "folders", "bytes_found", "fs_type", "start_sector", "name", "target"):
            check(scanned[key] == loaded[key], f"{name}: {key} {scanned[key]} after the scan, {loaded[key]} after the load")
        # Every file comes back; one whose clusters met another's is partial "uncertain" after a
        # load as after the scan (the trees below are compared byte for byte).
        check(loaded["recovered_failed"] == 0, f"{name}: recovery failures")
        check(loaded["recovered_ok"] + loaded["recovered_partial"] == loaded["files"],
              f"{name}: recovered_ok {loaded['recovered_ok']}, partial {loaded['recovered_partial']}")
        # What a scan recovers, in a process of its own.
        code, _, err = run(["scan", "--mode", "quick", "--enumerate"] + pick +
                           ["--recover", os.path.join(work, "scanned"), path + suffix])
        check(code == 0, f"{name}: scan --recover exit {code}")
        after_scan, after_load = tree(os.path.join(work, "scanned")), tree(os.path.join(work, "loaded"))
        check(after_scan and after_scan == after_load, f"{name}: the load recovered other files than the scan")
        if truth_name:
            truth = json.load(open(os.path.join(fixtures, truth_name)))
            for e in truth["entries"]:
                if not found_deleted(e) or e["kind"] == "folder":
                    continue
                rel = os.path.join(truth["label"], os.path.dirname(e["path"].lstrip("/")), e["names"][0])
                got = after_load.get(rel)
                check(got == (e["sha256"], unix_ns(e["mtime"])), f"{name}: {rel} after the load")
        check(sha256(path) == before, f"{name}: the image changed")

    # Failures.
    good = os.path.join(tmp, "fat16", "r.rsf")
    code, lines, _ = run(["load", os.path.join(tmp, "missing.rsf"), images["fat16"]])
    check(code == 1 and lines and lines[0].get("kind") == "error", f"missing file: exit {code}")
    damaged = os.path.join(tmp, "damaged.rsf")
    with open(good, "rb") as f, open(damaged, "wb") as out:
        out.write(f.read()[:-20])
    code, lines, _ = run(["load", damaged, images["fat16"]])
    check(code == 1 and lines and lines[0].get("kind") == "error", f"damaged file: exit {code}")
    code, lines, _ = run(["load", good, images["ntfs512"]])
    check(code == 1 and lines and lines[0].get("kind") == "error", f"another disk: exit {code}")
    code, _, _ = run(["scan", "--mode", "quick", "--enumerate", "--save", os.path.join(tmp, "x.rsf"), images["mbr-fat32"]])
    check(code == 64, f"--save over two targets: exit {code}")
finally:
    shutil.rmtree(tmp, ignore_errors=True)

print("failures:", len(failures))
sys.exit(1 if failures else 0)
