#!/usr/bin/env python3
"""Writes the seed corpora of the Ext2/Ext3 fuzz entries from the fixture images.

  superblock/  bytes 1024.. of the fixture volumes (superblock, descriptor tables) and damaged
               copies (256-byte inodes, ext4 features, huge groups)
  inode/       inode + data blocks: a file with single and double indirect blocks, one whose
               indirect block names itself, a sparse one
  directory/   directory blocks: the fixture root (live entries with deleted ones in their
               slack), one with rec_len past its block, one with a name past the data
  properties/  stored properties: with and without runs, cut short
  complete/    sector streams for the deep scan's search: a small ext2 and damaged copies, and the
               ext3 journal-a fixture, whose journal still holds a transaction to replay
  quick/       blocks 3.. of the fuzz volume: deleted files whose blocks the bitmap gives to
               files now, and a journal that still needs recovery (without and with v3
               checksums) whose transaction brings a live file, and one whose transaction also
               holds the superblock with an orphan list

usage: make_corpus.py [FIXTURE_DIR]
"""
import lzma, os, struct, sys

here = os.path.dirname(os.path.abspath(__file__))
fixtures = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "..", "fixtures", "ext2")


def image(name):
    with lzma.open(os.path.join(fixtures, name + ".img.xz")) as f:
        return f.read()


def write(folder, name, data):
    os.makedirs(os.path.join(here, folder), exist_ok=True)
    with open(os.path.join(here, folder, name), "wb") as f:
        f.write(data)


def patch(data, at, fmt, value):
    b = bytearray(data)
    struct.pack_into(fmt, b, at, value)
    return bytes(b)


# superblock: 1024 bytes of superblock plus the first descriptor blocks.
for name in ("ext2-128", "ext2-256", "ext3-4k", "ext4", "honest"):
    img = image(name)
    head = img[1024:1024 + 7168]
    write("superblock", name, head)
sb = image("ext2-128")[1024:1024 + 7168]
write("superblock", "inode_size_192", patch(sb, 88, "<H", 192))
write("superblock", "incompat_meta_bg", patch(sb, 96, "<I", 0x12))
write("superblock", "huge_inodes_per_group", patch(sb, 40, "<I", 0x7FFFFFFF))
write("superblock", "tiny_groups", patch(patch(sb, 32, "<I", 8), 0, "<I", 0xFFFFFFFF))
write("superblock", "backup_copy", patch(sb, 90, "<H", 3))

# inode: inode 12 image then blocks 10.. of the fuzz volume.
def inode(mode, size, blocks, pointers):
    b = bytearray(128)
    struct.pack_into("<H", b, 0, mode)
    struct.pack_into("<I", b, 4, size)
    struct.pack_into("<I", b, 28, blocks)
    for i, p in enumerate(pointers):
        struct.pack_into("<I", b, 40 + 4 * i, p)
    return bytes(b)

ind = bytearray(1024)
for i in range(20):
    struct.pack_into("<I", ind, 4 * i, 30 + i)
dind = bytearray(1024)
struct.pack_into("<I", dind, 0, 11)
write("inode", "single_indirect", inode(0x81A4, 25 * 1024, 52, list(range(60, 72)) + [10]) + bytes(ind))
write("inode", "double_indirect", inode(0x81A4, 300 * 1024, 620, list(range(60, 72)) + [10, 12]) +
      bytes(ind) + bytes(ind) + bytes(dind))
selfref = bytearray(1024)
for i in range(256):
    struct.pack_into("<I", selfref, 4 * i, 10)
write("inode", "indirect_names_itself", inode(0x81A4, 200 * 1024, 400, [0] * 12 + [10, 10, 10]) + bytes(selfref))
write("inode", "sparse", inode(0x81A4, 10 << 20, 2, [0] * 12 + [10]) + bytes(ind))
write("inode", "directory", inode(0x41ED, 4096, 8, [10, 11, 12, 13]))

# directory: the fixture's root directory block and damaged copies.
img = image("ext2-128")
root = img[266 * 1024:267 * 1024]
write("directory", "root_with_slack", root)
write("directory", "rec_len_past_block", patch(root, 12 + 4, "<H", 2000))
write("directory", "name_past_data", patch(patch(root, 1008 + 4, "<H", 16), 1008 + 6, "<B", 200))
write("directory", "zero_rec_len", patch(root, 4, "<H", 0))

# properties: name, size, attributes, three times, status, runs flag (+ packed runs).
def props(name, runs):
    b = struct.pack("<H", len(name)) + name + struct.pack("<QHQQQB", 5000, 0x20, 1, 2, 3, 1)
    if runs is None:
        return b + struct.pack("<I", 0)
    return b + struct.pack("<I", 1) + struct.pack("<I", len(runs)) + runs + struct.pack("<H", 0)

