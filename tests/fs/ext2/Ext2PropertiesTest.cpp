// Ext2/Ext3 file properties: the stored form, the pending names and the kinds row that makes
// the lost-files folders and the roots of cloned trees.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fs/ext2/Ext2FileProperties.h"
#include "fs/ext2/Ext2DataRunList.h"
#include "model/FileNode.h"
#include "tests/support/MemRSData.h"
#include "tests/support/TestBytes.h"

namespace {

struct Releaser {
  void operator()(IFileProperties* p) const { p->Release(); }
};
using Props = std::unique_ptr<CExt2FileProperties, Releaser>;

std::vector<CDataRun> RunsOf(IDataRunList* list) {
  std::vector<CDataRun> out(list->Runs().begin(), list->Runs().end());
  delete list;
  return out;
}

}  // namespace

TEST(Ext2FileProperties, SavedFormIsGoldenAndRoundTrips) {
  Props p(CreateExt2FileProperties());
  p->SetName("A\xC3\xA9");  // bytes kept as they are
  p->SetFileSize(0x1234);
  p->SetAttributes(0x200);
  p->SetCreationTime(0x0102030405060708);
  p->SetModificationTime(0x1112131415161718);
  p->SetAccessTime(0x2122232425262728);
  p->SetStatusFlags(1);
  p->SetInodeNumber(77);
  testsupport::MemRSData w;
  EXPECT_EQ(p->Save(&w), 1);
  const Bytes golden = {
      3, 0, 'A', 0xC3, 0xA9,                           // name length, name
      0x34, 0x12, 0, 0, 0, 0, 0, 0,                    // size
      0x00, 0x02,                                      // attributes
      8, 7, 6, 5, 4, 3, 2, 1,                          // creation
      0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  // modification
      0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21,  // access
      1,                                               // status
      0, 0, 0, 0,                                      // no runs follow
  };
  EXPECT_EQ(w.Bytes(), golden);
  EXPECT_EQ(p->CreateDataRunList(), nullptr);

  auto* list = new CExt2DataRunList();
  for (int64_t b : {700, 701, 702, 900}) list->AddRunMerged(CDataRun(b, 1));
  p->SetDataRuns(list);
  testsupport::MemRSData w2;
  p->Save(&w2);
  auto r = w2.Reader();
  Props q(CreateExt2FileProperties());
  q->SetName("kept");
  q->SetRecoverState(1);
  EXPECT_EQ(q->Load(&r), 1);
  EXPECT_EQ(r.Remaining(), 0u);
  EXPECT_STREQ(q->GetName(), "A\xC3\xA9");
  EXPECT_EQ(q->GetFileSize(), 0x1234);
  EXPECT_EQ(q->GetAttributes(), 0x200);
  EXPECT_EQ(q->GetStatusFlags(), 1);
  EXPECT_EQ(q->GetRecoverState(), 0);
  EXPECT_EQ(q->GetInodeNumber(), 0u);  // not stored
  IDataRunList* runs = q->CreateDataRunList();
  ASSERT_NE(runs, nullptr);
  EXPECT_EQ(runs->GetKind(), DATA_RUN_EXT2);
  EXPECT_EQ(RunsOf(runs), (std::vector<CDataRun>{{700, 3}, {900, 1}}));

  // A stream that ends inside the record throws and leaves the object as it was.
  std::vector<uint8_t> cut = w2.Bytes();
  cut.resize(cut.size() - 3);
  testsupport::MemRSData shortStream(cut);
  Props s(CreateExt2FileProperties());
  s->SetName("before");
  EXPECT_ANY_THROW(s->Load(&shortStream));
  EXPECT_STREQ(s->GetName(), "before");
}

