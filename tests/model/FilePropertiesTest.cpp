// Carved-file properties, the reference count and the kinds table.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "model/DataRunList.h"
#include "model/FileProperties.h"
#include "model/PackedDataRuns.h"
#include "model/RawFileInfo.h"
#include "tests/support/TestBytes.h"
#include "tests/support/MemRSData.h"

using testsupport::MemRSData;

namespace {

// Follows carved-file properties objects from creation through naming, filling from a carved
// record, saving to bytes and loading back, then damages or shortens those bytes to see how
// loading fails. The objects are reference counted, so PropsPtr gives up its reference through
// Release instead of delete. Record builds the start sector and byte length an object is filled
// from, and RunsOf reads the resulting runs back. The last tests cover the count itself, also
// across threads, and the factories that choose a class by kind number.
struct Releaser {
  void operator()(IFileProperties* p) const {
    if (p) p->Release();
  }
};
using PropsPtr = std::unique_ptr<CRAWFileProperties, Releaser>;

PropsPtr NewRaw() { return PropsPtr(CreateRawFileProperties()); }

// The caller owns the list from CreateDataRunList, hence the unique_ptr. A missing list and a list
// without runs both come back empty here, so tests that care about a missing list call
// CreateDataRunList directly.
std::vector<CDataRun> RunsOf(IFileProperties& p) {
  std::unique_ptr<IDataRunList> list(p.CreateDataRunList());
  if (!list) return {};
  return std::vector<CDataRun>(list->Runs().begin(), list->Runs().end());
}

CRawFileInfo Record(int64_t start, uint64_t length) {
  CRawFileInfo r;
  r.SetStartSector(start);
  r.SetLength(length);
  return r;
}

TEST(RawPropertiesTest, NewObjectIsEmpty) {
  auto p = NewRaw();
  EXPECT_EQ(p->GetRefCount(), 1u);
  EXPECT_EQ(p->GetName(), nullptr);
  EXPECT_EQ(p->GetNameLength(), 0);
  EXPECT_EQ(p->GetFileSize(), 0);
  EXPECT_EQ(p->GetAttributes(), 0);
  EXPECT_EQ(p->GetValidFieldMask(), 463);
  EXPECT_EQ(p->GetPropertiesType(), PROPERTIES_RAW);
  EXPECT_EQ(p->CreateDataRunList(), nullptr);
  EXPECT_EQ(p->GetRecoverState(), 0);
  EXPECT_EQ(p->GetAltName(), "");
  // Starts at 99 so that the zero below proves the getter wrote to it; the getter also returns the
  // pointer it was given.
  uint64_t t = 99;
  EXPECT_EQ(p->GetCreationTime(&t), &t);
  EXPECT_EQ(t, 0u);
}

TEST(RawPropertiesTest, NamesAndSetNameDoesNothing) {
  auto p = NewRaw();
  p->SetRawFileName("0123456789");
  // The length counts the terminator, 10 characters + 1 = 11, while an object without a name
  // reports 0 rather than 1.
  EXPECT_EQ(p->GetNameLength(), 11);
  EXPECT_STREQ(p->GetName(), "0123456789");
  p->SetName("other");
  EXPECT_STREQ(p->GetName(), "0123456789");
  p->SetRawFileName(nullptr);
  EXPECT_EQ(p->GetName(), nullptr);
  EXPECT_EQ(p->GetNameLength(), 0);
}

TEST(RawPropertiesTest, LongNamesAreCutKeepingTheExtension) {
  auto p = NewRaw();
  // 296 + 4 = 300 bytes, over the limit. The saved form keeps the length in one byte, so 254 bytes
  // plus the terminator, 255, is the longest name it can describe.
  const std::string longName = std::string(296, 'a') + ".JPG";
  p->SetRawFileName(longName.c_str());
  const std::string got = p->GetName();
  EXPECT_LE(got.size(), kMaxRawFileNameBytes);
  EXPECT_EQ(got.substr(got.size() - 4), ".JPG");
  EXPECT_EQ(p->GetNameLength(), static_cast<int>(got.size() + 1));

  // A title of two-byte characters is cut between characters, never inside one.
  std::string title;
  for (int i = 0; i < 200; ++i) title += "\xC3\xA9";  // U+00E9
  const std::string cut = CutRawFileName(title + ".mp3");
  EXPECT_LE(cut.size(), kMaxRawFileNameBytes);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".mp3");
  // Each title character takes two bytes, so an odd count before the extension would mean that the
  // last one was split.
  EXPECT_EQ((cut.size() - 4) % 2, 0u);

  // With no extension to keep, the whole 254 bytes go to the name, and a name of exactly 254
  // passes unchanged.
  const std::string noExt(300, 'b');
  EXPECT_EQ(CutRawFileName(noExt), std::string(254, 'b'));
  EXPECT_EQ(CutRawFileName(std::string(254, 'c')), std::string(254, 'c'));
}

