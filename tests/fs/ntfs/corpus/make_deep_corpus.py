#!/usr/bin/python3
"""Seeds the deep-search fuzz corpus (deep/): a selector byte (sector size, block length, cluster
size of the whole-disk tree), then a small disk: the start of each committed NTFS volume (boot
sector, $MFT and its first records) and a run of records from the middle of the 512-byte one.
"""
import lzma
import os

here = os.path.dirname(os.path.abspath(__file__))
fixtures = os.path.join(here, "..", "..", "..", "fixtures", "ntfs")
out = os.path.join(here, "deep")
os.makedirs(out, exist_ok=True)


def image(name):
    with lzma.open(os.path.join(fixtures, name + ".img.xz")) as f:
        return f.read(1 << 20)


small = image("ntfs512")
big = image("ntfs4k")
seeds = {
    "ntfs512-start": bytes([0x60 | (8 << 2)]) + small[:96 * 1024],
    "ntfs512-cut": bytes([0x60 | (5 << 2)]) + small[:40 * 1024],
    "ntfs4k-start": bytes([0x03 | (4 << 2)]) + big[:128 * 1024],
    "ntfs512-records": bytes([0x60 | (3 << 2)]) + small[16 * 1024 - 8192:16 * 1024 + 48 * 1024],
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
