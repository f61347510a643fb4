#!/usr/bin/python3
"""A read-only FUSE file system of one file, disk.img, that serves an image's bytes as a failing
disk would: every read touching a dead range or one of the scattered bad spots answers EIO, and a
read touching the weak area takes its time and fails at random. For benches of a failing source.

  EIO_IMAGE=PATH [EIO_OFFSET=BYTES EIO_LENGTH=BYTES] [EIO_DELAY_MS=N|A-B] [EIO_GONE_AFTER=N] \\
  [EIO_SPOTS=N [EIO_SPOT_BYTES=4096]] \\
  [EIO_WEAK_OFFSET=BYTES EIO_WEAK_LENGTH=BYTES [EIO_WEAK_DELAY_MS=50-200] [EIO_WEAK_FAIL=0.5]] \\
  [EIO_SEED=1] [EIO_LOG=PATH] eio_file.py MOUNTPOINT -f -o ro,direct_io

EIO_LENGTH 0 (and no spots, no weak area) serves the image whole (the same path with no damage,
to compare with). A failed read of the dead range or a spot answers after EIO_DELAY_MS
milliseconds (one number, or a range drawn from evenly), as a dying disk's own retries take time.
EIO_SPOTS bad spots of EIO_SPOT_BYTES each lie evenly over the image. A read touching the weak area
answers after EIO_WEAK_DELAY_MS and fails with the chance EIO_WEAK_FAIL, whatever its length; the
draws follow EIO_SEED. With EIO_GONE_AFTER, every read after that many answers ENODEV: a disk
unplugged.

Beside disk.img: "failed" holds the count of failed reads so far, "reads" the count of all reads of
disk.img, and "weak" the 512-byte sectors of the weak area served at least once (read them before
and after a run). EIO_LOG appends a line per read: its number, when it was answered (seconds since the epoch), its
offset and length, "ok" or "fail".
Needs /dev/fuse and Debian's python3-fuse; the mount is undone with fusermount -u MOUNTPOINT.
"""
import errno
import os
import random
import stat
import threading
import time

import fuse

fuse.fuse_python_api = (0, 2)


def delay_range(text):
    """Milliseconds "N" or "A-B" as seconds (low, high)."""
    low, _, high = text.partition("-")
    low = int(low) / 1000.0
    return low, (int(high) / 1000.0 if high else low)


NAME = "disk.img"
IMAGE = os.environ["EIO_IMAGE"]
SIZE = os.path.getsize(IMAGE)
FD = os.open(IMAGE, os.O_RDONLY)
BAD_START = int(os.environ.get("EIO_OFFSET", "0"))
BAD_END = BAD_START + int(os.environ.get("EIO_LENGTH", "0"))
DELAY = delay_range(os.environ.get("EIO_DELAY_MS", "0"))
GONE_AFTER = int(os.environ.get("EIO_GONE_AFTER", "-1"))
SPOT_BYTES = int(os.environ.get("EIO_SPOT_BYTES", "4096"))
SPOT_COUNT = int(os.environ.get("EIO_SPOTS", "0"))
SPOTS = sorted((k * 2 + 1) * SIZE // (2 * SPOT_COUNT) // SPOT_BYTES * SPOT_BYTES for k in range(SPOT_COUNT))
WEAK_START = int(os.environ.get("EIO_WEAK_OFFSET", "0"))
WEAK_END = WEAK_START + int(os.environ.get("EIO_WEAK_LENGTH", "0"))
WEAK_DELAY = delay_range(os.environ.get("EIO_WEAK_DELAY_MS", "50-200"))
WEAK_FAIL = float(os.environ.get("EIO_WEAK_FAIL", "0.5"))
RANDOM = random.Random(int(os.environ.get("EIO_SEED", "1")))
LOG = open(os.environ["EIO_LOG"], "a", buffering=1) if os.environ.get("EIO_LOG") else None
COUNTERS = ("failed", "reads", "weak")
LOCK = threading.Lock()
FAILED = [0]
READS = [0]
WEAK_SERVED = bytearray((WEAK_END - WEAK_START + 511) // 512) if WEAK_END > WEAK_START else bytearray()
WEAK_COUNT = [0]


def counter_text(name):
    with LOCK:
        value = {"failed": FAILED[0], "reads": READS[0], "weak": WEAK_COUNT[0]}[name]
    return ("%d\n" % value).encode()


def touches(start, end, offset, size):
    return end > start and offset < end and offset + size > start


def touches_spot(offset, size):
    for spot in SPOTS:
        if spot >= offset + size:
            break
        if spot + SPOT_BYTES > offset:
            return True
    return False


class EioFile(fuse.Fuse):
    def getattr(self, path):
        st = fuse.Stat()
        if path == "/":
            st.st_mode = stat.S_IFDIR | 0o555
            st.st_nlink = 2
            return st
        if path == "/" + NAME:
            st.st_mode = stat.S_IFREG | 0o444
            st.st_nlink = 1
            st.st_size = SIZE
            return st
        if path.lstrip("/") in COUNTERS:
            st.st_mode = stat.S_IFREG | 0o444
            st.st_nlink = 1
            st.st_size = 32
            return st
        return -errno.ENOENT

    def readdir(self, path, offset):
        for name in (".", "..", NAME) + COUNTERS:
            yield fuse.Direntry(name)

    def open(self, path, flags):
        if path != "/" + NAME and path.lstrip("/") not in COUNTERS:
            return -errno.ENOENT
        if flags & (os.O_WRONLY | os.O_RDWR):
            return -errno.EROFS
        return 0

    def read(self, path, size, offset):
        if path.lstrip("/") in COUNTERS:
            return counter_text(path.lstrip("/"))[offset:offset + size]
        if path != "/" + NAME:
            return -errno.ENOENT
        with LOCK:
            READS[0] += 1
            number = READS[0]
            gone = GONE_AFTER >= 0 and number > GONE_AFTER
            weak = touches(WEAK_START, WEAK_END, offset, size)
            weak_wait = RANDOM.uniform(*WEAK_DELAY) if weak else 0
            weak_fails = weak and RANDOM.random() < WEAK_FAIL
            bad_wait = RANDOM.uniform(*DELAY)
        if gone:
            return -errno.ENODEV
        if weak_wait > 0:
            time.sleep(weak_wait)
        if touches(BAD_START, BAD_END, offset, size) or touches_spot(offset, size) or weak_fails:
            with LOCK:
                FAILED[0] += 1
            if LOG:
                LOG.write("%d %.6f %d %d fail\n" % (number, time.time(), offset, size))
            if bad_wait > 0 and not weak:
                time.sleep(bad_wait)
            return -errno.EIO
        data = os.pread(FD, size, offset)
        if weak:
            with LOCK:
                first = max(offset, WEAK_START) - WEAK_START
                last = min(offset + len(data), WEAK_END) - WEAK_START
                for s in range(first // 512, (last + 511) // 512):
                    if not WEAK_SERVED[s]:
                        WEAK_SERVED[s] = 1
                        WEAK_COUNT[0] += 1
        if LOG:
            LOG.write("%d %.6f %d %d ok\n" % (number, time.time(), offset, size))
        return data


def main():
    server = EioFile(version="%prog 1", usage="EIO_IMAGE=... %prog MOUNTPOINT -f", dash_s_do="setsingle")
    server.parse(errex=1)
    server.main()


if __name__ == "__main__":
    main()
