#!/usr/bin/env python3
"""End to end: selvo-bench scan --mode complete --searches exfat --recover over disks composed
from the committed exFAT volume at test time.

- Table wiped: 2048 zero sectors, then exfat512.img. The kept partition starts at 2048, its data
  at 2048 + ClusterHeapOffset, with the boot sector's cluster size and evidence 95; every file of
  the listing comes back under DIR/EXFAT/<path> with its SHA-256 and mtime (the deleted file
  whose chain was cleared is read over the free clusters from its first one, and is whole); no
  file fails; the image is unchanged.
- Boot region zeroed (the volume's sectors 0-23 too): the partition comes back from the up-case
  table and the root with the same heap start and cluster size; every file is whole (without the
  FAT, the deleted fragmented files are read over the free clusters the root's bitmap shows).
- ntfs_then_exfat.img (an NTFS volume quick-formatted as exFAT): the new volume is the
  best-ranked partition, whatever the old $UpCase and MFT left, and its files come back.

usage: ExFatCompleteScanTest.py BENCH FIXTURE_DIR
"""
import calendar, hashlib, json, lzma, os, shutil, struct, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from e2e import check, failures, sha256  # noqa: E402

bench, fixtures = sys.argv[1], sys.argv[2]
OFFSET = 2048


def digest(data):
    return hashlib.sha256(data).hexdigest()


def scan(image, out, listing=None, searches="exfat"):
    extra = ["--listing", listing] if listing else []
    p = subprocess.run([bench, "scan", "--mode", "complete", "--searches", searches, "--recover", out] + extra + [image],
                       capture_output=True, text=True, env=dict(os.environ, TZ="UTC"))
    lines = [json.loads(l) for l in p.stdout.splitlines() if l.strip()]
    return p.returncode, lines, p.stderr


