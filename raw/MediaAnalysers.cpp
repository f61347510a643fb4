#include "raw/MediaAnalysers.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "model/RawFileInfo.h"
#include "platform/Text.h"
#include "platform/UsageReporter.h"
#include "raw/CarveBytes.h"
#include "raw/RawDataWindow.h"
#include "storage/StorageDevice.h"

using carve::Be16;
using carve::Be32;
using carve::Be64;
using carve::Le32;
using carve::Le64;
using carve::Same;
using carve::SameNoCase;
using carve::StartOf;

namespace {

uint64_t AddClamped(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

// ---------------- RIFF ----------------
// "RIFF", size u32 at 4 (of what follows), form type at 8, first chunk id at 12.

int FileRIFFAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || std::memcmp(s, "RIFF", 4) != 0) return 0;
  const uint8_t* form = s + 8;
  const uint8_t* chunk = s + 12;
  int type = 55;
  if (SameNoCase(form, "WAVE", 4) && SameNoCase(chunk, "fmt ", 4)) {
    type = 63;
  } else if (SameNoCase(form, "AVI ", 4) && SameNoCase(chunk, "LIST", 4)) {
    type = 8;
  } else if (SameNoCase(form, "ACON", 4) && (SameNoCase(chunk, "LIST", 4) || SameNoCase(chunk, "anih", 4))) {
    type = 4;
  } else if (Same(form, "CMX1", 4) && Same(s + 20, "{Corel Binary Meta File}", 24)) {
    type = 14;
  } else if (SameNoCase(form, "CARC", 4) && SameNoCase(chunk, "vrsn", 4)) {
    type = 13;
  } else if (SameNoCase(form, "CSL2", 4) && SameNoCase(chunk, "vrsn", 4)) {
    type = 17;
  } else if (SameNoCase(chunk, "vrsn", 4)) {
    for (const char* cdr : {"CDR7", "CDR8", "cdr8", "CDR9", "CDRA", "CDRB", "CDRC"})
      if (SameNoCase(form, cdr, 4)) type = 11;
  }
  record->SetFileTypeId(type);
  record->SetLength(static_cast<uint32_t>(Le32(s + 4) + 8));
  return 1;
}

// ---------------- Flash ----------------
// "FWS" (plain) or "CWS" (zlib), version at 3, file length u32 at 4. A length of more than
// 100 MiB is not a Flash animation's: such a header is kept as type MPG and reported.

int FileSWFAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || (std::memcmp(s, "FWS", 3) != 0 && std::memcmp(s, "CWS", 3) != 0)) return 0;
  const uint32_t length = Le32(s + 4);
  int type = 58;
  if (length > kPlausibleLength) {
    type = 74;
    try {
      GetUsageReporter().SendEvent(20744);
    } catch (...) {
      // Reporting is best effort; the file is carved either way.
    }
  }
  record->SetFileTypeId(type);
  record->SetLength(length);
  return 1;
}

// ---------------- MP4, 3GP ----------------
// Atoms: BE u32 size (1: a BE u64 size follows the name), 4-character name.

namespace {

bool IsTopLevelAtom(const uint8_t* name) {
  for (const char* n : {"mdat", "moov", "free", "moof", "mfra", "uuid"})
    if (SameNoCase(name, n, 4)) return true;
  return false;
}

}  // namespace

int CAtomWalker::WalkTopLevelAtoms(CRawFileInfo* record, CRawDataWindow& w, uint64_t bound) {
  uint32_t first = 0;
  if (!w.U32BE(0, first) || static_cast<int32_t>(first) <= 0) return 0;
  uint64_t position = first;
  for (int i = 0; i < 500; ++i) {
    if (position > bound) break;
    const uint8_t* a = w.GetData(position, 16);
    if (!a) break;
    const uint32_t size = Be32(a);
    if (static_cast<int32_t>(size) <= 0) break;
    if (size == 1) {
      if (!SameNoCase(a + 4, "mdat", 4) && !SameNoCase(a + 12, "mdat", 4)) break;
      const uint64_t large = Be64(a + 8);
      if (static_cast<int64_t>(large) <= 0) return 0;
      position += large;
    } else {
      if (!IsTopLevelAtom(a + 4) && !IsTopLevelAtom(a + 12)) break;
      position += size;
    }
  }
  record->SetLength(position);
  return 1;
}

