// The archive analysers: archives made by zip, tar, gzip and Python's zipfile, generated RAR,
// LZH, CAB, CHM and HLP headers, single-field edge cases, and hostile sizes over a large device
// whose bytes are made on each read.
#include "raw/ArchiveAnalysers.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "model/RawFileInfo.h"
#include "raw/RawDataWindow.h"
#include "storage/ScanSettings.h"
#include "tests/raw/CarveFamilySupport.h"
#include "tests/support/CarveImage.h"
#include "tests/support/MemDevice.h"

using carvetest::Carve;
using testsupport::ByteBuilder;
using testsupport::HeadFillDevice;

namespace {

// How a member's sizes are given: in its local header, or after its data in a data descriptor
// (with its signature, without it, or lost), the header stating the size or not.
enum class Sizes { InHeader, SignedDescriptor, BareDescriptor, LostDescriptor, HeaderAndDescriptor };

struct ZipMember {
  std::string name;
  size_t dataBytes = 10;
  uint16_t method = 0;
  Sizes sizes = Sizes::InHeader;
};

// Stored members, the central directory (comments on the central entries when asked) and the
// end record.
std::vector<uint8_t> BuildZip(const std::vector<ZipMember>& members, uint16_t centralComment = 0) {
  ByteBuilder b;
  std::vector<uint32_t> offsets;
  for (const ZipMember& m : members) {
    offsets.push_back(static_cast<uint32_t>(b.Size()));
    const bool after = m.sizes != Sizes::InHeader;
    const uint32_t stated = after && m.sizes != Sizes::HeaderAndDescriptor ? 0 : static_cast<uint32_t>(m.dataBytes);
    b.U32(0x04034B50).U16(20).U16(after ? 8 : 0).U16(m.method).U32(0).U32(0);
    b.U32(stated).U32(stated);
    b.U16(static_cast<uint16_t>(m.name.size())).U16(0).Text(m.name);
    // "PK" and a record signature inside the data: neither ends a member.
    for (size_t i = 0; i < m.dataBytes; ++i) b.U8(static_cast<uint8_t>(i % 50 == 0 ? 'P' : 'a' + i % 26));
    if (m.dataBytes > 20) {
      const uint8_t fake[] = {'P', 'K', 1, 2};
      std::copy(fake, fake + 4, b.Bytes().end() - 12);
    }
    if (m.sizes == Sizes::SignedDescriptor || m.sizes == Sizes::HeaderAndDescriptor) b.U32(0x08074B50);
    if (after && m.sizes != Sizes::LostDescriptor)
      b.U32(0).U32(static_cast<uint32_t>(m.dataBytes)).U32(static_cast<uint32_t>(m.dataBytes));
  }
  const uint32_t central = static_cast<uint32_t>(b.Size());
  for (size_t i = 0; i < members.size(); ++i) {
    const ZipMember& m = members[i];
    b.U32(0x02014B50).U16(20).U16(20).U16(0).U16(m.method).U32(0).U32(0);
    b.U32(static_cast<uint32_t>(m.dataBytes)).U32(static_cast<uint32_t>(m.dataBytes));
    b.U16(static_cast<uint16_t>(m.name.size())).U16(0).U16(centralComment).U16(0).U16(0).U32(0).U32(offsets[i]);
    b.Text(m.name);
    for (uint16_t k = 0; k < centralComment; ++k) b.U8('c');
  }
  const uint32_t centralBytes = static_cast<uint32_t>(b.Size()) - central;
  b.U32(0x06054B50).U16(0).U16(0).U16(static_cast<uint16_t>(members.size()));
  b.U16(static_cast<uint16_t>(members.size())).U32(centralBytes).U32(central).U16(3).Text("end");
  return b.Bytes();
}

// The archive with an APK signing block (one pair of `pairBytes`) between its members and its
// central directory, the end record's directory offset moved past it.
std::vector<uint8_t> WithSigningBlock(std::vector<uint8_t> zip, uint32_t pairBytes) {
  const size_t end = zip.size() - 22 - 3;  // BuildZip's end record has a 3-byte comment
  const uint32_t central = static_cast<uint32_t>(zip[end + 16] | (zip[end + 17] << 8) | (zip[end + 18] << 16) |
                                                 (static_cast<uint32_t>(zip[end + 19]) << 24));
  ByteBuilder pairs;
  pairs.U32(pairBytes + 4).U32(0).U32(0x7109871A).Zeros(pairBytes);
  const uint64_t size = pairs.Size() + 8 + 16;
  ByteBuilder block;
  block.U32(static_cast<uint32_t>(size)).U32(0).Raw(pairs.Bytes()).U32(static_cast<uint32_t>(size)).U32(0);
  block.Text("APK Sig Block 42");
  zip.insert(zip.begin() + central, block.Bytes().begin(), block.Bytes().end());
  const uint32_t moved = central + static_cast<uint32_t>(block.Size());
  const size_t at = end + block.Size() + 16;
  for (int k = 0; k < 4; ++k) zip[at + static_cast<size_t>(k)] = static_cast<uint8_t>(moved >> (8 * k));
  return zip;
}

// RAR 4: marker, archive header, file blocks of `packed` bytes each, then the end block when
// asked.
// Sets the HEAD_CRC of the RAR block header at `at`: the low 16 bits of the CRC-32 of its bytes
// from HEAD_TYPE to HEAD_SIZE.
void SealRarHeader(std::vector<uint8_t>& b, size_t at) {
  const uint16_t size = static_cast<uint16_t>(b[at + 5] | (b[at + 6] << 8));
  const uint32_t crc = static_cast<uint32_t>(crc32(0, b.data() + at + 2, size - 2u));
  b[at] = static_cast<uint8_t>(crc);
  b[at + 1] = static_cast<uint8_t>(crc >> 8);
}

std::vector<uint8_t> BuildRar(const std::vector<uint32_t>& packed, bool endBlock = true) {
  ByteBuilder b;
  b.Raw({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00});
  b.U16(0x90CF).U8(0x73).U16(0).U16(13).Zeros(6);
  int n = 0;
  for (uint32_t p : packed) {
    const std::string name = "file" + std::to_string(n++) + ".txt";
    const size_t at = b.Size();
    b.U16(0).U8(0x74).U16(0x8000).U16(static_cast<uint16_t>(32 + name.size()));
    b.U32(p).U32(p + 10).U8(2).U32(0).U32(0).U8(29).U8(0x30).U16(static_cast<uint16_t>(name.size())).U32(0x20);
    b.Text(name);
    SealRarHeader(b.Bytes(), at);
    b.Zeros(p);
  }
  if (endBlock) b.Raw({0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00});
  return b.Bytes();
}

// LZH level-2 members: the whole header's size (u16), "-lh0-", sizes, time, reserved byte,
// level 2, CRC, OS id, an extended header of the name and the closing extended size 0.
std::vector<uint8_t> BuildLzh2(const std::vector<uint32_t>& sizes) {
  ByteBuilder b;
  for (uint32_t s : sizes) {
    const std::string name = "member.bin";
    const uint16_t headerBytes = static_cast<uint16_t>(26 + 3 + name.size());
    b.U16(headerBytes).Text("-lh0-").U32(s).U32(s).U32(0).U8(0x20).U8(2).U16(0).U8('U');
    b.U16(static_cast<uint16_t>(3 + name.size())).U8(1).Text(name).U16(0).Zeros(s);
  }
  b.U8(0);
  return b.Bytes();
}

// LZH level-0 members: header size byte, checksum, "-lh0-", sizes, name; then the data.
std::vector<uint8_t> BuildLzh(const std::vector<uint32_t>& sizes, uint8_t firstHeaderSize = 0) {
  ByteBuilder b;
  int n = 0;
  for (uint32_t s : sizes) {
    const std::string name = "m" + std::to_string(n) + ".txt";
    const uint8_t headerSize = (n == 0 && firstHeaderSize) ? firstHeaderSize : static_cast<uint8_t>(22 + name.size());
    b.U8(headerSize).U8(0).Text("-lh0-").U32(s).U32(s).U32(0).U8(0x20).U8(0);
    b.U8(static_cast<uint8_t>(name.size())).Text(name).U16(0);
    // Header bytes beyond the fields written (a larger header-size byte), then the data.
    const size_t written = 24 + name.size();
    b.Zeros(headerSize + 2 - written).Zeros(s);
    ++n;
  }
  b.U8(0);
  return b.Bytes();
}

// TAR members of the given sizes (0: a folder), then `endBlocks` zero blocks, then zeros up to
// the 10240-byte record when asked.
// Writes a TAR header's checksum: the sum of its bytes, its own field counted as spaces.
void SealTarHeader(std::vector<uint8_t>& h) {
  std::fill(h.begin() + 148, h.begin() + 156, ' ');
  unsigned sum = 0;
  for (size_t i = 0; i < 512; ++i) sum += h[i];
  char field[8];
  std::snprintf(field, sizeof field, "%06o", sum);
  std::copy_n(field, 7, h.begin() + 148);  // six digits and a NUL, then the space
}

std::vector<uint8_t> BuildTar(const std::vector<uint32_t>& sizes, int endBlocks = 2, bool padRecord = true) {
  std::vector<uint8_t> out;
  int n = 0;
  for (uint32_t s : sizes) {
    std::vector<uint8_t> h(512, 0);
    const std::string name = s ? "m" + std::to_string(n++) + ".bin" : "dir/";
    std::copy(name.begin(), name.end(), h.begin());
    char octal[12];
    std::snprintf(octal, sizeof octal, "%011o", s);
    std::copy_n(octal, 11, h.begin() + 124);
    h[156] = s ? '0' : '5';
    std::copy_n("ustar", 6, h.begin() + 257);
    SealTarHeader(h);
    out.insert(out.end(), h.begin(), h.end());
    out.resize(out.size() + (s + 511) / 512 * 512, 0x5A);
  }
  out.resize(out.size() + 512 * static_cast<size_t>(endBlocks), 0);
  if (padRecord) out.resize((out.size() + 10239) / 10240 * 10240, 0);
  return out;
}

std::vector<uint8_t> CabHeader(uint32_t size, uint16_t version = 0x0103) {
  ByteBuilder b;
  b.Text("MSCF").U32(0).U32(size).U32(0).U32(44).U32(0).U16(version).U16(1).U16(1).U16(0).U16(0).U16(0);
  b.Zeros(size > b.Size() ? size - b.Size() : 0);
  return b.Bytes();
}

std::vector<uint8_t> ChmHeader(uint64_t size, uint32_t headerLength = 96) {
  ByteBuilder b;
  b.Text("ITSF").U32(3).U32(headerLength).U32(1).U32(0).U32(0x409);
  b.Raw({0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC});
  b.Raw({0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC});
  b.Zeros(96 - b.Size());
  b.U32(0x1FE).U32(0).U32(static_cast<uint32_t>(size)).U32(static_cast<uint32_t>(size >> 32)).U32(0).U32(0);
  b.Zeros(600);
  return b.Bytes();
}

std::vector<uint8_t> HlpHeader(uint32_t directory, uint32_t size) {
  ByteBuilder b;
  b.U32(0x00035F3F).U32(directory).U32(0xFFFFFFFF).U32(size);
  b.Zeros(size > 16 ? size - 16 : 512);
  return b.Bytes();
}

// Seeded text of a few words, which deflate packs into Huffman-coded blocks.
std::vector<uint8_t> Words(uint32_t seed, size_t words) {
  static const char* const kWords[] = {"sector", "stream", "member", "window", "inflate", "trailer"};
  std::mt19937 rng(seed);
  std::string text;
  for (size_t i = 0; i < words; ++i) text += std::string(kWords[rng() % 6]) + ' ';
  return {text.begin(), text.end()};
}

std::vector<uint8_t> Random(uint32_t seed, size_t bytes) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(bytes);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// One gzip member of `data`: a header with the optional fields `flags` names, the deflate stream
// zlib makes at `level`, the CRC-32 and the size.
std::vector<uint8_t> GzipMember(const std::vector<uint8_t>& data, uint8_t flags = 0, int level = 6) {
  ByteBuilder b;
  b.Raw({0x1F, 0x8B, 0x08, flags}).U32(1600000000).U8(2).U8(3);
  if (flags & 0x04) b.U16(6).Raw({'A', 'P', 2, 0, 7, 9});
  if (flags & 0x08) b.Text("name.txt").U8(0);
  if (flags & 0x10) b.Text("a comment").U8(0);
  if (flags & 0x02) b.U16(0x1234);
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> packed(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  packed.resize(z.total_out);
  deflateEnd(&z);
  b.Raw(packed);
  b.U32(static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
  b.U32(static_cast<uint32_t>(data.size()));
  return b.Bytes();
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ArchiveAnalysers, ToolMadeArchivesAreClaimedAndSized) {
  carvetest::ExpectListedFixtures("documents.listing",
                                  {"plain.zip", "no_types.zip", "word.docx", "sheet.xlsx", "slides.pptx",
                                   "drawing.cdr", "streamed.zip", "zip64.zip", "ustar.tar", "gnu.tar", "b.bin.gz"});
}

TEST(ArchiveAnalysers, ArchivesOfOtherToolsAreClaimedAndSized) {
  carvetest::ExpectListedFixtures("tools.listing", {"arch.cab", "arch.lzh", "seven.zip", "help.chm"});
}

TEST(ArchiveAnalysers, GeneratedArchivesAndEdgeCases) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int type;  // 0: nothing claims the sector
    uint64_t length;
    bool damaged = false;  // a walk that breaks off before the end of the central directory
  };
  const auto rar = BuildRar({100, 2000});
  std::vector<uint8_t> rar79 = BuildRar({100}, false);
  for (uint8_t v : {0x00, 0x00, 0x79, 0x00, 0x00, 0x20, 0x00}) rar79.push_back(v);
  std::vector<uint8_t> rarPackedTooBig = BuildRar({100, 50});
  // The second file block's unpacked size (at 11) below its packed size.
  const size_t second = 7 + 13 + 32 + 9 + 100;
  rarPackedTooBig[second + 11] = 10;
  rarPackedTooBig[second + 12] = 0;
  const auto zipMethod12 = [] {
    auto z = BuildZip({{"a.txt", 40}, {"b.txt", 40, 12}});
    return z;
  }();
  std::vector<uint8_t> lzhUnclosed = BuildLzh({300});
  lzhUnclosed.pop_back();  // noise follows the last member
  const std::vector<Case> cases = {
      {"RAR with end block", rar, 54, rar.size()},
      {"RAR ending in a 0x79 block", rar79, 54, 7 + 13 + 32 + 9 + 100},
      {"RAR file block packed above unpacked", rarPackedTooBig, 54, second},
      {"ZIP central entries with 10-byte comments", BuildZip({{"a", 5}, {"b", 7}}, 10),
       68, BuildZip({{"a", 5}, {"b", 7}}, 10).size()},
      {"ZIP method 12 ends before its member", zipMethod12, 68, 30 + 5 + 40, true},
      {"APK signing block before the directory", WithSigningBlock(BuildZip({{"a", 5}, {"b", 7}}), 900), 68, 0},
      // The same block followed by no directory is no archive part: the walk ends before it.
      {"a signing block with nothing after it", [] {
         auto z = WithSigningBlock(BuildZip({{"a", 5}}), 900);
         z.resize(z.size() - (46 + 1) - (22 + 3));
         return z;
       }(), 68, 30 + 1 + 5, true},
      // Members written to a pipe: the walk goes on after the descriptor that closes the data.
      {"ZIP sizes in a signed descriptor", BuildZip({{"a.txt", 300, 8, Sizes::SignedDescriptor}, {"b", 40}}), 68, 0},
      {"ZIP sizes in a bare descriptor", BuildZip({{"a.txt", 300, 8, Sizes::BareDescriptor}, {"b", 40}}), 68, 0},
      {"ZIP sizes in the header and a descriptor", BuildZip({{"a.txt", 300, 8, Sizes::HeaderAndDescriptor}}), 68, 0},
      {"ZIP descriptor lost: ends at the data", BuildZip({{"a.txt", 300, 8, Sizes::LostDescriptor}}), 68, 30 + 5, true},
      {"OOXML parts after [Content_Types].xml", BuildZip({{"[Content_Types].xml"}, {"ppt/_rels/presentation.xml.rels"}}),
       71, 0},
      {"CDR data first", BuildZip({{"content/riffData.cdr"}, {"x"}}), 11, 0},
      {"CDR data after [Content_Types].xml", BuildZip({{"[Content_Types].xml"}, {"content/riffData.cdr"}}), 68, 0},
      // Each archive ends in its closing zero byte.
      // A folder goes on to the next member; the end blocks and the record's zeros are the
      // archive's, as far as they are zero.
      {"TAR with a folder second, padded to its record", BuildTar({27, 0, 3000}), 59, 10240},
      {"TAR of a whole record and its end blocks", BuildTar({9000}, 2), 59, 20480},
      {"TAR with two end blocks, unpadded", BuildTar({27, 600}, 2, false), 59, 0},
      {"TAR with one end block", BuildTar({27}, 1, false), 59, 0},
      {"TAR cut before its end blocks", BuildTar({27, 600}, 0, false), 59, 0, true},
      {"LZH two members", BuildLzh({300, 70}), 34, (22 + 6 + 2 + 300) + (22 + 6 + 2 + 70) + 1},
      {"LZH header size 0x90", BuildLzh({300}, 0x90), 34, 144 + 300 + 2 + 1},
      {"LZH level-2 headers", BuildLzh2({300, 70}), 34, 0},
      {"LZH without its closing byte", lzhUnclosed, 34, 0},
      {"CAB", CabHeader(3000), 10, 3000},
      {"CHM", ChmHeader(5000), 12, 5000},
      {"CHM header length 0x5C", ChmHeader(5000, 0x5C), 0, 0},
      {"HLP", HlpHeader(600, 2000), 30, 2000},
      {"HLP size 512 below directory 600", HlpHeader(600, 512), 0, 0},
  };
  for (const Case& c : cases) {
    const carvetest::Outcome o = Carve(c.file);
    if (!c.type) {
      EXPECT_EQ(o.analyser, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(o.analyser, nullptr) << c.what;
    EXPECT_EQ(o.type, c.type) << c.what;
    EXPECT_EQ(o.length, c.length ? c.length : c.file.size()) << c.what;
    EXPECT_EQ(o.damaged, c.damaged) << c.what;
  }
}

TEST(ArchiveAnalysers, HeaderFieldsLeftOnARejectedRecord) {
  FileCABAnalyser cab;
  CRawFileInfo record;
  record.SetLength(77);
  auto header = CabHeader(3000, 0x0104);
  EXPECT_EQ(cab.MatchFileHeader(header.data(), &record), 0);
  EXPECT_EQ(record.GetFileTypeId(), 10);
  EXPECT_EQ(record.GetLength(), 0u);

  uint8_t field[12] = {'0', '0', '0', '0', '0', '0', '0', '1', '7', '5', '0', ' '};
  EXPECT_EQ(FileTARAnalyser::ParseTarOctal(field), 1000u);
  uint8_t twelfth[12] = {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '1'};
  EXPECT_EQ(FileTARAnalyser::ParseTarOctal(twelfth), 1u << 29);

}

// A gzip file ends where its last member's trailer does; one whose data goes on past what can be
// carved of it is incomplete, one whose data breaks off or fails its check damaged; bytes that
// are no gzip get no length.
TEST(ArchiveAnalysers, GzipFilesEndWithTheirStream) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int detected;
    uint64_t length;  // 0: the file's size
    bool damaged;
  };
  const auto text = Words(1, 3000);
  const auto member = GzipMember(text);
  auto badCrc = member;
  badCrc[badCrc.size() - 8] ^= 1;
  auto badSize = member;
  badSize[badSize.size() - 1] ^= 1;
  auto smallBadCrc = GzipMember(Words(5, 10));
  smallBadCrc[smallBadCrc.size() - 5] ^= 1;
  const auto two = Join({GzipMember(Words(2, 500), 0x08), GzipMember(Words(3, 700), 0, 9)});
  auto reserved = member;
  reserved[3] = 0x20;
  const std::vector<Case> cases = {
      {"one member", member, 1, 0, false},
      {"extra field, name, comment and header CRC", GzipMember(text, 0x1E), 1, 0, false},
      {"stored blocks", GzipMember(Random(4, 70000), 0, 0), 1, 0, false},
      {"three members back to back", Join({two, member}), 1, 0, false},
      {"a member, then one with a reserved flag", Join({member, reserved}), 1, member.size(), false},
      {"CRC-32 that does not hold", badCrc, 1, 0, true},
      {"size that does not hold", badSize, 1, 0, true},
      {"a small member whose CRC-32 does not hold", smallBadCrc, 1, 0, true},
      {"a second member that fails its check", Join({member, badCrc}), 1, 0, true},
      {"a reserved flag", reserved, 0, 0, false},
      {"a header and then noise", std::vector<uint8_t>(member.begin(), member.begin() + 10), 0, 0, false},
  };
  for (const Case& c : cases) {
    const carvetest::Outcome o = Carve(c.file);
    ASSERT_NE(o.analyser, nullptr) << c.what;
    EXPECT_EQ(o.type, 29) << c.what;
    EXPECT_EQ(o.detected, c.detected) << c.what;
    EXPECT_EQ(o.length, c.detected ? (c.length ? c.length : c.file.size()) : 0) << c.what;
    EXPECT_EQ(o.damaged, c.damaged) << c.what;
    EXPECT_FALSE(o.incomplete) << c.what;
  }
  // Cut short with noise after it: noise read as deflate data breaks within a few KiB (seven at
  // most over 60 seeds), and the file is damaged.
  const std::vector<uint8_t> cut(member.begin(), member.begin() + static_cast<std::ptrdiff_t>(member.size() / 2));
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    const carvetest::Outcome o = Carve(cut, seed);
    EXPECT_EQ(o.detected, 1) << seed;
    EXPECT_TRUE(o.damaged) << seed;
    EXPECT_GE(o.length, cut.size()) << seed;
    EXPECT_LT(o.length, cut.size() + 32768) << seed;
  }
}

