// The audio and video analysers: generated RIFF, Flash, MP4, QuickTime, MP3, MIDI, ASF and AU
// files, their edge cases, titles from tags, and hostile sizes.
#include "raw/MediaAnalysers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/RawFileInfo.h"
#include "raw/RawDataWindow.h"
#include "tests/raw/CarveFamilySupport.h"
#include "tests/support/CarveImage.h"
#include "tests/support/RecordingUsageReporter.h"

using carvetest::Carve;
using testsupport::ByteBuilder;
using testsupport::HeadFillDevice;
using testsupport::MemDevice;

namespace {

TEST(MediaAnalysers, EncodedFilesAreClaimedAndSized) {
  carvetest::ExpectListedFixtures("tools.listing", {"clip.mp4", "clip.mov", "clip.3gp", "clip.avi", "clip.asf",
                                                    "clip.swf", "tone.wav", "tone.au", "song.mp3", "song_v1.mp3",
                                                    "pic.webp"});
}

// The RIFF size field leaves out its own 8 leading bytes, so the file comes to size + 8 bytes:
// 1008 for the default 1000. Size must cover the 12 bytes from form to chunk size plus `at20`, or
// the count of zeros wraps.
std::vector<uint8_t> Riff(const std::string& form, const std::string& chunk, uint32_t size = 1000,
                          const std::string& at20 = "") {
  ByteBuilder b;
  b.Text("RIFF").U32(size).Text(form).Text(chunk).U32(4);
  // Five 4-byte fields are written by now, so this text lands at offset 20, where the CMX cases
  // need it.
  if (!at20.empty()) b.Text(at20);
  b.Zeros(size + 8 - b.Size());
  return b.Bytes();
}

TEST(MediaAnalysers, RiffFormsAndFlash) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int type;
  };
  // Letter case does not matter in the WAVE and CDR rows, but it does for CMX: with the same text
  // at offset 20, "CMX1" gives 14 and "cmx1" gives 55, the type WebP gets.
  const std::vector<Case> cases = {
      {"WAVE", Riff("WAVE", "fmt "), 63},
      {"wave in other case", Riff("wAvE", "FMT "), 63},
      {"AVI", Riff("AVI ", "LIST"), 8},
      {"animated cursor", Riff("ACON", "anih"), 4},
      {"CMX", Riff("CMX1", "cont", 1000, "{Corel Binary Meta File}"), 14},
      {"cmx in lower case", Riff("cmx1", "cont", 1000, "{Corel Binary Meta File}"), 55},
      {"CLK", Riff("CARC", "vrsn"), 13},
      {"CSL", Riff("CSL2", "vrsn"), 17},
      {"CDR", Riff("CDRB", "vrsn"), 11},
      {"cdr8", Riff("cdr8", "VRSN"), 11},
      {"WebP", Riff("WEBP", "VP8 "), 55},
  };
  for (const Case& c : cases) {
    const carvetest::Outcome o = Carve(c.file);
    ASSERT_NE(o.analyser, nullptr) << c.what;
    EXPECT_EQ(o.type, c.type) << c.what;
    EXPECT_EQ(o.length, 1008u) << c.what;
  }

  // The reporter has to exist before the headers are matched. The two matches below must leave
  // exactly one event between them.
  testsupport::RecordingUsageReporter reporter;
  FileSWFAnalyser swf;
  // The two lengths lie either side of 0x6400000 (100 MiB): one byte below it the type is 58, at
  // it 74. The stated length is taken as it is, though the buffer holds just 512 bytes.
  for (const auto& [length, type] : {std::pair<uint32_t, int>{0x63FFFFF, 58}, {0x6400000, 74}}) {
    ByteBuilder b;
    b.Text("CWS").U8(10).U32(length).Zeros(504);
    CRawFileInfo record;
    ASSERT_EQ(swf.MatchFileHeader(b.Bytes().data(), &record), 1);
    EXPECT_EQ(record.GetFileTypeId(), type);
    EXPECT_EQ(record.GetLength(), length);
  }
  EXPECT_EQ(reporter.Events(), std::vector<int>{20744});
}