int FileMP4Analyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s) return 0;
  const uint8_t* brand = s + 4;
  if (!SameNoCase(brand, "ftypisom", 8) && !SameNoCase(brand, "ftypmp41", 8) && !SameNoCase(brand, "ftypmp42", 8))
    return 0;
  record->SetFileTypeId(42);
  record->SetLength(0);
  return 1;
}

int FileMP4Analyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  CRawDataWindow w(device, StartOf(record));
  return CAtomWalker::WalkTopLevelAtoms(record, w, 10 * MaxRawFileSize());
}

int File3GPAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s) return 0;
  const uint8_t* brand = s + 4;
  if (!SameNoCase(brand, "ftyp3g2a", 8) && !SameNoCase(brand, "ftyp3gp4", 8) && !SameNoCase(brand, "ftyp3gp5", 8) &&
      !SameNoCase(brand, "ftypmmp4", 8))
    return 0;
  record->SetFileTypeId(2);
  record->SetLength(0);
  return 1;
}

int File3GPAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  CRawDataWindow w(device, StartOf(record));
  return CAtomWalker::WalkTopLevelAtoms(record, w, 10 * MaxRawFileSize());
}

// ---------------- QuickTime ----------------

int FileMOVAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || std::memcmp(s + 4, "ftyp", 4) != 0) return 0;
  for (const char* other : {"ftypisom", "ftyp3gp4", "ftyp3g2a", "ftypmmp4", "ftypM4A ", "ftypM4V ", "ftypmp41",
                            "ftypmp42"})
    if (SameNoCase(s + 4, other, 8)) return 0;
  record->SetFileTypeId(40);
  return 1;
}

int FileMOVAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  static const char* const kAtoms[] = {"free", "skip", "mdat", "pnot", "moov", "wide",
                                       "ftyp", "mvhd", "trak", "udta", "meta", "mvex"};
  CRawDataWindow w(device, StartOf(record));
  const uint64_t bound = 10 * MaxRawFileSize();
  uint64_t position = 0;
  for (;;) {
    if (position > bound) break;
    const uint8_t* a = w.GetData(position, 8);
    if (!a) break;
    const uint32_t size = Be32(a);
    if (size < 8) break;
    bool known = false;
    for (const char* name : kAtoms) known = known || Same(a + 4, name, 4);
    if (!known) break;
    position += size;
  }
  record->SetLength(position);
  return 1;
}

// ---------------- MPEG audio frames ----------------

namespace {

// kbit/s by [MPEG-1 or not][layer index][bitrate index].
const uint16_t kBitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
// Hz by version index (0 MPEG 2.5, 2 MPEG-2, 3 MPEG-1) and rate index.
const uint32_t kSampleRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

}  // namespace

bool CMpegFrameHeader::Parse(const uint8_t* b) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  const uint8_t version = (b[1] >> 3) & 3;
  const uint8_t layerBits = (b[1] >> 1) & 3;
  if (version == 1 || layerBits == 0) return false;
  const uint8_t bitrateIndex = b[2] >> 4;
  const uint8_t rateIndex = (b[2] >> 2) & 3;
  if (bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
  const uint8_t emph = b[3] & 3;
  if (emph == 2) return false;
  versionIndex = version;
  bMpeg2 = version == 3 ? 0 : 1;
  layerIndex = static_cast<uint8_t>(3 - layerBits);
  emphasis = emph;
  channelMode = b[3] >> 6;
  sampleRate = kSampleRates[version][rateIndex];
  const unsigned kbps = kBitrates[bMpeg2][layerIndex][bitrateIndex];
  bitrate = kbps * 1000;
  padding = (b[2] >> 1) & 1;
  if (!bMpeg2 && layerIndex == 1) {
    const bool mono = channelMode == 3;
    if (!mono && (kbps == 32 || kbps == 48 || kbps == 56 || kbps == 80)) return false;
    if (mono && (kbps == 224 || kbps == 256 || kbps == 320 || kbps == 384)) return false;
  }
  return bitrate != 0 && sampleRate != 0;
}

