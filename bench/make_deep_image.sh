#!/usr/bin/env bash
# Makes a 1 GiB disk image for the complete-scan figures (bench/compare_complete.sh): an NTFS and
# a FAT32 partition filled with files from /usr/share, some of them deleted, behind an MBR that is
# then wiped. Not a fixture: nothing here is committed and no test depends on it.
#
#   bench/make_deep_image.sh OUT.img SEED
#
#   sectors 0 .. 2047               the (wiped) MBR; seeded random bytes behind it
#   2048 .. 1050623                 NTFS, 512 MiB (mkntfs, filled through ntfs-3g)
#   1050624 .. 1837055              FAT32, 384 MiB (mkfs.fat, filled with mtools)
#   1837056 .. 2097151              seeded random bytes (a gap no file system claims)
#   2097152 .. 2621439              with DEEP_EXT2=1 only: ext2, 256 MiB (mke2fs -d, 4 KiB blocks)
#   after those, 524288 sectors     with DEEP_EXFAT=1 only: exFAT, 256 MiB (mkfs.exfat, filled
#                                   through exfat-fuse)
#
# Before formatting, the whole image is filled with bytes derived from SEED, so free clusters and
# gaps hold noise as on a used disk, and the same SEED gives the same files and deletions. About
# 300 MiB of files go to NTFS and 250 MiB to FAT32 (files of 16 KiB to 8 MiB, picked and ordered
# by the seed; DEEP_FILL_MIB=N puts N MiB on NTFS and 5/6 of that on FAT32 instead); every fifth
# file is deleted. Writing through FUSE takes a while: about ten minutes on an idle machine.
# DEEP_EXT2=1 makes the disk 1.25 GiB with a third partition, ext2, holding 2/3 of the NTFS amount
# (its every fifth file deleted with debugfs, so the inodes keep their block pointers).
# DEEP_EXFAT=1 adds 256 MiB more, an exFAT partition holding 2/3 of the NTFS amount (every fifth
# file deleted through the mount), after the others.
#
# Needs root and /dev/fuse (ntfs-3g mounts the image file directly), mkntfs and ntfs-3g, mkfs.fat
# and mtools, sfdisk, wipefs, openssl and python3; with DEEP_EXFAT=1 also exfatprogs, exfat-fuse
# and a free loop device.
set -euo pipefail

