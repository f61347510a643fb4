// The sector window that every walk reads through, and the end-marker search on top of it.
#include "raw/RawDataWindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "model/RawFileInfo.h"
#include "tests/support/MemDevice.h"

using testsupport::IsStamped;
using testsupport::MemDevice;
using testsupport::StampAt;

namespace {

constexpr uint64_t kStart = 3;  // the carved file's first sector

TEST(RawDataWindow, WindowsOf128SectorsReadWith129) {
  MemDevice dev(MemDevice::Stamped(1000));
  CRawDataWindow w(&dev, kStart);
  const uint64_t wb = w.GetWindowBytes();
  ASSERT_EQ(wb, 128u * 512);
  ASSERT_NE(w.GetData(0), nullptr);
  EXPECT_EQ(StampAt(w.GetData(0, 8)), kStart);
  ASSERT_NE(w.GetData(wb - 1), nullptr);
  EXPECT_EQ(dev.Reads(), (std::vector<MemDevice::Read>{{kStart, 129}}));
  // Eight bytes from four before the window's end come from its 129th sector, same read.
  const uint8_t* p = w.GetData(wb - 4, 8);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(StampAt(p + 4), kStart + 128);
  EXPECT_EQ(dev.ReadCount(), 1u);
  ASSERT_NE(w.GetData(wb), nullptr);
  EXPECT_EQ(dev.Reads().back(), (MemDevice::Read{kStart + 128, 129}));
  // A span running past the overlap is read from its own sector on.
  p = w.GetData(2 * wb - 4, 1024);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(IsStamped(p + 4, 1020, kStart + 256));
  EXPECT_EQ(dev.Reads().back(), (MemDevice::Read{kStart + 255, 129}));
  // More than one read can hold is refused.
  EXPECT_EQ(w.GetData(0, 129 * 512 + 1), nullptr);
}

TEST(RawDataWindow, NearTheDeviceEndOnlyWhatWasReadIsServed) {
  struct Case {
    const char* what;
    uint64_t sectorsAfterStart;  // of the device, from the file's first sector
    uint64_t readable;           // bytes of the second window that must be served
  };
  for (const Case& c : {Case{"128 sectors left: all of them", 256, 128 * 512},
                        Case{"10 sectors left", 138, 10 * 512}, Case{"none left", 128, 0}}) {
    MemDevice dev(MemDevice::Stamped(kStart + c.sectorsAfterStart));
    CRawDataWindow w(&dev, kStart);
    const uint64_t wb = w.GetWindowBytes();
    ASSERT_NE(w.GetData(0, 16), nullptr) << c.what;  // plants a full window in the buffer
    if (c.readable) {
      const uint8_t* p = w.GetData(wb, static_cast<size_t>(c.readable));
      ASSERT_NE(p, nullptr) << c.what;
      EXPECT_TRUE(IsStamped(p, static_cast<size_t>(c.readable), kStart + 128)) << c.what;
    }
    // Nothing past what the shortened read gave, though the buffer once held more.
    EXPECT_EQ(w.GetData(wb + c.readable), nullptr) << c.what;
    EXPECT_EQ(w.GetData(wb + c.readable - (c.readable ? 8 : 0), 16), nullptr) << c.what;
    // And no read asked for a sector past the end: a disk would keep those sectors as bad.
    for (const MemDevice::Read& r : dev.Reads()) EXPECT_LE(r.first + r.count, dev.GetTotalSectors()) << c.what;
  }
}

TEST(RawDataWindow, AFailedReadIsRetriedOnceThenTheBytesAreUnreadable) {
  MemDevice dev(MemDevice::Stamped(1000));
  dev.FailSector(kStart + 130);
  CRawDataWindow w(&dev, kStart);
  ASSERT_NE(w.GetData(0), nullptr);
  dev.ClearReads();
  EXPECT_EQ(w.GetData(128 * 512), nullptr);
  EXPECT_EQ(dev.Reads(), (std::vector<MemDevice::Read>{{kStart + 128, 129}, {kStart + 128, 129}}));
  EXPECT_EQ(w.GetData(0, 8), w.GetData(0, 8));  // the window reads again after a failure
  EXPECT_EQ(CRawDataWindow(nullptr, 0).GetData(0), nullptr);
  // A start sector from a record's negative value: no sector number wraps past the end.
  EXPECT_EQ(CRawDataWindow(&dev, ~0ull - 5).GetData(0), nullptr);
  EXPECT_EQ(CRawDataWindow(&dev, 0).GetData(~0ull - 3, 2), nullptr);
  uint32_t v = 0;
  EXPECT_FALSE(w.U32LE(128 * 512, v));
}

TEST(RawDataWindow, LargeSectorsAndTypedReads) {
  for (int ss : {4096, 65536}) {
    std::vector<uint8_t> bytes(static_cast<size_t>(ss) * 260, 0);
    const size_t wb = static_cast<size_t>(ss) * 128;
    const uint8_t pattern[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(&bytes[static_cast<size_t>(ss) * 2 + wb - 4], pattern, 8);
    MemDevice dev(bytes, ss);
    CRawDataWindow w(&dev, 2);
    EXPECT_EQ(w.GetWindowBytes(), wb);
    const uint8_t* p = w.GetData(wb - 4, 8);
    ASSERT_NE(p, nullptr) << ss;
    EXPECT_EQ(std::memcmp(p, pattern, 8), 0) << ss;
    EXPECT_EQ(dev.ReadCount(), 1u);
    uint32_t le = 0, be = 0;
    ASSERT_TRUE(w.U32LE(wb - 4, le)) << ss;
    ASSERT_TRUE(w.U32BE(wb, be)) << ss;
    EXPECT_EQ(le, 0x04030201u);
    EXPECT_EQ(be, 0x05060708u);
    EXPECT_EQ(dev.Reads().back(), (MemDevice::Read{2 + 128, 129})) << ss;
    uint16_t v16 = 0;
    EXPECT_TRUE(w.U16BE(wb + 2, v16));
    EXPECT_EQ(v16, 0x0708);
  }
  std::vector<uint8_t> odd(3000 * 4, 0);
  MemDevice dev(odd, 3000);  // not a power of two: nothing is read
  EXPECT_EQ(CRawDataWindow(&dev, 0).GetData(0), nullptr);
}

TEST(RawDataWindow, TwoWindowsKeepTheirOwnBytes) {
  MemDevice dev(MemDevice::Stamped(2000));
  CRawDataWindow main(&dev, 0);
  const uint8_t* p = main.GetData(512, 8);
  ASSERT_NE(p, nullptr);
  {
    CRawDataWindow sub(&dev, 0);
    ASSERT_NE(sub.GetData(1500 * 512, 8), nullptr);
    EXPECT_EQ(StampAt(p), 1u);  // the main window's pointer still shows its own sector
  }
  const size_t reads = dev.ReadCount();
  EXPECT_EQ(StampAt(main.GetData(512, 8)), 1u);
  EXPECT_EQ(dev.ReadCount(), reads);
}

// ---------------- the end-marker search ----------------

FileFooterSpec Spec(const std::string& marker, uint64_t limit) {
  FileFooterSpec s;
  std::memcpy(s.marker, marker.data(), marker.size());
  s.markerLength = static_cast<uint32_t>(marker.size());
  s.sizeLimit = limit;
  return s;
}

uint64_t Footer(MemDevice& dev, uint64_t start, const FileFooterSpec& spec, int* result = nullptr) {
  CRawFileInfo record;
  record.SetStartSector(static_cast<int64_t>(start));
  record.SetLength(12345);
  const int r = CFileFooterFinder().FindFileFooter(&record, &dev, spec);
  if (result) *result = r;
  return r ? record.GetLength() : 0;
}

TEST(FindFileFooter, FindsTheMarkerIgnoringCaseOrStopsPastTheLimit) {
  const auto html = Spec("</HTML>", 0x100000);
  struct Case {
    const char* what;
    uint64_t at;  // marker offset from the file's start; 0: none
    const char* marker;
    uint64_t expected;
  };
  for (const Case& c : {Case{"lower case at 100", 100, "</html>", 107}, Case{"none within the limit", 0, "", 0x100001},
                        Case{"across a window edge", 128 * 512 - 3, "</HtMl>", 128 * 512 + 4},
                        Case{"at the limit itself", 0x100000, "</HTML>", 0x100007},
                        Case{"just past the limit", 0x100001, "</HTML>", 0x100001}}) {
    std::vector<uint8_t> bytes(3 << 20, 'x');
    if (c.at) std::memcpy(&bytes[512 + c.at], c.marker, 7);
    MemDevice dev(bytes);
    EXPECT_EQ(Footer(dev, 1, html), c.expected) << c.what;
  }
}

TEST(FindFileFooter, AFailedReadGivesZeroAndKeepsTheLength) {
  std::vector<uint8_t> bytes(1 << 20, 'x');
  MemDevice dev(bytes);
  dev.FailSector(300);
  CRawFileInfo record;
  record.SetLength(77);
  EXPECT_EQ(CFileFooterFinder().FindFileFooter(&record, &dev, Spec("</HTML>", 0x100000)), 0);
  EXPECT_EQ(record.GetLength(), 77u);
}

// The byte-at-a-time search the window and memchr scans must agree with.
uint64_t Reference(const std::vector<uint8_t>& file, const std::string& marker, uint64_t limit, int* result) {
  auto up = [](uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; };
  for (uint64_t off = 0;; ++off) {
    if (off > limit) {
      *result = 1;
      return off;
    }
    if (off >= file.size()) {
      *result = 0;
      return 0;
    }
    if (off + marker.size() > file.size()) continue;
    bool same = true;
    for (size_t k = 0; k < marker.size() && same; ++k) same = up(file[off + k]) == up(static_cast<uint8_t>(marker[k]));
    if (same) {
      *result = 1;
      return off + marker.size();
    }
  }
}

TEST(FindFileFooter, AgreesWithAByteByByteSearch) {
  const char alphabet[] = "<</Hhtml>xHTML";
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 gen(seed);
    const size_t sectors = 2 + gen() % 400;
    std::vector<uint8_t> bytes(sectors * 512);
    // Mostly filler, with the marker's letters thin enough that a hit is rare.
    for (auto& b : bytes) b = (gen() % 64 == 0) ? static_cast<uint8_t>(alphabet[gen() % 14]) : 'q';
    const uint64_t limit = (seed % 3 == 0) ? bytes.size() + 10 : gen() % (bytes.size() + 1);
    const std::string marker = seed % 2 ? "</HTML>" : "ml>";
    MemDevice dev(bytes);
    int want = 0, got = 0;
    const uint64_t expected = Reference(std::vector<uint8_t>(bytes.begin() + 512, bytes.end()), marker, limit, &want);
    const uint64_t length = Footer(dev, 1, Spec(marker, limit), &got);
    EXPECT_EQ(got, want) << seed;
    EXPECT_EQ(length, expected) << seed;
  }
}

}  // namespace