tmp = tempfile.mkdtemp(prefix="selvo-exfat-complete-")
try:
    with lzma.open(os.path.join(fixtures, "exfat512.img.xz")) as f:
        volume = f.read()
    heap = struct.unpack_from("<I", volume, 88)[0]
    spc = 1 << volume[109]
    cluster = 512 * spc
    with open(os.path.join(fixtures, "exfat512.listing"), encoding="utf-8") as f:
        rows = [l.rstrip("\n").split("\t") for l in f if l.strip()]

    wiped = os.path.join(tmp, "wiped.img")
    with open(wiped, "wb") as f:
        f.write(bytes(512 * OFFSET) + volume)
    zeroed = os.path.join(tmp, "boot-zeroed.img")
    with open(zeroed, "wb") as f:
        f.write(bytes(512 * (OFFSET + 24)) + volume[512 * 24:])

    # ---- table wiped ----
    before = sha256(wiped)
    out = os.path.join(tmp, "out-wiped")
    tree_listing = os.path.join(tmp, "wiped.listing")
    code, lines, err = scan(wiped, out, tree_listing)
    check(code == 0, f"wiped: exit {code}: {err[-2000:]}")
    check(sha256(wiped) == before, "wiped: the image changed")
    parts = [l for l in lines if l.get("kind") == "partition"]
    check(len(parts) >= 1, "wiped: a kept partition")
    if parts:
        p = parts[0]
        check(p["fs_type"] == 7, f"wiped: fs_type {p['fs_type']}")
        check(p["start_sector"] == OFFSET, f"wiped: start {p['start_sector']}")
        check(p["data_start_sector"] == OFFSET + heap, f"wiped: data start {p['data_start_sector']}")
        check(p["sectors_per_cluster"] == spc, f"wiped: {p['sectors_per_cluster']} sectors per cluster")
        check(p["evidence"] == 95, f"wiped: evidence {p['evidence']}")
    targets = [l for l in lines if l.get("kind") == "target"]
    check(len(targets) == 1 and targets[0]["recovered_failed"] == 0, "wiped: no file failed")
    # The partition's tree: every entry of the listing with its size, status (deleted, or below
    # a deleted folder) and modification time. Lines: "0/<path>", d|f, size, status, attributes,
    # then the three FILETIMEs.
    nodes = {}
    with open(tree_listing, encoding="utf-8") as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            nodes[cols[0].split("/", 1)[1]] = cols
    for status, rel, size, mtime, want, whole, *rest in rows:
        node = nodes.get(rel)
        if node is None:
            check(False, f"wiped: {rel} not in the tree")
            continue
        check(int(node[3]) & 1 == int(status), f"wiped: {rel} status {node[3]}")
        if want != "-":
            check(node[2] == size, f"wiped: {rel} size {node[2]}")
        stamp = calendar.timegm(time.strptime(mtime, "%Y-%m-%d %H:%M:%S"))
        check(int(node[6]) // 10**7 - 11644473600 == stamp, f"wiped: {rel} time in the tree")
    for status, rel, size, mtime, want, whole, *rest in rows:
        at = os.path.join(out, "EXFAT", rel)
        if want == "-":
            check(os.path.isdir(at), f"wiped: folder {rel}")
            continue
        if not os.path.isfile(at):
            check(False, f"wiped: {rel} missing")
            continue
        with open(at, "rb") as f:
            data = f.read()
        check(digest(data) == want, f"wiped: {rel} content")
        stamp = calendar.timegm(time.strptime(mtime, "%Y-%m-%d %H:%M:%S"))
        check(int(os.stat(at).st_mtime) == stamp, f"wiped: {rel} mtime {int(os.stat(at).st_mtime)} != {stamp}")

    # ---- boot region zeroed ----
    out = os.path.join(tmp, "out-zeroed")
    code, lines, err = scan(zeroed, out)
    check(code == 0, f"zeroed: exit {code}: {err[-2000:]}")
    parts = [l for l in lines if l.get("kind") == "partition"]
    check(len(parts) >= 1, "zeroed: a kept partition")
    if parts:
        p = parts[0]
        check(p["data_start_sector"] == OFFSET + heap, f"zeroed: data start {p['data_start_sector']}")
        check(p["sectors_per_cluster"] == spc, f"zeroed: {p['sectors_per_cluster']} sectors per cluster")
    # Without the boot sector the FAT is not known: the deleted fragmented files are read over
    # the free clusters from their first ones, which gives them whole here.
    for status, rel, size, mtime, want, whole, *rest in rows:
        at = os.path.join(out, "EXFAT", rel)
        if want == "-" or not os.path.isfile(at):
            check(want == "-" and os.path.isdir(at), f"zeroed: {rel} missing")
            continue
        with open(at, "rb") as f:
            data = f.read()
        check(digest(data) == want, f"zeroed: {rel} content")

    # ---- NTFS quick-formatted as exFAT: the new volume ranks first, its files come back ----
    src = os.path.join(fixtures, "ntfs_then_exfat.img.xz")
    disk = os.path.join(tmp, "ntfs_then_exfat.img")
    with lzma.open(src) as f, open(disk, "wb") as out_file:
        shutil.copyfileobj(f, out_file)
    with open(disk, "rb") as f:
        f.seek(512 * OFFSET)
        boot = f.read(512)
    new_heap = struct.unpack_from("<I", boot, 88)[0]
    new_spc = 1 << boot[109]
    with open(os.path.join(fixtures, "ntfs_then_exfat.listing"), encoding="utf-8") as f:
        new_rows = [l.rstrip("\n").split("\t") for l in f if l.strip()]
    # The exFAT search alone, then every search: the NTFS remnants' candidates meet the new
    # volume in the evaluation, which must still rank the new volume first.
    for searches in ("exfat", "all"):
        before = sha256(disk)
        out = os.path.join(tmp, "out-ntfs-" + searches)
        code, lines, err = scan(disk, out, searches=searches)
        check(code == 0, f"ntfs ({searches}): exit {code}: {err[-2000:]}")
        check(sha256(disk) == before, f"ntfs ({searches}): the image changed")
        parts = [l for l in lines if l.get("kind") == "partition"]
        check(len(parts) >= 1, f"ntfs ({searches}): a kept partition")
        if parts:
            p = parts[0]
            check(p["start_sector"] == OFFSET and p["data_start_sector"] == OFFSET + new_heap and
                  p["sectors_per_cluster"] == new_spc and p["evidence"] == 95, f"ntfs ({searches}): the first partition is {p}")
        for status, rel, size, mtime, want, whole, *rest in new_rows:
            at = os.path.join(out, "EXFAT", rel)
            if want == "-":
                check(os.path.isdir(at), f"ntfs ({searches}): folder {rel}")
                continue
            if not os.path.isfile(at):
                check(False, f"ntfs ({searches}): {rel} missing")
                continue
            with open(at, "rb") as f:
                data = f.read()
            # A row marked 0 is sure of its first cluster only; the whole file is right too.
            check(digest(data) == want or (whole == "0" and digest(data) == rest[0]), f"ntfs ({searches}): {rel} content")
            stamp = calendar.timegm(time.strptime(mtime, "%Y-%m-%d %H:%M:%S"))
            check(int(os.stat(at).st_mtime) == stamp, f"ntfs ({searches}): {rel} mtime")
finally:
    shutil.rmtree(tmp)

if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("ok")
