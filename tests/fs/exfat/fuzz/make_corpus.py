#!/usr/bin/env python3
"""Writes the seed corpora of the exFAT fuzz entries (boot, entries, properties, search).

Run from this folder: python3 make_corpus.py. The seeds are small hand-made volumes and entry
runs; the committed files are what the fuzz replay tests read.
"""
import os
import struct


def stamp(y, mo, d, h, mi, s):
    return ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s // 2)


def checksum(data):
    s = 0
    for i, b in enumerate(data):
        if i in (2, 3):
            continue
        s = (((s & 1) << 15) | (s >> 1)) + b & 0xFFFF
    return s


def entry_set(name, attrs=0x20, first=5, length=100, in_use=True, no_fat_chain=False):
    units = name.encode('utf-16-le')
    names = max(1, (len(units) // 2 + 14) // 15)
    t = stamp(2024, 5, 17, 19, 20, 30)
    f = struct.pack('<BBHHH3I5B7x', 0x85, 1 + names, 0, attrs, 0, t, t, t, 100, 100, 0xA4, 0xA4, 0xA4)
    s = struct.pack('<BBBBHHQIIQ', 0xC0, 1 | (2 if no_fat_chain else 0), 0, len(units) // 2, 0, 0, length, 0, first, length)
    body = f + s
    for i in range(names):
        chunk = units[i * 30:(i + 1) * 30].ljust(30, b'\0')
        body += bytes([0xC1, 0]) + chunk
    body = bytearray(body)
    body[2:4] = struct.pack('<H', checksum(body))
    if not in_use:
        for i in range(0, len(body), 32):
            body[i] &= 0x7F
    return bytes(body)


def label(text):
    u = text.encode('utf-16-le')
    return bytes([0x83, len(u) // 2]) + u.ljust(22, b'\0') + bytes(8)


def table(kind, first, length):
    return bytes([kind]) + bytes(19) + struct.pack('<IQ', first, length)


def boot(sector_shift=9, cluster_shift=1, volume=232, fat_off=16, fat_len=8, heap=32, count=100, root=4):
    s = bytearray(1 << sector_shift)
    s[0:3] = b'\xEB\x76\x90'
    s[3:11] = b'EXFAT   '
    struct.pack_into('<QIIIII', s, 72, volume, fat_off, fat_len, heap, count, root)
    s[108], s[109], s[110] = sector_shift, cluster_shift, 1
    s[510:512] = b'\x55\xAA'
    return s


def volume(sector_shift=9, cluster_shift=1):
    ss = 1 << sector_shift
    cb = ss << cluster_shift
    img = bytearray(232 * ss)
    img[0:ss] = boot(sector_shift, cluster_shift, count=200 >> cluster_shift)

    def fat(c, v):
        struct.pack_into('<I', img, 16 * ss + 4 * c, v)

    def put(c, off, data):
        at = (32 + ((c - 2) << cluster_shift)) * ss + off
        img[at:at + len(data)] = data

    fat(0, 0xFFFFFFF8)
    fat(1, 0xFFFFFFFF)
    fat(4, 5)
    fat(5, 0xFFFFFFFF)
    fat(6, 6)  # a folder that loops on itself
    root = label('VOL') + table(0x81, 2, 13) + table(0x82, 3, 100)
    root += entry_set('live', 0x10, 6, cb) + entry_set('gone', 0x10, 7, cb, in_use=False)
    root += entry_set('contig', 0x10, 8, 2 * cb, no_fat_chain=True)
    root += entry_set('old.txt', first=20, length=10, in_use=False, no_fat_chain=True)
    pad = bytes([0x41, 0]) + 'pad'.encode('utf-16-le').ljust(30, b'\0')
    while len(root) < cb - 64:
        root += pad
    put(4, 0, root)
    put(4, cb - 64, entry_set('a straddling set of a long name', first=21, length=5, in_use=False)[:64])
    put(5, 0, entry_set('a straddling set of a long name', first=21, length=5, in_use=False)[64:])
    put(6, 0, entry_set('in-live', first=22, length=5, in_use=False))
    put(7, 0, entry_set('in-gone', first=23, length=5))
    put(8, 0, entry_set('c1', first=24, length=5) + pad * ((cb - 96) // 32))
    put(9, 0, entry_set('c2', first=25, length=5, in_use=False))
    return bytes(img)


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def properties(name, runs):
    n = name.encode()
    out = struct.pack('<H', len(n)) + n + struct.pack('<qHQQQB', 1234, 0x20, 1, 2, 3, 1)
    out += struct.pack('<II', 5, 0)
    if runs:
        # One mapping pair: header 0x11, length 3, start 5; then the terminating 0.
        pairs = bytes([0x11, 3, 5, 0])
        out += struct.pack('<I', 1) + struct.pack('<I', len(pairs)) + pairs + struct.pack('<H', 0)
    else:
        out += struct.pack('<I', 0)
    return out


if __name__ == '__main__':
    write('boot', 'volume512', volume())
    write('boot', 'boot4k', boot(12, 0))
    write('boot', 'boot_only', boot())
    write('entries', 'sets', label('VOL') + entry_set('a.txt') + entry_set('gone.bin', in_use=False))
    write('entries', 'cjk', entry_set(''.join(chr(0x4E00 + i) for i in range(255))))
    write('entries', 'surrogates', entry_set('abcdefghijklmn\U0001F600 end.txt') + bytes(32))
    write('properties', 'no_runs', properties('AB.C', False))
    write('properties', 'runs', properties('file.bin', True))
    write('search', 'volume512', volume())
    write('search', 'volume_clusters4', volume(9, 2))
    # The deep search: a block-size byte, then a disk with the volume 16 sectors in (and one
    # with its boot region zeroed).
    disk = bytes(16 * 512) + volume()
    write('complete', 'disk_block7', bytes([7]) + disk)
    write('complete', 'disk_boot_zeroed', bytes([64]) + bytes(40 * 512) + volume()[24 * 512:])
    write('complete', 'clusters4_block1', bytes([0]) + bytes(16 * 512) + volume(9, 2))
    # Directory sectors: a numbering byte, then the volume's heap (sets, a straddling set).
    write('dirsectors', 'heap', bytes([3]) + volume()[32 * 512:48 * 512])
    write('dirsectors', 'heap_clusters4', bytes([200]) + volume(9, 2)[32 * 512:])
