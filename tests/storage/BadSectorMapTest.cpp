// The bad-sector map: the parameter check, probing of a damaged area, ranges answered without
// I/O, and short reads.

#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DriveIo.h"
#include "storage/BadSectorMap.h"
#include "tests/support/FakeDrive.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/TempDir.h"

using namespace testsupport;

namespace {

class BadSectorTest : public ::testing::Test {
 protected:
  std::vector<std::string> Log() { return ReadLines(program_.file("Kestrix.log")); }
  bool Logged(const std::string& text) {
    for (const std::string& line : Log())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  ProgramDirOverride program_;
};

constexpr uint64_t S = 1000;

}  // namespace

TEST_F(BadSectorTest, CountMustFitThirtyTwoBitBytes) {
  FakeDrive drive(8ull << 30);
  drive.SetContentless(true);
  std::unique_ptr<IDrive> handle = OpenDrive(drive.Entry());
  CBadSectorMap map;
  // 4 GiB of address space, never touched: the fake drive does not write it.
  const size_t bytes = size_t{8388608} * 512;
  void* buffer = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(buffer, MAP_FAILED);
  uint32_t error = 7;
  EXPECT_EQ(map.ReadSector(handle.get(), buffer, 0, 8388608, 0, &error), 0);
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(Logged("-----------------Vmt:Read sector parameter error = 8388608---------------"));
  EXPECT_EQ(drive.ReadCalls(), 0);
  EXPECT_EQ(map.ReadSector(handle.get(), buffer, 0, 8388607, 0, &error), 1);
  EXPECT_EQ(drive.ReadCalls(), 1);
  EXPECT_EQ(map.ReadSector(handle.get(), buffer, 0, ~uint64_t{0}, 1, &error), 0) << "negative count";
  munmap(buffer, bytes);

  map.SetSectorSize(4096);
  std::vector<uint8_t> small(4096);
  EXPECT_EQ(map.ReadSector(handle.get(), small.data(), 0, 1048576, 0, &error), 0);
  EXPECT_TRUE(Logged("parameter error = 1048576"));
}

TEST_F(BadSectorTest, ProbesEstimateTheDamagedRange) {
  struct Case {
    const char* what;
    std::vector<uint64_t> failingProbes;  // in units beyond S
    uint64_t expectedEnd;
    int probes;
  };
  const Case cases[] = {
      {"all probes read", {}, S + 20480, 3},
      {"first probe fails", {50}, S + 102400, 1},
      {"second probe fails", {25}, S + 51200, 2},
      {"only the third fails", {12}, S + 24576, 3},
  };
  for (const Case& c : cases) {
    FakeDrive drive(200000ull * 512);
    drive.FailSector(S);
    for (uint64_t units : c.failingProbes) drive.FailSector(S + units * 2048 + 7);
    std::unique_ptr<IDrive> handle = OpenDrive(drive.Entry());
    CBadSectorMap map;
    std::vector<uint8_t> buf(4 * 512, 0xAB);
    uint32_t error = 0;
    EXPECT_EQ(map.ReadSector(handle.get(), buf.data(), S, 4, 1, &error), 1) << c.what;
    EXPECT_EQ(error, kDriveErrorReadFault) << c.what;
    EXPECT_TRUE(IsZero(buf.data(), buf.size())) << c.what;
    EXPECT_EQ(drive.ReadCalls(), 1 + c.probes) << c.what;
    EXPECT_TRUE(map.IsBadRange(c.expectedEnd, c.expectedEnd)) << c.what;
    EXPECT_FALSE(map.IsBadRange(c.expectedEnd + 1, c.expectedEnd + 100)) << c.what;
    EXPECT_FALSE(map.IsBadRange(0, S - 1)) << c.what;
    EXPECT_TRUE(Logged("UpdateBadSector find bad sector i64StartOffset = 1000, i64EndOffset = " +
                       std::to_string(c.expectedEnd)))
        << c.what;
  }
}

TEST_F(BadSectorTest, ProbePastTheEndIsAFailedProbe) {
  FakeDrive drive((S + 30000) * 512);  // the first probe lies beyond the end, the second too
  drive.FailSector(S);
  std::unique_ptr<IDrive> handle = OpenDrive(drive.Entry());
  CBadSectorMap map;
  std::vector<uint8_t> buf(512);
  uint32_t error = 0;
  EXPECT_EQ(map.ReadSector(handle.get(), buf.data(), S, 1, 1, &error), 1);
  EXPECT_TRUE(map.IsBadRange(S + 102400, S + 102400));
  EXPECT_FALSE(map.IsBadRange(S + 102401, S + 102401));
}

TEST_F(BadSectorTest, RecordedRangesAnswerWithoutIo) {
  FakeDrive drive(200000ull * 512);
  std::unique_ptr<IDrive> handle = OpenDrive(drive.Entry());
  CBadSectorMap map;
  ASSERT_EQ(map.AddBadRange({S, S + 20480}), 0);
  std::vector<uint8_t> buf(8 * 512, 0xAB);
  uint32_t error = 0;

  // Inside, and overlapping either end: zeros at once.
  for (uint64_t first : {S, S + 100, S + 20480, S - 4}) {
    std::memset(buf.data(), 0xAB, buf.size());
    EXPECT_EQ(map.ReadSector(handle.get(), buf.data(), first, 8, 1, &error), 1) << first;
    EXPECT_TRUE(IsZero(buf.data(), buf.size())) << first;
  }
  EXPECT_EQ(drive.ReadCalls(), 0);

  // Ending one sector before the range, or starting one after it: the disk is read.
  EXPECT_EQ(map.ReadSector(handle.get(), buf.data(), S - 8, 8, 1, &error), 1);
  EXPECT_TRUE(IsStamped(buf.data(), buf.size(), S - 8));
  EXPECT_EQ(map.ReadSector(handle.get(), buf.data(), S + 20481, 8, 1, &error), 1);
  EXPECT_TRUE(IsStamped(buf.data(), buf.size(), S + 20481));
  EXPECT_EQ(drive.ReadCalls(), 2);

  // Without the skip option the range is not consulted.
  EXPECT_EQ(map.ReadSector(handle.get(), buf.data(), S, 8, 0, &error), 1);
  EXPECT_TRUE(IsStamped(buf.data(), buf.size(), S));
}

TEST_F(BadSectorTest, SecondFailureAtTheSameSectorKeepsTheFirstRange) {
  FakeDrive drive(200000ull * 512);
  drive.FailSector(S);
  drive.FailSector(S + 102400 + 1);  // the first probe fails: {S, S + 102400}
  std::unique_ptr<IDrive> handle = OpenDrive(drive.Entry());
  CBadSectorMap map;
  ASSERT_EQ(map.AddBadRange({S, S + 20480}), 0);
  EXPECT_EQ(map.AddBadRange({S, S + 102400}), 1);
  EXPECT_EQ(map.GetRangeCount(), 1u);
  EXPECT_FALSE(map.IsBadRange(S + 20481, S + 20481));
  // A direct second probe run over the same sector changes nothing either.
  map.UpdateBadSector(handle.get(), S, 2048, 10, 50);
  EXPECT_EQ(map.GetRangeCount(), 1u);
  EXPECT_FALSE(map.IsBadRange(S + 20481, S + 20481));
}

TEST_F(BadSectorTest, OverlappingRangesAreAllSeen) {
  CBadSectorMap map;
  EXPECT_FALSE(map.IsBadRange(0, ~uint64_t{0})) << "empty map";
  map.AddBadRange({100, 100 + 102400});
  map.AddBadRange({150, 160});
  map.AddBadRange({50000, 50010});
  EXPECT_TRUE(map.IsBadRange(60000, 60001)) << "only the first, long range covers it";
  EXPECT_TRUE(map.IsBadRange(155, 155));
  EXPECT_FALSE(map.IsBadRange(0, 99));
  EXPECT_TRUE(map.IsBadRange(0, 100));
  EXPECT_FALSE(map.IsBadRange(102501, 200000));
}

TEST_F(BadSectorTest, ShortReadsCountAsGoodAndZeroTheirTail) {
  FakeDrive drive(1000ull * 512);
  drive.SetShortRead(20, 100);
  std::unique_ptr<IDrive> handle = OpenDrive(drive.Entry());
  CBadSectorMap map;
  std::vector<uint8_t> buf(4 * 512, 0xAB);
  uint32_t error = 0;
  EXPECT_EQ(map.ReadSector(handle.get(), buf.data(), 17, 4, 0, &error), 1);
  EXPECT_TRUE(IsStamped(buf.data(), buf.size() - 100, 17));
  EXPECT_TRUE(IsZero(buf.data() + buf.size() - 100, 100)) << "no stale bytes in the tail";
  EXPECT_EQ(map.GetRangeCount(), 0u);

  // Short by a whole sector or more: a failed read.
  FakeDrive shorter(1000ull * 512);
  shorter.SetShortRead(20, 512);
  std::unique_ptr<IDrive> h2 = OpenDrive(shorter.Entry());
  EXPECT_EQ(map.ReadSector(h2.get(), buf.data(), 17, 4, 0, &error), 0);
  EXPECT_TRUE(Logged("ReadSector find bad sector , not ignored"));
}

TEST_F(BadSectorTest, ClosedDriveGivesZerosAndFailure) {
  CBadSectorMap map;
  std::vector<uint8_t> buf(2 * 512, 0xAB);
  uint32_t error = 5;
  EXPECT_EQ(map.ReadSector(nullptr, buf.data(), 0, 2, 1, &error), 0);
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(IsZero(buf.data(), buf.size()));
}
