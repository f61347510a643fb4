#!/usr/bin/env python3
"""End to end: selvo-bench scan --recover, quick and complete, over small disks of the shapes a
careful tool must read whole (tests/fixtures/disk-shapes): volumes cut short by the image's end
beside a whole one, volumes of 4096-byte sectors in 512-byte images, and the others the fixture
script lists; apart ("volumes"), disks of many volumes and of newer volumes over older ones.

For every disk and scan mode: each volume is a target (quick) or a partition (complete) at its
start with its file system; every file whose bytes are all on the disk comes back at its path
with its SHA-256 (quick: the deleted ones, under the volume label; complete: live and deleted,
under the root the scan names); a file that reaches past the image's end comes back partial with
the cause "read_error"; a file in a directory cluster no chain reaches comes back whole
somewhere in its volume's folder (under its own name where its entries are whole); no file
counted recovered holds another file's bytes, nor one a newer volume wrote over; the image is
left as it was.

usage: DiskShapesTest.py BENCH FIXTURE_DIR [shapes|volumes|DISK...]   (default: shapes)
"""
import os, re, shutil, sys, tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "support"))
sys.path.insert(0, here)
from e2e import check, failures, sha256  # noqa: E402
from disk_cases import EMPTY, load_truth, run_scan, unpack  # noqa: E402

bench, fixtures, chosen = sys.argv[1], sys.argv[2], sys.argv[3:] or ["shapes"]

BOTH = ("quick", "complete")
# many-*: FAT16, Ext2, exFAT primaries, then FAT16, NTFS, Ext2, exFAT, FAT16, NTFS logicals.
MANY = dict(zip((2048, 10240, 18432, 28672, 38912, 49152, 59392, 69632, 79872), (1, 4, 7, 1, 3, 4, 7, 1, 3)))
# gpt-*: twenty volumes every 6144 sectors, FAT16, Ext2, exFAT and NTFS in turn.
GPT = {2048 + i * 6144: (1, 4, 7, 3)[i % 4] for i in range(20)}
# truth name, image (below FIXTURE_DIR, without .img.xz), {volume start (in the image's 512-byte
# sectors): file-system type}, modes
CASES = [
    ("cut-fat16", "cut-fat16", {2048: 4, 10240: 1}, BOTH),     # FAT16 cut 5 MiB in, Ext2 before
    ("cut-exfat", "cut-exfat", {2048: 4, 10240: 7}, BOTH),     # exFAT cut, the whole Ext2 before
    ("cut-ext2", "cut-ext2", {2048: 4, 10240: 4}, BOTH),       # Ext2 cut, right after another
    ("4k-fat32", "4k-fat32", {0: 2}, BOTH),                    # FAT32 of 4096-byte sectors, bare
    ("4k-ntfs", "4k-ntfs", {2048: 3}, BOTH),                   # NTFS of 4096-byte sectors at 2048
    ("4k-ntfs-bare", "../ntfs/ntfs4k", {0: 3}, BOTH),          # ... and bare
    ("4k-exfat-bare", "../exfat/exfat4k", {0: 7}, BOTH),       # exFAT of 4096-byte sectors, bare
    ("exfat-backup", "exfat-backup", {0: 7}, ("quick",)),      # main boot region zeroed
    ("ebr-zeroed", "ebr-zeroed", {2048: 1, 12288: 1, 22528: 4, 32768: 1}, BOTH),  # first EBR zeroed
    ("ebr-gapped", "ebr-gapped", {2048: 1, 12288: 1, 22528: 4, 32768: 1}, BOTH),  # a link skips one
    ("shifted-reformat", "shifted-reformat", {2048: 3, 4096: 2}, ("complete",)),  # NTFS under a FAT32
    ("sparse-ext2", "sparse-ext2", {0: 4}, BOTH),              # deleted sparse files past the volume
    ("grown-fat12", "grown-fat12", {0: 0}, BOTH),              # a deleted folder grew past a file
    ("sparse-ntfs", "sparse-ntfs", {0: 3}, BOTH),              # a deleted sparse file past the volume
    ("scattered-fat16", "scattered-fat16", {0: 1}, BOTH),     # a deleted folder's scattered clusters
    ("nameless-ntfs", "nameless-ntfs", {0: 3}, BOTH),         # deleted files no record names
]
# Disks of many volumes, and volumes over volumes: a test of their own (the two run side by side).
VOLUMES = [
    # Three primary and six logical volumes: the table whole, a broken EBR chain, the MBR wiped.
    ("many-intact", "many-intact", MANY, BOTH),
    ("many-ebr", "many-ebr", MANY, BOTH),
    ("many-wiped", "many-wiped", MANY, ("complete",)),
    # A GPT of twenty volumes, with a protective and with a hybrid MBR.
    ("gpt-twenty", "gpt-twenty", GPT, BOTH),
    ("gpt-hybrid", "gpt-hybrid", GPT, BOTH),
    # A newer volume formatted over an older one that no table lists any more.
    ("over-ext2", "over-ext2", {63: 1, 2048: 4}, ("complete",)),      # FAT16 wrote below the Ext2
    ("over-exfat", "over-exfat", {63: 1, 2048: 7}, ("complete",)),    # ... below the exFAT
    ("over-ntfs", "over-ntfs", {2048: 3, 46048: 2}, ("complete",)),   # FAT32 over some NTFS files
]