// A member that inflates to far more than its bytes (1 GiB of zeros is 1 MB of gzip) is not
// inflated to its end: it ends where the next member starts, else at the largest carved size,
// and is incomplete. Sizing it reads a few KiB of its stream, not all of it.
TEST(ArchiveAnalysers, GzipBombsEndAtTheNextMember) {
  const auto bomb = GzipMember(std::vector<uint8_t>(64u << 20, 0), 0, 9);
  const auto next = GzipMember(Words(6, 200));
  const uint64_t nextSector = (bomb.size() + 511) / 512 + 3;
  testsupport::CarveImage image(nextSector + 8);
  image.Put(0, bomb).Put(nextSector, next);
  testsupport::MemDevice device(image.Bytes());
  const std::vector<uint8_t> first(bomb.begin(), bomb.begin() + 512);
  carvetest::Outcome o = carvetest::CarveOn(device, first, 0);
  EXPECT_EQ(o.detected, 1);
  EXPECT_EQ(o.length, nextSector * 512);
  EXPECT_TRUE(o.incomplete);
  EXPECT_FALSE(o.damaged);
  // Alone, it takes the largest carved size.
  testsupport::MemDevice alone(testsupport::CarveImage((bomb.size() + 511) / 512 + 8).Put(0, bomb).Bytes());
  o = carvetest::CarveOn(alone, first, 0);
  EXPECT_EQ(o.length, static_cast<uint64_t>(GetScanSettings().i64MaxRawFileSize));
  EXPECT_TRUE(o.incomplete);
  // Text inflates to a few times its bytes: a large member of it is inflated to its end.
  const auto prose = GzipMember(Words(7, 1000000), 0, 9);
  ASSERT_GT(prose.size(), 256u << 10);
  testsupport::MemDevice whole(testsupport::CarveImage((prose.size() + 511) / 512 + 8).Put(0, prose).Bytes());
  o = carvetest::CarveOn(whole, std::vector<uint8_t>(prose.begin(), prose.begin() + 512), 0);
  EXPECT_EQ(o.length, prose.size());
  EXPECT_FALSE(o.incomplete);
}

