"""What the end-to-end scripts share: collected failures, file digests, FILETIME conversion and
the carving scan.

A script puts tests/support on sys.path, imports these names, reports with check() and exits 1
at its end when `failures` is not empty.
"""
import hashlib
import json
import subprocess
import sys

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def unix_ns(filetime):
    """Nanoseconds since 1970 of a Windows FILETIME (100 ns units since 1601)."""
    return (int(filetime) - 116444736000000000) * 100


def found_deleted(entry):
    """Whether the scans bring back a deleted entry of an NTFS truth listing: its record still
    holds its name ("survived"), or an attribute list spread it over extension records
    ("fragmented") and its folder's index still names it."""
    return entry["deleted"] and (entry.get("survived") or entry["kind"] == "fragmented")


def carve_scan(bench, image, out, carved):
    """selvo-bench's complete scan with the RAW search alone over image, every carved file
    recovered into out and listed in carved (JSON lines); checks that it ran and left the image
    as it was. The JSON lines it printed, and its standard output for a failure's message."""
    before = sha256(image)
    p = subprocess.run([bench, "scan", "--mode", "complete", "--searches", "raw", "--carved", carved,
                        "--recover", out, image], capture_output=True, text=True)
    check(p.returncode == 0, f"exit {p.returncode}: {p.stderr[-2000:]}")
    check(sha256(image) == before, "the image changed")
    return [json.loads(l) for l in p.stdout.splitlines() if l.startswith("{")], p.stdout
