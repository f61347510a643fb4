#!/usr/bin/env python3
"""End to end: selvo-bench scan --mode quick --recover over the Ext2/Ext3 fixture images.

Every deleted file whose block pointers survived comes back at DIR/<Ext2 1|Ext3 1>/<path> with
its SHA-256 and modification time; every deleted folder is there unless all its files failed;
the files whose data is gone are counted failed, are absent and are named in the main log ("data
blocks not located"). The
image is never changed. An ext4 volume is not taken for Ext2: type 8, nothing found, and the
log names the features that keep it out. On the volume whose files the kernel removed, nothing
counts as recovered that is not byte-exact.

usage: Ext2ScanTest.py BENCH FIXTURE_DIR
"""
import json, lzma, os, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from e2e import check, failures, sha256  # noqa: E402

bench, fixtures = sys.argv[1], sys.argv[2]


def truth(name):
    with open(os.path.join(fixtures, name + ".truth"), encoding="utf-8") as f:
        return [l.rstrip("\n").split("\t") for l in f if l.strip()]


# The program folder (where the main log goes) is the bench's own: run a hard link of it from a
# folder of this test's.
tmp = tempfile.mkdtemp(prefix="selvo-ext2-e2e-", dir=os.path.dirname(os.path.abspath(bench)))
try:
    runner = os.path.join(tmp, "selvo_bench_scan")
    os.link(bench, runner)
    log = os.path.join(tmp, "Kestrix.log")
    cases = (("ext2-128", "", 4), ("ext2-256", "", 4), ("ext2-256", "@4096", 4), ("ext3-4k", "", 5),
             ("honest", "", 4), ("ext4", "", 8), ("kernel", "", 5))
    images = {}
    for name, suffix, fs_type in cases:
        label = name + suffix
        if name not in images:
            path = os.path.join(tmp, name + ".img")
            with lzma.open(os.path.join(fixtures, name + ".img.xz")) as f, open(path, "wb") as out:
                out.write(f.read())
            images[name] = path
        path = images[name]
        before = sha256(path)
        out = os.path.join(tmp, "out-" + label.replace("@", "-"))
        if os.path.exists(log):
            os.unlink(log)
        p = subprocess.run([runner, "scan", "--mode", "quick", "--recover", out, path + suffix],
                           capture_output=True, text=True, env=dict(os.environ, TZ="America/New_York"))
        check(p.returncode == 0, f"{label}: exit {p.returncode}: {p.stderr[-2000:]}")
        check(sha256(path) == before, f"{label}: the image changed")
        targets = [json.loads(l) for l in p.stdout.splitlines() if l.strip() and json.loads(l).get("kind") == "target"]
        check(len(targets) == 1, f"{label}: one target line")
        if not targets:
            continue
        t = targets[0]
        check(t["fs_type"] == fs_type, f"{label}: fs_type {t['fs_type']}")
        text = open(log, encoding="utf-8", errors="replace").read() if os.path.exists(log) else ""
        if fs_type == 8:
            check(t["files"] == 0 and t["folders"] == 0, f"{label}: something was found")
            for feature in ("extent", "64bit", "flex_bg"):
                check(feature in text, f"{label}: the log does not name {feature}")
            continue
        check(t["scan_result"] == 0, f"{label}: scan_result {t['scan_result']}")
        root = os.path.join(out, "Ext3 1" if fs_type == 5 else "Ext2 1")
        rows = truth(name)
        if name == "kernel":
            by_path = {r[0]: r[6] for r in rows}
            written = []
            for folder, _, names in os.walk(root):
                written += [os.path.relpath(os.path.join(folder, n), root) for n in names]
            for rel in written:
                check(by_path.get(rel) == sha256(os.path.join(root, rel)), f"{label}: {rel} is not byte-exact")
            check(t["recovered_ok"] == len(written), f"{label}: recovered_ok {t['recovered_ok']} != {len(written)}")
            continue
        lost = [r for r in rows if r[4] == "1" and r[6] != "-" and r[5] == "0"]
        check(t["recovered_failed"] == len(lost), f"{label}: recovered_failed {t['recovered_failed']} != {len(lost)}")
        for path_, ino, size, mtime, deleted, recoverable, digest in rows:
            at = os.path.join(root, path_)
            if deleted != "1":
                continue
            if digest == "-":
                # A folder whose every file failed is not left behind empty.
                inside = [r for r in rows if r[0].startswith(path_ + "/") and r[6] != "-"]
                if inside and not any(r[5] == "1" for r in inside):
                    check(not os.path.exists(at), f"{label}: folder {path_} left behind empty")
                else:
                    check(os.path.isdir(at), f"{label}: folder {path_}")
                continue
            if recoverable != "1":
                check(not os.path.exists(at), f"{label}: {path_} was written though its data is gone")
                check(os.path.basename(path_) + ": data blocks not located" in text,
                      f"{label}: {path_} not logged as not located")
                continue
            if not os.path.isfile(at):
                check(False, f"{label}: {path_} missing")
                continue
            check(sha256(at) == digest, f"{label}: {path_} content")
            check(int(os.stat(at).st_mtime) == int(mtime), f"{label}: {path_} mtime {int(os.stat(at).st_mtime)} != {mtime}")
finally:
    shutil.rmtree(tmp)

if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("ok")
