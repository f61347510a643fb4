/*
 * Checks the saved-result container as CRSDataEx (deflated blocks) and CRSData (plain bytes) write
 * and read it, down to fixed offsets. A writer is built with 1 and goes through Open, WriteHeader,
 * OpenSection, Write, CloseSection and Close; a reader is built with 0. Between the two, tests
 * inspect or patch the raw bytes. They rely on this layout: a 132-byte file header, then per
 * section a 36-byte header whose last four bytes are the length, then the data. So the first
 * section has its length at 164, its first block header at 168 and that block's payload at 170.
 */
#include "engine/RSDataEx.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>
#include <zlib.h>

#include "tests/support/Files.h"
#include "tests/support/RsfRoundTrip.h"
#include "tests/support/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

constexpr GUID kIdA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kIdB = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {9, 8, 7, 6, 5, 4, 3, 2}};
constexpr GUID kIdC = {0x6EAE44F1, 0x5CA7, 0x49F8, {0xBD, 0x8D, 0x71, 0x26, 0xD4, 0x46, 0xAA, 0xCA}};

// Deflate cannot shrink generator output, so the writer stores these blocks as they are and their
// sizes in the file can be computed exactly. The fixed seed repeats the same bytes on each run.
Bytes Incompressible(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
// The upper half is widened to unsigned before the shift; as a promoted int, a value of 0x8000 or
// more would shift into the sign bit. Bytes 16 27 00 00 give 0x2716 = 10006.
uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16; }

// Expects a CRSException with the code from f.
void ExpectCode(RSErrorCode code, const std::function<void()>& f) {
  // Only exceptions derived from IRSException are caught here; another type leaves the helper and
  // fails the test through the framework.
  try {
    f();
    ADD_FAILURE() << "no exception, expected code " << code;
  } catch (const IRSException& e) {
    EXPECT_EQ(e.GetErrorCode(), code);
  }
}

// A file with a header and the given sections, written through CRSDataEx.
void WriteFile(const std::string& path, const std::vector<std::pair<GUID, Bytes>>& sections) {
  CRSDataEx w(1);
  // A failed ASSERT returns from this helper alone, and the calling test carries on with whatever
  // file there is.
  ASSERT_TRUE(w.Open(path.c_str(), 1));
  RSFileHeader h;
  ASSERT_TRUE(w.WriteHeader(&h));
  for (const auto& [id, data] : sections) {
    w.OpenSection(&id);
    w.Write(data.data(), static_cast<unsigned>(data.size()));
    w.CloseSection();
  }
  w.Close();
}

// For CRSDataEx, n must not exceed the data the section holds, or Read throws RS_ERROR_SHORT_READ
// and the section is not closed here.
Bytes ReadSection(CRSDataEx& r, const GUID& id, size_t n) {
  r.OpenSection(&id);
  Bytes out(n);
  r.Read(out.data(), static_cast<unsigned>(n));
  r.CloseSection();
  return out;
}

TEST(RsfHeader, Crc16CheckValueAndTable) {
  EXPECT_EQ(Crc16("123456789", 9, 0x8005), 0xFEE8);
  // No input gives 0, so the register starts at zero and nothing is mixed in at the end.
  EXPECT_EQ(Crc16("", 0, 0x8005), 0);
  auto t = MakeCrc16Table(0x8005);
  EXPECT_EQ(t[0], 0);
  // Entry 1 shows the bit order: 0x0100 shifted left seven times is 0x8000, and the eighth shift
  // carries out and leaves the polynomial itself.
  EXPECT_EQ(t[1], 0x8005);
  // Another polynomial builds its own table: CRC-16/XMODEM (0x1021) of the check string.
  EXPECT_EQ(Crc16("123456789", 9, 0x1021), 0x31C3);
}

