#!/usr/bin/env python3
"""End to end, two processes: a quick scan of a volume saved with selvo-bench scan --enumerate
--save, the volume then written (a new file took a deleted file's own record, its MFT record,
inode or FAT or exFAT directory entry, and its clusters: tests/fixtures/saved-changed), and the
result loaded with selvo-bench load --recover over the written volume.

For NTFS, Ext2, FAT16 and exFAT: the file whose record the new file took fails with the cause
"changed" and leaves nothing behind; the other deleted file still comes back whole. On NTFS, Ext2,
FAT16 and exFAT again with the records kept and only the clusters taken (a new file in another
folder, a live file grown): the file fails "overwritten", never counted whole with the other's
bytes.
Loaded over the volume as it was saved, both come back whole.

usage: LoadedChangedTest.py BENCH FIXTURE_DIR
"""
import json, lzma, os, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import check, failures, sha256  # noqa: E402

bench, fixtures = sys.argv[1], sys.argv[2]


def run(args):
    p = subprocess.run([bench] + args, capture_output=True, text=True)
    return p.returncode, [json.loads(l) for l in p.stdout.splitlines() if l.strip()], p.stderr


def unpack(name, path):
    with lzma.open(os.path.join(fixtures, name + ".img.xz")) as f, open(path, "wb") as out:
        shutil.copyfileobj(f, out)


truth = {}
with open(os.path.join(fixtures, "truth.tsv"), encoding="utf-8") as f:
    for line in f:
        fs, path, size, sha, expect = line.rstrip("\n").split("\t")
        truth.setdefault(fs, []).append((path, sha, expect))

tmp = tempfile.mkdtemp(prefix="selvo-loaded-changed-")
try:
    for fs, files in truth.items():
        kinds = {e for _, _, e in files}
        check(kinds in ({"changed", "ok"}, {"overwritten", "ok"}), f"{fs}: the truth holds a changed and an intact file")
        # The same path in both states: the saved target is found again by its disk's identity.
        image = os.path.join(tmp, fs + ".img")
        rsf = os.path.join(tmp, fs + ".rsf")
        unpack(fs + "-before", image)
        code, _, err = run(["scan", "--mode", "quick", "--enumerate", "--save", rsf, image])
        check(code == 0, f"{fs}: save exit {code}: {err[-500:]}")
        for state in ("before", "after"):
            unpack(f"{fs}-{state}", image)
            out = os.path.join(tmp, f"out-{fs}-{state}")
            code, lines, err = run(["load", rsf, "--recover", out, image])
            check(code == 0, f"{fs} {state}: load exit {code}: {err[-500:]}")
            results = {os.path.relpath(l["path"], out): l for l in lines if l.get("kind") == "file_result"}
            for path, sha, expect in files:
                at = os.path.join(out, path)
                if state == "after" and expect != "ok":
                    r = results.get(path, {})
                    check(r.get("result") == "failed" and r.get("cause") == expect,
                          f"{fs} {state}: {path}: {r or 'counted recovered'}")
                    check(not os.path.exists(at), f"{fs} {state}: {path} left in the folder")
                else:
                    check(path not in results, f"{fs} {state}: {path}: {results.get(path)}")
                    check(os.path.isfile(at) and sha256(at) == sha, f"{fs} {state}: {path} missing or different")
finally:
    shutil.rmtree(tmp, ignore_errors=True)

if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("ok")
