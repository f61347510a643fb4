#!/usr/bin/env bash
# Volumes of each file system filled with files of the carved kinds, for the read-once figures of
# the complete scan (docs/measuring.md, "What the complete scan reads"). Not a fixture: nothing
# here is committed and no test depends on it.
#
#   bench/make_carve_volumes.sh OUTDIR [SEED] [KINDS]
#
# KINDS: any of ntfs fat32 exfat ext2-1k ext2-4k ext3 (default: all), each written to
# OUTDIR/KIND.img. Every volume holds the same files: one of each carved sample under
# tests/fixtures/raw, and made by tools (gzip, zip, tar, python, ImageMagick, sox, ffmpeg where
# present) in sizes from 4 KiB to 16 MiB, plus two of 64 MiB: a ZIP whose members' sizes follow
# their data (as `jar` and streaming writers make them) and a gzip file. The data of the files on
# ext2 and ext3 is broken every few blocks by the indirect map blocks, so a carved record there
# meets foreign bytes inside itself. Volumes are 5/4 of the files plus 48 MiB (309 MiB), or
# CARVE_VOLUME_MIB MiB: mke2fs gives a volume under 512 MiB four times the inodes per byte of a
# larger one (inode tables of 5 to 6 % of the volume), and a volume over 1 GiB gets its first
# tree built before its tables have streamed by.
#
# Needs root and /dev/fuse (ntfs-3g, exfat-fuse and a free loop device), mkntfs, mkfs.fat and
# mtools, mkfs.exfat, mke2fs, python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[[ $# -ge 1 ]] || { echo "usage: $0 OUTDIR [SEED] [KINDS...]" >&2; exit 64; }
out=$1
seed=${2:-7}
shift $(( $# >= 2 ? 2 : 1 ))
kinds=("$@")
[[ ${#kinds[@]} -gt 0 ]] || kinds=(ntfs fat32 exfat ext2-1k ext2-4k ext3)
mkdir -p "$out"
work=$(mktemp -d)
mnt=$work/mnt
loop=""
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt" || true
  [[ -n $loop ]] && losetup -d "$loop" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$mnt" "$work/src"
have() { command -v "$1" >/dev/null; }

python3 - "$here/../tests/fixtures/raw" "$work/src" "$seed" <<'PY'
import gzip, io, lzma, os, random, sys, tarfile, zipfile
fixtures, src, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(seed)
for f in sorted(os.listdir(fixtures)):
    if f.endswith(".xz") and not f.endswith(".img.xz"):
        with open(os.path.join(src, "fx_" + f[:-3]), "wb") as o:
            o.write(lzma.open(os.path.join(fixtures, f)).read())

class Stream(io.RawIOBase):  # unseekable: zipfile then writes a data descriptor after each member
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)

def text(n):
    words = [b"alpha", b"beta", b"gamma", b"delta", b"carve", b"volume", b"block", b"sector"]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:n])

def streamed_zip(path, total):
    with open(path, "wb") as f, zipfile.ZipFile(Stream(f), "w") as z:
        done, k = 0, 0
        while done < total:
            n = min(total - done, rng.choice((3000, 20000, 70000, 300000, 2 << 20)))
            kind = zipfile.ZIP_DEFLATED if k % 2 else zipfile.ZIP_STORED
            data = text(n) if k % 3 else rng.randbytes(n)
            info = zipfile.ZipInfo(f"pkg/m{k:04d}.class")
            info.compress_type = kind
            with z.open(info, "w") as m:
                m.write(data)
            done, k = done + n, k + 1

sizes = [4 << 10, 16 << 10, 64 << 10, 256 << 10, 1 << 20, 4 << 20, 16 << 20]
for s in sizes:
    blob = rng.randbytes(s)
    with open(os.path.join(src, f"g{s}.gz"), "wb") as o:
        o.write(gzip.compress(blob, mtime=0))
    with zipfile.ZipFile(os.path.join(src, f"z{s}.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a.txt", text(s // 2))
        z.writestr("b.bin", blob[: s // 2])
    streamed_zip(os.path.join(src, f"j{s}.jar"), s)
    with tarfile.open(os.path.join(src, f"t{s}.tar"), "w", format=tarfile.USTAR_FORMAT) as t:
        info = tarfile.TarInfo("blob")
        info.size = s
        t.addfile(info, io.BytesIO(blob))
    with open(os.path.join(src, f"h{s}.htm"), "wb") as o:
        o.write(b"<html><body><pre>" + text(s) + b"</pre></body></html>\n")
streamed_zip(os.path.join(src, "big.jar"), 64 << 20)
with open(os.path.join(src, "big.gz"), "wb") as o:
    o.write(gzip.compress(rng.randbytes(64 << 20), compresslevel=1, mtime=0))
PY
for n in 1 2 3; do
  if have convert; then
    convert -size $((200 * n * n))x$((150 * n * n)) plasma:fractal -seed $((seed + n)) "$work/src/p$n.jpg" || true
    convert -size $((100 * n * n))x$((80 * n * n)) plasma:fractal -seed $((seed + n)) "$work/src/p$n.png" || true
    convert -size $((100 * n))x$((80 * n)) plasma:fractal -seed $((seed + n)) "$work/src/p$n.bmp" || true
  fi
  have sox && sox -n -r 22050 "$work/src/s$n.wav" synth $((n * n * 3)) sine $((200 * n)) || true
  have ffmpeg && ffmpeg -loglevel error -f lavfi -i "testsrc=duration=$((n * 4)):size=320x240:rate=25" \
    -f lavfi -i "sine=frequency=$((300 * n)):duration=$((n * 4))" -shortest -y "$work/src/v$n.mp4" || true
done
bytes=$(du -sb "$work/src" | cut -f1)
mib=${CARVE_VOLUME_MIB:-$(( bytes / 1048576 * 5 / 4 + 48 ))}
echo "files: $(ls "$work/src" | wc -l), $((bytes / 1048576)) MiB; volumes of $mib MiB" >&2

for kind in "${kinds[@]}"; do
  img=$out/$kind.img
  rm -f "$img"
  truncate -s $((mib << 20)) "$img"
  case $kind in
    ext2-1k) mke2fs -q -F -t ext2 -b 1024 -E nodiscard -d "$work/src" "$img" ;;
    ext2-4k) mke2fs -q -F -t ext2 -b 4096 -E nodiscard -d "$work/src" "$img" ;;
    ext3) mke2fs -q -F -t ext3 -b 4096 -E nodiscard -d "$work/src" "$img" ;;
    fat32)
      mkfs.fat -F 32 -n CARVEFAT "$img" >/dev/null
      mcopy -s -i "$img" "$work/src"/* :: ;;
    ntfs)
      mkntfs -q -F -f -L CARVENTFS "$img" >/dev/null 2>&1
      ntfs-3g -o noatime,big_writes "$img" "$mnt"
      cp "$work/src"/* "$mnt"/
      umount "$mnt" ;;
    exfat)
      mkfs.exfat -L CARVEEXFAT "$img" >/dev/null
      loop=$(losetup -f --show "$img")
      mount.exfat-fuse "$loop" "$mnt"
      cp "$work/src"/* "$mnt"/
      sync
      umount "$mnt"
      # The daemon may still be writing the volume when umount returns.
      while pgrep -f "mount.exfat-fuse $loop" >/dev/null; do sleep 0.2; done
      losetup -d "$loop"
      loop="" ;;
    *) echo "make_carve_volumes.sh: unknown kind $kind" >&2; exit 64 ;;
  esac
  echo "$img" >&2
done
