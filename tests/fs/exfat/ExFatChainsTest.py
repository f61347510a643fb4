#!/usr/bin/env python3
"""End to end through selvo-bench over the generated exFAT images (make_generated.sh).

chains.img: deleted files whose kept FAT chains run in 2, 7 and 38 extents, the gaps held by a
live file. Quick and complete scans bring each back byte-exact at its path, counted recovered.
Then one entry of scan.tif's chain is broken (a loop, a cluster past the heap, a cluster in use):
that file is counted partial and holds only bytes of its own, the others are unchanged.

live-disk.img: an MBR, exFAT at sector 2048 with one FAT and a 15-character label, live files in
nested folders. The complete scan of the whole disk brings every file back byte-exact at its path
under a root with the volume's label, and nothing lands in a lost-files folder.

usage: ExFatChainsTest.py BENCH FIXTURE_DIR
"""
import hashlib, json, lzma, os, shutil, struct, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from e2e import check, failures  # noqa: E402

bench, fixtures = sys.argv[1], sys.argv[2]


def run(image, out, mode):
    args = [bench, "scan", "--mode", mode, "--recover", out]
    if mode == "complete":
        args += ["--searches", "exfat"]
    p = subprocess.run(args + [image], capture_output=True, text=True, env=dict(os.environ, TZ="UTC"))
    lines = [json.loads(l) for l in p.stdout.splitlines() if l.strip()]
    return p.returncode, lines, p.stderr


def find(out, rel):
    """The recovered file at <root folder>/rel, whatever the root folder is called."""
    for root in sorted(os.listdir(out)):
        at = os.path.join(out, root, rel)
        if os.path.isfile(at):
            return at
    return None


def read(path):
    with open(path, "rb") as f:
        return f.read()


tmp = tempfile.mkdtemp(prefix="selvo-exfat-chains-")
try:
    with open(os.path.join(fixtures, "chains.json")) as f:
        info = json.load(f)
    with lzma.open(os.path.join(fixtures, "chains.img.xz")) as f:
        pristine = f.read()
    cluster = info["cluster"]
    fat = info["fat_sector"] * 512
    files = {f["path"]: f for f in info["files"]}
    scan = files["photos/scan.tif"]
    filler = files["filler.bin"]
    heap = struct.unpack_from("<I", pristine, 88)[0] * 512

    def broken(target):
        """The image with scan.tif's 11th cluster leading to target."""
        data = bytearray(pristine)
        struct.pack_into("<I", data, fat + 4 * scan["clusters"][10], target)
        return bytes(data)

    variants = [
        ("whole", pristine, None),
        ("loop", broken(scan["clusters"][3]), "photos/scan.tif"),
        ("past the heap", broken(info["clusters"] + 2 + 5), "photos/scan.tif"),
        ("in use", broken(filler["clusters"][4]), "photos/scan.tif"),
    ]
    for name, image, hurt in variants:
        path = os.path.join(tmp, "chains.img")
        with open(path, "wb") as f:
            f.write(image)
        for mode in ("quick", "complete"):
            what = f"{name}/{mode}"
            out = os.path.join(tmp, f"out-{name}-{mode}".replace(" ", "-"))
            code, lines, err = run(path, out, mode)
            check(code == 0, f"{what}: exit {code}: {err[-2000:]}")
            totals = [l for l in lines if l.get("kind") in ("target", "summary")]
            t = totals[-1] if totals else {}
            check(t.get("recovered_partial") == (1 if hurt else 0), f"{what}: recovered_partial {t.get('recovered_partial')}")
            for rel, f in files.items():
                if mode == "quick" and not f["deleted"]:
                    continue  # the quick scan lists deleted files
                at = find(out, rel)
                if not at:
                    check(False, f"{what}: {rel} missing")
                    continue
                data = read(at)
                if rel == hurt:
                    want = (pristine[heap + (c - 2) * cluster:heap + (c - 1) * cluster] for c in f["clusters"][:11])
                    own = b"".join(want)[:len(data)]
                    check(len(data) < f["size"], f"{what}: {rel} is {len(data)} bytes, not short of {f['size']}")
                    check(data == own, f"{what}: {rel} holds bytes that are not its own")
                else:
                    check(hashlib.sha256(data).hexdigest() == f["sha256"], f"{what}: {rel} content")

    # ---- the live disk ----
    with open(os.path.join(fixtures, "live-disk.json")) as f:
        live = json.load(f)
    path = os.path.join(tmp, "live-disk.img")
    with lzma.open(os.path.join(fixtures, "live-disk.img.xz")) as f, open(path, "wb") as out_file:
        out_file.write(f.read())
    out = os.path.join(tmp, "out-live")
    code, lines, err = run(path, out, "complete")
    check(code == 0, f"live: exit {code}: {err[-2000:]}")
    roots = [l for l in lines if l.get("kind") == "root"]
    check(any(r.get("label") == live["label"] for r in roots), f"live: no root with label {live['label']!r}: {roots}")
    totals = [l for l in lines if l.get("kind") in ("target", "summary")]
    t = totals[-1] if totals else {}
    check(t.get("recovered_failed") == 0 and t.get("recovered_partial") == 0, f"live: counts {t}")
    for f in live["files"]:
        at = find(out, f["path"])
        check(at is not None and hashlib.sha256(read(at)).hexdigest() == f["sha256"], f"live: {f['path']}")
    for dirpath, _, names in os.walk(out):
        check("LostFiles" not in dirpath, f"live: {dirpath} holds {names}")
finally:
    shutil.rmtree(tmp)

if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("ok")
