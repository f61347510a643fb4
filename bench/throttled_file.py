#!/usr/bin/python3
"""A read-only FUSE file system of one file, disk.img, that serves an image's bytes at a disk's
pace: every read waits until the bytes before it have passed at THROTTLE_MB_S megabytes (10^6
bytes) a second, shared by all readers as one drive's head is; a read that does not start where
the last one ended waits THROTTLE_SEEK_MS more (0 by default). For benches that pit a scan's
reads against a drive's pace.

  THROTTLE_IMAGE=PATH THROTTLE_MB_S=150 throttled_file.py MOUNTPOINT -f -o ro,direct_io

With THROTTLE_WRITABLE=1 the file takes writes too, at the same pace, and each flush of it
(fsync, as a loop device over it sends for its file system's flushes) waits THROTTLE_FLUSH_MS
(5 by default): a USB stick as a destination, through `losetup` and a file system made on it.
The bytes go to PATH; its own flush is left to the host.

Needs /dev/fuse and Debian's python3-fuse; the mount is undone with fusermount -u MOUNTPOINT.
"""
import errno
import os
import stat
import threading
import time

import fuse

fuse.fuse_python_api = (0, 2)

NAME = "disk.img"
IMAGE = os.environ["THROTTLE_IMAGE"]
RATE = float(os.environ.get("THROTTLE_MB_S", "150")) * 1e6
SEEK = float(os.environ.get("THROTTLE_SEEK_MS", "0")) / 1000.0
SIZE = os.path.getsize(IMAGE)
WRITABLE = os.environ.get("THROTTLE_WRITABLE", "0") == "1"
FLUSH = float(os.environ.get("THROTTLE_FLUSH_MS", "5")) / 1000.0
FD = os.open(IMAGE, os.O_RDWR if WRITABLE else os.O_RDONLY)
LOCK = threading.Lock()
STATE = {"free_at": 0.0, "end": -1, "bytes": 0}


class ThrottledFile(fuse.Fuse):
    def getattr(self, path):
        st = fuse.Stat()
        if path == "/":
            st.st_mode = stat.S_IFDIR | 0o555
            st.st_nlink = 2
            return st
        if path == "/" + NAME:
            st.st_mode = stat.S_IFREG | (0o644 if WRITABLE else 0o444)
            st.st_nlink = 1
            st.st_size = SIZE
            return st
        return -errno.ENOENT

    def readdir(self, path, offset):
        for name in (".", "..", NAME):
            yield fuse.Direntry(name)

    def open(self, path, flags):
        if path != "/" + NAME:
            return -errno.ENOENT
        if flags & (os.O_WRONLY | os.O_RDWR) and not WRITABLE:
            return -errno.EROFS
        return 0

    def read(self, path, size, offset):
        if path != "/" + NAME:
            return -errno.ENOENT
        data = os.pread(FD, size, offset)
        pace(offset, len(data))
        return data

    def write(self, path, buf, offset):
        if path != "/" + NAME:
            return -errno.ENOENT
        if not WRITABLE:
            return -errno.EROFS
        if offset + len(buf) > SIZE:
            return -errno.ENOSPC
        n = os.pwrite(FD, buf, offset)
        pace(offset, n)
        return n

    def truncate(self, path, size):
        return 0 if WRITABLE and size == SIZE else -errno.EROFS

    def fsync(self, path, datasync):
        if WRITABLE:
            with LOCK:
                start = max(time.monotonic(), STATE["free_at"])
                STATE["free_at"] = start + FLUSH
            wait = start + FLUSH - time.monotonic()
            if wait > 0:
                time.sleep(wait)
        return 0


def pace(offset, length):
    """Waits until `length` bytes from `offset` have passed the one head."""
    with LOCK:
        now = time.monotonic()
        start = max(now, STATE["free_at"])
        if SEEK > 0 and offset != STATE["end"]:
            start += SEEK
        done = start + length / RATE
        STATE["free_at"] = done
        STATE["end"] = offset + length
    wait = done - time.monotonic()
    if wait > 0:
        time.sleep(wait)


def main():
    server = ThrottledFile(version="%prog 1", usage="THROTTLE_IMAGE=... %prog MOUNTPOINT -f")
    server.parse(errex=1)
    server.main()


if __name__ == "__main__":
    main()
