#!/usr/bin/env python3
"""Smoke run of bench/ui_lists over a small folder: it ends, and every measurement line is there
with its keys and sane counts. No timing is judged (the figures come from the full run).

usage: UiListsSmokeTest.py UI_LISTS [FILES]
"""
import json, subprocess, sys

program = sys.argv[1]
files = int(sys.argv[2]) if len(sys.argv) > 2 else 300
p = subprocess.run([program, "--files", str(files), "--live", str(files)], capture_output=True, text=True,
                   timeout=300)
failed = []
if p.returncode != 0:
    failed.append(f"exit {p.returncode}: {p.stderr[-2000:]}")
lines = [json.loads(l) for l in p.stdout.splitlines() if l.strip()]
by_kind = {}
for line in lines:
    kind = line.get("bench")
    key = (kind, line.get("view"), line.get("by"), line.get("column"))
    by_kind.setdefault(key, []).append(line)

expected = {("ui_lists_fill", None, None, None): ["list_filled_s", "gap_ms"]}
for view in ("details", "icons"):
    for by in ("wheel", "page"):
        expected[("ui_lists_scroll", view, by, None)] = ["frames", "median_ms", "p99_ms", "max_ms", "gap_ms"]
for column in ("name", "date", "type", "size"):
    expected[("ui_lists_sort", None, None, column)] = ["ascending_ms", "descending_ms", "gap_ms"]
expected[("ui_lists_live", None, None, None)] = ["rows", "gui_s", "gap_ms"]

for key, fields in expected.items():
    found = by_kind.get(key, [])
    if len(found) != 1:
        failed.append(f"{key}: {len(found)} lines")
        continue
    line = found[0]
    if line.get("files") != files:
        failed.append(f"{key}: files {line.get('files')}")
    for f in fields:
        if not isinstance(line.get(f), (int, float)) or line[f] < 0:
            failed.append(f"{key}: {f} = {line.get(f)!r}")
    # Every file filed during the scan has its row by the end.
    if key[0] == "ui_lists_live" and line.get("rows") != files:
        failed.append(f"{key}: rows {line.get('rows')}")
    # A view that scrolls at all paints at least one frame, and the three figures are ordered.
    if key[0] == "ui_lists_scroll" and not failed:
        if line["frames"] < 1 or not line["median_ms"] <= line["p99_ms"] <= line["max_ms"]:
            failed.append(f"{key}: {line}")
unknown = set(by_kind) - set(expected)
if unknown:
    failed.append(f"unexpected lines: {sorted(map(str, unknown))}")

for f in failed:
    print("FAIL:", f)
sys.exit(1 if failed else 0)
