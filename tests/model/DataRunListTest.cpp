// Run lists and their packed form.
#include <gtest/gtest.h>

#include <memory>

#include "model/DataRunList.h"
#include "model/PackedDataRuns.h"
#include "model/RSData.h"
#include "tests/support/TestBytes.h"
#include "tests/support/MemRSData.h"

using testsupport::MemRSData;

namespace {

// Copies the runs out so that a whole list, of whatever kind, can be compared by value in one
// EXPECT_EQ.
std::vector<CDataRun> RunsOf(const IDataRunList& list) {
  return std::vector<CDataRun>(list.Runs().begin(), list.Runs().end());
}

// The list holds its own cursor: GetFirstRun rewinds it and GetNextRun moves it, so two walks of
// one list at the same time would disturb each other.
TEST(DataRunListTest, CursorWalksOnceAndStaysAtTheEnd) {
  CRAWDataRunList list;
  // An empty list has no first run, and asking for one leaves the cursor at the end rather than
  // before it.
  EXPECT_EQ(list.GetFirstRun(), nullptr);
  EXPECT_TRUE(list.IsAtEnd());
  list.AppendRun(1, 2);
  list.AddRun(CDataRun(3, 4));
  CDataRun* r = list.GetFirstRun();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(*r, CDataRun(1, 2));
  EXPECT_FALSE(list.IsAtEnd());
  EXPECT_EQ(*list.GetNextRun(), CDataRun(3, 4));
  EXPECT_EQ(list.GetNextRun(), nullptr);
  EXPECT_TRUE(list.IsAtEnd());
  // Asking again past the end stays null and does not wrap round; GetFirstRun is what starts a new
  // walk.
  EXPECT_EQ(list.GetNextRun(), nullptr);
  EXPECT_EQ(*list.GetFirstRun(), CDataRun(1, 2));
}

// A run is joined to the one before when it starts where that one ends: 100 + 4 = 104, so the
// second run makes the first {100, 6}. That ends at 106, so the run at 110 stays apart.
TEST(DataRunListTest, MergesAdjacentRuns) {
  CRAWDataRunList list;
  list.AddRunMerged({100, 4});
  list.AddRunMerged({104, 2});
  list.AddRunMerged({110, 2});
  EXPECT_EQ(RunsOf(list), (std::vector<CDataRun>{{100, 6}, {110, 2}}));
}

TEST(DataRunListTest, KindsAndResidence) {
  CResidentDataRunList res;
  CMappedDataRunList mapped;
  CRAWDataRunList raw;
  EXPECT_EQ(res.GetKind(), DATA_RUN_RESIDENT);
  EXPECT_EQ(mapped.GetKind(), DATA_RUN_MAPPED);
  EXPECT_EQ(raw.GetKind(), DATA_RUN_RAW);
  EXPECT_EQ(res.IsResident(), 1);
  EXPECT_EQ(mapped.IsResident(), 0);
  EXPECT_EQ(raw.IsResident(), 0);
  // The third argument is the resident offset; the first two are the start and length of the
  // single run.
  res.Set(77, 1, 24);
  EXPECT_EQ(res.GetResidentOffset(), 24);
}

// The stored form is a 4-byte count, then 8 bytes of start and 8 of length for each run, low byte
// first. A hole's start of -1 is stored as 64 set bits and must come back as -1.
TEST(DataRunListTest, SaveFormAndLoadAppends) {
  CRAWDataRunList list;
  list.AppendRun(-1, 8);
  list.AppendRun(1024, 16);
  MemRSData out;
  list.Save(&out);
  EXPECT_EQ(Hex(out.Bytes()), Hex(Concat({Le(2, 4), Le(static_cast<uint64_t>(-1), 8), Le(8, 8), Le(1024, 8), Le(16, 8)})));

  CRAWDataRunList target;
  // A run already in the target shows that Load adds to the list and does not clear it first.
  target.AppendRun(5, 5);
  MemRSData in = out.Reader();
  target.Load(&in);
  EXPECT_EQ(RunsOf(target), (std::vector<CDataRun>{{5, 5}, {-1, 8}, {1024, 16}}));

  CResidentDataRunList res;
  res.Set(300, 1, 24);
  MemRSData resOut;
  res.Save(&resOut);
  // The count takes 4 bytes and the one run 16; the resident kind then writes its offset in 4
  // more, so it has to be loaded by a list of the same kind.
  EXPECT_EQ(resOut.Bytes().size(), 4u + 16u + 4u);
  CResidentDataRunList resIn;
  MemRSData resReader = resOut.Reader();
  resIn.Load(&resReader);
  EXPECT_EQ(RunsOf(resIn), RunsOf(res));
  EXPECT_EQ(resIn.GetResidentOffset(), 24);
}

// The count promises 4294967295 runs but the stream holds one. Runs are added as they are read, so
// the error comes at the second and the first stays in the list.
TEST(DataRunListTest, LoadWithHugeCountThrowsAtTheEndOfTheStream) {
  MemRSData in(Concat({Le(0xFFFFFFFF, 4), Le(1, 8), Le(2, 8)}));
  CRAWDataRunList list;
  try {
    list.Load(&in);
    FAIL() << "no exception";
  } catch (const CRSException& e) {
    EXPECT_EQ(e.GetErrorCode(), RS_ERROR_SHORT_READ);
  }
  EXPECT_EQ(RunsOf(list), (std::vector<CDataRun>{{1, 2}}));
}

// ---- CPackedDataRuns ----

std::unique_ptr<CPackedDataRuns> Pack(std::vector<CDataRun> runs) {
  // CreateFromList hands over a new object that the caller owns, or null for an empty list, so
  // Pack({}) gives an empty pointer.
  CRAWDataRunList list;
  for (const CDataRun& r : runs) list.AddRun(r);
  return std::unique_ptr<CPackedDataRuns>(CPackedDataRuns::CreateFromList(&list));
}

TEST(PackedDataRunsTest, PacksAndRebuildsANonResidentList) {
  auto packed = Pack({{1024, 16}});
  ASSERT_TRUE(packed);
  // The five bytes are the header 0x21 (one length byte, two start bytes), the length 0x10, the
  // start 0x00 0x04 for 1024, and the closing zero.
  EXPECT_EQ(packed->GetByteLength(), 5);
  EXPECT_EQ(packed->GetResidentOffset(), 0);
  std::unique_ptr<IDataRunList> list(packed->CreateDataRunList());
  ASSERT_TRUE(list);
  // The packed form does not keep the list's kind: a raw list went in, and with a resident offset
  // of 0 a mapped one comes out.
  EXPECT_EQ(list->GetKind(), DATA_RUN_MAPPED);
  EXPECT_EQ(RunsOf(*list), (std::vector<CDataRun>{{1024, 16}}));

  EXPECT_EQ(Pack({}), nullptr);
  EXPECT_EQ(CPackedDataRuns::CreateFromList(nullptr), nullptr);
}

// CreateFromRun needs no list, and its bytes must equal those of the list encoder. The runs sit at
// edges: a hole, all zeros, a start that needs all 8 bytes, a negative start that is not a hole,
// and a length of 128, just past a signed byte.
TEST(PackedDataRunsTest, OneRunPacksAsTheEncoderWould) {
  for (const CDataRun& run : std::vector<CDataRun>{{5000, 2}, {-1, 8}, {0, 0}, {INT64_MAX, 1}, {-77, 128}}) {
    std::unique_ptr<CPackedDataRuns> direct(CPackedDataRuns::CreateFromRun(run.Start, run.Length));
    auto viaList = Pack({run});
    ASSERT_TRUE(direct && viaList);
    EXPECT_EQ(Hex(Bytes(direct->GetMappingPairs(), direct->GetMappingPairs() + direct->GetByteLength())),
              Hex(Bytes(viaList->GetMappingPairs(), viaList->GetMappingPairs() + viaList->GetByteLength())));
    std::unique_ptr<IDataRunList> list(direct->CreateDataRunList());
    EXPECT_EQ(RunsOf(*list), std::vector<CDataRun>{run});
  }
}

TEST(PackedDataRunsTest, SaveBytesOfOneRun) {
  auto packed = Pack({{1024, 16}});
  MemRSData out;
  packed->Save(&out);
  EXPECT_EQ(Hex(out.Bytes()), Hex({0x05, 0x00, 0x00, 0x00,        // byte count
                                   0x21, 0x10, 0x00, 0x04, 0x00,  // the pairs
                                   0x00, 0x00}));                 // resident offset
  EXPECT_EQ(packed->Save(nullptr), 0);
}

TEST(PackedDataRunsTest, ResidentOffsetRoundTrips) {
  CResidentDataRunList res;
  res.Set(4096, 1, 24);
  std::unique_ptr<CPackedDataRuns> packed(CPackedDataRuns::CreateFromList(&res));
  ASSERT_TRUE(packed);
  // The stored form has no field for the kind, so this offset has to survive saving and loading
  // for the rebuilt list to be resident again.
  EXPECT_EQ(packed->GetResidentOffset(), 24);

  MemRSData out;
  packed->Save(&out);
  MemRSData in = out.Reader();
  std::unique_ptr<CPackedDataRuns> loaded(CPackedDataRuns::LoadNew(&in));
  ASSERT_TRUE(loaded);
  std::unique_ptr<IDataRunList> list(loaded->CreateDataRunList());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->GetKind(), DATA_RUN_RESIDENT);
  EXPECT_EQ(list->GetResidentOffset(), 24);
  EXPECT_EQ(RunsOf(*list), (std::vector<CDataRun>{{4096, 1}}));
}

