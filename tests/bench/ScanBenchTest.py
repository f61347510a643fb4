#!/usr/bin/env python3
"""End to end: selvo-bench scan --mode quick --recover over the NTFS fixture images.

Every deleted entry of the truth listing the scans find (its record survived, or its folder's
index names it) must come back at DIR/TESTVOL/<path> with its name, folder, SHA-256 and
modification time (to 100 ns); recovered_ok is their count, recovered_failed 0; the image is
unchanged; a destination that takes no more bytes fails the run. Then complete mode over a whole
drive, and the command-line contract: bad arguments, --target out of range, two images in order,
and SELVO_DRIVES without an IMAGE.

usage: ScanBenchTest.py BENCH FIXTURE_DIR
"""
import json, lzma, os, resource, signal, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import check, failures, found_deleted, sha256, unix_ns  # noqa: E402

bench, fixtures = sys.argv[1], sys.argv[2]


def run(args, env=None):
    p = subprocess.run([bench, "scan"] + args, capture_output=True, text=True, env=env)
    lines = [json.loads(l) for l in p.stdout.splitlines() if l.strip()]
    return p.returncode, lines, p.stderr


# --help says what the user's answer on the loss changes.
p = subprocess.run([bench, "scan", "--help"], capture_output=True, text=True)
check(p.returncode == 0 and "--loss-kind N" in p.stdout and "one file system per drive" in p.stdout,
      f"scan --help: exit {p.returncode}: {p.stdout[-500:]}")

tmp = tempfile.mkdtemp(prefix="selvo-bench-e2e-")
images = {}
for name, suffix in (("ntfs512", ""), ("ntfs4k", "@4096")):
    src = os.path.join(fixtures, name + ".img.xz")
    if not os.path.exists(src):
        print("skipping: fixture images are not in", fixtures)
        sys.exit(0)
    path = os.path.join(tmp, name + ".img")
    with lzma.open(src) as f, open(path, "wb") as out:
        out.write(f.read())
    images[name] = (path, suffix)

for name, (path, suffix) in images.items():
    truth = json.load(open(os.path.join(fixtures, name + ".truth.json")))
    before = sha256(path)
    out = os.path.join(tmp, "out-" + name)
    code, lines, err = run(["--mode", "quick", "--recover", out, path + suffix])
    check(code == 0, f"{name}: exit {code}: {err[-2000:]}")
    check(sha256(path) == before, f"{name}: the image changed")
    wanted = [e for e in truth["entries"] if found_deleted(e) and e["kind"] != "folder"]
    for e in wanted:
        rel = e["path"].lstrip("/")
        folder = os.path.dirname(rel)
        at = os.path.join(out, truth["label"], folder, e["names"][0])
        if not os.path.isfile(at):
            check(False, f"{name}: {rel} missing")
            continue
        check(sha256(at) == e["sha256"], f"{name}: {rel} content")
        check(os.stat(at).st_mtime_ns == unix_ns(e["mtime"]), f"{name}: {rel} mtime")
    for e in truth["entries"]:
        if found_deleted(e) and e["kind"] == "folder":
            check(os.path.isdir(os.path.join(out, truth["label"], e["path"].lstrip("/"))), f"{name}: folder {e['path']}")
    targets = [l for l in lines if l.get("kind") == "target"]
    check(len(targets) == 1, f"{name}: one target line")
    if targets:
        check(targets[0]["recovered_ok"] == len(wanted), f"{name}: recovered_ok {targets[0]['recovered_ok']} of {len(wanted)}")
        check(targets[0]["recovered_failed"] == 0, f"{name}: recovered_failed {targets[0]['recovered_failed']}")
        check(targets[0]["recovered_partial"] == 0, f"{name}: recovered_partial {targets[0]['recovered_partial']}")
        check(targets[0]["scan_result"] == 0, f"{name}: scan_result {targets[0]['scan_result']}")
        check(targets[0]["fs_type"] == 3 and targets[0]["deleted"] == targets[0]["files"], f"{name}: counts")
        check(targets[0]["unread_folders"] == {"count": 0, "paths": [], "records_lost": 0, "records": []},
              f"{name}: unread_folders {targets[0].get('unread_folders')}")


# Files that cannot be written fail the run, whatever was found and said: a destination that takes
# no file past 4 KiB (EFBIG, as a full disk's ENOSPC) leaves files unwritten.
def small_files_only():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))


path = images["ntfs512"][0]
p = subprocess.run([bench, "scan", "--mode", "quick", "--recover", os.path.join(tmp, "out-full"), path],
                   capture_output=True, text=True, preexec_fn=small_files_only)