// A stream that does not end within the largest carved size takes that size, having read no
// more of the device than it.
TEST(ArchiveAnalysers, GzipStreamsLongerThanTheLargestCarvedSizeStopThere) {
  const int64_t saved = GetScanSettings().i64MaxRawFileSize;
  GetScanSettings().i64MaxRawFileSize = 1 << 20;
  const auto big = GzipMember(Random(9, 3 << 20), 0, 1);
  testsupport::MemDevice device(testsupport::CarveImage(big.size() / 512 + 8).Put(0, big).Bytes());
  const carvetest::Outcome o = carvetest::CarveOn(device, std::vector<uint8_t>(big.begin(), big.begin() + 512), 0);
  GetScanSettings().i64MaxRawFileSize = saved;
  EXPECT_EQ(o.detected, 1);
  EXPECT_EQ(o.length, 1u << 20);
  EXPECT_TRUE(o.incomplete);
  EXPECT_LE(device.SectorsRead(), (1u << 20) / 512 / 128 * 129 + 2 * CRawDataWindow::kReadSectors);
}

// Sizes that wrapped on 32 bits made walks return to the same header for ever; on 64 bits they
// end past the largest carved size, having read no more than the first window.
TEST(ArchiveAnalysers, HostileSizesEndPastTheLargestCarvedSize) {
  struct Case {
    const char* what;
    std::vector<uint8_t> head;
    uint64_t length;
  };
  auto tar = [](const char* octal) {
    std::vector<uint8_t> h(512, 0);
    std::copy_n("member", 6, h.begin());
    std::copy_n(octal, 11, h.begin() + 124);
    std::copy_n("ustar", 5, h.begin() + 257);
    SealTarHeader(h);
    return h;
  };
  std::vector<uint8_t> lzh = BuildLzh({1});
  const uint32_t lzhWrap = 0xFFFFFFFFu - (lzh[0] + 2) + 1;  // header + size + 2 = 2^32
  for (int k = 0; k < 4; ++k) lzh[7 + k] = static_cast<uint8_t>(lzhWrap >> (8 * k));
  std::vector<uint8_t> rar = BuildRar({}, false);
  // A 0x7A block: HEAD_SIZE 16 + the u32 at 7 = 2^32.
  ByteBuilder block;
  block.U16(0).U8(0x7A).U16(0).U16(16).U32(0xFFFFFFF0u).Zeros(5);
  SealRarHeader(block.Bytes(), 0);
  rar.insert(rar.end(), block.Bytes().begin(), block.Bytes().end());
  const std::vector<Case> cases = {
      {"TAR size 0xFFFFFE00", tar("37777777000"), 512 + 0xFFFFFE00ull},
      {"TAR size 77777777777", tar("77777777777"), 512 + 0x200000000ull},
      {"LZH size wrapping to its header", lzh, 0x100000000ull},
      {"RAR 0x7A block wrapping to itself", rar, 7 + 13 + 0x100000000ull},
  };
  for (Case c : cases) {
    c.head.resize(std::max<size_t>(c.head.size(), 512), 0);
    HeadFillDevice device(c.head, 0, 1ull << 24);  // 8 GiB
    std::vector<uint8_t> sector(c.head.begin(), c.head.begin() + 512);
    const carvetest::Outcome o = carvetest::CarveOn(device, sector, 0);
    ASSERT_NE(o.analyser, nullptr) << c.what;
    EXPECT_EQ(o.length, c.length) << c.what;
    EXPECT_LE(device.SectorsRead(), 2u * CRawDataWindow::kReadSectors) << c.what;
  }
}

