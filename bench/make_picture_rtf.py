#!/usr/bin/env python3
"""Writes an RTF document that asks much memory of its reader with little of its own bytes.

    bench/make_picture_rtf.py OUT.rtf [--pictures 1024] [--kind wmf|png] [--goal 122880]

A line of text, then PICTURES tiny pictures, each a \\pict group that asks to be shown at GOAL
twips square (122880 twips: 85 inches, 8192 pixels at 96 dpi), then a closing line of text:

  wmf  a plain WMF of 100 x 100 units that draws one rectangle (48 bytes)
  png  a PNG of 1 x 1 pixel (67 bytes)

With the defaults the WMF document is about 170 KB, the PNG one 200 KB. Deterministic: the same arguments give the
same bytes. Our own writer; no file from anywhere else.
"""
import argparse
import struct
import zlib


def wmf():
    def record(function, params=b""):
        return struct.pack("<IH", 3 + len(params) // 2, function) + params

    body = b"".join([
        record(0x020C, struct.pack("<hh", 100, 100)),         # SETWINDOWEXT y, x
        record(0x041B, struct.pack("<hhhh", 90, 90, 10, 10)),  # RECTANGLE b r t l, the default pen and brush
        record(0x0000),                                        # EOF
    ])
    return struct.pack("<HHHIHIH", 1, 9, 0x300, (18 + len(body)) // 2, 0, 7, 0) + body


def png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\x00\x20\x60\xc0", 9)) + chunk(b"IEND", b""))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--pictures", type=int, default=1024)
    p.add_argument("--kind", choices=("wmf", "png"), default="wmf")
    p.add_argument("--goal", type=int, default=122880)
    a = p.parse_args()
    if a.kind == "wmf":
        head, data = r"\wmetafile8\picw2646\pich2646", wmf()
    else:
        head, data = r"\pngblip\picw1\pich1", png()
    picture = r"{\pict%s\picwgoal%d\pichgoal%d %s}" % (head, a.goal, a.goal, data.hex())
    lines = [r"{\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fswiss Arial;}}\f0\fs22",
             r"\pard The text before the pictures.\par"]
    lines += [picture] * a.pictures
    lines += [r"\par\pard The text after the pictures.\par", "}"]
    with open(a.out, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