TEST(RsfHeader, WriteHeaderWritesTheGoldenBytes) {
  // The initializer stops at 'x'; the language fills the other 99 description bytes with zeros,
  // which the comparison of the whole file then checks too.
  const uint8_t golden[132] = {
      // RSFileMagic {1BB3F4EA-4305-4AB6-B4B8-244A33D913BB}: groups 1-3 little-endian
      0xEA, 0xF4, 0xB3, 0x1B, 0x05, 0x43, 0xB6, 0x4A, 0xB4, 0xB8, 0x24, 0x4A, 0x33, 0xD9, 0x13, 0xBB,
      0x40, 0x1F, 0x00, 0x00,  // 8000
      0x4C, 0xFC, 0x00, 0x00,  // CRC-16/UMTS of the 132 bytes with this field 0
      0x01, 0x00, 0x00, 0x00,  // version 1
      0x02, 0x00, 0x00, 0x00,  // description length: "x" and its terminator
      'x',                     // description, zero-padded to 100 bytes
  };
  TempDir dir;
  const std::string path = dir.file("h.rsf");
  CRSDataEx w(1);
  ASSERT_TRUE(w.Open(path.c_str(), 1));
  // Version 1 in the golden bytes is not set below: it is the default of a fresh RSFileHeader.
  RSFileHeader h;
  h.signature = 1;  // WriteHeader sets the signature and the checksum itself
  h.checksum = 0xDEAD;
  h.descriptionLength = 2;
  h.description[0] = 'x';
  ASSERT_TRUE(w.WriteHeader(&h));
  w.Close();
  EXPECT_EQ(ReadFileBytes(path), Bytes(golden, golden + 132));

  CRSDataEx r(0);
  EXPECT_FALSE(r.WriteHeader(&h));  // a reader does not write
}

// A header file with one field changed from a valid one (checksum recomputed unless asked).
std::string HeaderFile(const TempDir& dir, const std::function<void(RSFileHeader&)>& change,
                       bool fixChecksum = true, uint32_t checksumXor = 0) {
  RSFileHeader h;
  change(h);
  // The checksum is computed after the change, so the changed field is judged by its own check and
  // not rejected earlier for a stale checksum. A nonzero checksumXor then flips just those bits.
  if (fixChecksum) h.checksum = RSFileHeaderChecksum(h) ^ checksumXor;
  uint8_t bytes[132];
  EncodeRSFileHeader(h, bytes);
  const std::string path = dir.file("hdr.rsf");
  WriteFileBytes(path, Bytes(bytes, bytes + 132));
  return path;
}