TEST(ArchiveAnalysers, ZipNamesAcrossAWindowEdgeAreRead) {
  // Members placed so that a 1040-byte name and then an OOXML part name cross the end of the
  // first window (128 sectors).
  const size_t window = 128 * 512;
  auto bytesOf = [](const ZipMember& m) { return 30 + m.name.size() + m.dataBytes; };
  std::vector<ZipMember> members = {{"[Content_Types].xml", 10}};
  size_t at = bytesOf(members[0]);
  // A padding member so that the next header starts 500 bytes before the window's end.
  members.push_back({"pad", window - 500 - at - 33});
  at += bytesOf(members.back());
  members.push_back({std::string(1040, 'n'), 7});
  at += bytesOf(members.back());
  members.push_back({"filler", 2 * window - 40 - at - 36});
  at += bytesOf(members.back());
  members.push_back({"xl/_rels/workbook.xml.rels", 3});
  ASSERT_EQ(at, 2 * window - 40);
  const auto zip = BuildZip(members);
  const carvetest::Outcome o = Carve(zip);
  ASSERT_NE(o.analyser, nullptr);
  EXPECT_EQ(o.type, 70);
  EXPECT_EQ(o.length, zip.size());
}

TEST(ArchiveAnalysers, AZip64MemberWhoseExtraFieldLiesPastTheWindowKeepsItsDescriptor) {
  // A member whose sizes are in its Zip64 extra field and again in a descriptor after its data
  // (general-purpose flag bit 3). Its header starts in the first window (128 sectors) and its
  // long name takes the extra field past the window's overlap sector, so reading the extra field
  // loads the next window: the flags must still be those of the header.
  const size_t headerAt = 128 * 512 - 36, dataBytes = 70000;
  const std::string name(600, 'z');
  const auto pad = BuildZip({{"pad", headerAt - 33}});
  ByteBuilder b;
  auto u64 = [&b](uint64_t v) { b.U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32)); };
  b.Bytes().assign(pad.begin(), pad.begin() + static_cast<std::ptrdiff_t>(headerAt));  // the member alone
  ASSERT_EQ(b.Size(), headerAt);
  b.U32(0x04034B50).U16(45).U16(8).U16(0).U32(0).U32(0).U32(0xFFFFFFFF).U32(0xFFFFFFFF);
  b.U16(static_cast<uint16_t>(name.size())).U16(20).Text(name);
  b.U16(0x0001).U16(16);
  u64(dataBytes);
  u64(dataBytes);
  b.Zeros(dataBytes);
  b.U32(0x08074B50).U32(0);
  u64(dataBytes);
  u64(dataBytes);
  const uint32_t central = static_cast<uint32_t>(b.Size());
  b.U32(0x02014B50).U16(20).U16(20).U16(0).U16(0).U32(0).U32(0).U32(static_cast<uint32_t>(headerAt - 33));
  b.U32(static_cast<uint32_t>(headerAt - 33)).U16(3).U16(0).U16(0).U16(0).U16(0).U32(0).U32(0).Text("pad");
  b.U32(0x02014B50).U16(45).U16(45).U16(8).U16(0).U32(0).U32(0).U32(dataBytes).U32(dataBytes);
  b.U16(static_cast<uint16_t>(name.size())).U16(0).U16(0).U16(0).U16(0).U32(0).U32(static_cast<uint32_t>(headerAt));
  b.Text(name);
  const uint32_t centralBytes = static_cast<uint32_t>(b.Size()) - central;
  b.U32(0x06054B50).U16(0).U16(0).U16(2).U16(2).U32(centralBytes).U32(central).U16(0);
  const carvetest::Outcome o = Carve(b.Bytes());
  ASSERT_NE(o.analyser, nullptr);
  EXPECT_EQ(o.length, b.Size());
  EXPECT_FALSE(o.damaged);
}

