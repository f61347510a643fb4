#!/usr/bin/python3
"""Seeds the deep-search fuzz corpus (deep/): a selector byte (sector size, block length, cluster
size of the whole-disk tree), then a small disk: the start of each committed NTFS volume (boot
sector, $MFT and its first records), a run of records from the middle of the 512-byte one, and
the $MFT of a volume formatted over another with the other's $MFTMirr, and the start of a volume
formatted over one of smaller clusters.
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
# A volume formatted over one of larger clusters: the new $MFT with the old records past its
# data size, then the old $MFTMirr (the old $MFT record 0 among them), read as 1 KiB clusters.
with lzma.open(os.path.join(fixtures, "shrunk-1k.img.xz")) as f:
    shrunk = f.read(5 << 20)
seeds["shrunk-1k-mft"] = bytes([0x20]) + shrunk[:192 * 1024] + shrunk[1023 * 4096:1024 * 4096]
# A volume formatted over one of smaller clusters: the new boot sector and $MFT of 8 KiB
# clusters, then the old records of 4 KiB ones, read through the whole-disk tree as 8 KiB ones.
with lzma.open(os.path.join(fixtures, "reformat-8k.img.xz")) as f:
    seeds["reformat-8k-mft"] = bytes([0x80]) + f.read(192 * 1024)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)

# Hand-made damage: an INDX block whose entries offset points far past it, boot sectors claiming
# 2^63 sectors at the largest cluster size, and a block cut so that a held INDX block and a
# carried log page meet a jump.
import struct

indx = bytearray(4096)
indx[0:4] = b"INDX"
struct.pack_into("<HHQQIII", indx, 4, 40, 9, 0, 0, 0xFFFFFF00, 64, 4072)
boot = bytearray(small[:512])
struct.pack_into("<Q", boot, 40, 1 << 63)
boot[13] = 128
cut = bytearray(8192)
cut[8192 - 1536:8192 - 1536 + 4] = b"INDX"
cut[8192 - 1024:8192 - 1024 + 4] = b"RCRD"
more = {
    "indx-far-entries": bytes([0x60 | (2 << 2)]) + bytes(indx) * 2,
    "boot-huge": bytes([0x60 | (1 << 2)]) + bytes(boot) + bytes(4096) + bytes(boot),
    "cut-and-jump": bytes([0x60 | (15 << 2)]) + bytes(cut) * 3,
}
for name, data in more.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