uint32_t CMpegFrameHeader::GetFrameLength() const {
  static const uint32_t kCoefficients[2][3] = {{12, 144, 144}, {12, 144, 72}};
  if (sampleRate == 0) return 0;
  const uint32_t slot = layerIndex == 0 ? 4 : 1;
  return (kCoefficients[bMpeg2][layerIndex] * bitrate / sampleRate + padding) * slot;
}

// ---------------- MP3 ----------------
// ID3v2 tag: "ID3", major version at 3, flags at 5, synchsafe size at 6 (of what follows the
// 10-byte header); frames of a 4-character id, a BE u32 size and two flag bytes. Then MPEG audio
// frames, perhaps an ID3v1 tag of 128 bytes ("TAG", title at 3, year at 93).

bool FileMP3Analyser::ReadSynchsafeSize(const uint8_t* b, uint32_t& size) {
  size = 0;
  for (int i = 0; i < 4; ++i) {
    if (b[i] & 0x80) return false;
    size = (size << 7) | b[i];
  }
  return true;
}

namespace {

std::string Latin1ToUtf8(const uint8_t* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && p[i] != 0; ++i) AppendUtf8(out, p[i]);
  return out;
}

std::string CutText(const std::string& text) {
  return std::string(TruncateUtf8(text, FileMP3Analyser::kTextBytes));
}

}  // namespace

std::string FileMP3Analyser::DecodeId3Text(const uint8_t* frame, size_t size) {
  if (!frame || size == 0) return {};
  const uint8_t encoding = frame[0];
  const uint8_t* text = frame + 1;
  const size_t n = size - 1;
  if (encoding == 0) return CutText(Latin1ToUtf8(text, n));
  if (encoding == 1) {
    if (size <= 3 || frame[1] != 0xFF || frame[2] != 0xFE) return {};
    std::u16string units;
    for (size_t i = 3; i + 1 < size; i += 2) {  // an odd last byte is dropped
      const char16_t u = static_cast<char16_t>(frame[i] | (frame[i + 1] << 8));
      if (u == 0) break;
      units.push_back(u);
    }
    return CutText(Utf16ToUtf8(units));
  }
  if (encoding == 3) {
    const size_t length = static_cast<size_t>(std::find(text, text + n, 0) - text);
    std::string out(length, '\0');
    const size_t written = Utf8ToAnsi(text, length, out.data(), out.size());
    out.resize(written);
    return CutText(out);
  }
  return {};
}

namespace {

// The length of the MPEG audio frame whose header is at `b`, 0 when there is none.
uint32_t FrameAt(const uint8_t* b, CMpegFrameHeader& frame) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0 || (b[2] & 0xF0) == 0xF0) return 0;
  return frame.Parse(b) ? frame.GetFrameLength() : 0;
}

// Frames of one stream share version, layer and sample rate; bitrates may vary.
bool SameStream(const CMpegFrameHeader& a, const CMpegFrameHeader& b) {
  return a.versionIndex == b.versionIndex && a.layerIndex == b.layerIndex && a.sampleRate == b.sampleRate;
}

bool ContinuesStream(CRawDataWindow& w, uint64_t at, const CMpegFrameHeader& frame) {
  const uint8_t* b = w.GetData(at, 4);
  if (!b) return false;
  if (b[0] == 'T' && b[1] == 'A' && b[2] == 'G') return true;
  CMpegFrameHeader next;
  return FrameAt(b, next) > 0 && SameStream(next, frame);
}

