#!/usr/bin/python3
"""Seeds the fuzz corpora from the committed images (run from anywhere after make_images.sh).

  boot/    the boot sectors of both images, and one with a record-size byte no reader can hold
  record/  FILE records as the disk holds them (fixups not applied)
  file/    selector byte, a base record, then the start of its MFT as the volume (see Fuzz_file.cpp)
"""
import json
import lzma
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
fixtures = os.path.join(here, "..", "..", "..", "fixtures", "ntfs")
sys.path.insert(0, fixtures)
import fixture_tool  # noqa: E402


class RawImage(fixture_tool.Image):
    def __init__(self, name):
        path = os.path.join(here, name + ".img.tmp")
        with lzma.open(os.path.join(fixtures, name + ".img.xz")) as src, open(path, "wb") as dst:
            dst.write(src.read())
        super().__init__(path)
        self.path = path
        self.truth = json.load(open(os.path.join(fixtures, name + ".truth.json")))

    def raw(self, number):
        byte = number * self.rsize
        vcn_bytes = 0
        for lcn, length in self.runs:
            if byte < vcn_bytes + length * self.cluster:
                self.f.seek(lcn * self.cluster + byte - vcn_bytes)
                return self.f.read(self.rsize)
            vcn_bytes += length * self.cluster
        raise SystemExit("record %d is outside $MFT" % number)

    def mft_start(self, count):
        lcn, _ = self.runs[0]
        self.f.seek(lcn * self.cluster)
        return self.f.read(count * self.rsize)

    def record_of(self, path):
        return next(e["record"] for e in self.truth["entries"] if e["path"] == path)

    def close(self):
        self.f.close()
        os.remove(self.path)


# The base records worth a whole volume of their MFT in the file corpus.
FILE_SEEDS = {"mft", "volume", "small.txt", "data.bin", "hl_L1_" + "x" * 18, "r25.bin"}


def write(folder, name, data):
    with open(os.path.join(here, folder, name), "wb") as f:
        f.write(data)


for image, selector in (("ntfs512", 0), ("ntfs4k", 3)):
    im = RawImage(image)
    im.f.seek(0)
    boot = im.f.read(512)
    write("boot", image + "-boot", boot)
    big = bytearray(boot)
    big[13], big[64] = 128, 0x7F
    write("boot", image + "-boot-huge-records", bytes(big))
    picks = {"mft": 0, "volume": 3, "root": 5}
    for path in ("/small.txt", "/data.bin", "/sparse.bin", "/comp/text.txt", "/a", "/del_small.txt",
                 "/hl/L1_" + "x" * 197, "/frag.bin", "/r25.bin"):
        try:
            picks[path.strip("/").replace("/", "_")[:24]] = im.record_of(path)
        except StopIteration:
            pass
    first_run_records = im.runs[0][1] * im.cluster // im.rsize
    for name, number in picks.items():
        rec = im.raw(number)
        write("record", "%s-%s" % (image, name), rec)
        if number < first_run_records and name in FILE_SEEDS:
            count = min(first_run_records, number + 16)
            write("file", "%s-%s" % (image, name), bytes([selector]) + rec + im.mft_start(count))
    im.close()