targets = [json.loads(l) for l in p.stdout.splitlines() if l.strip() and json.loads(l).get("kind") == "target"]
check(p.returncode == 1 and "cannot write into" in p.stderr, f"an unwritable destination: exit {p.returncode}: {p.stderr[-500:]}")
check(len(targets) == 1 and targets[0]["recovered_failed"] > 0, "an unwritable destination: its files counted failed")

a, b = images["ntfs512"][0], images["ntfs4k"][0] + "@4096"
# Complete mode reads the whole drive once; "none" only looks at every sector through the view.
# The disk whose table was wiped: no partition is found and nothing is carved.
lost = os.path.join(tmp, "lost-table.img")
with lzma.open(os.path.join(fixtures, "..", "deep", "lost-table.img.xz")) as f, open(lost, "wb") as out:
    out.write(f.read())
code, lines, err = run(["--mode", "complete", "--searches", "none", "--baseline", lost])
kinds = [l["kind"] for l in lines]
check(code == 0 and kinds == ["search", "target", "total"], f"complete none: exit {code}, lines {kinds}: {err[-500:]}")
if code == 0 and "target" in kinds:
    t = lines[kinds.index("target")]
    check(t["scan_result"] == 0, f"complete none: scan_result {t['scan_result']}")
    check(t["device_bytes"] == os.path.getsize(lost) and t["device_ratio"] == 1.0,
          f"complete none: device_bytes {t['device_bytes']}, device_ratio {t.get('device_ratio')}")
    check(t["start_sector"] == 0 and t["sectors"] * 512 == os.path.getsize(lost), "complete none: the whole drive")
    check(list(t.keys())[-4:] == ["scan_mb_per_s", "read_mb_per_s", "read_ratio", "peak_rss_kb"], "complete keys")
    s = lines[kinds.index("search")]
    check(list(s.keys()) == ["kind", "target", "search", "analyze_seconds", "prescan_seconds", "end_seconds",
                             "analyze_mb_per_s", "device_bytes", "end_device_bytes"]
          and s["search"] == "none" and s["device_bytes"] == 0 and s["end_device_bytes"] == 0, f"search line {s}")
# Searches not built yet are named on stderr; with none of them built the scan has no search.
code, lines, err = run(["--mode", "complete", "--searches", "ntfs,fat,ext2,exfat,raw", lost])
unbuilt = err.count("not built yet")
check(code == 0, f"complete LIST: exit {code}")
if unbuilt == 5:
    t = [l for l in lines if l.get("kind") == "target"]
    check(len(t) == 1 and t[0]["scan_result"] == 0x14F0010, "no search built: scan_result 0x14F0010")
for args in (["--mode", "complete", "--searches", "ntfs,bogus", a], ["--mode", "quick", "--searches", "none", a],
             ["--mode", "quick", "--baseline", a], ["--mode", "complete", "--loss-kind", "x", a]):
    code, _, _ = run(args)
    check(code == 64, f"usage exit for {args}: {code}")
for args in (["--mode", "quick", "--bogus", a], ["--mode", "slow", a], ["--mode", "quick", "--target", "2", a, b],
             ["--mode", "quick", "--target", "x", a], ["--mode"]):
    code, _, _ = run(args)
    check(code == 64, f"usage exit for {args}: {code}")
code, _, _ = run(["--mode", "quick", os.path.join(tmp, "missing.img")])
check(code == 1, "an image that does not open")
code, lines, _ = run(["--mode", "quick", a, b])
check(code == 0 and [l["kind"] for l in lines] == ["target", "target", "total"], "two images: two targets, total")
if len(lines) == 3:
    check([lines[0]["target"], lines[1]["target"]] == [0, 1], "targets in order")
    check(list(lines[0].keys())[:4] == ["kind", "target", "image", "name"], "key order")
    check(lines[2]["targets"] == 2 and lines[2]["files"] == lines[0]["files"] + lines[1]["files"], "total sums")
code, lines, _ = run(["--mode", "quick", "--target", "1", a, b])
check(code == 0 and [l.get("target") for l in lines[:1]] == [1] and len(lines) == 2, "--target 1")
env = dict(os.environ, SELVO_DRIVES=a + ":" + b)
code, lines, _ = run(["--mode", "quick"], env)
check(code == 0 and [l["kind"] for l in lines] == ["target", "target", "total"], "SELVO_DRIVES without an IMAGE")

subprocess.run(["rm", "-rf", tmp])
if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("ok")