TEST(ArchiveAnalysers, ACentralEntryWhoseZip64OffsetLiesPastTheWindowFindsItsMember) {
  // The first member's central-directory entry gives its local header's offset in a Zip64 extra
  // field, which its long name takes past the first window's overlap sector: the entry's name
  // length must still be the one its fixed part states when the member is looked for.
  const std::string name(600, 'z');
  const size_t centralAt = 128 * 512 - 50, firstBytes = 30 + name.size() + 10;
  const auto members = BuildZip({{name, 10}, {"pad", centralAt - firstBytes - 33}});
  ByteBuilder b;
  b.Bytes().assign(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(centralAt));  // the members
  b.U32(0x02014B50).U16(45).U16(45).U16(0).U16(0).U32(0).U32(0).U32(10).U32(10);
  b.U16(static_cast<uint16_t>(name.size())).U16(12).U16(0).U16(0).U16(0).U32(0).U32(0xFFFFFFFF).Text(name);
  b.U16(0x0001).U16(8).U32(0).U32(0);  // the local header at offset 0
  b.U32(0x02014B50).U16(20).U16(20).U16(0).U16(0).U32(0).U32(0);
  b.U32(static_cast<uint32_t>(centralAt - firstBytes - 33)).U32(static_cast<uint32_t>(centralAt - firstBytes - 33));
  b.U16(3).U16(0).U16(0).U16(0).U16(0).U32(0).U32(static_cast<uint32_t>(firstBytes)).Text("pad");
  const uint32_t centralBytes = static_cast<uint32_t>(b.Size() - centralAt);
  b.U32(0x06054B50).U16(0).U16(0).U16(2).U16(2).U32(centralBytes).U32(static_cast<uint32_t>(centralAt)).U16(0);
  const carvetest::Outcome o = Carve(b.Bytes());
  ASSERT_NE(o.analyser, nullptr);
  EXPECT_EQ(o.length, b.Size());
  EXPECT_FALSE(o.damaged);
}

}  // namespace