// The longest frame: MPEG-2.5 Layer II at 160 kbit/s and 8000 Hz, padded.
constexpr uint64_t kLongestFrame = 2881;

// The frames at `start` continue a stream of the sectors before: a frame of the same stream
// begins in the bytes just before and ends exactly at `start`.
bool ContinuesEarlierFrames(IStorageDevice* device, uint64_t start, uint32_t sectorSize,
                            const CMpegFrameHeader& first) {
  const uint64_t sectors = std::min<uint64_t>(start, (kLongestFrame + sectorSize - 1) / sectorSize);
  if (sectors == 0) return false;
  CRawDataWindow before(device, start - sectors);
  const uint64_t span = sectors * sectorSize;
  const uint8_t* p = before.GetData(0, static_cast<size_t>(span));
  if (!p) return false;
  for (uint64_t q = 0; q + 4 <= span; ++q) {
    if (p[q] != 0xFF) continue;
    CMpegFrameHeader frame;
    const uint32_t length = FrameAt(p + q, frame);
    if (length != 0 && q + length == span && SameStream(first, frame)) return true;
  }
  return false;
}

}  // namespace

int FileMP3Analyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s) return 0;
  if (std::memcmp(s, "ID3", 3) == 0 && (s[3] == 3 || s[3] == 4)) {
    record->SetFileTypeId(41);
    return 1;
  }
  // A song without an ID3v2 tag starts with its first frame. One header alone is what random
  // bytes give now and then: the frames that follow within the sector must chain on from it
  // (DetectLength asks for a longer chain).
  CMpegFrameHeader first;
  const uint32_t length = FrameAt(s, first);
  if (length == 0) return 0;
  for (uint64_t at = length; at + 4 <= 512;) {
    CMpegFrameHeader next;
    const uint32_t n = FrameAt(s + at, next);
    if (n == 0 || !SameStream(first, next)) return 0;
    at += n;
  }
  record->SetFileTypeId(41);
  return 1;
}

uint64_t FileMP3Analyser::WalkAudio(CRawDataWindow& w, uint64_t from, std::string& title, std::string& year,
                                    uint64_t& unbroken) {
  const uint64_t bound = 10 * MaxRawFileSize();
  const uint32_t sectorSize = w.GetSectorSize() ? w.GetSectorSize() : 512;
  uint64_t position = from;
  bool broken = false;
  uint32_t gap = 0;
  while (gap < 65536) {
    const uint64_t address = position + gap;
    if (address > bound) break;
    const uint8_t* b = w.GetData(address, 4);
    if (!b) break;
    CMpegFrameHeader frame;
    const uint32_t length = FrameAt(b, frame);
    // Past a gap, a lone header is what random bytes give every few thousand bytes: a frame
    // there counts only when a frame of the same stream or an ID3v1 tag follows it, else the
    // walk would run on through whatever follows the song.
    if (length > 0) {
      if (gap == 0 || ContinuesStream(w, address + length, frame)) {
        // The first frame after a tag's padding starts the song; any later gap breaks it.
        if (gap != 0 && position > from && !broken) {
          broken = true;
          unbroken = position;
        }
        position = address + length;
        gap = 0;
        continue;
      }
      b = w.GetData(address, 4);  // the look ahead may have moved the window
      if (!b) break;
    }
    if (b[0] == 'T' && b[1] == 'A' && b[2] == 'G') {
      const uint64_t end = address + 128;
      // Right after the last frame the tag is the song's own, whatever follows it (the next
      // file, noise). Past a gap "TAG" may be any bytes: there it counts only where its sector
      // ends or zeros fill the rest of it.
      bool tail = gap == 0 && position > from;
      const uint64_t within = end % sectorSize;
      if (!tail && within == 0) tail = true;
      if (!tail) {
        const uint8_t* rest = w.GetData(end, sectorSize - within);
        tail = rest != nullptr;
        for (uint64_t k = 0; tail && k < sectorSize - within; ++k) tail = rest[k] == 0;
      }
      const uint8_t* tag = tail ? w.GetData(address, 128) : nullptr;
      if (tag) {
        if (title.empty()) title = CutText(Latin1ToUtf8(tag + 3, 30));
        if (year.empty()) year = CutText(Latin1ToUtf8(tag + 93, 4));
        position = end;
        break;
      }
      b = w.GetData(address, 4);
      if (!b) break;
    }
    if (b[0] == 'I' && b[1] == 'D' && b[2] == '3' && address % sectorSize == 0) {
      const uint8_t* next = w.GetData(address, 10);
      uint32_t ignored = 0;
      if (next && (next[3] == 3 || next[3] == 4) && ReadSynchsafeSize(next + 6, ignored)) break;
    }
    ++gap;
  }
  if (!broken) unbroken = position;
  return position;
}

