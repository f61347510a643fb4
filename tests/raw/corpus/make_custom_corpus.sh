#!/usr/bin/env bash
# Seeds for the script-reader fuzz entry: the kinds of script the reader's tests load, valid
# and broken. Rerun by hand: tests/raw/corpus/make_custom_corpus.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$here/custom"
mkdir -p "$here/custom"
python3 - "$here/custom" <<'PY'
import os, sys
out = sys.argv[1]
sign = b"FILESIGN: OFFSET=0x00 TYPE=BYTE VALUE=0x4D,0x59,0x50"
example = b"REMARK: my own picture type\r\nFILEINFO: EXTNAME=\"MYPIC\"\r\n" + sign
rows = {
    "example": example,
    "final_crlf": example + b"\r\n",
    "blank_line": b"REMARK: a\r\n \t \r\nREMARK: b",
    "three_bytes": b"abc",
    "size_1024": b"REMARK:" + b"x" * 1017,
    "size_1025": b"REMARK:" + b"x" * 1018,
    "nul_at_10": b"REMARK: ab\0\r\n\r\nNOTE",
    "lf_only": b"REMARK: a\nbogus line",
    "lower_key": b"FILESIGN: offset=0x10 TYPE=CHAR VALUE=\"ab\"",
    "key_in_quotes": b"FILESIGN: TYPE=CHAR VALUE=\"xOFFSET\" OFFSET=0x00",
    "extname_bare": b"FILEINFO: EXTNAME=abcd",
    "extname_17": b"FILEINFO: EXTNAME=\"abcdefghijklmnopq\"",
    "commas": b"FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x01,,,0x02",
    "comma_blank": b"FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x01, 0x02",
    "last_item_5": b"FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x02,0x001",
    "middle_item_5": b"FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x001,0x02",
    "byte_0x100": b"FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x41,0x100",
    "numbers_17": b"FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=" + b",".join([b"0x1"] * 17),
    "offset_1f0": b"FILESIGN: OFFSET=0x1F0 TYPE=CHAR VALUE=\"0123456789abcdef\"",
    "offset_1f1": b"FILESIGN: OFFSET=0x1F1 TYPE=CHAR VALUE=\"a\"",
    "offset_ffffffff": b"FILESIGN: OFFSET=0xFFFFFFFF TYPE=CHAR VALUE=\"a\"",
    "offset_9_digits": b"FILESIGN: OFFSET=0xFFFFFFFFF TYPE=CHAR VALUE=\"a\"",
    "offset_0x": b"FILESIGN: OFFSET=0x TYPE=CHAR VALUE=\"a\"",
    "char_17": b"FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"0123456789abcdefg\"",
    "char_one_quote": b"FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"",
    "char_empty": b"FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"\"",
    "char_last_quote": b"FILESIGN: TYPE=CHAR OFFSET=0x3 VALUE=\"a\" X=\"b\"",
    "two_of_each": b"FILEINFO: EXTNAME=\"ONE\"\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x01\r\n"
                   b"FILEINFO: EXTNAME=\"TWO\"\r\nFILESIGN: OFFSET=0X1f0 TYPE=CHAR VALUE=\"z\"",
}
for name, data in rows.items():
    open(os.path.join(out, name + ".fhs"), "wb").write(data)
PY
