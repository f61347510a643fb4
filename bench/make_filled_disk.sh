#!/usr/bin/env bash
# Makes the "filled 8 GiB" disk of the complete scan's memory figures (docs/measuring.md): an
# 8 GiB sparse image with no partition table holding, 2 GiB apart, four volumes full of files:
#
#   at 0 GiB  the 100,000-file NTFS image of make_ntfs_files.sh (half deleted)
#   at 2 GiB  the 100,000-file FAT32 image of make_fat_files.sh (half deleted)
#   at 4 GiB  an ext2 volume of 2 GiB that mke2fs -d filled from /usr/share
#   at 6 GiB  an ext3 volume of 2 GiB that mke2fs -d filled from /usr/share/locale
#
# What the ext volumes hold depends on the host's /usr/share: compare figures made on one host.
# Not a fixture: nothing here is committed.
#
#   bench/make_filled_disk.sh OUT.img
#
# NTFS_IMG=FILE and FAT_IMG=FILE take images already made by those scripts instead of making
# them again (the NTFS one takes most of the time). The disk is written beside OUT.img
# under another name and renamed when complete, so OUT.img is never half made.
#
# Needs root: mke2fs -d reads all of /usr/share, where some folders are root's alone (polkit's
# rules.d), and make_ntfs_files.sh mounts through FUSE. Needs mke2fs (e2fsprogs) and what
# make_ntfs_files.sh and make_fat_files.sh need (mkntfs, ntfs-3g and /dev/fuse for NTFS; mkfs.fat,
# mtools and python3 for FAT32) unless NTFS_IMG and FAT_IMG are given. About three minutes; the
# disk takes 1.7 GB on the host, and as much again is under TMPDIR meanwhile.
set -euo pipefail

usage() { echo "usage: $0 OUT.img   (NTFS_IMG=FILE, FAT_IMG=FILE: images already made)" >&2; exit 64; }
[[ $# -eq 1 ]] || usage
out=$1
here=$(cd "$(dirname "$0")" && pwd)
for t in mke2fs dd truncate; do
  command -v "$t" >/dev/null || { echo "make_filled_disk.sh: $t is missing (tools/install-deps)" >&2; exit 1; }
done
[[ $(id -u) -eq 0 ]] || { echo "make_filled_disk.sh: run as root (mke2fs -d reads all of /usr/share)" >&2; exit 1; }
for v in NTFS_IMG FAT_IMG; do
  if [[ -n ${!v-} ]] && ! [[ -r ${!v} && -s ${!v} ]]; then
    echo "make_filled_disk.sh: $v=${!v} is not a readable image" >&2
    exit 1
  fi
done
for d in /usr/share /usr/share/locale; do
  [[ -d $d ]] || { echo "make_filled_disk.sh: $d is missing" >&2; exit 1; }
done

part_mib=2048
work=$(mktemp -d)
part="$out.part"
cleanup() {
  rm -rf "$work"
  rm -f "$part"
}
trap cleanup EXIT

start=$(date +%s)
ntfs=${NTFS_IMG:-$work/ntfs.img}
fat=${FAT_IMG:-$work/fat32.img}
[[ -n ${NTFS_IMG-} ]] || "$here/make_ntfs_files.sh" "$ntfs" 100000
[[ -n ${FAT_IMG-} ]] || "$here/make_fat_files.sh" "$fat" 100000
for img in "$ntfs" "$fat"; do
  if (( $(stat -c %s "$img") > part_mib * 1024 * 1024 )); then
    echo "make_filled_disk.sh: $img is larger than the 2 GiB it has" >&2
    exit 1
  fi
done
# mke2fs's defaults for 2 GiB (4 KiB blocks, 131,072 inodes) hold /usr/share on a usual host;
# where they do not, mke2fs -d fails and the script stops with it.
truncate -s "${part_mib}M" "$work/ext2.img" "$work/ext3.img"
mke2fs -q -F -t ext2 -L benchext2 -d /usr/share "$work/ext2.img"
mke2fs -q -F -t ext3 -L benchext3 -d /usr/share/locale "$work/ext3.img"

rm -f "$part"
truncate -s 8G "$part"
n=0
for img in "$ntfs" "$fat" "$work/ext2.img" "$work/ext3.img"; do
  # Copied in place, holes kept: the disk stays sparse.
  dd if="$img" of="$part" bs=1M seek=$((n * part_mib)) conv=notrunc,sparse status=none
  n=$((n + 1))
done
mv -f "$part" "$out"
echo "make_filled_disk.sh: $out, 8 GiB, $(du -k "$out" | cut -f1) KiB on the host, $(( $(date +%s) - start )) s" >&2
