#!/usr/bin/env python3
"""End to end through the bench scanner over the patterned exFAT images (make_patterned.py), the
quick and the complete scan of each: every file's bytes name the file and their offset, so each
recovered file is checked against its own pattern.

For every image and scan:
- the files counted recovered_ok are exactly the files written whole with their own bytes (a
  partial file lacks some of its own, a failed one is not written), so no file counted recovered
  holds another file's bytes, zeros or anything else;
- every file of the image's JSON that this scan must find is there: "ok" ones whole and their
  own at their path (or anywhere, for the ones whose folder cannot be reached), "partial" ones
  written but not whole, "not_ok" ones never whole.

usage: ExFatPatternedTest.py BENCH FIXTURE_DIR [IMAGE...]
"""
import json, lzma, os, re, shutil, subprocess, sys, tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "support"))
sys.path.insert(0, os.path.join(here, "..", "..", "fixtures", "patterned"))
from e2e import check, failures  # noqa: E402
import pattern  # noqa: E402

bench, fixtures = sys.argv[1], sys.argv[2]
IMAGES = sys.argv[3:] or ["cleared", "reserved", "heapshift", "badnames", "overwritten", "phantom", "phantom2"]
NUMBERED = re.compile(r"^(.*)_\d{3,}(\.[^.]*)?$")


def scan(image, out, mode):
    args = [bench, "scan", "--mode", mode, "--recover", out]
    if mode == "complete":
        args += ["--searches", "exfat", "--loss-kind", "1"]
    p = subprocess.run(args + [image], capture_output=True, text=True, env=dict(os.environ, TZ="UTC"))
    lines = [json.loads(l) for l in p.stdout.splitlines() if l.strip().startswith("{")]
    return p.returncode, lines, p.stderr


def written(out):
    """Every recovered file: (path relative to out, bytes)."""
    for top, _, names in os.walk(out):
        for n in names:
            path = os.path.join(top, n)
            with open(path, "rb") as f:
                yield os.path.relpath(path, out), f.read()


def pattern_name(base, names):
    """The pattern a recovered file must carry: its own name's, the one the truth gives for a
    name that was edited, and the unnumbered name for a second copy ("x_001.bin")."""
    if base in names:
        return names[base]
    m = NUMBERED.match(base)
    if m and (m.group(1) + (m.group(2) or "")) in names:
        return names[m.group(1) + (m.group(2) or "")]
    return base


tmp = tempfile.mkdtemp(prefix="selvo-exfat-patterned-")
try:
    for name in IMAGES:
        with open(os.path.join(fixtures, name + ".json")) as f:
            truth = json.load(f)
        image = os.path.join(tmp, name + ".img")
        with lzma.open(os.path.join(fixtures, name + ".img.xz")) as f, open(image, "wb") as img:
            img.write(f.read())
        names, sizes = {}, {}
        for row in truth["files"]:
            names[row["path"].rsplit("/", 1)[-1]] = row.get("pattern", row["path"].rsplit("/", 1)[-1])
            sizes[row.get("pattern", row["path"].rsplit("/", 1)[-1])] = row["size"]
        for mode in ("quick", "complete"):
            if mode == "quick" and truth.get("complete_only"):
                continue
            what = f"{name}/{mode}"
            out = os.path.join(tmp, f"out-{name}-{mode}")
            code, lines, err = scan(image, out, mode)
            check(code == 0, f"{what}: exit {code}: {err[-2000:]}")
            totals = [l for l in lines if l.get("kind") == "target"]
            ok = sum(t.get("recovered_ok", 0) for t in totals)
            files = {}  # relative path -> (whole and its own, verdict, size)
            for rel, data in written(out) if os.path.isdir(out) else ():
                own = pattern_name(rel.rsplit("/", 1)[-1], names)
                verdict = pattern.check(own, data, sizes.get(own))
                files[rel] = (verdict == ("own",), verdict, len(data))
            whole = [rel for rel, (own, _, _) in files.items() if own]
            check(len(whole) == ok,
                  f"{what}: {ok} counted recovered, {len(whole)} whole and their own; not whole: "
                  + "; ".join(f"{r} {v}" for r, (o, v, _) in sorted(files.items()) if not o))
            for row in truth["files"]:
                modes = row.get("modes", ["quick", "complete"] if row["deleted"] else ["complete"])
                if mode not in modes:
                    continue
                base = row["path"].rsplit("/", 1)[-1]
                if row.get("anywhere"):
                    hits = [r for r in files if r.rsplit("/", 1)[-1] == base]
                else:
                    # Below the scan's root folder, whatever it is called.
                    hits = [r for r in files if r.split("/", 1)[-1] == row["path"]]
                expect = row["expect"]
                seen = [(r, files[r][1], files[r][2]) for r in hits]
                if expect == "ok":
                    check(any(files[r][0] for r in hits), f"{what}: {row['path']} not recovered whole: {seen}")
                elif expect == "partial":
                    check(hits and not any(files[r][0] for r in hits), f"{what}: {row['path']} not written partial: {seen}")
                elif expect == "not_ok":
                    check(not any(files[r][0] for r in hits), f"{what}: {row['path']} whole and its own: {seen}")
                else:
                    check(hits, f"{what}: {row['path']} not found")
finally:
    shutil.rmtree(tmp)

if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("ok")
