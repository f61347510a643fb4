"""What the end-to-end tests over disk images with a truth share (DamagedTablesTest.py,
DiskShapesTest.py): unpacking an image, running selvo-bench scan --recover over it, and reading
the truth of its volumes' files.

A truth is a TSV file, one file of the disk a line:
  start_sector<TAB>label/path<TAB>size<TAB>sha256<TAB>status
"""
import json, lzma, os, shutil, subprocess

EMPTY = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"


def unpack(packed, image):
    """Writes the xz-packed image to the path image."""
    with lzma.open(packed) as f, open(image, "wb") as out:
        shutil.copyfileobj(f, out)


def run_scan(bench, image, mode, out):
    """A quick or complete scan (complete: every loss kind) recovering into out: its exit code,
    its JSON lines and its standard error."""
    args = [bench, "scan", "--mode", mode] + (["--loss-kind", "1"] if mode == "complete" else [])
    p = subprocess.run(args + ["--recover", out, image], capture_output=True, text=True)
    lines = [json.loads(l) for l in p.stdout.splitlines() if l.strip()]
    return p.returncode, lines, p.stderr


def load_truth(fixtures, name):
    """The rows of FIXTURES/NAME.truth.tsv: (start, label, path below the label, size, sha256,
    status)."""
    rows = []
    with open(os.path.join(fixtures, name + ".truth.tsv"), encoding="utf-8") as f:
        for line in f:
            start, path, size, sha, status = line.rstrip("\n").split("\t")
            label, rest = path.split("/", 1)
            rows.append((int(start), label, rest, int(size), sha, status))
    return rows
