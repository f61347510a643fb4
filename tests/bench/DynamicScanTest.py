#!/usr/bin/env python3
"""End to end: selvo-bench scan --enumerate over the member disks of a dynamic volume.

make_ldm.py lays the committed NTFS and FAT16 images out as simple, spanned, striped (2 and 3
columns), mirrored and RAID-5 volumes over member images. Scanned and recovered with
--enumerate, the members give one dynamic target (volume_class 1, the layout's volume_type,
every member an extent, the members' images joined with ":", the volume's file system and
"<label> (*:FS)" name, scan_result 0); a GPT group also lists its LDM partitions as basic targets;
every deleted file the truth marks recoverable is back at DIR/<root>/<path> with its SHA-256
and modification time, recovered_failed is 0, and the counts and the recovered tree are those
of a plain scan of the source image in the same run. The members are never written.
selvo-bench volume-read reads a healthy striped and a degraded RAID-5 volume back as the
source image's bytes.

usage: DynamicScanTest.py BENCH FIXTURE_DIR   (FIXTURE_DIR holds ntfs/, fat/ and ldm/)
"""
import calendar, concurrent.futures, json, lzma, os, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import check, failures, found_deleted, sha256  # noqa: E402

bench, fixtures = sys.argv[1], sys.argv[2]
generator = os.path.join(fixtures, "ldm", "make_ldm.py")


def scan(args):
    p = subprocess.run([bench, "scan", "--mode", "quick"] + args, capture_output=True, text=True)
    lines = [json.loads(l) for l in p.stdout.splitlines() if l.strip()]
    return p.returncode, [l for l in lines if l.get("kind") == "target"], p.stderr