void FileMP3Analyser::Measured(CRawFileInfo* record, uint64_t length, uint64_t unbroken, const std::string& title,
                               const std::string& year, uint32_t sectorSize) {
  title_ = title;
  year_ = year;
  record->SetTitle(title);
  record->SetDateText(year);
  record->SetLength(length);
  songStart_ = StartOf(record);
  songSectors_ = (unbroken + sectorSize - 1) / sectorSize;
}

int FileMP3Analyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  // A sector inside the song measured last is one of its frames (the walk ends at any tag on
  // a sector boundary): it is told without a read. Records that turn out to be no song leave
  // the carved files for good: the type no carved file has keeps the tree of carved files from
  // measuring them again.
  const uint64_t start = StartOf(record);
  if (start > songStart_ && start - songStart_ < songSectors_) {
    record->SetFileTypeId(-1);
    return 0;
  }
  CRawDataWindow w(device, start);
  const uint8_t* h = w.GetData(0, 10);
  if (!h) return 0;
  if (std::memcmp(h, "ID3", 3) != 0) return DetectUntaggedLength(record, w, device);
  uint32_t tagSize = 0;
  if (!ReadSynchsafeSize(h + 6, tagSize)) return 0;
  std::string title, year;

  // Frame sizes are hostile: offsets are 64-bit so that no size can wrap back to the start.
  for (uint64_t offset = 0; offset < tagSize;) {
    const uint8_t* f = w.GetData(10 + offset, 10);
    if (!f) break;
    const uint32_t size = Be32(f + 4);
    if (size == 0) break;
    const bool isTitle = std::memcmp(f, "TIT2", 4) == 0;
    const bool isYear = std::memcmp(f, "TYER", 4) == 0;
    if (isTitle || isYear) {
      // A text longer than the kept characters needs no more than this many bytes.
      const size_t want = std::min<size_t>(size, 4 * kTextBytes + 4);
      const uint8_t* text = w.GetData(10 + offset + 10, want);
      if (text) (isTitle ? title : year) = DecodeId3Text(text, want);
    }
    offset += uint64_t{size} + 10;
  }

  const uint64_t tagEnd = uint64_t{tagSize} + 10;
  uint64_t unbroken = 0;
  const uint64_t position = WalkAudio(w, tagEnd, title, year, unbroken);
  if (position <= tagEnd) return 0;
  Measured(record, position, unbroken, title, year, w.GetSectorSize() ? w.GetSectorSize() : 512);
  return 1;
}