// Each stored form is followed by a marker; a load that keeps the stream in step leaves the
// marker readable.
TEST(PackedDataRunsTest, LoadNewKeepsTheStreamInStep) {
  const Bytes marker = Le(0xC0FFEE, 4);
  const struct {
    const char* what;
    Bytes stored;
    // False means that LoadNew returns null without throwing; pairs that hold no run and pairs
    // that cannot be decoded end the same way.
    bool hasRuns;
  } cases[] = {
      {"no runs", Concat({Le(0, 4), Le(0, 2)}), false},
      {"7 garbage bytes", Concat({Le(7, 4), {0x99, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, Le(0, 2)}), false},
      {"terminator not at the end", Concat({Le(6, 4), {0x11, 0x01, 0x01, 0x00, 0x11, 0x01}, Le(0, 2)}), false},
      {"stray bytes after the terminator", Concat({Le(5, 4), {0x11, 0x01, 0x01, 0x00, 0x07}, Le(0, 2)}), false},
      {"terminator only", Concat({Le(1, 4), {0x00}, Le(0, 2)}), false},
      {"9-byte field", Concat({Le(12, 4), {0x19}, Bytes(10, 1), {0x00}, Le(0, 2)}), false},
      {"one good run", Concat({Le(4, 4), {0x11, 0x01, 0x01, 0x00}, Le(0, 2)}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemRSData in(Concat({c.stored, marker}));
    std::unique_ptr<CPackedDataRuns> loaded(CPackedDataRuns::LoadNew(&in));
    EXPECT_EQ(loaded != nullptr, c.hasRuns);
    // The whole record, 4 + n + 2 bytes, is consumed whatever the pairs turn out to be. The 7
    // garbage bytes, for example, take 13 bytes and leave the 4 of the marker.
    EXPECT_EQ(in.Remaining(), 4u);
  }
}

TEST(PackedDataRunsTest, LoadNewRefusesAHugeCountBeforeReadingIt) {
  for (uint32_t n : {0xFFFFFFFFu, CPackedDataRuns::kMaxStoredBytes + 1}) {
    // Bytes do follow the count, so a load that trusted it would move past position 4 before
    // failing.
    MemRSData in(Concat({Le(n, 4), Bytes(64, 0x11)}));
    try {
      delete CPackedDataRuns::LoadNew(&in);
      FAIL() << "no exception for " << n;
    } catch (const CRSException& e) {
      EXPECT_EQ(e.GetErrorCode(), RS_ERROR_SHORT_READ);
      EXPECT_EQ(in.Position(), 4u);
    }
  }
}

TEST(PackedDataRunsTest, StreamFailingInsideTheRecordGivesNull) {
  const Bytes stored = Concat({Le(5, 4), {0x21, 0x10, 0x00, 0x04, 0x00}, Le(0, 2)});
  // The record is 11 bytes long: 0 and 2 fail in the count, 6 in the pairs and 10 in the resident
  // offset. These give null, while a count above the limit throws.
  for (size_t at : {size_t{0}, size_t{2}, size_t{6}, size_t{10}}) {
    SCOPED_TRACE(at);
    MemRSData in(stored);
    in.FailAt(at);
    EXPECT_EQ(CPackedDataRuns::LoadNew(&in), nullptr);
  }
  EXPECT_EQ(CPackedDataRuns::LoadNew(nullptr), nullptr);
}

}  // namespace