TEST(RsfHeader, ReadHeaderAndVersionChecks) {
  TempDir dir;
  struct Case {
    const char* what;
    std::function<void(RSFileHeader&)> change;
    uint32_t checksumXor;
    bool readable, valid;
    int version;  // -1: GetVersion throws 2
  };
  // The columns differ because the calls check different things. IsValidFile looks at the magic
  // and at a version from 1 to 4, and passes a wrong checksum or signature. ReadHeader refuses
  // those two but accepts a foreign magic or version 5. GetVersion returns 0 when the header
  // cannot be read and throws for version 5. The 0x10000 case shows that all 32 bits of the
  // checksum field are compared, although the CRC has 16.
  const Case cases[] = {
      {"fresh", [](RSFileHeader&) {}, 0, true, true, 1},
      {"version 4", [](RSFileHeader& h) { h.version = 4; }, 0, true, true, 4},
      {"version 0", [](RSFileHeader& h) { h.version = 0; }, 0, true, false, 0},
      {"version 5", [](RSFileHeader& h) { h.version = 5; }, 0, true, false, -1},
      {"upper checksum half", [](RSFileHeader&) {}, 0x10000, false, true, 0},
      {"lower checksum", [](RSFileHeader&) {}, 0x1, false, true, 0},
      {"no 8000", [](RSFileHeader& h) { h.signature = 8001; }, 0, false, true, 0},
      {"other magic", [](RSFileHeader& h) { h.magic.Data1 ^= 1; }, 0, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = HeaderFile(dir, c.change, true, c.checksumXor);
    CRSDataEx r(0);
    ASSERT_TRUE(r.Open(path.c_str(), 0));
    // The three calls run on one reader, so each must find the header again wherever the call
    // before it left the file.
    EXPECT_EQ(r.IsValidFile(), c.valid);
    RSFileHeader h;
    EXPECT_EQ(r.ReadHeader(&h), c.readable);
    if (c.version < 0)
      ExpectCode(RS_ERROR_BAD_HEADER, [&] { r.GetVersion(); });
    else
      EXPECT_EQ(r.GetVersion(), c.version);
  }
  // A file too short for a header.
  WriteFileBytes(dir.file("short"), Bytes(100, 0));
  CRSDataEx r(0);
  ASSERT_TRUE(r.Open(dir.file("short").c_str(), 0));
  EXPECT_FALSE(r.IsValidFile());
  RSFileHeader h;
  EXPECT_FALSE(r.ReadHeader(&h));
  // A header that cannot be read gives version 0, not an exception.
  EXPECT_EQ(r.GetVersion(), 0);
  char text[8];
  EXPECT_FALSE(r.GetDescription(text, 8));
}

TEST(RsfHeader, DescriptionIsCutTo100Bytes) {
  TempDir dir;
  const std::string path = dir.file("d.rsf");
  const std::string longText(150, 'd');
  {
    CRSDataEx w(1);
    ASSERT_TRUE(w.Open(path.c_str(), 1));
    // SetDescription changes an existing header and fails without one, while SetVersion creates
    // it; hence this order.
    EXPECT_FALSE(w.SetDescription("no header yet"));
    EXPECT_TRUE(w.SetVersion(3));  // a fresh header when none can be read
    EXPECT_TRUE(w.SetDescription(longText.c_str()));
    w.Close();
  }
  Bytes file = ReadFileBytes(path);
  // Exactly one header: SetDescription rewrote the one from SetVersion in place and appended
  // nothing.
  ASSERT_EQ(file.size(), 132u);
  EXPECT_EQ(U32(file, 24), 3u);
  // The length is 100 with no room for a terminator, so GetDescription has to add its own when it
  // fills the caller's buffer.
  EXPECT_EQ(U32(file, 28), 100u);
  EXPECT_EQ(std::string(file.begin() + 32, file.end()), longText.substr(0, 100));

  CRSDataEx r(0);
  ASSERT_TRUE(r.Open(path.c_str(), 0));
  char buf[200];
  ASSERT_TRUE(r.GetDescription(buf, sizeof buf));
  EXPECT_EQ(std::string(buf), longText.substr(0, 100));
  // A buffer of 5 takes four characters and the terminator.
  ASSERT_TRUE(r.GetDescription(buf, 5));
  EXPECT_STREQ(buf, "dddd");
  EXPECT_FALSE(r.GetDescription(nullptr, 5));
  EXPECT_FALSE(r.GetDescription(buf, 0));

  // 101 is one more than the field holds. The checksum is valid, so it is the length that makes
  // GetDescription throw.
  std::string bad = HeaderFile(dir, [](RSFileHeader& h) { h.descriptionLength = 101; });
  CRSDataEx r2(0);
  ASSERT_TRUE(r2.Open(bad.c_str(), 0));
  ExpectCode(RS_ERROR_BAD_HEADER, [&] { r2.GetDescription(buf, sizeof buf); });
}

TEST(RsfBlocks, IncompressibleSectionLayout) {
  TempDir dir;
  const std::string path = dir.file("b.rsf");
  Bytes data = Incompressible(10000, 1);
  WriteFile(path, {{kIdA, data}});
  Bytes f = ReadFileBytes(path);
  // The data is cut into 4096 + 4096 + 1808 bytes, each slice behind a two-byte header: 10000 + 3
  // * 2 = 10006.
  ASSERT_EQ(f.size(), 132u + 36 + 10006);
  EXPECT_EQ(U32(f, 132 + 32), 10006u);  // the section's length counts block headers
  // The low 12 bits hold the payload size minus one, and the clear top bit means stored. 0x0FFF is
  // 4096 bytes; the last header, 0x070F, is 1807 + 1 = 1808.
  EXPECT_EQ(U16(f, 168), 0x0FFF);
  EXPECT_EQ(U16(f, 168 + 4098), 0x0FFF);
  EXPECT_EQ(U16(f, 168 + 8196), 0x070F);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 4096, f.begin() + 170));
  EXPECT_TRUE(std::equal(data.begin() + 8192, data.end(), f.begin() + 168 + 8198));

  CRSDataEx r(0);
  ASSERT_TRUE(r.Open(path.c_str(), 0));
  r.OpenSection(&kIdA);
  EXPECT_EQ(r.GetSectionLength(), 10006u);
  Bytes back(10000);
  r.Read(back.data(), 10000);
  EXPECT_TRUE(back == data);
  uint8_t more;
  ExpectCode(RS_ERROR_SHORT_READ, [&] { r.Read(&more, 1); });
}