write("properties", "no_runs", props(b"old.txt", None))
write("properties", "runs", props("中文.txt".encode(), bytes([0x11, 0x05, 0x64, 0x00])))
write("properties", "cut", props(b"cut.bin", bytes([0x11, 0x05, 0x64, 0x00]))[:-3])
write("properties", "runs_length_huge", props(b"x", b"")[:-6] + struct.pack("<I", 0xFFFFFFF0))

# complete: sector streams for the deep scan's search (the entry's sparse form: 4 control bytes,
# then u16 sector + 512 bytes for every sector that is not zero). A small ext2 of two groups (a
# backup copy in group 1) made with mke2fs, with a live and a deleted file, placed 64 sectors
# in; the same twice (a clone), at 4096-byte sectors, without its primary, with a table that
# fails, and with wild geometry.
import subprocess, tempfile


def small_volume():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "v.img")
        src = os.path.join(tmp, "f")
        with open(path, "wb") as f:
            f.truncate(512 * 1024)
        with open(src, "wb") as f:
            f.write(b"complete-search seed " * 300)
        env = dict(os.environ, E2FSPROGS_FAKE_TIME="1623752400")
        subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-g", "256", "-N", "32", "-m", "0",
                        "-I", "128", "-U", "8c1d3b62-5f0e-4a58-9d6e-2b7a1c0f4e11", path], check=True, env=env)
        cmds = f"write {src} keep\nwrite {src} gone\nrm gone\n"
        subprocess.run(["debugfs", "-w", "-f", "-", path], input=cmds.encode(), check=True, env=env,
                       capture_output=True)
        with open(path, "rb") as f:
            return f.read()


