#!/usr/bin/env python3
"""End to end: the NTFS fixture images cut into split, compressed images of three parts and
scanned through selvo-bench scan --split MAIN.

For each image and compression, the quick scan of the split image must count the same files,
deleted files, folders and bytes as the quick scan of the plain image; with --recover every
deleted entry the truth marks survived comes back at DIR/TESTVOL/<path> with its SHA-256 and
modification time, recovered_failed is 0, and no image file changes.

usage: SplitScanTest.py BENCH WRITER FIXTURE_DIR
"""
import json, lzma, os, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import check, failures, sha256, unix_ns  # noqa: E402

bench, writer, fixtures = sys.argv[1], sys.argv[2], sys.argv[3]


def scan(args):
    p = subprocess.run([bench, "scan", "--mode", "quick"] + args, capture_output=True, text=True)
    lines = [json.loads(l) for l in p.stdout.splitlines() if l.strip()]
    check(p.returncode == 0, f"scan {args}: exit {p.returncode}: {p.stderr[-2000:]}")
    return [l for l in lines if l.get("kind") == "target"]


tmp = tempfile.mkdtemp(prefix="selvo-split-e2e-")
cases = (("ntfs512", 512, "lzma"), ("ntfs512", 512, "none"), ("ntfs4k", 4096, "bzip2"), ("ntfs4k", 4096, "zlib"))
plain = {}
for name, sector, compression in cases:
    src = os.path.join(fixtures, name + ".img.xz")
    if not os.path.exists(src):
        print("skipping: fixture images are not in", fixtures)
        sys.exit(0)
    if name not in plain:
        path = os.path.join(tmp, name + ".img")
        with lzma.open(src) as f, open(path, "wb") as out:
            out.write(f.read())
        plain[name] = path

for name, sector, compression in cases:
    tag = f"{name}/{compression}"
    truth = json.load(open(os.path.join(fixtures, name + ".truth.json")))
    folder = os.path.join(tmp, f"{name}-{compression}")
    os.mkdir(folder)
    p = subprocess.run([writer, plain[name], folder, "--name", "disk", "--compression", compression,
                        "--sector-size", str(sector), "--parts", "3"], capture_output=True, text=True)
    check(p.returncode == 0, f"{tag}: writer exit {p.returncode}: {p.stderr}")
    main = p.stdout.strip()
    files = sorted(os.listdir(folder))
    check(files == ["disk.000", "disk.001", "disk.002", "disk.003", "disk.kqp"], f"{tag}: image files {files}")
    before = {f: sha256(os.path.join(folder, f)) for f in files}

    reference = scan([plain[name] + ("@4096" if sector == 4096 else "")])
    out = os.path.join(tmp, f"out-{name}-{compression}")
    split = scan(["--split", main, "--recover", out])
    check(len(reference) == 1 and len(split) == 1, f"{tag}: one target line each")
    if len(reference) != 1 or len(split) != 1:
        continue
    r, s = reference[0], split[0]
    check(s["image"] == main, f"{tag}: the line's image is {s['image']}")
    for key in ("files", "deleted", "folders", "bytes_found", "fs_type"):
        check(s[key] == r[key], f"{tag}: {key} {s[key]} against {r[key]} of the plain image")
    check(s["recovered_failed"] == 0, f"{tag}: recovered_failed {s['recovered_failed']}")
    check(s["scan_result"] == 0, f"{tag}: scan_result {s['scan_result']}")
    wanted = [e for e in truth["entries"] if e["deleted"] and e.get("survived") and e["kind"] != "folder"]
    check(len(wanted) > 0, f"{tag}: the truth lists surviving deleted files")
    for e in wanted:
        rel = e["path"].lstrip("/")
        at = os.path.join(out, truth["label"], os.path.dirname(rel), e["names"][0])
        if not os.path.isfile(at):
            check(False, f"{tag}: {rel} missing")
            continue
        check(sha256(at) == e["sha256"], f"{tag}: {rel} content")
        check(os.stat(at).st_mtime_ns == unix_ns(e["mtime"]), f"{tag}: {rel} mtime")
    after = {f: sha256(os.path.join(folder, f)) for f in files}
    check(after == before, f"{tag}: an image file changed")

subprocess.run(["rm", "-rf", tmp])
if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("ok")