TEST(RsfBlocks, CompressibleSlicesInflateWithPlainZlib) {
  TempDir dir;
  const std::string path = dir.file("c.rsf");
  Bytes data(9000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>("recovered "[i % 10]);
  WriteFile(path, {{kIdA, data}});
  Bytes f = ReadFileBytes(path);
  size_t at = 168, end = 168 + U32(f, 164);
  // The section is the last thing in the file, so its length must lead exactly to the end.
  ASSERT_EQ(end, f.size());
  Bytes joined;
  int blocks = 0;
  while (at < end) {
    uint16_t h = U16(f, at);
    ASSERT_TRUE(h & 0x8000);
    // Bits 12 to 14 lie between the size and the compressed flag and stay zero.
    EXPECT_EQ(h & 0x7000, 0);
    size_t n = (h & 0x0FFF) + 1u;
    // Each block is a complete zlib stream of its own for at most 4096 bytes; uncompress would
    // fail on a longer one.
    Bytes slice(4096);
    uLongf len = slice.size();
    ASSERT_EQ(uncompress(slice.data(), &len, &f[at + 2], n), Z_OK);
    joined.insert(joined.end(), slice.begin(), slice.begin() + len);
    at += 2 + n;
    ++blocks;
  }
  // 9000 bytes are 4096 + 4096 + 808.
  EXPECT_EQ(blocks, 3);
  EXPECT_TRUE(joined == data);
}

TEST(RsfBlocks, MillionSmallWritesOverThreeSectionsReadBackInAnotherOrder) {
  TempDir dir;
  const std::string path = dir.file("m.rsf");
  const GUID ids[3] = {kIdA, kIdB, kIdC};
  const uint32_t counts[3] = {400000, 350000, 250000};
  // The shift binds tighter than the xor, and the product wraps at 32 bits. The section number
  // changes the shift, so data from a wrong section shows up: for i = 1, section 0 gives
  // 2654435760 and section 1 gives 20737778.
  auto value = [](int s, uint32_t i) { return (i * 2654435761u) >> (s * 7) ^ (i & 0xFF); };
  {
    CRSDataEx w(1);
    ASSERT_TRUE(w.Open(path.c_str(), 1));
    RSFileHeader h;
    ASSERT_TRUE(w.WriteHeader(&h));
    for (int s = 0; s < 3; ++s) {
      w.OpenSection(&ids[s]);
      for (uint32_t i = 0; i < counts[s]; ++i) {
        uint32_t v = value(s, i);
        w.Write(&v, 4);
      }
      w.CloseSection();
    }
    w.Close();
  }
  CRSDataEx r(0);
  ASSERT_TRUE(r.Open(path.c_str(), 0));
  // Reading the last section first makes OpenSection find the others behind the current position.
  for (int s : {2, 0, 1}) {
    r.OpenSection(&ids[s]);
    uint32_t bad = 0;
    for (uint32_t i = 0; i < counts[s]; ++i) {
      uint32_t v = 0;
      r.Read(&v, 4);
      // Mismatches are counted and checked once per section, so a broken reader gives one failure
      // and not hundreds of thousands.
      bad += v != value(s, i);
    }
    EXPECT_EQ(bad, 0u) << "section " << s;
    uint8_t x;
    ExpectCode(RS_ERROR_SHORT_READ, [&] { r.Read(&x, 1); });
    r.CloseSection();
  }
}

TEST(RsfSections, DuplicateIdOpensTheFirstAndMissingIdThrows7) {
  TempDir dir;
  const std::string path = dir.file("dup.rsf");
  WriteFile(path, {{kIdA, Bytes(10, 1)}, {kIdB, Bytes(20, 2)}, {kIdA, Bytes(30, 3)}});
  CRSDataEx r(0);
  ASSERT_TRUE(r.Open(path.c_str(), 0));
  // The two sections with kIdA differ in fill and size, so ten bytes of 1 can only come from the
  // first.
  EXPECT_EQ(ReadSection(r, kIdA, 10), Bytes(10, 1));
  EXPECT_EQ(ReadSection(r, kIdB, 20), Bytes(20, 2));
  ExpectCode(RS_ERROR_NO_SUCH_SECTION, [&] { r.OpenSection(&kIdC); });
  // A failed OpenSection leaves no section open.
  ExpectCode(RS_ERROR_NO_SECTION_OPEN, [&] { r.GetSectionLength(); });
}

// An optional section looked for in a cut file: the cut is told, not taken for "never saved",
// or a truncated result would load as whole.
TEST(RsfSections, LookingPastACutEndIsDamageNotAbsence) {
  TempDir dir;
  const std::string path = dir.file("cut.rsf");
  WriteFile(path, {{kIdA, Bytes(10, 1)}, {kIdB, Bytes(20, 2)}});
  const Bytes whole = ReadFileBytes(path);
  // The second section's header alone takes 36 bytes, more than the largest cut of 30. Each cut
  // therefore falls inside that section, and the first one stays whole and readable.
  for (size_t cut : {size_t{1}, size_t{20}, size_t{30}}) {
    SCOPED_TRACE(cut);
    Bytes f(whole.begin(), whole.end() - static_cast<long>(cut));
    WriteFileBytes(path, f);
    CRSDataEx r(0);
    ASSERT_TRUE(r.Open(path.c_str(), 0));
    EXPECT_EQ(ReadSection(r, kIdA, 10), Bytes(10, 1));
    // The search for kIdC has to step over the cut section, and that is where the missing bytes
    // are noticed.
    ExpectCode(RS_ERROR_SHORT_READ, [&] { r.OpenSection(&kIdC); });
  }
}

TEST(RsfSections, PayloadMarkedCompressedThatIsNotZlibReadsAsItself) {
  TempDir dir;
  const std::string path = dir.file("raw.rsf");
  WriteFile(path, {{kIdA, Bytes{}}});  // header and an empty section
  Bytes f = ReadFileBytes(path);
  const Bytes payload = {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'};
  // The empty section ends the file at 168, so what is appended becomes its first block. The
  // header bytes 07 80 read as 0x8007: compressed, 7 + 1 = 8 bytes of payload.
  f.push_back(static_cast<uint8_t>(payload.size() - 1));
  f.push_back(0x80);
  f.insert(f.end(), payload.begin(), payload.end());
  // One byte is enough: the length was 0 and becomes 2 + 8 = 10.
  f[164] = static_cast<uint8_t>(2 + payload.size());
  WriteFileBytes(path, f);
  CRSDataEx r(0);
  ASSERT_TRUE(r.Open(path.c_str(), 0));
  EXPECT_EQ(ReadSection(r, kIdA, payload.size()), payload);
}

// A compressed block holds at most 4096 bytes of data: one that inflates further is damage, in
// the section's first block as in any later one (never its first 4096 bytes taken as the block).
TEST(RsfHostile, ABlockThatInflatesPastItsSizeIsDamagedWhereverItLies) {
  TempDir dir;
  // Builds one compressed block by hand, since the writer never puts more than 4096 bytes of data
  // into one. The deflated size must be at most 4096 to fit the 12-bit field; a megabyte of zeros
  // shrinks to about 1 KB, so even the bomb fits.
  auto block = [](const Bytes& data) {
    Bytes z(compressBound(data.size()));
    uLongf n = z.size();
    EXPECT_EQ(compress2(z.data(), &n, data.data(), data.size(), 9), Z_OK);
    Bytes out = {static_cast<uint8_t>(n - 1), static_cast<uint8_t>(((n - 1) >> 8) | 0x80)};
    out.insert(out.end(), z.begin(), z.begin() + static_cast<long>(n));
    return out;
  };
  const Bytes good = block(Bytes(4096, 'g')), whole = block(Bytes(1000, 'w'));
  const Bytes bomb = block(Bytes(1 << 20, 0)), justOver = block(Bytes(4097, 'j'));
  struct Case {
    const char* what;
    std::vector<Bytes> blocks;
    bool damaged;
  };
  const Case cases[] = {
      {"a full block, then a short one", {good, whole}, false},
      {"a bomb first", {bomb, good}, true},
      {"one byte over, first", {justOver}, true},
      {"a bomb after a good block", {good, bomb}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("bomb.rsf");
    WriteFile(path, {{kIdA, Bytes{}}});
    Bytes f = ReadFileBytes(path);
    size_t length = 0;
    for (const Bytes& b : c.blocks) {
      f.insert(f.end(), b.begin(), b.end());
      length += b.size();
    }
    // Stores the total of all blocks, headers included, as the section length, lowest byte first.
    for (int i = 0; i < 4; ++i) f[164 + i] = static_cast<uint8_t>(length >> (8 * i));
    WriteFileBytes(path, f);
    CRSDataEx r(0);
    ASSERT_TRUE(r.Open(path.c_str(), 0));
    r.OpenSection(&kIdA);
    // 8192 is what the bomb followed by the good block would yield if the bomb's first 4096 bytes
    // were accepted, so such a reader would not throw and the test would fail. The undamaged case
    // holds 4096 + 1000 = 5096.
    Bytes out(c.damaged ? 8192 : 5096);
    if (c.damaged) {
      ExpectCode(RS_ERROR_SHORT_READ, [&] { r.Read(out.data(), static_cast<unsigned>(out.size())); });
    } else {
      r.Read(out.data(), static_cast<unsigned>(out.size()));
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 4096), Bytes(4096, 'g'));
      EXPECT_EQ(Bytes(out.begin() + 4096, out.end()), Bytes(1000, 'w'));
    }
  }
}

TEST(RsfErrors, ModeAndSectionCodes) {
  TempDir dir;
  const std::string path = dir.file("e.rsf");
  WriteFile(path, {{kIdA, Bytes(5, 9)}});
  uint8_t buf[8] = {};
  CRSDataEx r(0);
  ASSERT_TRUE(r.Open(path.c_str(), 0));
  ExpectCode(RS_ERROR_WRONG_MODE, [&] { r.Write(buf, 1); });
  ExpectCode(RS_ERROR_WRONG_MODE, [&] { r.SetVersion(2); });
  ExpectCode(RS_ERROR_WRONG_MODE, [&] { r.SetDescription("x"); });
  // The mode is right here, so the missing section is what gets reported.
  ExpectCode(RS_ERROR_NO_SECTION_OPEN, [&] { r.Read(buf, 1); });
  r.OpenSection(&kIdA);
  ExpectCode(RS_ERROR_SHORT_READ, [&] { r.Read(buf, 6); });  // past the section

  CRSDataEx w(1);
  ASSERT_TRUE(w.Open(dir.file("w.rsf").c_str(), 1));
  ExpectCode(RS_ERROR_WRONG_MODE, [&] { w.GetVersion(); });
  ExpectCode(RS_ERROR_WRONG_MODE, [&] { w.Read(buf, 1); });
  ExpectCode(RS_ERROR_WRONG_MODE, [&] { w.GetDescription(reinterpret_cast<char*>(buf), 8); });
  ExpectCode(RS_ERROR_NO_SECTION_OPEN, [&] { w.Write(buf, 1); });
  // Flush reports by its return value, even with no section open, where Write throws.
  EXPECT_FALSE(w.Flush());
  EXPECT_FALSE(w.Open("", 1));
  EXPECT_FALSE(w.Open(nullptr, 1));
}

TEST(RsfErrors, FullDevice) {
  CRSDataEx w(1);
  // On Linux this device opens normally and fails each write as if the disk were full.
  ASSERT_TRUE(w.Open("/dev/full", 1));
  RSFileHeader h;
  // The same failure is told in two ways: WriteHeader returns false, OpenSection throws.
  EXPECT_FALSE(w.WriteHeader(&h));
  ExpectCode(RS_ERROR_WRITE_FAILED, [&] { w.OpenSection(&kIdA); });
}

// A file-size limit makes the flush of the section data fail after the headers went out.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error the writer can report. The destructor restores the limit but not
    // the signal handling.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit l = old_;
    // Only the soft limit is lowered. The hard one stays, so an ordinary process may raise the
    // soft limit back afterwards.
    l.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  rlimit old_{};
};

