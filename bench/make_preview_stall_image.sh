#!/usr/bin/env bash
# Makes the image bench/preview_stall reads by default: a FAT32 volume "STALL" whose folder "docs"
# holds two deleted files of about 20 MB each, a 5472 x 3648 JPEG (big-photo.jpg) and a text of
# numbered lines (big-notes.txt). Their long names (over 8 characters) give mtools' long-name
# entries, so the quick scan gives them back whole. Not run in CI (80 MB and a few seconds of
# ImageMagick); run it by hand, then the program on its output:
#   bench/make_preview_stall_image.sh /tmp/stall.img
#   build-rel/bin/preview_stall --label STALL /tmp/stall.img
# Needs dosfstools, mtools, imagemagick and python3; exiftool, when present, gives the JPEG an
# embedded EXIF thumbnail as cameras write them (NO_THUMBNAIL=1: none, so that the pane decodes
# the whole picture).
set -euo pipefail
out=${1:?usage: make_preview_stall_image.sh OUTPUT.img}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
convert=/usr/bin/convert  # the real ImageMagick, not a stand-in earlier on PATH

# Noise over a gradient keeps the JPEG near 1 byte a pixel at quality 94: about 20 MB.
"$convert" -size 5472x3648 gradient:orange-navy -seed 7 -attenuate 0.7 +noise Gaussian \
  -depth 8 -quality 94 "$work/big-photo.jpg"
if [ -z "${NO_THUMBNAIL:-}" ] && command -v exiftool >/dev/null; then
  "$convert" "$work/big-photo.jpg" -thumbnail 160x107 "$work/thumb.jpg"
  exiftool -q -overwrite_original "-ThumbnailImage<=$work/thumb.jpg" "$work/big-photo.jpg"
fi
python3 - "$work/big-notes.txt" <<'PY'
import sys
with open(sys.argv[1], "w", encoding="utf-8") as f:
    i = 0
    while f.tell() < 20 * 1024 * 1024:
        f.write(f"Line {i:07d}: " + "plain words for the preview to show, " * 5 + "end.\n")
        i += 1
PY

rm -f "$out"
mkfs.fat -C -F 32 -n STALL "$out" $((96 * 1024)) >/dev/null
mmd -i "$out" ::docs
for f in big-photo.jpg big-notes.txt; do
  mcopy -i "$out" "$work/$f" "::docs/$f"
done
for f in big-photo.jpg big-notes.txt; do
  mdel -i "$out" "::docs/$f"
done
ls -l "$work"/big-* >&2
