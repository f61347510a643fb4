#!/usr/bin/env bash
# Seeds of the FAT fuzz entry points, cut from the fixture images and from tiny FAT12 volumes
# made here. Deterministic; rerun after the fixtures change.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fixtures="$here/../../../fixtures/fat"
corpus="$here"
export TZ=UTC SOURCE_DATE_EPOCH=1600000000 MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$corpus"/{boot,table,directory,search,complete}
mkdir -p "$corpus"/{boot,table,directory,search,complete}

u16() { od -An -tu2 -j"$2" -N2 "$1" | tr -d ' '; }
u8() { od -An -tu1 -j"$2" -N1 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j"$2" -N4 "$1" | tr -d ' '; }

for spec in fat12:512:0 fat16:512:0 fat16_4k:4096:0 fat32:512:2048; do
  IFS=: read -r name ss part <<<"$spec"
  xz -dc "$fixtures/$name.img.xz" > "$work/$name.img"
  dd if="$work/$name.img" of="$work/vol" bs=512 skip="$part" status=none
  img="$work/vol"
  dd if="$img" of="$corpus/boot/$name" bs="$ss" count=1 status=none
  reserved=$(u16 "$img" 14); fats=$(u8 "$img" 16); spf=$(u16 "$img" 22)
  [[ $spf -eq 0 ]] && spf=$(u32 "$img" 36)
  dd if="$img" of="$corpus/table/$name" bs="$ss" skip="$reserved" count=$((spf < 8 ? spf : 8)) status=none
  roots=$(u16 "$img" 17)
  rootsec=$((reserved + fats * spf))
  spc=$(u8 "$img" 13)
  if [[ $roots -gt 0 ]]; then
    dd if="$img" of="$corpus/directory/${name}_root" bs="$ss" skip="$rootsec" count=$((roots * 32 / ss)) status=none
    datastart=$((rootsec + roots * 32 / ss))
  else
    datastart=$rootsec
  fi
  # The first directory cluster of the data area (cluster 2 on FAT12/16, the root on FAT32),
  # and the one after it.
  dd if="$img" of="$corpus/directory/${name}_c2" bs="$ss" skip="$datastart" count=$((spc * 2)) status=none
done

# Tiny FAT12 volumes with deleted files, long names and a deleted folder.
i=0
for size in 64 128; do
  img="$work/tiny$size.img"
  mkfs.fat -C --invariant -F 12 -n TINY -i 01020304 "$img" "$size" >/dev/null
  printf 'hello %s\n' "$size" > "$work/a.txt"
  mcopy -i "$img" "$work/a.txt" "::A long name $size.txt"
  mcopy -i "$img" "$work/a.txt" "::KEEP.TXT"
  mmd -i "$img" "::Folder"
  mcopy -i "$img" "$work/a.txt" "::Folder/Inner file.txt"
  mdel -i "$img" "::A long name $size.txt"
  mdeltree -i "$img" "::Folder"
  cp "$img" "$corpus/search/tiny$size"
  i=$((i + 1))
done
# The 64 KiB one as Linux leaves it mounted: its boot sector's dirty flag set.
cp "$corpus/search/tiny64" "$corpus/search/tiny64_dirty"
printf '\x01' | dd of="$corpus/search/tiny64_dirty" bs=1 seek=37 conv=notrunc status=none
# A volume whose boot sector claims far more than it holds.
head -c 8192 /dev/zero > "$corpus/search/claims_more"
dd if="$corpus/boot/fat16" of="$corpus/search/claims_more" conv=notrunc status=none
printf '\xf8\xff\xff\xff' | dd of="$corpus/search/claims_more" bs=1 seek=512 conv=notrunc status=none

# The deep scan: a selector byte (bit 0: 4096-byte sectors) and the first sectors of a disk,
# boot sector, FATs and directories; and saved states (a count and 16-byte records).
complete_seed() {  # complete_seed <name> <selector> <image> <skip 512-byte sectors> <count>
  { printf "\\x$2"; dd if="$3" bs=512 skip="$4" count="$5" status=none; } > "$corpus/complete/$1"
}
xz -dc "$fixtures/fat16.img.xz" > "$work/f16.img"
xz -dc "$fixtures/fat16_wiped.img.xz" > "$work/f16w.img"
xz -dc "$fixtures/fat16_4k.img.xz" > "$work/f16k.img"
xz -dc "$fixtures/fat32.img.xz" > "$work/f32.img"
complete_seed fat16_head 00 "$work/f16.img" 0 260
complete_seed fat16_wiped_head 00 "$work/f16w.img" 0 260
complete_seed fat16_4k_head 01 "$work/f16k.img" 0 512
complete_seed fat32_main_and_backup 00 "$work/f32.img" 2048 8
# Volumes their driver did not close: the clean-shutdown and hard-error bits of the FAT's second
# entry cleared in both copies (FAT16 bits 15 and 14, FAT32 27 and 26), the FAT16 one with media
# byte 0xF0 in its FAT only.
xz -dc "$fixtures/fat16_unclean.img.xz" > "$work/f16u.img"
xz -dc "$fixtures/fat32_unclean.img.xz" > "$work/f32u.img"
python3 - "$work/f16u.img" "$work/f32u.img" <<'PY'
import struct, sys
for path in sys.argv[1:]:
    b = bytearray(open(path, "rb").read())
    reserved, fats = struct.unpack_from("<H", b, 14)[0], b[16]
    per_fat = struct.unpack_from("<H", b, 22)[0] or struct.unpack_from("<I", b, 36)[0]
    for k in range(fats):
        at = (reserved + k * per_fat) * 512
        if struct.unpack_from("<H", b, 22)[0]:
            b[at] = 0xF0
            b[at + 3] &= 0x3F
        else:
            b[at + 7] &= 0xF3
    open(path, "wb").write(b)
PY
complete_seed fat16_unclean_head 00 "$work/f16u.img" 0 260
complete_seed fat32_unclean_head 00 "$work/f32u.img" 0 80
printf '\x00\x03\x00\x00\x00\xe8\x03\x00\x00\x00\x00\x00\x00\x09\x00\x00\x00\x00\x00\x00\x00' > "$corpus/complete/state_short"
printf '\x00\xff\xff\xff\xff' > "$corpus/complete/state_huge_count"