int FileMP3Analyser::DetectUntaggedLength(CRawFileInfo* record, CRawDataWindow& w, IStorageDevice* device) {
  const uint32_t sectorSize = w.GetSectorSize() ? w.GetSectorSize() : 512;
  const uint64_t start = StartOf(record);
  auto notASong = [record] {
    record->SetFileTypeId(-1);
    return 0;
  };

  CMpegFrameHeader first;
  uint64_t position = 0;
  for (int k = 0; k < kUntaggedChainFrames; ++k) {
    const uint8_t* b = w.GetData(position, 4);
    if (!b) return 0;
    CMpegFrameHeader frame;
    const uint32_t length = FrameAt(b, frame);
    if (length == 0 || (k > 0 && !SameStream(first, frame))) return notASong();
    if (k == 0) first = frame;
    position += length;
  }
  if (ContinuesEarlierFrames(device, start, sectorSize, first)) return notASong();

  std::string title, year;
  uint64_t unbroken = 0;
  const uint64_t length = WalkAudio(w, 0, title, year, unbroken);
  Measured(record, length, unbroken, title, year, sectorSize);
  return 1;
}

// ---------------- MIDI ----------------
// "MThd" 00 00 00 06, format BE u16 at 8, track count at 10; then "MTrk" chunks of 8 + BE u32.

int FileMIDAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  static const uint8_t kHead[8] = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  if (!s || std::memcmp(s, kHead, 8) != 0 || Be16(s + 8) > 2 || Be16(s + 10) == 0) return 0;
  record->SetFileTypeId(36);
  return 1;
}

int FileMIDAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  CRawDataWindow w(device, StartOf(record));
  const uint64_t max = MaxRawFileSize();
  uint64_t position = 14;
  for (;;) {
    if (position > max) break;
    const uint8_t* c = w.GetData(position, 8);
    if (!c || !SameNoCase(c, "MTrk", 4)) break;
    // Unsigned: a length read as negative would step back onto the same chunk for ever.
    position += 8 + uint64_t{Be32(c + 4)};
  }
  record->SetLength(position);
  return 1;
}

// ---------------- ASF ----------------
// Objects of a 16-byte GUID and an LE u64 size (header included): the header object, the data
// object, and perhaps the simple index object.

namespace {
const uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kAsfData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kAsfIndex[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                               0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
}  // namespace

int FileASFAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || std::memcmp(s, kAsfHeader, 16) != 0) return 0;
  record->SetFileTypeId(6);
  record->SetLength(0);
  return 1;
}

int FileASFAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record || !device) return 0;
  const int s = device->GetSectorSize();
  const uint64_t ss = s > 0 ? static_cast<uint64_t>(s) : 512;
  if (ss < 512 || ss > 65536) return 0;
  // Two sectors of whatever size the device has: an object header may cross a sector's end.
  std::vector<uint8_t> buffer(static_cast<size_t>(2 * ss));
  const uint64_t start = StartOf(record);
  const uint64_t bound = 10 * MaxRawFileSize();
  const uint8_t* const kObjects[3] = {kAsfHeader, kAsfData, kAsfIndex};
  uint64_t position = 0;
  for (int k = 0; k < 3; ++k) {
    const uint64_t sector = position / ss;
    const uint64_t within = position % ss;
    const uint64_t count = within + 24 > ss ? 2 : 1;
    if (!device->ReadSectors(buffer.data(), start + sector, count)) return 0;
    const uint8_t* object = buffer.data() + within;
    if (std::memcmp(object, kObjects[k], 16) != 0) {
      if (k == 2) break;
      return 0;
    }
    position = AddClamped(position, Le64(object + 16));
    if (position > bound) {
      if (position > 0x6400000000ull) position = 0x100000000ull;
      break;
    }
  }
  record->SetLength(position);
  return 1;
}

// ---------------- AU ----------------
// ".snd", BE data offset at 4, BE data size at 8 (FF FF FF FF: unknown).

int FileAUAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || std::memcmp(s, ".snd", 4) != 0) return 0;
  record->SetFileTypeId(7);
  const uint32_t offset = Be32(s + 4);
  const uint32_t size = Be32(s + 8);
  if (offset <= 23 || size == 0xFFFFFFFF) {
    record->SetLength(0);
    return 0;
  }
  record->SetLength(static_cast<uint32_t>(offset + size));
  return 1;
}
