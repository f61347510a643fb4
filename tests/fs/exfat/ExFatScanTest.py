#!/usr/bin/env python3
"""End to end: selvo-bench scan --mode quick --recover over the exFAT fixture images.

Every deleted file of a listing comes back at DIR/<label>/<path> with its SHA-256 and its
modification time to the second (the volumes were written under another zone, so this checks
the zone the entries record); a file whose chain was cleared (a listing row marked 0) is read
over the free clusters from its first one, and is whole too.
The target is type 7 with scan result 0 and no failed file; the image is unchanged.

usage: ExFatScanTest.py BENCH FIXTURE_DIR
"""
import calendar, hashlib, json, lzma, os, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from e2e import check, failures, sha256  # noqa: E402

bench, fixtures = sys.argv[1], sys.argv[2]


def sha256_bytes(data):
    return hashlib.sha256(data).hexdigest()


tmp = tempfile.mkdtemp(prefix="selvo-exfat-e2e-")
try:
    # The volume's folder bears its label.
    for name, suffix, label in (("exfat512", "", "Données 21"), ("exfat4k", "@4096", "Quatre K")):
        path = os.path.join(tmp, name + ".img")
        with lzma.open(os.path.join(fixtures, name + ".img.xz")) as f, open(path, "wb") as out:
            out.write(f.read())
        before = sha256(path)
        out = os.path.join(tmp, "out-" + name)
        p = subprocess.run([bench, "scan", "--mode", "quick", "--recover", out, path + suffix],
                           capture_output=True, text=True, env=dict(os.environ, TZ="UTC"))
        check(p.returncode == 0, f"{name}: exit {p.returncode}: {p.stderr[-2000:]}")
        check(sha256(path) == before, f"{name}: the image changed")
        targets = [json.loads(l) for l in p.stdout.splitlines() if l.strip() and json.loads(l).get("kind") == "target"]
        check(len(targets) == 1, f"{name}: one target line")
        if targets:
            t = targets[0]
            check(t["fs_type"] == 7, f"{name}: fs_type {t['fs_type']}")
            check(t["scan_result"] == 0, f"{name}: scan_result {t['scan_result']}")
            check(t["recovered_failed"] == 0, f"{name}: recovered_failed {t['recovered_failed']}")
        with open(os.path.join(fixtures, name + ".listing"), encoding="utf-8") as f:
            rows = [l.rstrip("\n").split("\t") for l in f if l.strip()]
        for row in rows:
            status, rel, size, mtime, digest, whole = row[:6]
            at = os.path.join(out, label, rel)
            if status != "1":
                continue
            if digest == "-":
                check(os.path.isdir(at), f"{name}: folder {rel}")
                continue
            if not os.path.isfile(at):
                check(False, f"{name}: {rel} missing")
                continue
            with open(at, "rb") as f:
                data = f.read()
            check(sha256_bytes(data) == digest, f"{name}: {rel} content")
            want = calendar.timegm(time.strptime(mtime, "%Y-%m-%d %H:%M:%S"))
            check(int(os.stat(at).st_mtime) == want, f"{name}: {rel} mtime {int(os.stat(at).st_mtime)} != {want}")
finally:
    shutil.rmtree(tmp)

if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("ok")
