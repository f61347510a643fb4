// The recovery's checks of MPEG audio and of MP4, QuickTime and 3GP movies. MPEG audio frames
// must follow one another header to header to the file's end, and a song that says how long it
// is (a Xing, Info or VBRI header; LAME's sum of its frames) must be that long: a song that says
// nothing is not counted as checked. A movie's boxes must nest exactly, each track's chunks must
// lie inside the media data, and the samples of H.264 and HEVC tracks must split exactly into
// their length-prefixed NAL units: another file's bytes inside the media data break the lengths
// there.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "raw/CarveBytes.h"
#include "raw/CarvedCheckSupport.h"
#include "raw/CarvedFileChecks.h"
#include "raw/MediaAnalysers.h"

using carve::Be16;
using carve::Be32;
using carve::Be64;
using carvecheck::WindowReader;

namespace {

// ---------------- MPEG audio ----------------
// An ID3v2 tag ("ID3", version at 3, flags at 5 with 0x10 a 10-byte footer, synchsafe size at
// 6), perhaps zero padding, then frames back to back (CMpegFrameHeader), perhaps a 128-byte ID3v1
// tag ("TAG") as the last bytes.

bool Synchsafe(const uint8_t* b, uint32_t& size) { return FileMP3Analyser::ReadSynchsafeSize(b, size); }

// A song's first frame may hold no sound but the song's own description:
// - Layer III: "Xing" or "Info" after the side information (32 bytes in MPEG-1 stereo, 17 in
//   MPEG-1 mono and in MPEG-2/2.5 stereo, 9 in MPEG-2/2.5 mono), a BE u32 of flags (1 frames,
//   2 bytes, 4 a 100-byte table, 8 a quality u32), then those fields in that order. Frames
//   counts the frames after this one; bytes, those from this frame's start to the last frame's
//   end (some writers add the tags).
// - LAME's extension after all four fields (encoders since 3.90, and ffmpeg's): at 28 a BE u32
//   music length (the same bytes), at 32 the BE u16 CRC-16 of the frames after this one up to
//   there, at 34 the CRC-16 of the frame's first 190 bytes. CRC-16 here is the reflected 0x8005
//   polynomial (0xA001), starting from 0.
// - Any layer: "VBRI" 32 bytes after the frame header, version u16, delay u16, quality u16, then
//   BE u32 bytes and BE u32 frames as above.
// Without one, nothing tells where the song ends: a song cut at a frame's edge is a shorter song,
// and one cut inside its last frame reads as that frame's zero padding. Only an ID3v1 tag after
// the last frame shows that the song went on to its end.

struct SongLength {
  bool hasFrames = false, hasBytes = false, hasMusic = false;
  uint32_t frames = 0, bytes = 0, musicLength = 0;
  uint16_t musicCrc = 0;
};

uint16_t Crc16(uint16_t crc, const uint8_t* p, size_t n) {
  static const auto table = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i);
      for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>((c & 1) ? (c >> 1) ^ 0xA001 : c >> 1);
      t[i] = c;
    }
    return t;
  }();
  for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>(table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8));
  return crc;
}

// What the first frame (its `length` bytes at f) says of the song's length.
SongLength ReadSongLength(const uint8_t* f, uint32_t length, const CMpegFrameHeader& h) {
  SongLength s;
  if (length >= 36 + 18 && std::memcmp(f + 36, "VBRI", 4) == 0 && Be16(f + 40) == 1) {
    s.hasFrames = s.hasBytes = true;
    s.bytes = Be32(f + 46);
    s.frames = Be32(f + 50);
    return s;
  }
  if (h.layerIndex != 2) return s;
  const bool mono = h.channelMode == 3;
  const uint32_t at = 4 + (h.bMpeg2 ? (mono ? 9 : 17) : (mono ? 17 : 32));
  if (length < at + 8 || (std::memcmp(f + at, "Xing", 4) != 0 && std::memcmp(f + at, "Info", 4) != 0)) return s;
  const uint32_t flags = Be32(f + at + 4);
  uint32_t next = at + 8;
  if (flags & 1) {
    if (length < next + 4) return s;
    s.hasFrames = true;
    s.frames = Be32(f + next);
    next += 4;
  }
  if (flags & 2) {
    if (length < next + 4) return s;
    s.hasBytes = true;
    s.bytes = Be32(f + next);
    next += 4;
  }
  if ((flags & 0xF) != 0xF) return s;
  const uint32_t lame = next + 100 + 4;
  if (length < lame + 36) return s;
  // The extension is believed where its length is the header's, or where it sums itself: over
  // the bytes before its sum, or (ffmpeg's, in mono) over 190 bytes with the sum's place as 0.
  const uint32_t music = Be32(f + lame + 28);
  const uint32_t sumAt = lame + 34;
  const uint16_t sum = Be16(f + sumAt);
  bool sums = Crc16(0, f, sumAt) == sum;
  if (!sums && sumAt + 2 <= 190 && length >= 190) {
    const uint8_t zeros[2] = {};
    sums = Crc16(Crc16(Crc16(0, f, sumAt), zeros, 2), f + sumAt + 2, 190 - sumAt - 2) == sum;
  }
  if (music != 0 && (sums || (s.hasBytes && music == s.bytes))) {
    s.hasMusic = true;
    s.musicLength = music;
    s.musicCrc = Be16(f + lame + 32);
  }
  return s;
}

