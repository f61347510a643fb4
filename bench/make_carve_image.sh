#!/usr/bin/env bash
# A 1 GiB image for the carving comparison and its truth: at least three files of each type the
# sample tools (bench/install-carve-tools.sh) or the committed test fixtures give, a few KiB to
# 20 MiB, some back to back (each at the next 512-byte boundary), the rest at seeded 512- or
# 4096-aligned offsets with gaps of seeded random bytes, zeros and 0xFF.
#   bench/make_carve_image.sh OUT SEED        writes OUT and OUT.truth.json
# The truth lists offset, size, SHA-256 and type (file-type id) of every file placed. Tools that
# are missing only mean fewer sample files; the fixtures are always there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[[ $# -eq 2 ]] || { echo "usage: $0 OUT SEED" >&2; exit 64; }
out=$1
seed=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
samples=$work/samples
mkdir -p "$samples"
have() { command -v "$1" >/dev/null; }

# Sample files made by tools, three sizes each where the tool is present.
for n in 1 2 3; do
  secs=$((n * 4))
  if have ffmpeg; then
    for ext in mp4 mov 3gp avi asf wav; do
      # 3GP takes an H.263 picture size and no default audio encoder here.
      extra=(); size=320x240
      [[ $ext == 3gp ]] && extra=(-c:a aac) && size=352x288
      ffmpeg -loglevel error -f lavfi -i "testsrc=duration=$secs:size=$size:rate=25" \
        -f lavfi -i "sine=frequency=$((300 * n)):duration=$secs" -shortest "${extra[@]}" -y "$samples/s$n.$ext" || true
    done
    ffmpeg -loglevel error -f lavfi -i "testsrc=duration=$secs:size=160x120:rate=10" -y "$samples/s$n.swf" || true
  fi
  have sox && sox -n -r 8000 "$samples/s$n.au" synth "$secs" sine $((200 * n)) || true
  if have lame && [[ -f $samples/s$n.wav ]]; then
    lame --quiet --id3v2-only --tt "Song $n" --ty 2020 "$samples/s$n.wav" "$samples/s$n.mp3" || true
  fi
  head -c $((n * 3 * 1048576)) /dev/urandom > "$work/blob$n"
  gzip -c "$work/blob$n" > "$samples/s$n.gz"
  ( cd "$work" && zip -q "$samples/s$n.zip" "blob$n" && tar --format=ustar -cf "$samples/s$n.tar" "blob$n" )
  have 7z && ( cd "$work" && 7z a -tzip -bd "$samples/s${n}_7z.zip" "blob$n" >/dev/null ) || true
  have gcab && gcab -c "$samples/s$n.cab" "$work/blob$n" || true
  have lha && ( cd "$work" && lha -aq "$samples/s$n.lzh" "blob$n" ) || true
  have convert && convert -size $((400 * n))x$((300 * n)) plasma:fractal -seed $((seed + n)) "$samples/s$n.webp" || true
done
if have soffice; then
  printf 'Sample text for carving.\n%.0s' $(seq 1 200) > "$work/doc.txt"
  for fmt in doc docx rtf pdf odt; do
    soffice --headless --convert-to "$fmt" --outdir "$samples" "$work/doc.txt" >/dev/null 2>&1 || true
  done
fi

python3 - "$here/../tests/fixtures/raw" "$samples" "$out" "$seed" <<'PY'
import hashlib, json, lzma, os, random, sys
fixtures, samples, out, seed = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
types = {".3ds": 1, ".chm": 12, ".dxf": 23, ".emf": 24, ".eps": 25, ".ppt": 48, ".wmf": 66, ".xls": 67, ".3gp": 2, ".ai": 5, ".asf": 6, ".au": 7, ".avi": 8, ".bmp": 9, ".cab": 10, ".cdr": 11, ".cur": 18,
         ".doc": 21, ".gif": 28, ".gz": 29, ".htm": 31, ".ico": 32, ".jpg": 33, ".lzh": 34, ".mid": 36, ".mov": 40,
         ".mp3": 41, ".mp4": 42, ".nef": 73, ".pdf": 46, ".png": 47, ".psd": 50, ".rtf": 56, ".swf": 58,
         ".tar": 59, ".tif": 60, ".ttf": 61, ".wav": 63, ".webp": 55, ".zip": 68, ".docx": 69, ".xlsx": 70,
         ".pptx": 71}
files = []
for f in sorted(os.listdir(fixtures)):
    ext = os.path.splitext(f[:-3])[1] if f.endswith(".xz") else ""
    if ext in types:
        data = lzma.open(os.path.join(fixtures, f)).read()
        if ext == ".ai" and data.endswith(b"%%EOF\r\n\x00"):
            # The fixture's NUL after the file checks that a carve leaves it out; the drawing
            # itself ends with the line end, and that is the file to find.
            data = data[:-1]
        files += [(f[:-3], types[ext], data)] * 3
for f in sorted(os.listdir(samples)):
    ext = os.path.splitext(f)[1]
    if ext in types:
        files.append((f, types[ext], open(os.path.join(samples, f), "rb").read()))
rng = random.Random(seed)
rng.shuffle(files)
size = 1 << 30
truth, at = [], 1 << 20
with open(out, "wb") as img:
    img.truncate(size)
    for i, (name, type_id, data) in enumerate(files):
        if i % 4 == 0:
            at = (at + 511) // 512 * 512  # back to back with the one before
        else:
            align = rng.choice((512, 4096))
            gap = rng.randrange(0, 256 * 1024)
            img.seek(at)
            img.write(rng.choice((lambda n: rng.randbytes(n), lambda n: bytes(n), lambda n: b"\xff" * n))(gap))
            at = (at + gap + align - 1) // align * align
        if at + len(data) > size:
            break
        img.seek(at)
        img.write(data)
        truth.append({"name": name, "offset": at, "size": len(data), "type": type_id,
                      "sha256": hashlib.sha256(data).hexdigest()})
        at += len(data)
    img.seek(at)
    img.write(rng.randbytes(min(size - at, 64 << 20)))
json.dump(truth, open(out + ".truth.json", "w"), indent=0)
print(f"{len(truth)} files in {out}", file=sys.stderr)
PY
