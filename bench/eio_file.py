#!/usr/bin/python3
"""A read-only FUSE file system of one file, disk.img, that serves an image's bytes and answers
EIO for every read touching one range: a disk with a bad spot, for benches of a failing source.

  EIO_IMAGE=PATH EIO_OFFSET=BYTES EIO_LENGTH=BYTES [EIO_DELAY_MS=N] [EIO_GONE_AFTER=N] \
      eio_file.py MOUNTPOINT -f -o ro,direct_io

EIO_LENGTH 0 serves the image whole (the same path with no damage, to compare with). A failed
read answers after EIO_DELAY_MS milliseconds, as a dying disk's own retries take time. With
EIO_GONE_AFTER, every read after that many answers ENODEV: a disk unplugged. The file "failed"
beside disk.img holds the count of failed reads so far (writing nothing resets it: read it before
and after a run). Needs /dev/fuse and Debian's python3-fuse; the mount is undone with
fusermount -u MOUNTPOINT.
"""
import errno
import os
import stat
import threading
import time

import fuse

fuse.fuse_python_api = (0, 2)

NAME = "disk.img"
IMAGE = os.environ["EIO_IMAGE"]
BAD_START = int(os.environ.get("EIO_OFFSET", "0"))
BAD_END = BAD_START + int(os.environ.get("EIO_LENGTH", "0"))
SIZE = os.path.getsize(IMAGE)
FD = os.open(IMAGE, os.O_RDONLY)
DELAY = int(os.environ.get("EIO_DELAY_MS", "0")) / 1000.0
GONE_AFTER = int(os.environ.get("EIO_GONE_AFTER", "-1"))
COUNTER = "failed"
LOCK = threading.Lock()
FAILED = [0]
READS = [0]


def counter_text():
    with LOCK:
        return ("%d\n" % FAILED[0]).encode()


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
        if path == "/" + COUNTER:
            st.st_mode = stat.S_IFREG | 0o444
            st.st_nlink = 1
            st.st_size = 32
            return st
        return -errno.ENOENT

    def readdir(self, path, offset):
        for name in (".", "..", NAME, COUNTER):
            yield fuse.Direntry(name)

    def open(self, path, flags):
        if path not in ("/" + NAME, "/" + COUNTER):
            return -errno.ENOENT
        if flags & (os.O_WRONLY | os.O_RDWR):
            return -errno.EROFS
        return 0

    def read(self, path, size, offset):
        if path == "/" + COUNTER:
            return counter_text()[offset:offset + size]
        if path != "/" + NAME:
            return -errno.ENOENT
        with LOCK:
            READS[0] += 1
            gone = GONE_AFTER >= 0 and READS[0] > GONE_AFTER
        if gone:
            return -errno.ENODEV
        if BAD_END > BAD_START and offset < BAD_END and offset + size > BAD_START:
            with LOCK:
                FAILED[0] += 1
            if DELAY > 0:
                time.sleep(DELAY)
            return -errno.EIO
        return os.pread(FD, size, offset)


def main():
    server = EioFile(version="%prog 1", usage="EIO_IMAGE=... %prog MOUNTPOINT -f", dash_s_do="setsingle")
    server.parse(errex=1)
    server.main()


if __name__ == "__main__":
    main()