TEST(RsfErrors, FailedFlushIsNeverLostSilently) {
  TempDir dir;
  const std::string path = dir.file("limited.rsf");
  // Declared before the writers, so it is destroyed after them and their closing still runs under
  // the limit. The headers take 132 + 36 = 168 bytes and fit into 1024; the 5000 bytes of data do
  // not.
  FileSizeLimit limit(1024);
  CRSDataEx w(1);
  ASSERT_TRUE(w.Open(path.c_str(), 1));
  RSFileHeader h;
  ASSERT_TRUE(w.WriteHeader(&h));
  w.OpenSection(&kIdA);
  Bytes data = Incompressible(5000, 3);
  // Nothing fails yet, because the data is still in the writer's buffer.
  w.Write(data.data(), 5000);
  EXPECT_FALSE(w.Flush());  // never throws; the error waits for the next call
  ExpectCode(RS_ERROR_WRITE_FAILED, [&] { w.Write(data.data(), 1); });
  // The error is not used up by being thrown once: closing the section reports it again.
  ExpectCode(RS_ERROR_WRITE_FAILED, [&] { w.CloseSection(); });

  // The buffer fills and its flush fails inside Write.
  CRSDataEx w2(1);
  ASSERT_TRUE(w2.Open(dir.file("limited2.rsf").c_str(), 1));
  ASSERT_TRUE(w2.WriteHeader(&h));
  w2.OpenSection(&kIdB);
  // Block headers come on top of the incompressible data, so this much cannot fit into the buffer
  // at once.
  Bytes big = Incompressible(CRSData::kBufferBytes, 4);
  ExpectCode(RS_ERROR_WRITE_FAILED, [&] { w2.Write(big.data(), static_cast<unsigned>(big.size())); });
}