def stream(parts, units, flags=0):
    """parts: (512-byte sector, bytes) pairs; units: device size in 64-sector units."""
    out = bytearray([0x5A, flags]) + struct.pack("<H", units - 1)
    for at, data in parts:
        for i in range(0, len(data), 512):
            piece = data[i:i + 512]
            if any(piece):
                out += struct.pack("<H", at + i // 512) + piece.ljust(512, b"\0")
    return bytes(out)


vol = small_volume()
write("complete", "small_ext2", stream([(64, vol)], 18))
write("complete", "small_ext2_4k", stream([(64, vol)], 18, 1))
write("complete", "clone", stream([(64, vol), (64 + 1024 + 64, vol)], 36))
write("complete", "no_primary", stream([(64, vol[:1024] + bytes(1024) + vol[2048:])], 18))
write("complete", "table_fails", stream([(64, patch(vol, 2048 + 8, "<I", 9999))], 18))
# An ext3 volume of 4 MiB, the most the entry's device holds, whose journal still needs recovery.
write("complete", "journal_ext3", stream([(0, image("journal-a"))], 128))
write("complete", "wild_geometry", stream([(64, patch(patch(vol, 1024 + 4, "<I", 0xFFFFFF00), 1024 + 32, "<I", 8192))], 18))

# quick: blocks 3.. of the fuzz volume (block bitmap, inode bitmap, inode table at 5-8, data from
# 9): a root folder at block 9 naming inode 12, a deleted file of 40 KiB over blocks 10-21, its
# indirect block 22 and 23-50; the bitmap gives some of its blocks, and its indirect block, to
# files now.
def quick(taken):
    b = bytearray(48 * 1024)
    bitmap = bytearray(1024)
    for blk in list(range(1, 10)) + taken:
        bitmap[(blk - 1) // 8] |= 1 << ((blk - 1) % 8)
    b[0:1024] = bitmap
    b[1024] = 0xFF  # inodes 1-8 in use
    b[1025] = 0x0F
    table = 2 * 1024
    root = inode(0x41ED, 1024, 2, [9])
    b[table + 128:table + 256] = root
    gone = bytearray(inode(0x81A4, 40 * 1024, 82, list(range(10, 22)) + [22]))
    struct.pack_into("<I", gone, 20, 1623752500)  # dtime: deleted
    b[table + 11 * 128:table + 12 * 128] = gone
    d = 6 * 1024
    entries = [(2, b"."), (2, b".."), (12, b"gone.bin")]
    at = 0
    for i, (ino, name) in enumerate(entries):
        rec = 1024 - at if i == len(entries) - 1 else 12
        struct.pack_into("<IHBB", b, d + at, ino, rec, len(name), 1)
        b[d + at + 8:d + at + 8 + len(name)] = name
        at += rec
    ind = bytearray(1024)
    for i in range(28):
        struct.pack_into("<I", ind, 4 * i, 23 + i)
    b[(22 - 3) * 1024:(23 - 3) * 1024] = ind
    return bytes(b)

write("quick", "blocks_taken", quick([12, 13, 30]))
write("quick", "map_taken", quick([22]))
write("quick", "all_taken", quick(list(range(10, 51))))


# quick, with a journal: the entry marks the volume as needing recovery with inode 8 as its
# journal; inode 8 here is a 12-block journal at blocks 51-62 whose one committed transaction
# holds a new root folder block (naming journal.bin, inode 13) and the inode table block of
# inode 13, and revokes a block.
def crc32c(crc, data):
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
    return crc


def quick_journal(checksums, orphans=False):
    b = bytearray(quick([]) + bytes(12 * 1024))
    blk = lambda n: (n - 3) * 1024  # noqa: E731
    for n in range(51, 63):
        b[(n - 1) // 8] |= 1 << ((n - 1) % 8)
    table = blk(5)
    b[table + 7 * 128:table + 8 * 128] = inode(0x8180, 12 * 1024, 24, list(range(51, 63)))
    root = bytearray(b[blk(9):blk(9) + 1024])
    struct.pack_into("<H", root, 24 + 4, 16)
    struct.pack_into("<IHBB", root, 40, 13, 1024 - 40, 11, 1)
    root[48:59] = b"journal.bin"
    table6 = bytearray(b[blk(6):blk(6) + 1024])
    table6[512:640] = inode(0x81A4, 2000, 4, [40, 41])
    copies = [(root, 9, 0), (table6, 6, 0xA)]
    if orphans:
        # The orphan list, as a crash leaves it: the superblock as replayed names inode 13 (open
        # with no link left), whose i_dtime names inode 12 (a file in the middle of a truncate:
        # its link kept, the list's end).
        struct.pack_into("<HH", table6, 512 + 24, 0, 0)
        struct.pack_into("<I", table6, 512 + 20, 12)
        gone = blk(5) + 11 * 128
        struct.pack_into("<I", b, gone + 20, 0)
        struct.pack_into("<H", b, gone + 26, 1)
        sb = bytearray(1024)
        for at, value, n in ((0, 32, 4), (4, 128, 4), (20, 1, 4), (32, 8192, 4), (40, 32, 4), (56, 0xEF53, 2),
                             (76, 1, 4), (84, 11, 4), (88, 128, 2), (96, 0x6, 4), (224, 8, 4), (232, 13, 4)):
            sb[at:at + n] = value.to_bytes(n, "little")
        copies[-1] = (table6, 6, 0x2)
        copies.append((sb, 1, 0xA))
    uuid = bytes(range(1, 17))
    seed = crc32c(0xFFFFFFFF, uuid)
    jsb = bytearray(1024)
    struct.pack_into(">IIIIIIII", jsb, 0, 0xC03B3998, 4, 0, 1024, 12, 1, 1, 1)
    struct.pack_into(">I", jsb, 40, 0x11 if checksums else 0x1)
    jsb[48:64] = uuid
    if checksums:
        jsb[80] = 4
        struct.pack_into(">I", jsb, 252, crc32c(0xFFFFFFFF, bytes(jsb)))

    def tail(block):
        if checksums:
            struct.pack_into(">I", block, 1020, crc32c(seed, bytes(block[:1020]) + bytes(4)))
        return block

    desc = bytearray(1024)
    struct.pack_into(">III", desc, 0, 0xC03B3998, 1, 1)
    at = 12
    for data, target, flags in copies:
        if checksums:
            csum = crc32c(crc32c(seed, struct.pack(">I", 1)), bytes(data))
            struct.pack_into(">IIII", desc, at, target, flags, 0, csum)
            at += 16
        else:
            struct.pack_into(">IHH", desc, at, target, 0, flags)
            at += 8
        if not flags & 2:
            desc[at:at + 16] = uuid
            at += 16
    revoke = bytearray(1024)
    struct.pack_into(">IIII", revoke, 0, 0xC03B3998, 5, 1, 20)
    struct.pack_into(">I", revoke, 16, 99)
    commit = bytearray(1024)
    struct.pack_into(">III", commit, 0, 0xC03B3998, 2, 1)
    if checksums:
        struct.pack_into(">I", commit, 16, crc32c(seed, bytes(commit)))
    for n, block in enumerate([jsb, tail(desc)] + [c[0] for c in copies] + [tail(revoke), commit]):
        b[blk(51 + n):blk(51 + n) + 1024] = block
    return bytes(b)


write("quick", "journal", quick_journal(False))
write("quick", "journal_v3", quick_journal(True))
write("quick", "journal_orphans", quick_journal(False, orphans=True))