TEST(RawPropertiesTest, RunFromTheCarvedRecordCounts512ByteSectors) {
  const struct {
    uint64_t length;
    // Sectors are rounded up: 1000 bytes need 2, 1024 fill 2 exactly and 1025 need a third. A
    // length of 0 still gives a run, with 0 sectors.
    int64_t sectors;
  } cases[] = {{1000, 2}, {1024, 2}, {1025, 3}, {0, 0}, {512, 1}};
  for (const auto& c : cases) {
    auto p = NewRaw();
    EXPECT_EQ(p->SetFromRawFileInfo(Record(5000, c.length)), 1);
    EXPECT_EQ(p->GetFileSize(), static_cast<int64_t>(c.length));
    EXPECT_EQ(RunsOf(*p), (std::vector<CDataRun>{{5000, c.sectors}})) << c.length;
  }
}

TEST(RawPropertiesTest, SavedBytesOfANamedCarvedFile) {
  auto p = NewRaw();
  p->SetRawFileName("0123456789");
  p->SetFromRawFileInfo(Record(5000, 1000));
  p->SetAttributes(FILE_ATTRIBUTE_FILE);
  p->SetStatusFlags(0x101);  // the low byte is kept
  MemRSData out;
  EXPECT_EQ(p->Save(&out), 1);
  // Numbers are stored low byte first. The packed runs take 5 bytes: 0x21 announces one length
  // byte and two start bytes, 0x02 is the length, 0x88 0x13 is 0x1388 = 5000, and 0 ends the list.
  const Bytes expected = Concat({
      {11},                                   // name length, terminator counted
      {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0},
      Le(1000, 8),                            // size
      Le(0x20, 2),                            // attributes
      {0x01},                                 // status
      Le(5, 4), {0x21, 0x02, 0x88, 0x13, 0x00},  // packed runs {5000, 2}
      Le(0, 2),                               // resident offset
  });
  EXPECT_EQ(Hex(out.Bytes()), Hex(expected));

  auto q = NewRaw();
  MemRSData in = out.Reader();
  EXPECT_EQ(q->Load(&in), 1);
  // Load must consume exactly what Save wrote, or whatever follows in the same stream would be
  // read from the wrong place.
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_STREQ(q->GetName(), "0123456789");
  EXPECT_EQ(q->GetNameLength(), 11);
  EXPECT_EQ(q->GetFileSize(), 1000);
  EXPECT_EQ(q->GetAttributes(), 0x20);
  EXPECT_EQ(q->GetStatusFlags(), 1);
  EXPECT_EQ(RunsOf(*q), (std::vector<CDataRun>{{5000, 2}}));
}

TEST(RawPropertiesTest, WithoutRunsSavesAZeroLengthAndLoadsBackWithoutRuns) {
  auto p = NewRaw();
  SetRawFolderProperties(p.get(), "More Lost Files");
  MemRSData out;
  p->Save(&out);
  const Bytes& b = out.Bytes();
  ASSERT_GE(b.size(), 6u);
  // The stream ends with the 4-byte runs count and the 2-byte resident offset. With no runs the
  // count is 0 and no packed bytes stand between them.
  EXPECT_EQ(Hex(Bytes(b.end() - 6, b.end())), Hex(Concat({Le(0, 4), Le(0, 2)})));
  auto q = NewRaw();
  MemRSData in = out.Reader();
  q->Load(&in);
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_EQ(q->CreateDataRunList(), nullptr);
  EXPECT_STREQ(q->GetName(), "More Lost Files");
  EXPECT_EQ(q->GetAttributes(), FILE_ATTRIBUTE_FOLDER);
}

// One corrupted field at a time; the load either succeeds with a terminated name or throws
// CRSException, and never reads past the stream.
TEST(RawPropertiesTest, LoadSurvivesSingleFieldCorruptions) {
  auto p = NewRaw();
  p->SetRawFileName("abc");
  p->SetFromRawFileInfo(Record(70, 600));
  MemRSData out;
  p->Save(&out);
  const Bytes good = out.Bytes();  // 1 + 4 + 8 + 2 + 1 + 4 + n + 2

  // With the name "abc" the terminator is at offset 4, the runs count at 16 and the packed runs
  // start at 20. A name length of 0 makes each later field start 4 bytes early, so the runs count
  // comes from offsets 12 to 15: the top size byte, the attributes and the status, all 0 here.
  const struct {
    const char* what;
    size_t offset;
    Bytes bytes;
    bool throws;
  } cases[] = {
      {"name without terminator", 4, {'d'}, false},
      {"name length 0", 0, {0}, false},           // the fields shift; the runs count reads 0
      {"name length 255", 0, {255}, true},         // past the end of the stream
      {"runs count huge", 16, Le(0xFFFFFFFF, 4), true},
      {"runs count too small", 16, Le(2, 4), false},
      {"runs bytes garbage", 20, {0xFF}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.offset));
    MemRSData in(bad);
    auto q = NewRaw();
    bool threw = false;
    try {
      q->Load(&in);
    } catch (const CRSException& e) {
      threw = true;
      EXPECT_EQ(e.GetErrorCode(), RS_ERROR_SHORT_READ);
    }
    EXPECT_EQ(threw, c.throws);
    // Checked after a failed load too, since the object stays usable by its owner; strlen would
    // run on past a name left without a terminator.
    if (q->GetName()) {
      EXPECT_LE(std::strlen(q->GetName()), static_cast<size_t>(q->GetNameLength()));
    }
  }
}

