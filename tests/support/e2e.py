"""What the end-to-end scripts share: collected failures, file digests and FILETIME conversion.

A script puts tests/support on sys.path, imports these names, reports with check() and exits 1
at its end when `failures` is not empty.
"""
import hashlib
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