TEST(RsfPlain, StoredDataRoundTripAndLengthLimit) {
  TempDir dir;
  const std::string path = dir.file("plain.rsf");
  Bytes small = Incompressible(1000, 5), big = Incompressible(CRSData::kBufferBytes + 10, 6);
  {
    CRSData w(1);
    ASSERT_TRUE(w.Open(path.c_str(), 1));
    RSFileHeader h;
    ASSERT_TRUE(w.WriteHeader(&h));
    w.OpenSection(&kIdA);
    w.Write(small.data(), 1000);
    w.Write(big.data(), static_cast<unsigned>(big.size()));  // passes the buffer: written directly
    // CRSData writes no block headers, so the length is the plain byte count; the file size below
    // confirms it.
    EXPECT_EQ(w.GetSectionLength(), 1000u + big.size());
    // A length that would pass 4 GiB - 1 is refused before anything is written.
    ExpectCode(RS_ERROR_WRITE_FAILED, [&] { w.Write(small.data(), 0xFFFFFFFFu); });
    // A refused length, unlike a failed flush, does not stick: the section still closes normally
    // and keeps its earlier length.
    w.CloseSection();
    w.Close();
  }
  EXPECT_EQ(ReadFileBytes(path).size(), 132u + 36 + 1000 + big.size());
  CRSData r(0);
  ASSERT_TRUE(r.Open(path.c_str(), 0));
  r.OpenSection(&kIdA);
  // The 50 spare bytes let Read be asked for more than the section has; it returns the count it
  // delivered.
  Bytes back(1000 + big.size() + 50);
  // Asking for more than remains is not an error for stored data.
  EXPECT_EQ(r.Read(back.data(), static_cast<unsigned>(back.size())), 1000u + big.size());
  EXPECT_TRUE(std::equal(small.begin(), small.end(), back.begin()));
  EXPECT_TRUE(std::equal(big.begin(), big.end(), back.begin() + 1000));
}

