#!/usr/bin/env python3
"""End to end: damaged split images of the generated exFAT volume chains.img, written by the
project's split-image writer and scanned with selvo-bench scan --split MAIN --recover.

- the main file cut inside its chunk table, and a part list naming one part twice: refused at
  open (exit 1, nothing scanned);
- a chunk whose compressed bytes are flipped: every deleted file with a cluster in that chunk
  counts partial, the others come back byte-exact; no file counts recovered with zeros.

usage: SplitDamageTest.py BENCH WRITER EXFAT_FIXTURE_DIR
"""
import hashlib, json, lzma, os, shutil, struct, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import check, failures  # noqa: E402

bench, writer, fixtures = sys.argv[1], sys.argv[2], sys.argv[3]
CHUNK = 256 * 512

tmp = tempfile.mkdtemp(prefix="selvo-split-damage-")
try:
    info = json.load(open(os.path.join(fixtures, "chains.json")))
    plain = os.path.join(tmp, "chains.img")
    with lzma.open(os.path.join(fixtures, "chains.img.xz")) as f, open(plain, "wb") as out:
        volume = f.read()
        out.write(volume)
    heap = struct.unpack_from("<I", volume, 88)[0] * 512
    cluster = info["cluster"]

    def make(tag):
        folder = os.path.join(tmp, tag)
        os.mkdir(folder)
        p = subprocess.run([writer, plain, folder, "--name", "disk", "--compression", "zlib", "--parts", "2"],
                           capture_output=True, text=True)
        check(p.returncode == 0, f"{tag}: writer exit {p.returncode}: {p.stderr}")
        return folder, p.stdout.strip()

    def scan(main, out):
        p = subprocess.run([bench, "scan", "--mode", "quick", "--split", main, "--recover", out],
                           capture_output=True, text=True, env=dict(os.environ, TZ="UTC"))
        return p.returncode, [json.loads(l) for l in p.stdout.splitlines() if l.strip()], p.stderr

    # ---- refused at open ----
    folder, main = make("cut")
    with open(main, "r+b") as f:
        f.truncate(600)
    code, _, err = scan(main, os.path.join(tmp, "out-cut"))
    check(code == 1 and "not a complete split image" in err, f"cut table: exit {code}: {err[-500:]}")

    folder, main = make("twice")
    with open(os.path.join(folder, "disk.kqp"), "wb") as f:
        f.write(b"disk.001\r\ndisk.001\r\n")
    code, _, err = scan(main, os.path.join(tmp, "out-twice"))
    check(code == 1 and "not a complete split image" in err, f"part named twice: exit {code}: {err[-500:]}")

    # ---- a chunk's compressed bytes flipped ----
    folder, main = make("flipped")
    scan_tif = next(f for f in info["files"] if f["path"] == "photos/scan.tif")
    damaged = (heap + (scan_tif["clusters"][20] - 2) * cluster) // CHUNK
    table = open(main, "rb").read()
    chunks = struct.unpack_from("<i", table, 272)[0]
    first_part = struct.unpack_from("<i", table, 276)[0]
    part = 1 if damaged < first_part else 2
    end = struct.unpack_from("<I", table, 512 + 4 * damaged)[0]
    start = 0 if damaged in (0, first_part) else struct.unpack_from("<I", table, 508 + 4 * damaged)[0]
    check(end - start > 64, f"chunk {damaged} of {chunks} stores {end - start} bytes")
    with open(os.path.join(folder, f"disk.00{part}"), "r+b") as f:
        f.seek(512 + start + (end - start) // 2)
        middle = bytearray(f.read(16))
        f.seek(512 + start + (end - start) // 2)
        f.write(bytes(b ^ 0xFF for b in middle))
    out = os.path.join(tmp, "out-flipped")
    code, lines, err = scan(main, out)
    check(code == 0, f"flipped: exit {code}: {err[-2000:]}")
    target = next((l for l in lines if l.get("kind") == "target"), {})

    def touches(f):
        return any((heap + (c - 2) * cluster) // CHUNK == damaged for c in f["clusters"])

    hurt = [f for f in info["files"] if f["deleted"] and touches(f)]
    whole = [f for f in info["files"] if f["deleted"] and not touches(f)]
    check(len(hurt) >= 1, "the flipped chunk holds a deleted file")
    check(target.get("recovered_partial") == len(hurt), f"flipped: recovered_partial {target.get('recovered_partial')}"
          f" for {[f['path'] for f in hurt]}")
    check(target.get("recovered_ok") == len(whole), f"flipped: recovered_ok {target.get('recovered_ok')}")
    for f in info["files"]:
        if not f["deleted"]:
            continue
        at = os.path.join(out, "Chains", f["path"])  # the volume's folder bears its label
        data = open(at, "rb").read() if os.path.isfile(at) else b""
        same = hashlib.sha256(data).hexdigest() == f["sha256"]
        check(same != touches(f), f"flipped: {f['path']} {'is whole though' if same else 'differs though not'} on the chunk")
finally:
    shutil.rmtree(tmp)

if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("ok")