usage() { echo "usage: $0 OUT.img SEED" >&2; exit 64; }
[[ $# -eq 2 ]] || usage
out=$1
seed=$2
[[ $seed =~ ^[0-9]+$ ]] || { echo "make_deep_image.sh: SEED is a number" >&2; exit 64; }
ext2=${DEEP_EXT2:-0}
[[ $ext2 == 0 || $ext2 == 1 ]] || { echo "make_deep_image.sh: DEEP_EXT2 is 0 or 1" >&2; exit 64; }
exfat=${DEEP_EXFAT:-0}
[[ $exfat == 0 || $exfat == 1 ]] || { echo "make_deep_image.sh: DEEP_EXFAT is 0 or 1" >&2; exit 64; }
tools="mkntfs ntfs-3g mkfs.fat mcopy mdel sfdisk wipefs openssl python3"
[[ $ext2 == 0 ]] || tools="$tools mke2fs debugfs"
[[ $exfat == 0 ]] || tools="$tools mkfs.exfat mount.exfat-fuse losetup pgrep"
for t in $tools; do
  command -v "$t" >/dev/null || { echo "make_deep_image.sh: $t is missing (tools/install-deps)" >&2; exit 1; }
done
[[ $(id -u) -eq 0 ]] || { echo "make_deep_image.sh: run as root (FUSE mount)" >&2; exit 1; }
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8

total=2097152
ntfs_start=2048 ntfs_count=1048576
fat_start=1050624 fat_count=786432
ext2_start=2097152 ext2_count=524288
[[ $ext2 == 0 ]] || total=$((ext2_start + ext2_count))
exfat_start=$total exfat_count=524288
[[ $exfat == 0 ]] || total=$((exfat_start + exfat_count))

work=$(mktemp -d)
mnt="$work/mnt"
mkdir "$mnt"
loop=""
cleanup() {
  if mountpoint -q "$mnt"; then umount "$mnt"; fi
  if [[ -n $loop ]]; then losetup -d "$loop"; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Seeded noise over the whole disk.
rm -f "$out"
(set +o pipefail  # openssl ends on SIGPIPE once head has its bytes
 openssl enc -aes-128-ctr -nosalt -pass "pass:selvo-$seed" -pbkdf2 -in /dev/zero 2>/dev/null |
   head -c $((total * 512)) > "$out")
[[ $(stat -c %s "$out") -eq $((total * 512)) ]]

sfdisk --quiet --no-reread --no-tell-kernel "$out" <<SFDISK
label: dos
label-id: 0x$(printf '%08x' $(( (seed * 2654435761) & 0xffffffff )))
unit: sectors

start=$ntfs_start, size=$ntfs_count, type=7
start=$fat_start, size=$fat_count, type=c
$([[ $ext2 == 0 ]] || echo "start=$ext2_start, size=$ext2_count, type=83")
$([[ $exfat == 0 ]] || echo "start=$exfat_start, size=$exfat_count, type=7")
SFDISK

# The files: /usr/share files under 8 MiB, in an order the seed gives, split into two lists by
# size budget; every fifth of each list is to be deleted.
fill_mib=${DEEP_FILL_MIB:-300}
[[ $fill_mib =~ ^[1-9][0-9]*$ && $fill_mib -le 400 ]] || { echo "make_deep_image.sh: DEEP_FILL_MIB is 1 to 400" >&2; exit 64; }
python3 - "$seed" "$work" "$fill_mib" "$ext2" "$exfat" <<'PY'
import os, random, sys
seed, work, fill, ext2, exfat = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1", sys.argv[5] == "1"
files = []
for root, dirs, names in os.walk("/usr/share"):
    dirs.sort()
    for n in sorted(names):
        p = os.path.join(root, n)
        try:
            if os.path.isfile(p) and not os.path.islink(p) and 16 << 10 <= os.path.getsize(p) < 8 << 20:
                files.append(p)
        except OSError:
            pass
random.Random(seed).shuffle(files)
budgets = {"ntfs": fill << 20, "fat": (fill * 5 // 6) << 20}
if ext2:
    budgets["ext2"] = (fill * 2 // 3) << 20
if exfat:
    budgets["exfat"] = (fill * 2 // 3) << 20
lists = {name: [] for name in budgets}
# When the files run out, the next lists take them again from the start: the partitions added
# with DEEP_EXT2 and DEEP_EXFAT would otherwise stay nearly empty.
i = 0
for name, budget in budgets.items():
    used = 0
    start = i
    while files and used < budget and i - start < len(files):
        p = files[i % len(files)]
        used += os.path.getsize(p)
        lists[name].append(p)
        i += 1
for name, paths in lists.items():
    with open(os.path.join(work, name + ".list"), "w") as f:
        f.write("\n".join(paths) + "\n")
    with open(os.path.join(work, name + ".delete"), "w") as f:
        f.write("\n".join(p for k, p in enumerate(paths) if k % 5 == 4) + "\n")
PY

# NTFS: formatted in place (quick: the noise stays in the free clusters), filled through a mount.
dd if=/dev/zero of="$work/ntfs.img" bs=1M count=0 seek=$((ntfs_count / 2048)) status=none
dd if="$out" of="$work/ntfs.img" bs=1M skip=1 count=$((ntfs_count / 2048)) status=none conv=notrunc
mkntfs -q -F -f -L DEEPNTFS -s 512 -c 4096 -p $ntfs_start -H 255 -S 63 "$work/ntfs.img" >/dev/null 2>&1
ntfs-3g -o windows_names,noatime,big_writes "$work/ntfs.img" "$mnt"
while IFS= read -r p; do
  [[ -n $p ]] || continue
  d="$mnt/${p#/usr/share/}"
  mkdir -p "$(dirname "$d")" 2>/dev/null || continue
  cp "$p" "$d" 2>/dev/null || true
done < "$work/ntfs.list"
sync
while IFS= read -r p; do
  [[ -n $p ]] && rm -f "$mnt/${p#/usr/share/}"
done < "$work/ntfs.delete"
umount "$mnt"
dd if="$work/ntfs.img" of="$out" bs=1M seek=1 conv=notrunc status=none
rm -f "$work/ntfs.img"

# FAT32: formatted in place, filled with mtools from a staged copy of the files.
# (mkfs.fat notes that the file goes on past the volume: that is the rest of the disk.)
if ! log=$(mkfs.fat -F 32 -n DEEPFAT -i "$(printf '%08x' "$seed" | tail -c 8)" --offset $fat_start "$out" \
             $((fat_count / 2)) 2>&1); then
  echo "$log" >&2
  exit 1
fi
stage="$work/stage"
mkdir "$stage"
while IFS= read -r p; do
  [[ -n $p ]] || continue
  d="$stage/${p#/usr/share/}"
  mkdir -p "$(dirname "$d")" 2>/dev/null && cp "$p" "$d" 2>/dev/null || true
done < "$work/fat.list"
spec="$out@@$((fat_start * 512))"
for top in "$stage"/*; do mcopy -s -i "$spec" "$top" :: 2>/dev/null || true; done
sed -e 's#^/usr/share/#::/#' "$work/fat.delete" | grep -v '^$' | tr '\n' '\0' |
  xargs -0 -r -n 200 mdel -i "$spec" 2>/dev/null || true

# ext2: made over the noise from a staged copy (no mount), then every fifth file removed with
# debugfs, which leaves the removed inodes their block pointers.
if [[ $ext2 == 1 ]]; then
  dd if="$out" of="$work/ext2.img" bs=1M skip=$((ext2_start / 2048)) count=$((ext2_count / 2048)) status=none
  rm -rf "$stage"
  mkdir "$stage"
  while IFS= read -r p; do
    [[ -n $p ]] || continue
    d="$stage/${p#/usr/share/}"
    mkdir -p "$(dirname "$d")" 2>/dev/null && cp "$p" "$d" 2>/dev/null || true
  done < "$work/ext2.list"
  mke2fs -q -F -t ext2 -b 4096 -L DEEPEXT2 -E nodiscard -U "$(python3 -c "import uuid; print(uuid.UUID(int=$seed))")" \
    -d "$stage" "$work/ext2.img" >/dev/null
  sed -e 's#^/usr/share/##' -e '/^$/d' -e 's#"#\\"#g' -e 's#.*#rm "/&"#' "$work/ext2.delete" > "$work/ext2.cmds"
  debugfs -w -f "$work/ext2.cmds" "$work/ext2.img" >/dev/null 2>&1
  dd if="$work/ext2.img" of="$out" bs=1M seek=$((ext2_start / 2048)) conv=notrunc status=none
  rm -f "$work/ext2.img"
fi

# exFAT: formatted in place (mkfs.exfat writes its metadata only), filled through exfat-fuse.
if [[ $exfat == 1 ]]; then
  dd if="$out" of="$work/exfat.img" bs=1M skip=$((exfat_start / 2048)) count=$((exfat_count / 2048)) status=none
  mkfs.exfat -L DEEPEXFAT "$work/exfat.img" >/dev/null
  # exfat-fuse mounts block devices only when run as root.
  loop=$(losetup -f --show "$work/exfat.img")
  mount.exfat-fuse "$loop" "$mnt"
  while IFS= read -r p; do
    [[ -n $p ]] || continue
    d="$mnt/${p#/usr/share/}"
    mkdir -p "$(dirname "$d")" 2>/dev/null || continue
    cp "$p" "$d" 2>/dev/null || true
  done < "$work/exfat.list"
  sync
  while IFS= read -r p; do
    [[ -n $p ]] && rm -f "$mnt/${p#/usr/share/}"
  done < "$work/exfat.delete"
  umount "$mnt"
  # The daemon may still be writing the volume when umount returns.
  while pgrep -f "mount.exfat-fuse $loop" >/dev/null; do sleep 0.2; done
  losetup -d "$loop"
  loop=""
  dd if="$work/exfat.img" of="$out" bs=1M seek=$((exfat_start / 2048)) conv=notrunc status=none
  rm -f "$work/exfat.img"
fi

# Lose the table.
wipefs -a -f -q "$out"
dd if=/dev/zero of="$out" bs=1 seek=446 count=64 conv=notrunc status=none
echo "$out: $(wc -l < "$work/ntfs.list") NTFS and $(wc -l < "$work/fat.list") FAT32 files," \
  "$(wc -l < "$work/ntfs.delete") and $(wc -l < "$work/fat.delete") deleted$([[ $ext2 == 0 ]] ||
    echo "; $(wc -l < "$work/ext2.list") ext2 files, $(wc -l < "$work/ext2.delete") deleted")$([[ $exfat == 0 ]] ||
    echo "; $(wc -l < "$work/exfat.list") exFAT files, $(wc -l < "$work/exfat.delete") deleted"); table wiped"