// ---------------- ISO media (MP4, 3GP) and QuickTime ----------------
// Boxes: a BE u32 size (1: a BE u64 size follows the type; 0: to the end of what holds it) and
// a type; "uuid" boxes carry 16 bytes of user type after that. The containers walked hold only
// boxes. In a track (trak/mdia/minf/stbl): stsd's first entry names the coding (avc1/avc3 H.264,
// hvc1/hev1 HEVC; its avcC or hvcC box gives the NAL length size, 1 + (byte 4 & 3) and
// 1 + (byte 21 & 3)), stsz the sample sizes, stsc which chunks hold how many samples, and stco or
// co64 where each chunk starts.

constexpr int kMaxDepth = 16;
constexpr size_t kMaxBoxes = 1u << 16;

bool IsContainer(const char* type) {
  for (const char* c : {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf", "mvex", "moof", "traf", "mfra"})
    if (std::memcmp(type, c, 4) == 0) return true;
  return false;
}

struct Box {
  char type[5] = {};
  uint64_t start = 0;  // of its header
  uint64_t data = 0;   // of its contents
  uint64_t end = 0;
};

struct Track {
  std::vector<uint32_t> sizes;
  std::vector<std::pair<uint32_t, uint32_t>> toChunk;  // first chunk (from 1), samples per chunk
  std::vector<uint64_t> chunks;
  unsigned nalLength = 0;  // 0: the samples are not NAL units (or not of a known coding)
  bool tables = false;     // a sample table was found
  bool readable = true;    // its tables could be read whole
};

class MovieCheck {
 public:
  MovieCheck(ICarvedBytes& bytes, const CarvedCheckLimits& limits)
      : bytes_(bytes), r_(bytes), deadline_(limits.time), directoryBytes_(limits.directoryBytes) {}

  CarvedCheck Run() {
    if (!Walk(0, r_.Size(), 0)) return r_.Failed() || gaveUp_ ? CarvedCheck::Unchecked : CarvedCheck::Damaged;
    // A movie without its index (cut before it) or without media data is not whole.
    if (movies_ != 1 || media_.empty() || tracks_.empty()) return CarvedCheck::Damaged;
    // Fragments (moof) keep their samples' places in boxes not walked here.
    if (fragmented_) return CarvedCheck::Unchecked;
    bool checkedData = false;
    for (const Track& t : tracks_) {
      if (!t.tables) return CarvedCheck::Damaged;
      if (!t.readable) return CarvedCheck::Unchecked;
      const CarvedCheck c = CheckTrack(t);
      if (c != CarvedCheck::Whole) return c;
      checkedData = checkedData || t.nalLength != 0;
    }
    // Boxes and chunk places hold; what else the samples are (sound, other codings) is not known.
    return checkedData ? CarvedCheck::Whole : CarvedCheck::Unchecked;
  }

 private:
  // The boxes from `from` to `to` fill it exactly.
  bool Walk(uint64_t from, uint64_t to, int depth) {
    if (depth > kMaxDepth) return false;
    for (uint64_t at = from; at < to;) {
      if (++boxes_ > kMaxBoxes || deadline_.Passed()) {
        gaveUp_ = true;
        return false;
      }
      Box b;
      if (!ReadBox(at, to, b)) return false;
      if (std::memcmp(b.type, "mdat", 4) == 0) media_.emplace_back(b.data, b.end);
      if (std::memcmp(b.type, "moov", 4) == 0) ++movies_;
      if (std::memcmp(b.type, "mvex", 4) == 0 || std::memcmp(b.type, "moof", 4) == 0) fragmented_ = true;
      if (std::memcmp(b.type, "trak", 4) == 0) tracks_.emplace_back();
      if (IsContainer(b.type)) {
        if (!Walk(b.data, b.end, depth + 1)) return false;
      } else if (!tracks_.empty() && std::memcmp(b.type, "st", 2) == 0) {
        if (!Table(b)) return false;
      } else if (!tracks_.empty() && std::memcmp(b.type, "co64", 4) == 0) {
        if (!Table(b)) return false;
      }
      at = b.end;
    }
    return true;
  }

  bool ReadBox(uint64_t at, uint64_t limit, Box& b) {
    if (limit - at < 8) return false;
    const uint8_t* h = r_.Get(at, 8);
    if (!h) return false;
    uint64_t size = Be32(h);
    std::memcpy(b.type, h + 4, 4);
    uint64_t header = 8;
    if (size == 1) {
      const uint8_t* l = r_.Get(at + 8, 8);
      if (!l) return false;
      size = Be64(l);
      header = 16;
    } else if (size == 0) {
      size = limit - at;
    }
    if (std::memcmp(b.type, "uuid", 4) == 0) header += 16;
    if (size < header || size > limit - at) return false;
    b.start = at;
    b.data = at + header;
    b.end = at + size;
    return true;
  }

  // Reads `n` bytes of a table at `at` into out; false when they do not fit the limits.
  bool ReadTable(uint64_t at, uint64_t n, std::string& out) {
    if (n > directoryBytes_) return false;
    return carvecheck::ReadSome(bytes_, at, static_cast<size_t>(n), out) && out.size() == n;
  }

  // A sample-table box of the current track. False only where the box itself is broken.
  bool Table(const Box& b) {
    Track& t = tracks_.back();
    const uint64_t length = b.end - b.data;
    const auto is = [&](const char* n) { return std::memcmp(b.type, n, 4) == 0; };
    if (!(is("stsd") || is("stsz") || is("stsc") || is("stco") || is("co64") || is("stz2"))) return true;
    t.tables = true;
    if (is("stz2")) {
      t.readable = false;  // compact sizes: not read here
      return true;
    }
    std::string body;
    if (!ReadTable(b.data, length, body)) {
      t.readable = false;
      return !r_.Failed();
    }
    const auto* p = reinterpret_cast<const uint8_t*>(body.data());
    if (length < 8) return false;
    const uint32_t count = Be32(p + 4);
    if (is("stsd")) {
      if (count == 0 || length < 16) return false;
      const uint64_t entry = Be32(p + 8);
      if (entry < 8 || entry > length - 8) return false;
      t.nalLength = NalLength(p + 8, static_cast<size_t>(entry));
      return true;
    }
    if (is("stsz")) {
      if (length < 12) return false;
      const uint32_t fixed = Be32(p + 4), samples = Be32(p + 8);
      if (fixed == 0 && (length - 12) / 4 < samples) return false;
      if (uint64_t{samples} * 4 > directoryBytes_) {
        t.readable = false;
        return true;
      }
      t.sizes.resize(samples);
      for (uint32_t i = 0; i < samples; ++i) t.sizes[i] = fixed ? fixed : Be32(p + 12 + 4 * uint64_t{i});
      return true;
    }
    if (is("stsc")) {
      if ((length - 8) / 12 < count) return false;
      for (uint32_t i = 0; i < count; ++i)
        t.toChunk.emplace_back(Be32(p + 8 + 12 * uint64_t{i}), Be32(p + 12 + 12 * uint64_t{i}));
      return true;
    }
    const unsigned width = is("co64") ? 8 : 4;
    if ((length - 8) / width < count) return false;
    t.chunks.resize(count);
    for (uint32_t i = 0; i < count; ++i)
      t.chunks[i] = width == 8 ? Be64(p + 8 + 8 * uint64_t{i}) : Be32(p + 8 + 4 * uint64_t{i});
    return true;
  }

  // The NAL length size of a sample entry of H.264 or HEVC; 0 for other codings.
  static unsigned NalLength(const uint8_t* entry, size_t size) {
    const bool avc = std::memcmp(entry + 4, "avc1", 4) == 0 || std::memcmp(entry + 4, "avc3", 4) == 0;
    const bool hevc = std::memcmp(entry + 4, "hvc1", 4) == 0 || std::memcmp(entry + 4, "hev1", 4) == 0;
    if (!avc && !hevc) return 0;
    // A visual sample entry's fields take 86 bytes; its boxes follow.
    for (size_t at = 86; at + 8 <= size;) {
      const uint32_t n = Be32(entry + at);
      if (n < 8 || n > size - at) return 0;
      if (avc && std::memcmp(entry + at + 4, "avcC", 4) == 0 && n >= 13) return 1 + (entry[at + 8 + 4] & 3);
      if (hevc && std::memcmp(entry + at + 4, "hvcC", 4) == 0 && n >= 30) return 1 + (entry[at + 8 + 21] & 3);
      at += n;
    }
    return 0;
  }

  bool InMedia(uint64_t from, uint64_t to) const {
    for (const auto& [start, end] : media_)
      if (from >= start && to <= end) return true;
    return false;
  }

  CarvedCheck CheckTrack(const Track& t) {
    // Chunk k (from 1) holds the samples of the last stsc entry whose first chunk is at most k.
    uint64_t sample = 0;
    size_t entry = 0;
    for (uint64_t k = 1; k <= t.chunks.size(); ++k) {
      while (entry + 1 < t.toChunk.size() && t.toChunk[entry + 1].first <= k) ++entry;
      if (t.toChunk.empty() || t.toChunk[entry].first > k) return CarvedCheck::Damaged;
      const uint64_t inChunk = t.toChunk[entry].second;
      uint64_t at = t.chunks[k - 1];
      const uint64_t chunkStart = at;
      if (inChunk > t.sizes.size() - std::min<uint64_t>(sample, t.sizes.size())) return CarvedCheck::Damaged;
      for (uint64_t s = 0; s < inChunk; ++s, ++sample) {
        const uint64_t size = t.sizes[sample];
        if (at > r_.Size() || size > r_.Size() - at) return CarvedCheck::Damaged;
        if (t.nalLength != 0) {
          const CarvedCheck c = Nals(at, size, t.nalLength);
          if (c != CarvedCheck::Whole) return c;
        }
        at += size;
      }
      if (!InMedia(chunkStart, at)) return CarvedCheck::Damaged;
    }
    // Every sample the sizes list lies in some chunk.
    return sample == t.sizes.size() ? CarvedCheck::Whole : CarvedCheck::Damaged;
  }

  // The sample at `at` splits exactly into NAL units, each prefixed by its length.
  CarvedCheck Nals(uint64_t at, uint64_t size, unsigned lengthBytes) {
    if (deadline_.Passed()) return CarvedCheck::Unchecked;
    const uint64_t end = at + size;
    while (at < end) {
      if (end - at < lengthBytes + 1) return CarvedCheck::Damaged;
      const uint8_t* p = r_.Get(at, lengthBytes + 1);
      if (!p) return CarvedCheck::Unchecked;
      uint64_t n = 0;
      for (unsigned i = 0; i < lengthBytes; ++i) n = (n << 8) | p[i];
      // A unit is never empty, and its header's first bit (forbidden_zero_bit) is 0.
      if (n == 0 || n > end - at - lengthBytes || (p[lengthBytes] & 0x80)) return CarvedCheck::Damaged;
      at += lengthBytes + n;
    }
    return CarvedCheck::Whole;
  }

  ICarvedBytes& bytes_;
  WindowReader r_;
  CheckDeadline deadline_;
  uint64_t directoryBytes_;
  std::vector<std::pair<uint64_t, uint64_t>> media_;  // mdat contents
  std::vector<Track> tracks_;
  size_t boxes_ = 0;
  int movies_ = 0;
  bool fragmented_ = false;
  bool gaveUp_ = false;
};

// The song's frames against what its first frame says of it: `frames` after the first, `audio`
// bytes from the first frame's start to the last one's end, `before` bytes of ID3v2 tag before
// them and `after` of ID3v1 tag after; `musicEnded` where a frame ends where LAME's sum does, and
// `crc` that sum over the frames up to there. Fewer than said is a cut song; more (another song
// run on) leaves this one's end unknown, as does a header that counts frames both ways.
CarvedCheck JudgeSongLength(const SongLength& said, uint64_t frames, uint64_t audio, uint64_t before,
                            uint64_t after, bool musicEnded, uint16_t crc) {
  if (said.hasMusic) {
    if (audio < said.musicLength || !musicEnded || crc != said.musicCrc) return CarvedCheck::Damaged;
    return audio == said.musicLength ? CarvedCheck::Whole : CarvedCheck::Unchecked;
  }
  if (!said.hasFrames && !said.hasBytes) return after ? CarvedCheck::Whole : CarvedCheck::Unchecked;
  bool bytesEnd = false;
  if (said.hasBytes) {
    // Writers differ on whether the tags count.
    const uint64_t b = said.bytes;
    if (b > audio + before + after) return CarvedCheck::Damaged;
    bytesEnd = b == audio || b == audio + before || b == audio + after || b == audio + before + after;
    if (!bytesEnd) return CarvedCheck::Unchecked;
  }
  if (said.hasFrames) {
    // Counted without the first frame, as LAME and ffmpeg write; some may count it.
    const uint64_t f = said.frames;
    if (frames == f || (bytesEnd && frames + 1 == f)) return CarvedCheck::Whole;
    if (frames + 1 < f || bytesEnd) return CarvedCheck::Damaged;
    return CarvedCheck::Unchecked;
  }
  return CarvedCheck::Whole;
}

}  // namespace

CarvedCheck CheckMpegAudioFile(ICarvedBytes& bytes, const CarvedCheckLimits& limits) {
  const CheckDeadline deadline(limits.time);
  WindowReader r(bytes);
  const uint64_t size = r.Size();
  uint64_t at = 0;
  const uint8_t* h = r.Get(0, 10);
  if (!h) return r.Failed() ? CarvedCheck::Unchecked : CarvedCheck::Damaged;
  if (std::memcmp(h, "ID3", 3) == 0) {
    uint32_t tag = 0;
    if (!Synchsafe(h + 6, tag)) return CarvedCheck::Damaged;
    at = 10 + uint64_t{tag} + ((h[5] & 0x10) ? 10 : 0);
    // Padding after the tag is zeros.
    uint8_t b = 0;
    while (at < size && r.Byte(at, b) && b == 0) ++at;
  }
  const uint64_t songStart = at;
  CMpegFrameHeader first;
  SongLength said;
  uint64_t frames = 0;    // after the first
  uint64_t musicEnd = 0;  // where LAME's sum ends; 0 until a frame ends there
  uint16_t crc = 0;
  bool tail = false;      // an ID3v1 tag after the last frame
  for (uint32_t steps = 0; at < size; ++steps) {
    if ((steps & 0xFFF) == 0 && deadline.Passed()) return CarvedCheck::Unchecked;
    const uint8_t* b = r.Get(at, 4);
    if (!b) return r.Failed() ? CarvedCheck::Unchecked : CarvedCheck::Damaged;
    // An ID3v1 tag closes the song: its 128 bytes are the file's last.
    if (at > songStart && size - at == 128 && std::memcmp(b, "TAG", 3) == 0) {
      tail = true;
      break;
    }
    CMpegFrameHeader frame;
    const uint32_t length = b[0] == 0xFF && frame.Parse(b) ? frame.GetFrameLength() : 0;
    if (length == 0) return CarvedCheck::Damaged;
    if (at == songStart) first = frame;
    else if (frame.versionIndex != first.versionIndex || frame.layerIndex != first.layerIndex ||
             frame.sampleRate != first.sampleRate)
      return CarvedCheck::Damaged;
    if (length > size - at) return CarvedCheck::Damaged;  // the last frame is cut
    const uint8_t* whole = (at == songStart || said.hasMusic) ? r.Get(at, length) : nullptr;
    if ((at == songStart || said.hasMusic) && !whole) return CarvedCheck::Unchecked;
    if (at == songStart) {
      said = ReadSongLength(whole, length, frame);
    } else {
      ++frames;
      if (said.hasMusic && at + length - songStart <= said.musicLength) {
        crc = Crc16(crc, whole, length);
        if (at + length - songStart == said.musicLength) musicEnd = at + length;
      }
    }
    at += length;
  }
  if (at == songStart) return CarvedCheck::Damaged;
  return JudgeSongLength(said, frames, at - songStart, songStart, tail ? 128 : 0, musicEnd != 0, crc);
}

CarvedCheck CheckMovieFile(ICarvedBytes& bytes, const CarvedCheckLimits& limits) {
  return MovieCheck(bytes, limits).Run();
}
