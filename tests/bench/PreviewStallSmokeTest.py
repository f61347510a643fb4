#!/usr/bin/env python3
"""Smoke test of bench/preview_stall: the real main window scans the preview fixture and
previews the files of "docs" that the dialog shows (photo.jpg, notes.txt). Checks the JSON
line's keys and the figures that do not depend on timing; never the timings.

usage: PreviewStallSmokeTest.py PREVIEW_STALL FIXTURE_DIR
"""
import json, lzma, os, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import check, failures, sha256  # noqa: E402

program, fixtures = sys.argv[1], sys.argv[2]
src = os.path.join(fixtures, "preview.img.xz")
if not os.path.exists(src):
    print("skipping: fixture image is not in", fixtures)
    sys.exit(0)
tmp = tempfile.mkdtemp(prefix="selvo-preview-stall-")
image = os.path.join(tmp, "preview.img")
with lzma.open(src) as f, open(image, "wb") as out:
    out.write(f.read())
before = sha256(image)

KEYS = ["max_gui_block_ms", "p99_block_ms", "road_s", "pane_s", "peak_rss_kb", "files", "ticks"]


def run(args, env_drives=None):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("SELVO_DRIVES", None)
    if env_drives is not None:
        env["SELVO_DRIVES"] = env_drives
    p = subprocess.run([program] + args, capture_output=True, text=True, env=env, timeout=500)
    return p.returncode, [l for l in p.stdout.splitlines() if l.strip()], p.stderr


# The image named by SELVO_DRIVES, as the program takes it.
code, lines, err = run(["--label", "PREVIEW"], env_drives=image)
check(code == 0, f"exit {code}: {err[-3000:]}")
check(len(lines) == 1, f"one line, got {lines}")
if code == 0 and len(lines) == 1:
    r = json.loads(lines[0])
    for k in KEYS:
        check(isinstance(r.get(k), (int, float)), f"{k} missing or not a number: {r}")
    # The picture and the text; the Office files and the RTF open elsewhere.
    check(r.get("files") == 2, f"files {r.get('files')}")
    check(r.get("ticks", 0) >= 1, "no tick recorded")
    check(r.get("road_s", 0) > 0 and r.get("pane_s", 0) > 0, f"no road or pane time: {r}")
    check(r.get("peak_rss_kb", 0) > 0, "no peak RSS")
check(sha256(image) == before, "the image changed")

# A folder that is not there fails plainly; no drives, an unknown option: usage.
code, lines, err = run(["--label", "PREVIEW", "--folder", "nowhere", image])
check(code == 1 and not lines and "folder" in err, f"missing folder: exit {code}, lines {lines}, {err[-500:]}")
for args in ([], ["--bogus", image], ["--folder"]):
    code, lines, err = run(args)
    check(code == 64 and not lines, f"{args}: exit {code}, lines {lines}")

sys.exit(1 if failures else 0)
