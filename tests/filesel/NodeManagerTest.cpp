// Filing found nodes into the path, type and date trees, the checks that travel through them,
// and what the tree views are told.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <unordered_map>

#include "engine/ScanResultContents.h"
#include "filesel/model/FolderIndex.h"
#include "filesel/model/VirtualNode.h"
#include "tests/support/MemRSData.h"
#include "tests/filesel/BrowserFixture.h"

namespace browsertest {
namespace {

using namespace FileSelCtrl;

class Filing : public BrowserTest {};

// The path tree's folder index against a plain map: adjacent keys (engine nodes come from
// pooled blocks) make long probe runs, erasing from the middle of a run must keep every later
// key findable, and growing keeps the first value of a key inserted twice.
TEST(FolderIndex, AgreesWithAMapThroughInsertsErasesGrowthAndClear) {
  std::vector<char> pool(40000 * 80);
  auto key = [&](size_t i) { return reinterpret_cast<CFileNode*>(pool.data() + i * 80); };
  auto value = [](size_t i) { return reinterpret_cast<CDirectoryNode*>(static_cast<uintptr_t>(i + 1) * 16); };
  FolderIndexMap index;
  std::unordered_map<CFileNode*, CDirectoryNode*> expected;
  std::mt19937 rng(53);
  for (int round = 0; round < 2; ++round) {
    for (int step = 0; step < 120000; ++step) {
      const size_t i = rng() % 40000;
      if (rng() % 3 == 0) {
        index.Erase(key(i));
        expected.erase(key(i));
      } else {
        const size_t v = rng() % 40000;
        index.Insert(key(i), value(v));
        expected.emplace(key(i), value(v));
      }
    }
    ASSERT_EQ(index.Size(), expected.size());
    for (size_t i = 0; i < 40000; ++i) {
      auto it = expected.find(key(i));
      ASSERT_EQ(index.Find(key(i)), it == expected.end() ? nullptr : it->second) << "key " << i;
    }
    index.Clear();
    expected.clear();
    EXPECT_EQ(index.Find(key(7)), nullptr);
  }
  EXPECT_EQ(index.Find(nullptr), nullptr);
}

TEST_F(Filing, AFolderGoesOnlyIntoThePathTreeAFileIntoAllThree) {
  CFileSystemNode* root = engine_.Root("vol");
  CFileNode* docs = engine_.Folder(root, "docs");
  CFileNode* file = engine_.File(docs, "a.txt", FileTimeOf(2026, 3, 2));
  M().AddFileSystemNode(root, nullptr, nullptr, false);
  EXPECT_TRUE(M().AddNode(docs));
  EXPECT_TRUE(M().AddNode(file));
  Drain();
  CBindingNode* docsNode = Path().Child(M().GetPathRoot(), "docs");
  ASSERT_NE(docsNode, nullptr);
  EXPECT_EQ(Path().Size(), 2u);  // root and docs: files are list rows, not tree items
  CFileTypeNode* txt = Category(CATEGORY_DOCUMENT)->FindExtension("txt");
  ASSERT_NE(txt, nullptr);
  EXPECT_TRUE(Type().Has(txt));
  EXPECT_EQ(Type().Find(txt)->label, "txt (1)");
  EXPECT_EQ(M().GetTypeRoot()->GetEntryCount(), 1);
  EXPECT_EQ(M().GetDateRoot()->GetEntryCount(), 1);
  CBindingNode* year = Date().Child(M().GetDateRoot(), "2026");
  ASSERT_NE(year, nullptr);
  EXPECT_EQ(Date().ChildLabels(year), std::vector<std::string>{"March (1)"});
}

TEST_F(Filing, NamesFindTheirTypeNode) {
  extraDocument_ = "<Ext>jpg</Ext>";  // jpg listed under Graphics and Document
  SetUp();
  CFileSystemNode* root = engine_.Root("vol");
  M().AddFileSystemNode(root, nullptr, nullptr, false);
  struct Case {
    const char* name;
    std::vector<std::string> receivers;  // category/extension labels without counts
  } cases[] = {
      {"README", {"Other"}},
      {"photo.JPG", {"jpg", "jpg"}},
      {"name.", {"Other"}},
      {"notes.txt", {"txt"}},
      {"archive.tar.gz", {"Other"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CBindingNode*> out;
    M().GetTypeRoot()->FileByType(engine_.File(root, c.name), out);
    std::vector<std::string> got;
    for (CBindingNode* n : out) {
      got.push_back(static_cast<CFileVirtualNode*>(n)->GetRawText());
      n->Release();
    }
    EXPECT_EQ(got, c.receivers);
  }
  // An extension in two categories counts once at the root and once in each category.
  EXPECT_EQ(M().GetTypeRoot()->GetEntryCount(), 5);
  EXPECT_EQ(Category(CATEGORY_GRAPHICS)->GetEntryCount(), 1);
  EXPECT_EQ(Category(CATEGORY_DOCUMENT)->GetEntryCount(), 2);
  EXPECT_EQ(Category(CATEGORY_OTHER)->GetEntryCount(), 3);
}

TEST_F(Filing, LeavesPageEveryTenThousandFilesAndRestartAfterAClear) {
  CFileSystemNode* root = engine_.Root("vol");
  std::vector<CFileNode*> files;
  for (int i = 0; i < 20001; ++i) files.push_back(engine_.File(root, "f.txt"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    M().AddFileSystemNode(root, nullptr, nullptr, false);
    CFileTypeNode* txt = Category(CATEGORY_DOCUMENT)->FindExtension("txt");
    auto pages = [&] {
      std::vector<std::string> out;
      for (CBindingNode* c : *txt->GetChildren())
        if (c->GetEntryCount() > 0) out.push_back(static_cast<CFileVirtualNode*>(c)->GetRawText());
      return out;
    };
    for (int i = 0; i < 9999; ++i) M().AddNode(files[static_cast<size_t>(i)]);
    EXPECT_TRUE(pages().empty());
    M().AddNode(files[9999]);  // the 10,000th makes page 1, still empty
    ASSERT_NE(txt->GetNextPage(), nullptr);
    EXPECT_EQ(txt->GetNextPage()->GetRawText(), "10000 - 19999");
    M().AddNode(files[10000]);
    EXPECT_EQ(pages(), std::vector<std::string>{"10000 - 19999"});
    EXPECT_EQ(txt->GetNextPage()->GetEntryCount(), 1);
    for (int i = 10001; i < 20000; ++i) M().AddNode(files[static_cast<size_t>(i)]);
    EXPECT_EQ(txt->GetNextPage()->GetRawText(), "20000 - 29999");
    M().AddNode(files[20000]);
    EXPECT_EQ(txt->GetNextPage()->GetEntryCount(), 1);
    EXPECT_EQ(txt->GetEntryCount(), 20001);
    EXPECT_EQ(txt->GetText(), "txt (20001)");
    // The leaf's list grew in steps while the first page filled: it holds those files in order.
    std::vector<CFileNode*> held;
    txt->CollectFileNodes(held);
    EXPECT_TRUE(std::equal(held.begin(), held.end(), files.begin(), files.begin() + 10000) && held.size() == 10000);
    Drain();
    M().Clear();
    EXPECT_TRUE(txt->IsEmpty());
  }
}

TEST_F(Filing, DatesFallIntoYearsMonthsOrOther) {
  CFileSystemNode* root = engine_.Root("vol");
  M().AddFileSystemNode(root, nullptr, nullptr, false);
  struct Case {
    const char* what;
    uint64_t mtime;
    std::string year;  // "" for Other
    std::string month;
  } cases[] = {
      {"this month", FileTimeOf(2026, 12, 1), "2026", "December"},
      {"after today", FileTimeOf(2026, 12, 31), "2026", "December"},
      {"next year", FileTimeOf(2031, 5, 1), "2026", "December"},
      {"earlier this year", FileTimeOf(2026, 1, 31), "2026", "January"},
      {"ninth year back", FileTimeOf(2017, 8, 9), "2017", "August"},
      {"eleven years ago", FileTimeOf(2015, 6, 1), "", ""},
      {"FILETIME 0", 0, "", ""},
      {"largest FILETIME", 0x7FFFFFFFFFFFFFFFULL, "", ""},
      {"beyond any date", 0xFFFFFFFFFFFFFFFFULL, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFileTimeNode* got = M().GetDateRoot()->FileByDate(engine_.File(root, "x.bin", c.mtime));
    ASSERT_NE(got, nullptr);
    if (c.year.empty()) {
      EXPECT_EQ(got->GetRangeKind(), DATE_RANGE_ANY);
    } else {
      EXPECT_EQ(got->GetRawText(), c.month);
      EXPECT_EQ(static_cast<CFileTimeNode*>(got->GetParent())->GetRawText(), c.year);
    }
    got->Release();
  }
  // The current year shows its months up to the current one.
  const auto* years = M().GetDateRoot()->GetChildren();
  EXPECT_EQ(years->size(), 11u);
  EXPECT_EQ((*years)[0]->GetChildren()->size(), 12u);
  EXPECT_EQ(static_cast<CFileTimeNode*>((*years)[9])->GetRawText(), "2017");
}

TEST_F(Filing, TheFirstWalkClearsWhatRegisteredRootsFiled) {
  CFileSystemNode* registered = engine_.Root("old");
  CFileNode* oldFile = engine_.File(registered, "old.txt");
  M().AddFileSystemNode(registered, nullptr, nullptr, false);
  M().AddNode(oldFile);
  Drain();
  EXPECT_EQ(M().GetTypeRoot()->GetEntryCount(), 1);
  CFileSystemNode* walked = engine_.Root("new");
  CFileNode* sub = engine_.Folder(walked, "sub");
  engine_.File(sub, "new.txt");
  std::vector<CFileNode*> seen;
  M().AddFileSystemNode(walked, [](CFileNode* n, void* ctx) {
    static_cast<std::vector<CFileNode*>*>(ctx)->push_back(n);
    return true;
  }, &seen, true);
  Drain();
  EXPECT_EQ(seen.size(), 3u);  // the root first, then breadth first
  EXPECT_EQ(seen[0], walked);
  EXPECT_EQ(M().GetTypeRoot()->GetEntryCount(), 1);
  EXPECT_TRUE(M().GetPathRoot()->GetRootList()->empty());
  EXPECT_EQ(Path().ChildLabels(M().GetPathRoot()), std::vector<std::string>{"Losted Partition-1 (NTFS)"});
  CBindingNode* partition = Path().Child(M().GetPathRoot(), "Losted");
  EXPECT_EQ(Path().ChildLabels(partition), std::vector<std::string>{"sub"});
  EXPECT_EQ(Path().resets, 1);
  // Below partition folders the path lookup finds nothing.
  EXPECT_EQ(M().GetPathRoot()->FindDisplayNode(sub), nullptr);
}

TEST_F(Filing, PartitionNumbersRestartUnknownTypesSaySoAndCarvedFilesKeepTheirName) {
  CFileSystemNode* a = engine_.Root("a", FS_FAT32);
  CFileSystemNode* b = engine_.Root("b", static_cast<EFileSystemType>(8));
  M().AddFileSystemNode(a, nullptr, nullptr, true);
  M().AddFileSystemNode(b, nullptr, nullptr, true);
  Drain();
  // Partition folders follow their numbers, each below the one before, as the list shows them.
  EXPECT_EQ(Path().ChildLabels(M().GetPathRoot()),
            (std::vector<std::string>{"Losted Partition-1 (FAT32)", "Losted Partition-2 (UNKNOWN)"}));
  CFileSystemNode* c = engine_.Root("c", FS_EXT2);
  M().AddFileSystemNode(engine_.Root("reg"), nullptr, nullptr, false);
  M().AddFileSystemNode(c, nullptr, nullptr, true);
  Drain();
  EXPECT_EQ(Path().ChildLabels(M().GetPathRoot()).back(), "Losted Partition-1 (EXT2)");
  // A deep scan shows its file systems while it runs and takes them all away before the kept
  // partitions come: those are numbered from 1 again, not after the live ones.
  M().RemoveFileSystemNode(a);
  M().RemoveFileSystemNode(b);
  EXPECT_EQ(Path().ChildLabels(M().GetPathRoot()).front(), "Losted Partition-1 (EXT2)");  // one left
  M().RemoveFileSystemNode(c);
  CFileSystemNode* kept = engine_.Root("kept", FS_NTFS);
  M().AddFileSystemNode(kept, nullptr, nullptr, true);
  Drain();
  EXPECT_EQ(Path().ChildLabels(M().GetPathRoot()).front(), "Losted Partition-1 (NTFS)");
  // The carved files of a scan that kept no partition are shown under their own folder's name.
  M().AddFileSystemNode(engine_.Root("More Lost Files", FS_RAW), nullptr, nullptr, true);
  Drain();
  EXPECT_EQ(Path().ChildLabels(M().GetPathRoot()).back(), "More Lost Files");
}

TEST_F(Filing, RemovingAPartitionEmptiesItsNodesAndTheViews) {
  CFileSystemNode* keep = engine_.Root("keep");
  CFileSystemNode* drop = engine_.Root("drop");
  engine_.File(engine_.Folder(drop, "pics"), "p.jpg");
  engine_.File(keep, "k.txt");
  M().AddFileSystemNode(keep, nullptr, nullptr, true);
  M().AddFileSystemNode(drop, nullptr, nullptr, true);
  Drain();
  CBindingNode* dropFolder = Path().Child(M().GetPathRoot(), "Losted Partition-2");
  ASSERT_NE(dropFolder, nullptr);
  CBindingNode* pics = Path().Child(dropFolder, "pics");
  ASSERT_NE(pics, nullptr);
  EXPECT_FALSE(Category(CATEGORY_GRAPHICS)->IsEmpty());
  M().RemoveFileSystemNode(drop);
  // Nothing of the removed root is left in any view when the call returns.
  EXPECT_FALSE(Path().Has(dropFolder));
  EXPECT_FALSE(Path().Has(pics));
  EXPECT_TRUE(Category(CATEGORY_GRAPHICS)->IsEmpty());
  EXPECT_FALSE(Type().Has(Category(CATEGORY_GRAPHICS)));
  EXPECT_TRUE(Type().Has(Category(CATEGORY_DOCUMENT)));
  EXPECT_EQ(M().GetTypeRoot()->GetEntryCount(), 1);
  engine_.Free(drop);  // the engine frees its tree; nothing may still point into it
  Drain();
  EXPECT_EQ(Path().ChildLabels(M().GetPathRoot()), std::vector<std::string>{"Losted Partition-1 (NTFS)"});
}

TEST_F(Filing, SetRootNameReachesThePathTreeAfterADrain) {
  M().SetRootName("Data (*:NTFS)");
  EXPECT_NE(Path().Find(M().GetPathRoot())->label, "Data (*:NTFS)");
  Drain();
  EXPECT_EQ(Path().Find(M().GetPathRoot())->label, "Data (*:NTFS)");
}

// ---------------------------------------------------------------------------------------------

class Checks : public BrowserTest {
 protected:
  // vol/a/b/{x.txt, y.txt}, vol/a/z.txt, vol/top.txt, walked into a partition folder.
  void SetUp() override {
    BrowserTest::SetUp();
    root_ = engine_.Root("vol");
    a_ = engine_.Folder(root_, "a");
    b_ = engine_.Folder(a_, "b");
    x_ = engine_.File(b_, "x.txt");
    y_ = engine_.File(b_, "y.txt");
    z_ = engine_.File(a_, "z.txt");
    top_ = engine_.File(root_, "top.txt");
    M().AddFileSystemNode(root_, nullptr, nullptr, true);
    Drain();
    part_ = Path().Child(M().GetPathRoot(), "Losted");
    aNode_ = Path().Child(part_, "a");
    bNode_ = Path().Child(aNode_, "b");
    ASSERT_NE(bNode_, nullptr);
  }
  std::vector<int> Bytes() {
    return {root_->GetCheckState(), a_->GetCheckState(), b_->GetCheckState(), x_->GetCheckState(),
            y_->GetCheckState(),    z_->GetCheckState(), top_->GetCheckState()};
  }
  CFileSystemNode* root_;
  CFileNode *a_, *b_, *x_, *y_, *z_, *top_;
  CBindingNode *part_, *aNode_, *bNode_;
};

TEST_F(Checks, AClickReachesEveryDepthBelowAndClimbsWhileStatesChange) {
  // Engine nodes start checked (byte 2): unchecking the partition clears everything below.
  ASSERT_TRUE(M().ClickCheck(part_));
  EXPECT_EQ(Bytes(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(M().GetPathRoot()->GetCheckState(), FILE_CHECK_UNCHECKED);
  // Checking b makes a and the partition partly checked, the root follows.
  ASSERT_TRUE(M().ClickCheck(bNode_));
  EXPECT_EQ(Bytes(), (std::vector<int>{1, 1, 2, 2, 2, 0, 0}));
  EXPECT_EQ(bNode_->GetCheckState(), FILE_CHECK_CHECKED);
  EXPECT_EQ(M().GetPathRoot()->GetCheckState(), FILE_CHECK_PARTLY);
  // A partly checked node clicked becomes unchecked.
  ASSERT_TRUE(M().ClickCheck(aNode_));
  EXPECT_EQ(Bytes(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0}));
  // The views learn the new check states in the next drain.
  Drain();
  EXPECT_EQ(Path().Find(bNode_)->check, FILE_CHECK_UNCHECKED);
  EXPECT_EQ(Path().Find(part_)->check, FILE_CHECK_UNCHECKED);
}

TEST_F(Checks, ClicksOnAWideTreeReachEveryFileBelowAndNoneBeside) {
  // More folders than the walk follows at once, of very different sizes, and the shown folder
  // inside the clicked subtree, so that its list follows the click half-way through.
  CFileSystemNode* wide = engine_.Root("wide");
  CFileNode* inner = engine_.Folder(wide, "inner");
  std::vector<CFileNode*> below, beside{top_, x_, y_, z_};
  for (int i = 0; i < 150; ++i) {
    CFileNode* f = engine_.Folder(i % 3 ? inner : wide, "f" + std::to_string(i));
    for (int k = 0; k < (i * 7) % 61; ++k)
      (i % 3 ? below : beside).push_back(engine_.File(f, "n" + std::to_string(k) + ".txt"));
  }
  M().AddFileSystemNode(wide, nullptr, nullptr, true);
  Drain();
  CBindingNode* widePart = M().GetPathRoot()->FindMappedChild(wide);
  ASSERT_NE(widePart, nullptr);
  CBindingNode* innerNode = Path().Child(widePart, "inner");
  ASSERT_NE(innerNode, nullptr);
  M().SetShownFolder(Path().Child(innerNode, "f100"));
  auto bytes = [](const std::vector<CFileNode*>& files) {
    std::set<int> out;
    for (CFileNode* f : files) out.insert(f->GetCheckState());
    return out;
  };
  const std::set<int> none{0}, all{2};
  ASSERT_TRUE(M().ClickCheck(innerNode));
  EXPECT_EQ(bytes(below), none);
  EXPECT_EQ(bytes(beside), all);
  EXPECT_EQ(innerNode->GetCheckState(), FILE_CHECK_UNCHECKED);
  EXPECT_EQ(widePart->GetCheckState(), FILE_CHECK_PARTLY);
  EXPECT_EQ(M().GetPathRoot()->GetCheckState(), FILE_CHECK_PARTLY);
  // The root, partly checked, becomes unchecked, then checked, through both partitions.
  for (const auto& [state, byte] : {std::pair{FILE_CHECK_UNCHECKED, none}, std::pair{FILE_CHECK_CHECKED, all}}) {
    ASSERT_TRUE(M().ClickCheck(M().GetPathRoot()));
    EXPECT_EQ(bytes(below), byte);
    EXPECT_EQ(bytes(beside), byte);
    for (CBindingNode* n : {innerNode, widePart, part_, bNode_, static_cast<CBindingNode*>(M().GetPathRoot())})
      EXPECT_EQ(n->GetCheckState(), state);
  }
}

TEST_F(Checks, FoldersComputeFromFilesInEitherOrder) {
  struct Case {
    uint8_t own, x, y;
    int expected;
  } cases[] = {
      {2, 2, 0, FILE_CHECK_PARTLY},
      {2, 0, 2, FILE_CHECK_PARTLY},
      {2, 0, 0, FILE_CHECK_UNCHECKED},  // checked itself, only unchecked files: 1
      {0, 2, 2, FILE_CHECK_CHECKED},
  };
  for (const Case& c : cases) {
    b_->SetCheckState(c.own);
    x_->SetCheckState(c.x);
    y_->SetCheckState(c.y);
    std::lock_guard<NodeManagerMutex> lock(M().GetLock());
    EXPECT_EQ(bNode_->ComputeCheckState(), c.expected);
  }
}

TEST_F(Checks, SyncKeepsEmptyCheckedFoldersAndWritesDerivedStates) {
  CFileSystemNode* root = engine_.Root("two");
  CFileNode* empty = engine_.Folder(root, "empty");
  CFileNode* full = engine_.Folder(root, "full");
  CFileNode* f = engine_.File(full, "f.txt");
  M().AddFileSystemNode(root, nullptr, nullptr, true);
  f->SetCheckState(0);
  M().CommitCheckState();
  EXPECT_EQ(empty->GetCheckState(), 2);
  EXPECT_EQ(full->GetCheckState(), 0);
}

TEST_F(Checks, FilteredFilesTakeNoPart) {
  CFileSystemNode* root = engine_.Root("loc");
  CFileNode* data = engine_.Folder(root, "data");
  CFileNode* in = engine_.File(data, "in.txt");
  CFileNode* out = engine_.File(root, "out.txt");
  M().AddFileSystemNode(root, nullptr, nullptr, true);  // clears nothing: flag already set
  M().AddLocation("/data");
  in->SetCheckState(2);
  out->SetCheckState(0);  // outside every location
  std::lock_guard<NodeManagerMutex> lock(M().GetLock());
  CBindingNode* partition = static_cast<CDirectoryNode*>(M().GetPathRoot())->FindMappedChild(root);
  ASSERT_NE(partition, nullptr);
  EXPECT_EQ(partition->ComputeCheckState(), FILE_CHECK_CHECKED);
}

TEST_F(Checks, ATypeTreeClickSetsFileBytesAndMarksTheOtherTreesStale) {
  CFileTypeNode* txt = Category(CATEGORY_DOCUMENT)->FindExtension("txt");
  ASSERT_TRUE(M().ClickCheck(txt));  // state 1 at first: becomes checked
  for (CFileNode* f : {x_, y_, z_, top_}) EXPECT_EQ(f->GetCheckState(), 2);
  EXPECT_TRUE(Path().IsStale());
  EXPECT_TRUE(Date().IsStale());
  EXPECT_FALSE(Type().IsStale());
  ASSERT_TRUE(M().ClickCheck(txt));
  for (CFileNode* f : {x_, y_, z_, top_}) EXPECT_EQ(f->GetCheckState(), 0);
  EXPECT_EQ(Category(CATEGORY_DOCUMENT)->GetCheckState(), FILE_CHECK_UNCHECKED);
}

TEST_F(Checks, RootClicksWithoutChildrenAreRefused) {
  M().Clear();
  Drain();
  EXPECT_FALSE(M().ClickCheck(M().GetTypeRoot()));
  EXPECT_FALSE(M().ClickCheck(M().GetDateRoot()));
  EXPECT_FALSE(M().ClickCheck(M().GetPathRoot()));
  CFileSystemNode* reg = engine_.Root("reg");
  engine_.File(reg, "f.txt");
  M().AddFileSystemNode(reg, nullptr, nullptr, false);
  EXPECT_TRUE(M().ClickCheck(M().GetPathRoot()));  // a registered root has found files
}

}  // namespace
}  // namespace browsertest

namespace browsertest {
namespace {

using namespace FileSelCtrl;

class SavedTrees : public BrowserTest {
 protected:
  static std::vector<uint8_t> Saved(const std::vector<CFileSystemNode*>& roots) {
    testsupport::MemRSData out;
    FooDIRBuildCallback quiet;
    EXPECT_TRUE(SaveFileTrees(roots, &out, &quiet));
    return out.Bytes();
  }
};

TEST_F(SavedTrees, ExportSavesTheRegisteredRootsElseThePartitionFolders) {
  FooDIRBuildCallback quiet;
  testsupport::MemRSData empty;
  EXPECT_FALSE(M().ExportTrees(&empty, &quiet));  // nothing found yet
  EXPECT_FALSE(M().ExportTrees(nullptr, &quiet));
  EXPECT_FALSE(M().ExportTrees(&empty, nullptr));

  CFileSystemNode* registered = engine_.Root("vol");
  engine_.File(engine_.Folder(registered, "docs"), "a.txt");
  M().AddFileSystemNode(registered, nullptr, nullptr, false);
  testsupport::MemRSData first;
  ASSERT_TRUE(M().ExportTrees(&first, &quiet));
  EXPECT_EQ(first.Bytes(), Saved({registered}));

  // A walked root clears the model and shows as a partition folder: that root is saved.
  CFileSystemNode* walked = engine_.Root("lost");
  engine_.File(walked, "b.jpg");
  M().AddFileSystemNode(walked, nullptr, nullptr, true);
  Drain();
  testsupport::MemRSData second;
  ASSERT_TRUE(M().ExportTrees(&second, &quiet));
  EXPECT_EQ(second.Bytes(), Saved({walked}));
}

TEST_F(SavedTrees, ImportRefusesMissingArgumentsAndDamagedStreams) {
  FooDIRBuildCallback quiet;
  std::vector<CFileSystemNode*> roots;
  testsupport::MemRSData damaged(std::vector<uint8_t>{1, 2});
  EXPECT_FALSE(M().ImportTrees(nullptr, &quiet, roots));
  EXPECT_FALSE(M().ImportTrees(&damaged, nullptr, roots));
  // A damaged stream throws to the loader, as the engine's reader does, and leaves no roots.
  EXPECT_THROW(M().ImportTrees(&damaged, &quiet, roots), IRSException);
  EXPECT_TRUE(roots.empty());
}

}  // namespace
}  // namespace browsertest
