#!/usr/bin/env python3
"""Smoke test of bench/gui_scan: the real main window scans the ntfs512 fixture (with
selvo-bench's headless time beside it), then feeds a few synthetic nodes through the driver.
Checks the JSON line's keys and the figures that do not depend on timing; never the timings.

usage: GuiScanSmokeTest.py GUI_SCAN SELVO_BENCH FIXTURE_DIR
"""
import json, lzma, os, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import check, failures, found_deleted, sha256  # noqa: E402

gui_scan, selvo_bench, fixtures = sys.argv[1], sys.argv[2], sys.argv[3]
src = os.path.join(fixtures, "ntfs512.img.xz")
if not os.path.exists(src):
    print("skipping: fixture images are not in", fixtures)
    sys.exit(0)
tmp = tempfile.mkdtemp(prefix="selvo-gui-scan-")
image = os.path.join(tmp, "ntfs512.img")
with lzma.open(src) as f, open(image, "wb") as out:
    out.write(f.read())
before = sha256(image)

TIMING = ["scan_s", "engine_s", "max_gui_block_ms", "p99_block_ms", "blocks_over_100ms", "max_drain_ms",
          "ticks", "files", "tree_items", "heap_bytes_per_tree_item"]


def run(args, env_drives=None):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("SELVO_DRIVES", None)
    if env_drives is not None:
        env["SELVO_DRIVES"] = env_drives
    p = subprocess.run([gui_scan] + args, capture_output=True, text=True, env=env, timeout=500)
    lines = [l for l in p.stdout.splitlines() if l.strip()]
    return p.returncode, lines, p.stderr


# The image named by SELVO_DRIVES, as the program takes it.
code, lines, err = run(["--selvo-bench", selvo_bench, "--label", "TESTVOL"], env_drives=image)
check(code == 0, f"image: exit {code}: {err[-3000:]}")
check(len(lines) == 1, f"image: one line, got {lines}")
if code == 0 and len(lines) == 1:
    r = json.loads(lines[0])
    for k in TIMING + ["bench_scan_s", "scan_ratio", "engine_ratio"]:
        check(isinstance(r.get(k), (int, float)), f"image: {k} missing or not a number: {r}")
    check(r.get("mode") == "image", f"image: mode {r.get('mode')}")
    # Three trees of the found files, and the ticks counted while the scan ran.
    truth = json.load(open(os.path.join(fixtures, "ntfs512.truth.json")))
    wanted = [e for e in truth["entries"] if found_deleted(e) and e["kind"] != "folder"]
    check(r.get("files") == len(wanted), f"image: files {r.get('files')}, truth {len(wanted)}")
    check(r.get("tree_items", 0) >= 9, f"image: tree_items {r.get('tree_items')}")
    check(r.get("ticks", 0) >= 1, f"image: no tick recorded")
    check(r.get("heap_bytes_per_tree_item", 0) > 0, "image: no heap figure")
check(sha256(image) == before, "the image changed")

# Synthetic nodes through the real driver: the tile comes from the image, the files from memory.
code, lines, err = run(["--synthetic", "2500", "--label", "TESTVOL", image])
check(code == 0, f"synthetic: exit {code}: {err[-3000:]}")
if code == 0 and len(lines) == 1:
    r = json.loads(lines[0])
    for k in TIMING:
        check(isinstance(r.get(k), (int, float)), f"synthetic: {k} missing or not a number: {r}")
    check(r.get("mode") == "synthetic" and r.get("synthetic_files") == 2500, f"synthetic: {r}")
    check("bench_scan_s" not in r, "synthetic: no headless time is measured")
    check(r.get("files") == 2500, f"synthetic: files {r.get('files')}")
    # The trees hold folders, not files: at least the 3 folders of the 2,500 files and the
    # 10 extensions reached the views.
    check(r.get("tree_items", 0) > 13, f"synthetic: tree_items {r.get('tree_items')}")
    check(r["engine_s"] <= r["scan_s"], f"synthetic: engine_s after scan_s: {r}")

# Usage: no drives, a bad count.
for args in (["--synthetic", "2500"], ["--synthetic", "0", image], ["--synthetic", "x", image], ["--bogus", image]):
    code, lines, err = run(args)
    check(code == 64 and not lines, f"{args}: exit {code}, lines {lines}")

sys.exit(1 if failures else 0)
