#!/usr/bin/env python3
"""End to end: selvo-bench scan --mode complete --searches ext2 --recover over disks composed
from the committed Ext2/Ext3 volumes.

  lost-table   2048 zero sectors, then the 40-group ext2 volume: found at its primary copy
  no-primary   the same with the primary superblock zeroed: found through group 1's copy
  ext3         the 4 KiB-block ext3 volume behind 2048 zero sectors, read at 512 and as
               "img@4096": the same start (the view's 512-byte sectors) and the same files

Every file of the truth listing whose bytes survive, live or deleted, comes back byte-exact at
DIR/EXT2/<path> (DIR/EXT3 for Ext3) with its modification time; the image is never changed.

usage: Ext2CompleteScanTest.py BENCH FIXTURE_DIR
"""
import json, lzma, os, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from e2e import check, failures, sha256  # noqa: E402

bench, fixtures = sys.argv[1], sys.argv[2]
LEAD = 2048


def truth(name):
    with open(os.path.join(fixtures, name + ".truth"), encoding="utf-8") as f:
        return [l.rstrip("\n").split("\t") for l in f if l.strip()]


def volume(name):
    with lzma.open(os.path.join(fixtures, name + ".img.xz")) as f:
        return f.read()


tmp = tempfile.mkdtemp(prefix="selvo-ext2-complete-", dir=os.path.dirname(os.path.abspath(bench)))
try:
    runner = os.path.join(tmp, "selvo_bench_scan")
    os.link(bench, runner)
    ext2 = volume("ext2-128")
    no_primary = bytearray(ext2)
    no_primary[1024:2048] = bytes(1024)
    disks = {
        "lost-table": (bytes(LEAD * 512) + ext2, "ext2-128"),
        "no-primary": (bytes(LEAD * 512) + bytes(no_primary), "ext2-128"),
        "ext3": (bytes(LEAD * 512) + volume("ext3-4k"), "ext3-4k"),
    }
    # (disk, suffix, fs type, data start, evidence)
    cases = (("lost-table", "", 4, LEAD + 2, 60), ("no-primary", "", 4, LEAD + 2050, 45),
             ("ext3", "", 5, LEAD + 2, 60), ("ext3", "@4096", 5, LEAD + 2, 60))
    paths = {}
    for name, (data, _) in disks.items():
        paths[name] = os.path.join(tmp, name + ".img")
        with open(paths[name], "wb") as out:
            out.write(data)
    digests = {name: sha256(path) for name, path in paths.items()}

    for name, suffix, fs_type, data_start, evidence in cases:
        label = name + suffix
        out = os.path.join(tmp, "out-" + label.replace("@", "-"))
        p = subprocess.run([runner, "scan", "--mode", "complete", "--searches", "ext2", "--recover", out,
                            paths[name] + suffix], capture_output=True, text=True, env=dict(os.environ, TZ="UTC"))
        check(p.returncode == 0, f"{label}: exit {p.returncode}: {p.stderr[-2000:]}")
        lines = [json.loads(l) for l in p.stdout.splitlines() if l.strip()]
        parts = [l for l in lines if l.get("kind") == "partition"]
        check(len(parts) == 1, f"{label}: {len(parts)} partition lines: {parts}")
        # The kept partition's tree has the builder's clone of the found root, named by type.
        root_name = ("EXT3" if fs_type == 5 else "EXT2")
        if parts:
            part = parts[0]
            check(part["fs_type"] == fs_type, f"{label}: fs_type {part['fs_type']}")
            check(part["start_sector"] == LEAD, f"{label}: start {part['start_sector']}")
            check(part["data_start_sector"] == data_start, f"{label}: data start {part['data_start_sector']}")
            spc = 8 if fs_type == 5 else 2
            check(part["sectors_per_cluster"] == spc, f"{label}: sectors per cluster {part['sectors_per_cluster']}")
            check(part["evidence"] == evidence, f"{label}: evidence {part['evidence']}")
            check(part["root"] == root_name, f"{label}: root {part['root']}")
        searches = [l for l in lines if l.get("kind") == "search"]
        check(any(s.get("search") == "ext2" for s in searches), f"{label}: no ext2 search line")
        root = os.path.join(out, root_name)
        for path_, ino, size, mtime, deleted, recoverable, digest in truth(disks[name][1]):
            at = os.path.join(root, path_)
            if digest == "-":
                continue
            if recoverable != "1":
                check(not os.path.exists(at) or sha256(at) == digest, f"{label}: {path_} written wrong")
                continue
            if not os.path.isfile(at):
                check(False, f"{label}: {path_} missing")
                continue
            check(sha256(at) == digest, f"{label}: {path_} content")
            check(int(os.stat(at).st_mtime) == int(mtime), f"{label}: {path_} mtime {int(os.stat(at).st_mtime)} != {mtime}")
    for name, path in paths.items():
        check(sha256(path) == digests[name], f"{name}: the image changed")
finally:
    shutil.rmtree(tmp)

if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("ok")