def tree(root):
    """Every recovered file below root: relative path -> SHA-256 (folders with None)."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            out[os.path.relpath(os.path.join(folder, d), root)] = None
        for f in files:
            at = os.path.join(folder, f)
            out[os.path.relpath(at, root)] = sha256(at)
    return out


def recoverable(image):
    """(path below the root, SHA-256, mtime in ns or None, mtime in whole seconds)."""
    out = []
    if image.startswith("ntfs"):
        truth = json.load(open(os.path.join(fixtures, "ntfs", image + ".truth.json")))
        for e in truth["entries"]:
            if e["kind"] == "folder" or not found_deleted(e):
                continue
            rel = os.path.join(os.path.dirname(e["path"].lstrip("/")), e["names"][0])
            ns = (int(e["mtime"]) - 116444736000000000) * 100
            out.append((rel, e["sha256"], ns, ns // 1000000000))
    else:
        with open(os.path.join(fixtures, "fat", image + ".listing"), encoding="utf-8") as f:
            for line in f:
                status, rel, _, mtime, digest, contiguous = line.rstrip("\n").split("\t")
                if status != "1" or digest == "-" or contiguous != "1":
                    continue
                seconds = calendar.timegm(time.strptime(mtime, "%Y-%m-%d %H:%M:%S"))
                out.append((rel, digest, None, seconds))
    return out


COUNTS = ("files", "deleted", "folders", "bytes_found", "recovered_ok", "recovered_partial", "recovered_failed")
# (image, layout, members, table, volume_type)
CASES = [
    ("ntfs512", "simple", 0, "mbr", "SIMPLE"),
    ("ntfs512", "spanned", 0, "mbr", "SPANNED"),
    ("ntfs512", "striped", 0, "mbr", "STRIPPED"),
    ("ntfs512", "striped", 3, "mbr", "STRIPPED"),
    ("ntfs512", "mirror", 0, "mbr", "MIRROR"),
    ("ntfs512", "raid5", 0, "mbr", "RAID5"),
    ("ntfs4k", "raid5", 0, "mbr", "RAID5"),
    ("fat16", "mirror", 0, "mbr", "MIRROR"),
    ("ntfs512", "raid5", 0, "gpt", "RAID5"),
    ("ntfs4k", "spanned", 0, "gpt", "SPANNED"),
]

tmp = tempfile.mkdtemp(prefix="selvo-bench-dynamic-")
try:
    # The plain scan of each source image: what every layout of it must give.
    plain = {}
    for image in sorted({c[0] for c in CASES}):
        folder = "ntfs" if image.startswith("ntfs") else "fat"
        path = os.path.join(tmp, image + ".img")
        with lzma.open(os.path.join(fixtures, folder, image + ".img.xz")) as f, open(path, "wb") as out:
            shutil.copyfileobj(f, out)
        sector = 4096 if "4k" in image else 512
        out = os.path.join(tmp, "plain-" + image)
        code, targets, err = scan(["--recover", out, path + ("@4096" if sector == 4096 else "")])
        check(code == 0 and len(targets) == 1, f"plain {image}: exit {code}, {len(targets)} targets: {err[-1000:]}")
        roots = os.listdir(out) if os.path.isdir(out) else []
        check(len(roots) == 1, f"plain {image}: recovered roots {roots}")
        if code == 0 and len(targets) == 1 and len(roots) == 1:
            plain[image] = (path, sector, targets[0], roots[0], tree(out))

    def run_case(image, layout, members, table, volume_type):
        case = f"{image} {layout}{members or ''} {table}"
        if image not in plain:
            check(False, f"{case}: no plain scan to compare with")
            return
        source, sector, reference, root, reference_tree = plain[image]
        work = os.path.join(tmp, case.replace(" ", "-"))
        cmd = [sys.executable, generator, "--volume", source, "--layout", layout, "--sector-size", str(sector),
               "--table", table, "--out", work]
        if members:
            cmd += ["--members", str(members)]
        if not image.startswith("ntfs"):
            cmd += ["--label-type", "0x06"]
        gen = subprocess.run(cmd, capture_output=True, text=True)
        check(gen.returncode == 0, f"{case}: generator: {gen.stderr[-1000:]}")
        if gen.returncode != 0:
            return
        member_paths = sorted(os.path.join(work, m) for m in os.listdir(work) if m.startswith("member"))
        before = [sha256(m) for m in member_paths]

        out = os.path.join(tmp, "out-" + case.replace(" ", "-"))
        suffix = "@4096" if sector == 4096 else ""
        drives = [m + suffix for m in member_paths]
        pick = []
        if table == "gpt":
            # A GPT group's LDM partitions are basic targets of their own, listed before the
            # dynamic volume; only the volume is recovered, so that its tree stands alone.
            code, targets, err = scan(["--enumerate"] + drives)
            check(code == 0, f"{case}: exit {code}: {err[-2000:]}")
            basic = [t for t in targets if t["volume_class"] == 0]
            dynamic = [i for i, t in enumerate(targets) if t["volume_class"] == 1]
            check(len(basic) == 2 * len(member_paths) and all(t["volume_type"] == "" for t in basic),
                  f"{case}: basic targets {[(t['image'], t['start_sector']) for t in basic]}")
            check(dynamic == [len(targets) - 1], f"{case}: the dynamic target is not last: {targets}")
            if len(dynamic) != 1:
                return
            pick = ["--target", str(dynamic[0])]
        code, targets, err = scan(["--enumerate", "--recover", out] + pick + drives)
        check(code == 0, f"{case}: exit {code}: {err[-2000:]}")
        check([m for m in member_paths if sha256(m) != before[member_paths.index(m)]] == [], f"{case}: members changed")
        check(len(targets) == 1, f"{case}: targets {targets}")
        if len(targets) != 1:
            return
        t = targets[0]
        # One image per extent, in the record's extent order (a mirror lists its plexes as the
        # database does).
        check(sorted(t["image"].split(":")) == drives, f"{case}: image {t['image']!r}")
        fs = ("NTFS", 3) if image.startswith("ntfs") else ("FAT16", 1)
        check((t["volume_class"], t["volume_type"], t["extents"]) == (1, volume_type, len(member_paths)),
              f"{case}: volume_class {t['volume_class']}, volume_type {t['volume_type']!r}, extents {t['extents']}")
        check(t["fs_type"] == fs[1], f"{case}: fs_type {t['fs_type']}")
        check(t["name"] == reference["name"] and t["name"].endswith(f" (*:{fs[0]})") and
              not t["name"].startswith(" "), f"{case}: name {t['name']!r}, plain {reference['name']!r}")
        check(t["scan_result"] == 0, f"{case}: scan_result {t['scan_result']}")
        check(t["recovered_failed"] == 0, f"{case}: recovered_failed {t['recovered_failed']}")
        check({k: t[k] for k in COUNTS} == {k: reference[k] for k in COUNTS},
              f"{case}: counts {[t[k] for k in COUNTS]}, plain {[reference[k] for k in COUNTS]}")
        got_tree = tree(out) if os.path.isdir(out) else {}
        check(set(got_tree) == set(reference_tree), f"{case}: recovered paths differ from the plain scan's: "
              f"{sorted(set(got_tree) ^ set(reference_tree))[:10]}")
        wanted = recoverable(image)
        check(len(wanted) > 0, f"{case}: the truth marks nothing recoverable")
        for rel, digest, ns, seconds in wanted:
            at = os.path.join(out, root, rel)
            if not os.path.isfile(at):
                check(False, f"{case}: {rel} missing")
                continue
            check(sha256(at) == digest, f"{case}: {rel} content")
            st = os.stat(at)
            check(st.st_mtime_ns == ns if ns is not None else int(st.st_mtime) == seconds,
                  f"{case}: {rel} mtime {st.st_mtime_ns}")
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(out, ignore_errors=True)

    def volume_read(image, layout, omit, volume_type, extents):
        """volume-read gives the source volume's bytes back, healthy or rebuilt."""
        case = f"volume-read {image} {layout} omit {omit}"
        source, sector = plain[image][0], plain[image][1]
        work = os.path.join(tmp, case.replace(" ", "-"))
        cmd = [sys.executable, generator, "--volume", source, "--layout", layout, "--sector-size", str(sector),
               "--out", work] + (["--omit", str(omit)] if omit is not None else [])
        gen = subprocess.run(cmd, capture_output=True, text=True)
        check(gen.returncode == 0, f"{case}: generator: {gen.stderr[-1000:]}")
        suffix = "@4096" if sector == 4096 else ""
        members = sorted(os.path.join(work, m) + suffix for m in os.listdir(work) if m.startswith("member"))
        p = subprocess.run([bench, "volume-read", "--runs", "1", "--reference", source] + members,
                           capture_output=True, text=True)
        lines = [json.loads(l) for l in p.stdout.splitlines() if l.strip()]
        check(p.returncode == 0 and len(lines) == 1, f"{case}: exit {p.returncode}, {lines}: {p.stderr[-1000:]}")
        if lines:
            r = lines[0]
            check((r["volume_type"], r["extents"], r["same_bytes"]) == (volume_type, extents, True),
                  f"{case}: {r}")
            check(r["mb_per_s"] > 0 and r["reference_mb_per_s"] > 0 and r["ratio"] > 0, f"{case}: rates {r}")
        shutil.rmtree(work, ignore_errors=True)

    # Each case is a generator and two bench processes: run a few side by side.
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        futures = [pool.submit(run_case, *c) for c in CASES]
        futures += [pool.submit(volume_read, *c) for c in [("ntfs512", "striped", None, "STRIPPED", 2),
                                                             ("ntfs4k", "raid5", 0, "RAID5", 2)]]
        for f in futures:
            f.result()

    # volume-read's contract: the reference is required; members without a dynamic volume fail.
    p = subprocess.run([bench, "volume-read", plain["ntfs512"][0]], capture_output=True, text=True)
    check(p.returncode == 64, f"volume-read without --reference: exit {p.returncode}")
    p = subprocess.run([bench, "volume-read", "--reference", plain["ntfs512"][0], plain["ntfs512"][0]],
                       capture_output=True, text=True)
    check(p.returncode == 1 and not p.stdout.strip(), f"volume-read of a plain image: exit {p.returncode}")
finally:
    shutil.rmtree(tmp, ignore_errors=True)

if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("ok")
