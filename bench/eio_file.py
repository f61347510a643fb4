#!/usr/bin/python3
"""A read-only FUSE file system of one file, disk.img, that serves an image's bytes and answers
EIO for every read touching one range: a disk with a bad spot, for benches of a failing source.

  EIO_IMAGE=PATH EIO_OFFSET=BYTES EIO_LENGTH=BYTES eio_file.py MOUNTPOINT -f -o ro,direct_io

EIO_LENGTH 0 serves the image whole (the same path with no damage, to compare with). Needs
/dev/fuse and Debian's python3-fuse; the mount is undone with fusermount -u MOUNTPOINT.
"""
import errno
import os
import stat

import fuse

fuse.fuse_python_api = (0, 2)

NAME = "disk.img"
IMAGE = os.environ["EIO_IMAGE"]
BAD_START = int(os.environ.get("EIO_OFFSET", "0"))
BAD_END = BAD_START + int(os.environ.get("EIO_LENGTH", "0"))
SIZE = os.path.getsize(IMAGE)
FD = os.open(IMAGE, os.O_RDONLY)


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
        return -errno.ENOENT

    def readdir(self, path, offset):
        for name in (".", "..", NAME):
            yield fuse.Direntry(name)

    def open(self, path, flags):
        if path != "/" + NAME:
            return -errno.ENOENT
        if flags & (os.O_WRONLY | os.O_RDWR):
            return -errno.EROFS
        return 0

    def read(self, path, size, offset):
        if path != "/" + NAME:
            return -errno.ENOENT
        if BAD_END > BAD_START and offset < BAD_END and offset + size > BAD_START:
            return -errno.EIO
        return os.pread(FD, size, offset)


def main():
    server = EioFile(version="%prog 1", usage="EIO_IMAGE=... %prog MOUNTPOINT -f", dash_s_do="setsingle")
    server.parse(errex=1)
    server.main()


if __name__ == "__main__":
    main()
