#!/usr/bin/env bash
# Makes a sparse disk image of empty volumes that mkfs tools laid back to back, with no partition
# table: what the complete scan meets on a large disk whose table is gone. Only the file systems'
# own records take room on the host; the rest of the image reads as zeros. For the complete
# scan's memory on a large disk (docs/measuring.md). Not a fixture: nothing here is committed.
#
#   bench/make_mkfs_disk.sh OUT.img [GIB]       GIB defaults to 8: four volumes of GIB/4 each,
#                                               NTFS, FAT32, ext2 (1 KiB blocks) and ext3
#
# Needs mkntfs (ntfs-3g), mkfs.fat (dosfstools) and mke2fs (e2fsprogs); no root. Seconds.
set -euo pipefail

usage() { echo "usage: $0 OUT.img [GIB]" >&2; exit 64; }
[[ $# -ge 1 && $# -le 2 ]] || usage
out=$1
gib=${2:-8}
[[ $gib =~ ^[0-9]+$ && $gib -ge 4 && $((gib % 4)) -eq 0 ]] || { echo "make_mkfs_disk.sh: GIB is a multiple of 4" >&2; exit 64; }
for t in mkntfs mkfs.fat mke2fs; do
  command -v "$t" >/dev/null || { echo "make_mkfs_disk.sh: $t is missing (tools/install-deps)" >&2; exit 1; }
done

part_mib=$((gib * 1024 / 4))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f "$out"
truncate -s "${gib}G" "$out"
n=0
for fs in ntfs fat32 ext2 ext3; do
  vol="$work/$fs.img"
  truncate -s "${part_mib}M" "$vol"
  case $fs in
    ntfs) mkntfs -Q -F -q -L BENCHNTFS "$vol" 2>/dev/null ;;
    fat32) mkfs.fat -F 32 -n BENCHFAT "$vol" >/dev/null ;;
    ext2) mke2fs -q -F -t ext2 -b 1024 -L benchext2 "$vol" ;;
    ext3) mke2fs -q -F -t ext3 -L benchext3 "$vol" ;;
  esac
  # Copied in place, holes kept: the image stays sparse.
  dd if="$vol" of="$out" bs=1M seek=$((n * part_mib)) conv=notrunc,sparse status=none
  rm -f "$vol"
  n=$((n + 1))
done
echo "make_mkfs_disk.sh: $out, ${gib} GiB, $(du -k "$out" | cut -f1) KiB on the host" >&2
