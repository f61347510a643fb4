#!/usr/bin/env python3
"""Forges the hostile Ext2/Ext3 volumes of bench/ext2_hostile.sh, and their clean twins. Not
fixtures: nothing here is committed and no test depends on it.

  make_ext2_hostile.py revoke OUT.img [MIB]   an ext3 volume of MIB MiB (300 by default; 4 KiB
                                              blocks, a 64 MiB journal) that needs recovery, its
                                              log full of committed transactions of one revoke
                                              block each (1,020 records, each naming a block
                                              of its own: the first 76,800 in the volume, the
                                              rest past it)
  make_ext2_hostile.py clean3 OUT.img [MIB]   the same volume, clean: what its scan costs
  make_ext2_hostile.py tind OUT.img N         a 64 MiB ext2 volume (1 KiB blocks) with N live
                                              files whose triple-indirect pointers name one map:
                                              its 256 entries name one double-indirect map, whose
                                              entries name one single-indirect map, whose entries
                                              name one data block; each file counts every block
                                              of the volume (i_blocks) as its own
  make_ext2_hostile.py clean2 OUT.img N       the same volume with N files of one block each

mke2fs makes the volumes; the journal, the inodes and the maps are written here. Needs e2fsprogs.
"""
import re
import struct
import subprocess
import sys


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def journal_blocks(img):
    """The journal inode's data blocks in log order, from debugfs's map of it."""
    stat = run("debugfs", "-R", "stat <8>", img)
    blocks = []
    for first, last, start in re.findall(r"\((\d+)(?:-(\d+))?\):(\d+)", stat):
        count = int(last or first) - int(first) + 1
        blocks.extend(range(int(start), int(start) + count))
    return blocks


def revoke(img, mib, needs_recovery):
    run("truncate", "-s", f"{mib}M", img)
    run("mke2fs", "-q", "-F", "-t", "ext3", "-b", "4096", "-J", "size=64", "-N", "1024", img)
    blocks = journal_blocks(img)
    with open(img, "r+b") as f:
        bs = 4096
        f.seek(blocks[0] * bs)
        jsb = bytearray(f.read(1024))
        maxlen, first = struct.unpack_from(">II", jsb, 16)
        sequence = 1
        struct.pack_into(">II", jsb, 24, sequence, first if needs_recovery else 0)
        f.seek(blocks[0] * bs)
        f.write(jsb)
        record = 1
        for at in range(first, min(maxlen, len(blocks)) - 1, 2):
            r = bytearray(bs)
            struct.pack_into(">IIII", r, 0, 0xC03B3998, 5, sequence, bs)
            for i in range(16, bs, 4):
                # Every record a new block: the first ones in the volume, the rest past it.
                struct.pack_into(">I", r, i, record)
                record += 1
            c = bytearray(bs)
            struct.pack_into(">III", c, 0, 0xC03B3998, 2, sequence)
            f.seek(blocks[at] * bs)
            f.write(r)
            f.seek(blocks[at + 1] * bs)
            f.write(c)
            sequence += 1
        if needs_recovery:
            f.seek(1024 + 96)
            (incompat,) = struct.unpack("<I", f.read(4))
            f.seek(1024 + 96)
            f.write(struct.pack("<I", incompat | 0x4))


def tind(img, n, shared):
    run("truncate", "-s", "64M", img)
    run("mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-I", "128", "-N", str(n + 64), img)
    with open(img, "r+b") as f:
        f.seek(1024)
        sb = f.read(1024)
        inodes, blocks = struct.unpack_from("<II", sb, 0)
        per_group, inodes_per_group = struct.unpack_from("<I", sb, 32)[0], struct.unpack_from("<I", sb, 40)[0]
        first_ino, inode_size = struct.unpack_from("<I", sb, 84)[0], struct.unpack_from("<H", sb, 88)[0]
        groups = (blocks - 1 + per_group - 1) // per_group
        f.seek(2 * 1024)
        gdt = f.read(32 * groups)
        # The shared tree at the volume's end: TIND, DIND, IND and one data block.
        t = blocks - 4
        tree = {t: t + 1, t + 1: t + 2, t + 2: t + 3}
        for block, child in tree.items():
            f.seek(block * 1024)
            f.write(struct.pack("<I", child) * 256)
        f.seek((t + 3) * 1024)
        f.write(b"shared data block\n".ljust(1024, b"."))
        for i in range(n):
            ino = first_ino + 1 + i  # lost+found keeps its own
            group, index = (ino - 1) // inodes_per_group, (ino - 1) % inodes_per_group
            bitmap, inode_bitmap, table = struct.unpack_from("<III", gdt, 32 * group)
            node = bytearray(128)
            struct.pack_into("<HHIIIII", node, 0, 0x81A4, 0, 0, 1623752400, 1623752400, 1623752400, 0)
            struct.pack_into("<H", node, 26, 1)
            if shared:
                struct.pack_into("<I", node, 4, 1 << 30)
                struct.pack_into("<I", node, 28, 0x7FFFFFF0)
                struct.pack_into("<I", node, 40 + 14 * 4, t)
            else:
                struct.pack_into("<I", node, 4, 1024)
                struct.pack_into("<I", node, 28, 2)
                struct.pack_into("<I", node, 40, t + 3)
            f.seek(table * 1024 + index * inode_size)
            f.write(node)
            f.seek(inode_bitmap * 1024 + index // 8)
            byte = f.read(1)[0]
            f.seek(inode_bitmap * 1024 + index // 8)
            f.write(bytes([byte | 1 << (index % 8)]))


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("revoke", "clean3", "tind", "clean2"):
        sys.exit(__doc__)
    kind, img = sys.argv[1], sys.argv[2]
    if kind in ("revoke", "clean3"):
        revoke(img, int(sys.argv[3]) if len(sys.argv) > 3 else 300, kind == "revoke")
    else:
        tind(img, int(sys.argv[3]), kind == "tind")


main()