tmp = tempfile.mkdtemp(prefix="selvo-disk-shapes-")
try:
    for name, packed, volumes, modes in CASES + VOLUMES:
        group = "shapes" if (name, packed, volumes, modes) in CASES else "volumes"
        if group not in chosen and name not in chosen:
            continue
        image = os.path.join(tmp, name + ".img")
        unpack(os.path.join(fixtures, packed + ".img.xz"), image)
        truth = load_truth(fixtures, name)
        check({t[0] for t in truth} == set(volumes), f"{name}: the truth covers the volumes")
        before = sha256(image)
        for mode in modes:
            case = f"{name} {mode}"
            out = os.path.join(tmp, "out")
            shutil.rmtree(out, ignore_errors=True)
            code, lines, err = run_scan(bench, image, mode, out)
            check(code == 0, f"{case}: exit {code}: {err[-1500:]}")
            # Each volume start's file systems and folders: one volume is one partition, whatever
            # units its boot record counts in (an NTFS of 4 KiB sectors in a 512-byte image is not
            # also read in the image's sectors).
            found, folders, seen = {}, {}, {}
            if mode == "quick":
                for t in lines:
                    if t.get("kind") == "target":
                        found.setdefault(t["start_sector"], set()).add(t["fs_type"])
                for t in truth:
                    folders.setdefault(t[0], set()).add(t[1])
                wanted = [t for t in truth if t[5] in ("deleted", "deleted-cut", "orphan", "orphan-named")]
            else:
                for p in lines:
                    if p.get("kind") == "partition":
                        found.setdefault(p["start_sector"], set()).add(p["fs_type"])
                        seen.setdefault((p["start_sector"], p["fs_type"]), []).append(p["root"])
                        folders.setdefault(p["start_sector"], set()).add(p["root"])
                wanted = [t for t in truth if t[5] in ("live", "deleted", "live-cut", "deleted-cut", "orphan", "orphan-named")]
            for start, fs_type in volumes.items():
                check(fs_type in found.get(start, ()), f"{case}: volume at {start}: {found.get(start)}, want {fs_type}")
                check(len(seen.get((start, fs_type), [None])) == 1, f"{case}: volume at {start} shown twice: {seen.get((start, fs_type))}")
            # Two volumes of one root name are two folders, the second with a suffix ("EXT2_000").
            tops = {}
            for top in os.listdir(out) if os.path.isdir(out) else []:
                tops.setdefault(re.sub(r"_\d{3}$", "", top), []).append(top)
            results = {os.path.realpath(l["path"]): (l["result"], l["cause"])
                       for l in lines if l.get("kind") == "file_result"}
            # Every recovered file's digest, by the volume folder it lies in (where a file no
            # folder reaches is looked for).
            digests = {}
            orphans = any(t[5].startswith("orphan") for t in wanted)
            for top in os.listdir(out) if orphans and os.path.isdir(out) else []:
                for dirpath, _, files in os.walk(os.path.join(out, top)):
                    for f in files:
                        digest = sha256(os.path.join(dirpath, f))
                        digests.setdefault(re.sub(r"_\d{3}$", "", top), set()).update({digest, (f, digest)})
            for start, _, rest, size, sha, status in wanted:
                where = "|".join(sorted(folders.get(start, {"?"})))
                if status.startswith("orphan"):
                    # Its folder no longer names it: whole, anywhere in its volume's folder (and
                    # under its own name where its entries are whole).
                    want = (os.path.basename(rest), sha) if status == "orphan-named" else sha
                    check(any(want in digests.get(f, ()) for f in folders.get(start, ())),
                          f"{case}: {where}/{rest} (no folder reaches it) missing")
                    continue
                paths = [os.path.join(out, top, rest) for f in folders.get(start, ()) for top in tops.get(f, [])]
                paths = [p for p in paths if os.path.isfile(p)]
                check(paths, f"{case}: {where}/{rest} missing")
                if status.endswith("-cut"):
                    # What lay past the cut exists nowhere: partial and unreadable, never longer than
                    # the file (an Ext2 map whose indirect block lay past the cut ends there).
                    got = [results.get(os.path.realpath(p)) for p in paths]
                    check(("partial", "read_error") in got, f"{case}: {where}/{rest}: {got}, want partial read_error")
                    check(all(os.path.getsize(p) <= size for p in paths), f"{case}: {where}/{rest}: size")
                else:
                    check(not paths or sha in {sha256(p) for p in paths}, f"{case}: {where}/{rest} differs")
            # Nothing counted recovered holds another file's bytes.
            # (A file no folder reaches keeps no sure name: found in a lost folder, it may bear a
            # mangled one, and only its own bytes under another name are no fault.)
            every = {t[4] for t in truth if not t[5].startswith("orphan")} - {EMPTY, "-"}
            own, named = {}, {}
            for start, _, rest, _, sha, _ in truth:
                for f in folders.get(start, {"?"}):
                    own.setdefault(os.path.join(f, rest), set()).add(sha)
                named.setdefault(os.path.basename(rest), set()).add(sha)
            for dirpath, _, files in os.walk(out):
                for f in files:
                    path = os.path.join(dirpath, f)
                    if os.path.realpath(path) in results:
                        continue
                    rel = re.sub(r"^([^/]*)_\d{3}/", r"\1/", os.path.relpath(path, out))
                    digest = sha256(path)
                    if rel in own:
                        check(digest in own[rel] or digest == EMPTY and own[rel] <= {EMPTY},
                              f"{case}: {rel} counted recovered with other bytes")
                    else:
                        # Found again elsewhere (a lost-files folder, a second reading of the
                        # volume): its own bytes under its own name are no other file's.
                        check(digest not in every or digest in named.get(f, ()),
                              f"{case}: {rel} counted recovered with another file's bytes")
        check(sha256(image) == before, f"{name}: the image changed")
        os.remove(image)
finally:
    shutil.rmtree(tmp, ignore_errors=True)

if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("ok")