TEST(RawPropertiesTest, StreamBreakingAtEveryByteThrowsOrLoads) {
  auto p = NewRaw();
  p->SetRawFileName("name.jpg");
  p->SetFromRawFileInfo(Record(1, 2));
  MemRSData out;
  p->Save(&out);
  for (size_t at = 0; at < out.Bytes().size(); ++at) {
    MemRSData in = out.Reader();
    in.FailAt(at);
    auto q = NewRaw();
    try {
      q->Load(&in);
      // Only a break inside the packed runs is absorbed there: the runs are then missing.
      EXPECT_EQ(q->CreateDataRunList(), nullptr) << at;
    } catch (const CRSException& e) {
      EXPECT_EQ(e.GetErrorCode(), RS_ERROR_SHORT_READ);
    }
  }
}

TEST(RawPropertiesTest, StreamAnsweringShortReadsFailsTheLoad) {
  auto p = NewRaw();
  p->SetRawFileName("name.jpg");
  MemRSData out;
  p->Save(&out);
  // The name takes offsets 1 to 9 and the size follows, so the cuts fall right after the length
  // byte, inside the name and inside the size.
  for (size_t cut : {size_t{1}, size_t{5}, size_t{12}}) {
    MemRSData in(Bytes(out.Bytes().begin(), out.Bytes().begin() + static_cast<std::ptrdiff_t>(cut)));
    in.AnswerShortReads();
    auto q = NewRaw();
    EXPECT_THROW(q->Load(&in), CRSException) << cut;
  }
}

TEST(RawPropertiesTest, ReferenceCountDoesNotWrapAndDeletesAtZero) {
  // Held as a plain pointer because the test itself drops the last reference; a PropsPtr would
  // release it once more. The count of 300 would show as 44 in an 8-bit counter.
  auto* p = CreateRawFileProperties();
  for (int i = 0; i < 299; ++i) p->AddRef();
  EXPECT_EQ(p->GetRefCount(), 300u);
  for (int i = 0; i < 299; ++i) p->Release();
  EXPECT_EQ(p->GetRefCount(), 1u);
  p->AddRef();
  p->AddRef();
  p->Release();
  p->Release();
  p->Release();  // deleted here; ASan reports a leak or a double free otherwise
}

// The reference held by p keeps the count at 1 or more, so no Release in a thread deletes the
// object. The threads are joined before the count is read, and a lost update would leave it
// different from 1.
TEST(RawPropertiesTest, ConcurrentAddRefReleaseLeavesOne) {
  auto p = NewRaw();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000000; ++i) {
        p->AddRef();
        p->Release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(p->GetRefCount(), 1u);
}

TEST(PropertiesKindsTest, RawRowIsFilledAndOthersWaitForRegistration) {
  IFileProperties* raw = CreatePropertiesOfKind(PROPERTIES_RAW);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->GetPropertiesType(), PROPERTIES_RAW);
  EXPECT_EQ(raw->GetName(), nullptr);
  raw->Release();

  IFileProperties* folder = CreateFolderPropertiesOfKind(PROPERTIES_RAW, "RAW");
  ASSERT_NE(folder, nullptr);
  EXPECT_STREQ(folder->GetName(), "RAW");
  EXPECT_EQ(folder->GetAttributes(), FILE_ATTRIBUTE_FOLDER);
  folder->Release();

  // Kinds with no row filled in and numbers such as -1 and 99 give null from both factories, so
  // callers must check the result before using it.
  for (int kind : {-1, int{PROPERTIES_NTFS}, int{PROPERTIES_FAT}, int{PROPERTIES_EXT2}, int{PROPERTIES_EXFAT}, 5, 99}) {
    EXPECT_EQ(CreatePropertiesOfKind(kind), nullptr) << kind;
    EXPECT_EQ(CreateFolderPropertiesOfKind(kind, "x"), nullptr) << kind;
  }
  SetRawFolderProperties(nullptr, "nothing happens");
}

}  // namespace