// An atom's size counts its own 8-byte header, so size must be at least 8; `Atom("wide", 8)` is a
// bare header. Anything smaller would wrap the count of zeros.
std::vector<uint8_t> Atom(const std::string& name, uint32_t size) {
  // `true` makes the builder write big-endian numbers, as MP4 and QuickTime atoms need.
  ByteBuilder b(true);
  b.U32(size).Text(name).Zeros(size - 8);
  return b.Bytes();
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Six 4-byte fields make the stated 24 bytes, which holds just for a brand of four characters;
// hence the spaces in "qt  " and "M4A ".
std::vector<uint8_t> Ftyp(const std::string& brand) {
  ByteBuilder b(true);
  b.U32(24).Text("ftyp").Text(brand).U32(0).Text(brand).Text("    ");
  return b.Bytes();
}

TEST(MediaAnalysers, AtomWalks) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int type;  // 0: nothing claims it
    uint64_t length;
  };
  // Lengths are the sums of the atoms walked. An unknown atom ends the walk without undoing the
  // claim: after "mp42" the "junk" atom leaves 24, the ftyp atom alone, and the mdat behind it is
  // not reached.
  const std::vector<Case> cases = {
      {"MP4", Join({Ftyp("isom"), Atom("moov", 300), Atom("mdat", 2000), Atom("free", 40)}), 42, 24 + 300 + 2000 + 40},
      {"MP4 with an unknown second atom", Join({Ftyp("mp42"), Atom("junk", 300), Atom("mdat", 2000)}), 42, 24},
      {"3GP", Join({Ftyp("3gp5"), Atom("mdat", 700), Atom("moov", 100)}), 2, 24 + 800},
      {"QuickTime", Join({Ftyp("qt  "), Atom("wide", 8), Atom("mdat", 900), Atom("moov", 60)}), 40, 24 + 8 + 900 + 60},
      {"M4A brand", Join({Ftyp("M4A "), Atom("mdat", 100)}), 0, 0},
      {"M4V brand", Join({Ftyp("M4V "), Atom("mdat", 100)}), 0, 0},
  };
  for (const Case& c : cases) {
    const carvetest::Outcome o = Carve(c.file);
    if (!c.type) {
      EXPECT_EQ(o.analyser, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(o.analyser, nullptr) << c.what;
    EXPECT_EQ(o.type, c.type) << c.what;
    EXPECT_EQ(o.length, c.length) << c.what;
  }

  // A first atom outside the QuickTime list: length 0, result 1.
  FileMOVAnalyser mov;
  MemDevice junk(Join({Atom("junk", 64), std::vector<uint8_t>(512, 0)}));
  CRawFileInfo record;
  // A stale length is planted so that the 0 below proves DetectLength wrote it.
  record.SetLength(9);
  EXPECT_EQ(mov.DetectLength(&record, &junk), 1);
  EXPECT_EQ(record.GetLength(), 0u);

  // An mdat with a 64-bit size above 4 GiB is followed whole, which passes 10 x max.
  ByteBuilder big(true);
  // A 32-bit size of 1 says that the real size follows the type as 64 bits: here 0x140000000, or 5
  // GiB. The zeros fill the sector: 24 bytes of ftyp + 16 of atom header + 472 = 512.
  big.U32(1).Text("mdat").U32(0x00000001).U32(0x40000000).Zeros(496 - 24);
  const std::vector<uint8_t> head = Join({Ftyp("isom"), big.Bytes()});
  HeadFillDevice device(head, 0, 1ull << 24);
  FileMP4Analyser mp4;
  CRawFileInfo r;
  ASSERT_EQ(mp4.DetectLength(&r, &device), 1);
  EXPECT_EQ(r.GetLength(), 24u + 0x140000000ull);
  // Two window fills at most: the walk must jump over the 5 GiB body by its size, not read through
  // it.
  EXPECT_LE(device.SectorsRead(), 2u * CRawDataWindow::kReadSectors);
}

// Frames of one header, MPEG-1 Layer III, 128 kbit/s, 44100 Hz (417 bytes) unless told.
std::vector<uint8_t> Frames(int count, std::vector<uint8_t> header = {0xFF, 0xFB, 0x90, 0x00}) {
  // The frame length comes from the parser under test, so the literal 417 in the expected lengths
  // further down is what checks it independently: 144 x 128000 / 44100, rounded down.
  CMpegFrameHeader h;
  EXPECT_TRUE(h.Parse(header.data()));
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) {
    // The 0x55 filler holds no 0xFF byte, so no false frame sync can turn up inside a frame.
    std::vector<uint8_t> f(h.GetFrameLength(), 0x55);
    std::copy(header.begin(), header.end(), f.begin());
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// An ID3v2.3 frame has a 10-byte header: id, plain big-endian body size, two flag bytes. The size
// leaves the header out.
std::vector<uint8_t> Frame(const std::string& id, const std::vector<uint8_t>& body) {
  ByteBuilder b(true);
  b.Text(id).U32(static_cast<uint32_t>(body.size())).U16(0).Raw(body);
  return b.Bytes();
}

// The tag's size is stored 7 bits to a byte and leaves out the 10-byte header. For 597 bytes of
// padding the size bytes are 0, 0, 4, 85 (4 x 128 + 85), and the whole tag takes 607.
std::vector<uint8_t> Id3(const std::vector<std::vector<uint8_t>>& frames, uint32_t padding = 20) {
  std::vector<uint8_t> body;
  for (const auto& f : frames) body.insert(body.end(), f.begin(), f.end());
  body.resize(body.size() + padding, 0);
  const uint32_t n = static_cast<uint32_t>(body.size());
  std::vector<uint8_t> out = {'I', 'D', '3', 3, 0, 0, static_cast<uint8_t>((n >> 21) & 0x7F),
                              static_cast<uint8_t>((n >> 14) & 0x7F), static_cast<uint8_t>((n >> 7) & 0x7F),
                              static_cast<uint8_t>(n & 0x7F)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The leading 0 is the ID3v2 text encoding byte for Latin-1; the UTF-16 and UTF-8 bodies in the
// tests start with 1 and 3.
std::vector<uint8_t> Latin1(const std::string& s) {
  std::vector<uint8_t> v{0};
  v.insert(v.end(), s.begin(), s.end());
  return v;
}

// The fixed 128-byte layout puts the title at 3 and the year at 93. Keep titles within 30 bytes
// and years within 4, or they run into the next field.
std::vector<uint8_t> Id3v1(const std::string& title, const std::string& year) {
  std::vector<uint8_t> t(128, 0);
  t[0] = 'T';
  t[1] = 'A';
  t[2] = 'G';
  std::copy(title.begin(), title.end(), t.begin() + 3);
  std::copy(year.begin(), year.end(), t.begin() + 93);
  return t;
}

TEST(MediaAnalysers, Mp3LengthsAndTags) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::vector<uint8_t> after;  // then the device ends (zeros up to a sector)
    int detected;
    uint64_t length;
    std::string title, year;
  };
  const auto tag = Id3({Frame("TIT2", Latin1("Song \xE9t\xE9")), Frame("TYER", Latin1("1999"))});
  const auto audio = Join({tag, Frames(5)});
  // An ID3v1 tag ending on a sector boundary.
  std::vector<uint8_t> v1 = Join({Id3({}, 10), Frames(3)});
  // Zeros push the tag to the end of a sector. The 20-byte tag and three frames take 1271 bytes;
  // rounding up with the 128 gives 1536, so the ID3v1 tag starts at 1408, after a gap of 137
  // bytes.
  v1.resize((v1.size() + 128 + 511) / 512 * 512 - 128, 0);
  const size_t v1At = v1.size();
  v1 = Join({v1, Id3v1("Old title", "1987")});
  // The expected "A_B" shows both rules: the lone surrogate 0xD800 becomes an underscore and the
  // odd last byte is dropped.
  std::vector<uint8_t> utf16 = {1, 0xFF, 0xFE, 'A', 0, 0x00, 0xD8, 'B', 0, 'C'};  // unpaired half, odd byte
  std::vector<uint8_t> utf8 = {3, 0xC3, 0xA9, 't', 0xC3, 0xA9, 0};
  // A length of 0 in a detected row stands for the size of `file`, without `after` or the sector
  // padding.
  const std::vector<Case> cases = {
      {"tag and five frames", audio, {}, 1, audio.size(), "Song \xC3\xA9t\xC3\xA9", "1999"},
      {"ID3v1 at a sector end", v1, {}, 1, v1At + 128, "Old title", "1987"},
      // Right after the last frame the tag is the song's, whatever follows it.
      {"ID3v1 right after the frames, bytes after it", Join({Id3({}, 10), Frames(3), Id3v1("Old title", "1987")}),
       {1, 2, 3, 4}, 1, 0, "Old title", "1987"},
      {"tag without audio", tag, {}, 0, 0, "", ""},
      {"UTF-16 title", Join({Id3({Frame("TIT2", utf16)}), Frames(1)}), {}, 1, 0, "A_B", ""},
      {"UTF-8 title", Join({Id3({Frame("TIT2", utf8)}), Frames(1)}), {}, 1, 0, "\xC3\xA9t\xC3\xA9", ""},
      {"long title cut to 259 bytes", Join({Id3({Frame("TIT2", Latin1(std::string(300, 'x')))}), Frames(1)}), {}, 1, 0,
       std::string(259, 'x'), ""},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = Join({c.file, c.after});
    file.resize((file.size() + 511) / 512 * 512, 0);
    MemDevice device(file);
    FileMP3Analyser mp3;
    CRawFileInfo record;
    // The header test passes for the tag without audio too; it takes DetectLength, which looks for
    // frames behind the tag, to turn that one down.
    ASSERT_EQ(mp3.MatchFileHeader(file.data(), &record), 1) << c.what;
    EXPECT_EQ(mp3.DetectLength(&record, &device), c.detected) << c.what;
    if (!c.detected) {
      EXPECT_EQ(record.GetLength(), 0u) << c.what;
      continue;
    }
    EXPECT_EQ(record.GetLength(), c.length ? c.length : c.file.size()) << c.what;
    EXPECT_EQ(record.GetTitle(), c.title) << c.what;
    // The title must reach both the record and the analyser itself.
    EXPECT_EQ(mp3.GetTitle(), c.title) << c.what;
    EXPECT_EQ(record.GetDateText(), c.year) << c.what;
  }

  // Past a gap, an ID3v1 tag with bytes after it in its sector is no end: the frames after it
  // count.
  std::vector<uint8_t> notEnd = Join({Id3({}, 10), Frames(1), {7, 7, 7}, Id3v1("x", "1"), {1, 2, 3}, Frames(2)});
  notEnd.resize((notEnd.size() + 511) / 512 * 512, 0);
  MemDevice device(notEnd);
  FileMP3Analyser mp3;
  CRawFileInfo record;
  ASSERT_EQ(mp3.DetectLength(&record, &device), 1);
  // The sum is 1405: both 3-byte gaps and the tag between them count as part of the song, the
  // zeros up to 1536 do not.
  EXPECT_EQ(record.GetLength(), 20u + 417 + 3 + 128 + 3 + 2 * 417);
}

// A song without an ID3v2 tag is claimed at its first frame when the frames chain: at sector 7,
// noise before and after.
TEST(MediaAnalysers, Mp3WithoutATag) {
  // `type` is what the record holds after measuring. The type at the header test is checked apart,
  // as `matchType`, and is 41 even in the rows that end at -1.
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int type;      // 0: nothing claims the sector; -1: claimed, then found to be no song
    int detected;
    uint64_t length;  // 0: the whole file
    std::string title;
  };
  const std::vector<uint8_t> mpeg2 = {0xFF, 0xF3, 0x80, 0xC0};    // MPEG-2 Layer III, 64 kbit/s, 22050 Hz
  // These frames take 1044 bytes, so the second header lies outside the sector that the header
  // test sees. The claim then rests on one header, and measuring has to count the chain.
  const std::vector<uint8_t> big = {0xFF, 0xFB, 0xE0, 0x00};      // 320 kbit/s: frames over a sector
  const std::vector<uint8_t> layer2 = {0xFF, 0xFD, 0xA4, 0x00};   // MPEG-1 Layer II, 192 kbit/s, 48000 Hz
  std::vector<uint8_t> otherStream = Frames(1);
  const auto second = Frames(1, mpeg2);
  otherStream.insert(otherStream.end(), second.begin(), second.end());
  // With 417-byte frames the second header is due inside the first sector, so "one header" and the
  // mixed stream fail at once. Seven frames pass the header test and are dropped on measuring;
  // twelve are enough.
  const std::vector<Case> cases = {
      {"frames, then an ID3v1 tag", Join({Frames(20), Id3v1("Plain", "2001")}), 41, 1, 0, "Plain"},
      {"frames only", Frames(20), 41, 1, 0, ""},
      {"MPEG-2 frames", Frames(40, mpeg2), 41, 1, 0, ""},
      {"frames longer than a sector", Frames(12, big), 41, 1, 0, ""},
      {"Layer II frames", Frames(12, layer2), 41, 1, 0, ""},
      // Chains too short to be told from chance.
      {"seven frames", Frames(7), -1, 0, 0, ""},
      {"seven long frames", Frames(7, big), -1, 0, 0, ""},
      {"one header", Frames(1), 0, 0, 0, ""},
      {"a frame of another stream second", otherStream, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    const carvetest::Outcome o = Carve(c.file);
    if (!c.type) {
      EXPECT_EQ(o.analyser, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(o.analyser, nullptr) << c.what;
    EXPECT_EQ(o.matchType, 41) << c.what;
    EXPECT_EQ(o.detected, c.detected) << c.what;
    EXPECT_EQ(o.type, c.type) << c.what;
    EXPECT_EQ(o.length, c.detected ? (c.length ? c.length : c.file.size()) : 0) << c.what;
    EXPECT_EQ(o.title, c.title) << c.what;
  }
}

// Frames of a song that start a sector are claimed too; measuring tells them apart from a song:
// by the frame that ends where they start, or, once the song is measured, without a read.
TEST(MediaAnalysers, FramesInsideASongAreNoSong) {
  // The tag ends at 607: the second frame starts sector 2.
  const auto song = Join({Id3({}, 597), Frames(30)});
  std::vector<uint8_t> bytes = song;
  bytes.resize(64 * 512, 0x42);
  MemDevice device(bytes);
  const std::vector<uint8_t> sector2(bytes.begin() + 1024, bytes.begin() + 1536);

  // A new analyser knows of no song, so it has to look back on the device for the frame that ends
  // at byte 1024.
  FileMP3Analyser fresh;
  CRawFileInfo inside;
  ASSERT_EQ(fresh.MatchFileHeader(sector2.data(), &inside), 1);
  // The header test gets bytes without a position, so the caller must set the start sector before
  // DetectLength.
  inside.SetStartSector(2);
  EXPECT_EQ(fresh.DetectLength(&inside, &device), 0);
  EXPECT_EQ(inside.GetFileTypeId(), -1);
  EXPECT_EQ(inside.GetLength(), 0u);

  // This analyser measures the song first: 607 + 30 x 417 = 13117 bytes, which reach into sector
  // 25. Sector 2 lies within that, and the same object must be kept for it to know.
  FileMP3Analyser mp3;
  CRawFileInfo whole;
  ASSERT_EQ(mp3.DetectLength(&whole, &device), 1);
  EXPECT_EQ(whole.GetLength(), song.size());
  CRawFileInfo later;
  ASSERT_EQ(mp3.MatchFileHeader(sector2.data(), &later), 1);
  later.SetStartSector(2);
  // Clearing the count leaves out the reads spent on measuring the song, so the 0 below speaks for
  // the second call alone.
  device.ClearReads();
  EXPECT_EQ(mp3.DetectLength(&later, &device), 0);
  EXPECT_EQ(later.GetFileTypeId(), -1);
  EXPECT_EQ(device.ReadCount(), 0u);
}

TEST(MediaAnalysers, MidiAsfAndAu) {
  ByteBuilder midi(true);
  midi.Text("MThd").U32(6).U16(1).U16(2).U16(96);
  // The second track's id is in lower case and must still be followed; otherwise the length would
  // stop at 14 + 8 + 300.
  midi.Text("MTrk").U32(300).Zeros(300).Text("mtrk").U32(50).Zeros(50);
  const carvetest::Outcome m = Carve(midi.Bytes());
  EXPECT_EQ(m.type, 36);
  EXPECT_EQ(m.length, 14u + 2 * 8 + 300 + 50);

  ByteBuilder au(true);
  au.Text(".snd").U32(24).U32(1000).U32(1).U32(8000).U32(1).Zeros(1000);
  EXPECT_EQ(Carve(au.Bytes()).length, 1024u);
  FileAUAnalyser auAnalyser;
  std::vector<uint8_t> bad = au.Bytes();
  // This lowers the data offset from 24 to 23, one less than the AU header itself. The match
  // fails, yet the record is changed: it gets type 7, and the planted length 5 becomes 0.
  bad[7] = 23;
  CRawFileInfo record;
  record.SetLength(5);
  EXPECT_EQ(auAnalyser.MatchFileHeader(bad.data(), &record), 0);
  EXPECT_EQ(record.GetFileTypeId(), 7);
  EXPECT_EQ(record.GetLength(), 0u);
}

// An ASF object's size is 64-bit little-endian and counts the 24 bytes of GUID and size, so it
// must be at least 24; a smaller one would cut the header off in `resize`.
std::vector<uint8_t> AsfObject(const uint8_t* guid, uint64_t size) {
  std::vector<uint8_t> o(guid, guid + 16);
  for (int i = 0; i < 8; ++i) o.push_back(static_cast<uint8_t>(size >> (8 * i)));
  o.resize(size, 0x33);
  return o;
}

TEST(MediaAnalysers, AsfObjectsOnSectorsOfEverySize) {
  const uint8_t header[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  const uint8_t data[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  const uint8_t index[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                             0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
  // With 512-byte sectors the data object starts at 502, so its GUID is split 10 bytes to 6 and
  // its size lies wholly in the next sector. The index object is optional: the length must be
  // right with and without it.
  for (int sectorSize : {512, 8192, 65536}) {
    // Object headers straddling sector ends: the data object's starts 10 bytes before one.
    const uint64_t headerBytes = static_cast<uint64_t>(sectorSize) - 10;
    const auto withIndex = Join({AsfObject(header, headerBytes), AsfObject(data, 3000), AsfObject(index, 100)});
    const auto withoutIndex = Join({AsfObject(header, headerBytes), AsfObject(data, 3000)});
    for (const auto& file : {withIndex, withoutIndex}) {
      const carvetest::Outcome o = Carve(file, 3, sectorSize);
      ASSERT_NE(o.analyser, nullptr) << sectorSize;
      EXPECT_EQ(o.type, 6);
      EXPECT_EQ(o.length, file.size()) << sectorSize;
    }
  }
}

// Sizes that stepped back or wrapped made endless loops; now the walks end past their bounds.
TEST(MediaAnalysers, HostileSizesEnd) {
  ByteBuilder midi(true);
  // The track size plus its 8-byte header is exactly 2^32, a step of 0 in 32 bits. In 64 bits the
  // walk moves on and ends at 14 + 2^32 = 4294967310.
  midi.Text("MThd").U32(6).U16(0).U16(1).U16(96).Text("MTrk").U32(0xFFFFFFF8u).Zeros(512);
  HeadFillDevice device(midi.Bytes(), 0, 1ull << 24);
  FileMIDAnalyser mid;
  CRawFileInfo record;
  ASSERT_EQ(mid.DetectLength(&record, &device), 1);
  EXPECT_EQ(record.GetLength(), uint64_t{14} + 8 + 0xFFFFFFF8u);

  // An ID3 frame of size 0xFFFFFFF6: the next frame would be at 0 on 32 bits.
  auto tag = Id3({Frame("TXXX", Latin1("abc"))}, 100);
  // The first frame starts at 10, right after the tag header, and its size field is 4 bytes in.
  // The tag's own size stays intact.
  tag[10 + 4] = 0xFF;
  tag[10 + 5] = 0xFF;
  tag[10 + 6] = 0xFF;
  tag[10 + 7] = 0xF6;
  std::vector<uint8_t> file = Join({tag, Frames(2)});
  file.resize(2048, 0);
  MemDevice mem(file);
  FileMP3Analyser mp3;
  CRawFileInfo r;
  EXPECT_EQ(mp3.DetectLength(&r, &mem), 1);
  // The broken frame costs nothing in length, as the audio is found by the tag's size: 124 + 834 =
  // 958.
  EXPECT_EQ(r.GetLength(), tag.size() + 2 * 417);
}

}  // namespace