// The size and times are kept in 20 bytes when they are in the steps and ranges disks give, and
// whole beside the name otherwise: every value must come back exactly as it was set, whichever
// way it is kept and whatever else changes meanwhile, and the saved form must not depend on it.
TEST(Ext2FileProperties, EveryNumberComesBackExactlyWhereverItIsKept) {
  constexpr uint64_t k10Ms = 100'000, kSecond = 10'000'000;
  constexpr uint64_t kSizeLimit = (uint64_t{1} << 42) - 1;  // the first size kept whole
  using N = CClusterFileProperties::Numbers;
  const uint64_t ext2Time = (1700000000ull + 11644473600ull) * kSecond;  // whole seconds
  struct Case {
    const char* what;
    N numbers;
    bool compact;
  };
  const Case cases[] = {
      {"zeros", {0, 0, 0, 0}, true},
      {"an Ext2 file", {1234, ext2Time, ext2Time, ext2Time}, true},
      {"FAT steps: 10 ms creation", {5, ext2Time + 7 * k10Ms, ext2Time + 2 * kSecond, ext2Time}, true},
      {"largest compact size", {kSizeLimit - 1, 0, 0, 0}, true},
      {"size kept whole", {kSizeLimit, 0, 0, 0}, false},
      {"size above every limit", {UINT64_MAX, 1, 2, 3}, false},
      {"latest compact times",
       {1, ((uint64_t{1} << 41) - 1) * k10Ms, ((uint64_t{1} << 41) - 1) * k10Ms, ((uint64_t{1} << 35) - 1) * kSecond},
       true},
      {"creation past the range", {1, (uint64_t{1} << 41) * k10Ms, 0, 0}, false},
      {"creation off the 10 ms step", {1, ext2Time + 1, 0, 0}, false},
      {"modification off the step", {1, 0, ext2Time + 99'999, 0}, false},
      {"access in 10 ms steps", {1, 0, 0, ext2Time + k10Ms}, false},
      {"largest times", {1, UINT64_MAX, UINT64_MAX, UINT64_MAX}, false},
  };
  auto someRuns = [] {
    auto* list = new CExt2DataRunList();
    list->AddRun(CDataRun(123456789, 3));
    list->AddRun(CDataRun(-1, 2));
    list->AddRun(CDataRun(70000, 1));
    return list;
  };
  const std::string longName(300, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CClusterFileProperties::NumbersFitWords(c.numbers), c.compact);
    for (const char* name : {"f000001.txt", longName.c_str(), ""}) {
      Props p(CreateExt2FileProperties());
      p->SetName(name);
      p->SetDataRuns(someRuns());
      p->SetFileSize(c.numbers.Size);
      p->SetCreationTime(c.numbers.CreationTime);
      p->SetModificationTime(c.numbers.ModificationTime);
      p->SetAccessTime(c.numbers.AccessTime);
      p->SetInodeNumber(0xFFFFFFFFu);
      p->SetAttributes(0xFFFF);
      p->SetStatusFlags(FILE_STATUS_DELETED);
      auto check = [&](CExt2FileProperties* q, const char* expectName) {
        uint64_t t = 0;
        EXPECT_EQ(static_cast<uint64_t>(q->GetFileSize()), c.numbers.Size);
        EXPECT_EQ(*q->GetCreationTime(&t), c.numbers.CreationTime);
        EXPECT_EQ(*q->GetModificationTime(&t), c.numbers.ModificationTime);
        EXPECT_EQ(*q->GetAccessTime(&t), c.numbers.AccessTime);
        EXPECT_STREQ(q->GetName(), expectName);
        EXPECT_EQ(q->GetNameLength(), static_cast<int>(std::strlen(expectName)));
        EXPECT_EQ(q->GetAttributes(), 0xFFFF);
        EXPECT_EQ(q->GetStatusFlags(), FILE_STATUS_DELETED);
        IDataRunList* runs = q->CreateDataRunList();
        ASSERT_NE(runs, nullptr);
        EXPECT_EQ(RunsOf(runs), (std::vector<CDataRun>{{123456789, 3}, {-1, 2}, {70000, 1}}));
      };
      check(p.get(), name);
      EXPECT_EQ(p->GetInodeNumber(), 0xFFFFFFFFu);

      // A load gives the same numbers back, and saves the same bytes again.
      testsupport::MemRSData w;
      p->Save(&w);
      auto r = w.Reader();
      Props q(CreateExt2FileProperties());
      q->Load(&r);
      check(q.get(), name);
      testsupport::MemRSData again;
      q->Save(&again);
      EXPECT_EQ(again.Bytes(), w.Bytes());

      // A rename and new runs keep the numbers; numbers going back to zero keep name and runs.
      q->SetName("renamed");
      q->SetDataRuns(someRuns());
      check(q.get(), "renamed");
      q->SetFileSize(0);
      q->SetCreationTime(0);
      q->SetModificationTime(0);
      q->SetAccessTime(0);
      uint64_t t = 1;
      EXPECT_EQ(*q->GetAccessTime(&t), 0u);
      EXPECT_EQ(q->GetFileSize(), 0);
      EXPECT_STREQ(q->GetName(), "renamed");
      q->ClearDataRuns();
      EXPECT_FALSE(q->HasDataRuns());
      EXPECT_STREQ(q->GetName(), "renamed");
    }
  }
}

TEST(Ext2FileProperties, NamesStatesAndInodeNumber) {
  Props p(CreateExt2FileProperties());
  p->SetName(nullptr);
  EXPECT_STREQ(p->GetName(), "Unknown");
  EXPECT_EQ(p->SetRecoverState(0), 0);
  EXPECT_EQ(p->SetRecoverState(5), 0);
  EXPECT_EQ(p->GetRecoverState(), 1);
  EXPECT_EQ(p->GetValidFieldMask(), 255);

  // The inode number shares no bits with the state, the status or the attributes.
  p->SetInodeNumber(0xFFFFFFFFu);
  p->SetStatusFlags(FILE_STATUS_DELETED);
  p->SetAttributes(0xFFFF);
  EXPECT_EQ(p->GetInodeNumber(), 0xFFFFFFFFu);
  EXPECT_EQ(p->GetRecoverState(), 1);
  EXPECT_EQ(p->SetRecoverState(0), 1);
  EXPECT_EQ(p->GetInodeNumber(), 0xFFFFFFFFu);
  EXPECT_EQ(p->GetStatusFlags(), FILE_STATUS_DELETED);
}

TEST(Ext2FileProperties, KindsRowMakesExt2FoldersAndRoots) {
  RegisterExt2PropertiesKind();
  IFileProperties* folder = CreateFolderPropertiesOfKind(PROPERTIES_EXT2, "LostFiles");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->GetPropertiesType(), PROPERTIES_EXT2);
  EXPECT_STREQ(folder->GetName(), "LostFiles");
  EXPECT_EQ(folder->GetAttributes(), 0x10);
  folder->Release();

  for (EFileSystemType type : {FS_EXT2, FS_EXT3}) {
    CFileSystemNode* root = CreateFileSystemNode();
    root->SetFileSystemType(type);
    CFileNode* clone = root->Clone();
    ASSERT_NE(clone->GetProperties(), nullptr);
    EXPECT_EQ(clone->GetProperties()->GetPropertiesType(), PROPERTIES_EXT2);
    EXPECT_STREQ(clone->GetProperties()->GetName(), type == FS_EXT2 ? "EXT2" : "EXT3");
    EXPECT_EQ(clone->GetProperties()->GetAttributes(), 0x10);
    DestroyFileNode(clone);
    DestroyFileNode(root);
  }
}