// Damaged files end in a CRSException or clean data; the sanitizers catch any read past a
// buffer.
TEST(RsfHostile, DamagedFilesThrowOrReadCleanly) {
  TempDir dir;
  const std::string good = dir.file("good.rsf");
  // One section of each kind: a is kept in stored blocks and b in compressed ones, so the damage
  // below reaches both paths of the reader.
  Bytes a = Incompressible(6000, 7), b(7000, 'b');
  WriteFile(good, {{kIdA, a}, {kIdB, b}});
  const Bytes base = ReadFileBytes(good);
  // Start of the second section's header. The first holds 6000 + 2 * 2 = 6004 bytes, so this is
  // 132 + 36 + 6004 = 6172.
  const size_t secB = 132 + 36 + U32(base, 164);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  // Offsets 164 to 167 are the first section's length and 168 to 169 its first block header. With
  // length 10 and header 0x0FFF, a block of 4096 bytes is announced in a section of 10. At secB +
  // 40 the damage starts two bytes into the second section's first payload, past the zlib header.
  const Case cases[] = {
      {"truncated in the header", [](Bytes& f) { f.resize(100); }},
      {"truncated in a section header", [](Bytes& f) { f.resize(150); }},
      {"truncated in a block", [](Bytes& f) { f.resize(3000); }},
      {"truncated in the last section", [&](Bytes& f) { f.resize(secB + 40); }},
      {"section length past the end", [](Bytes& f) { f[164] = 0xFF, f[165] = 0xFF, f[166] = 0xFF; }},
      {"section length too short", [](Bytes& f) { f[164] = 5, f[165] = 0, f[166] = 0, f[167] = 0; }},
      {"block header past its section",
       [](Bytes& f) { f[164] = 10, f[165] = 0, f[166] = 0, f[167] = 0; f[168] = 0xFF, f[169] = 0x0F; }},
      {"compressed flag on a stored block", [](Bytes& f) { f[169] |= 0x80; }},
      {"garbage in a compressed block", [&](Bytes& f) { for (size_t i = secB + 40; i < secB + 60; ++i) f[i] ^= 0xA5; }},
      {"zero-length section", [](Bytes& f) { f[164] = f[165] = f[166] = f[167] = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes f = base;
    c.damage(f);
    const std::string path = dir.file("bad.rsf");
    WriteFileBytes(path, f);
    CRSDataEx r(0);
    // Open succeeds even on a file cut inside its header; damage is reported only by the later
    // calls.
    ASSERT_TRUE(r.Open(path.c_str(), 0));
    for (const auto& [id, size] : {std::pair{kIdA, a.size()}, std::pair{kIdB, b.size()}}) {
      // Each section has its own try, so an exception in the first does not skip the second. Read
      // may throw with the first still open, and OpenSection has to cope with that.
      try {
        r.OpenSection(&id);
        // Sized exactly to the request, so a write past its end is visible to the address
        // sanitizer.
        Bytes out(size);
        r.Read(out.data(), static_cast<unsigned>(size));
        r.CloseSection();
      } catch (const IRSException& e) {
        int code = e.GetErrorCode();
        EXPECT_TRUE(code == RS_ERROR_SHORT_READ || code == RS_ERROR_NO_SUCH_SECTION ||
                    code == RS_ERROR_BAD_HEADER)
            << code;
      }
    }
  }
}

TEST(RsfSupport, RoundTripHelperCarriesData) {
  uint32_t values[3] = {7, 0xFFFFFFFF, 12345};
  uint32_t back[3] = {};
  uint32_t length = testsupport::RoundTripThroughRsf(
      [&](IRSData* w) { w->Write(values, sizeof values); },
      [&](IRSData* r) { r->Read(back, sizeof back); });
  // Twelve bytes go into one stored block: its two-byte header and the data.
  EXPECT_EQ(length, 2u + 12);
  EXPECT_EQ(std::memcmp(values, back, sizeof values), 0);
}

}  // namespace
