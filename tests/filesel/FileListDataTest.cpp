// The list model's rows, check weight, select-all mark and sort.

#include <gtest/gtest.h>

#include <random>

#include "filesel/model/FileState.h"
#include "model/FileProperties.h"
#include "tests/filesel/BrowserFixture.h"

namespace browsertest {
namespace {

using namespace FileSelCtrl;

// Types by extension: "a" is "A", "b" is "B", "txt" is "Text"; anything else is unknown.
class FakeTypeInfo : public IFileTypeInfo {
 public:
  bool Describe(const std::string& name, bool folder, FileSelCtrl::TypeNames& names, std::string& icon) override {
    std::string type;
    const bool known = DescribeOne(name, folder, type, icon);
    names.fill(type);
    return known;
  }
  bool DescribeOne(const std::string& name, bool folder, std::string& type, std::string& icon) {
    if (folder) {
      type = "Folder";
      icon = "folder";
      return true;
    }
    if (name == "1.a") type = "A";
    else if (name == "1.b") type = "B";
    else if (name == "1.txt") type = "Text";
    else return false;
    icon = "text-x-generic";
    return true;
  }
};

class ListData : public BrowserTest {
 protected:
  void SetUp() override {
    icons_.SetTypeInfo(&types_);
    BrowserTest::SetUp();
    M().SetFolderLister([this](CFileListData& list, CBindingNode* node) {
      std::lock_guard<NodeManagerMutex> lock(M().GetLock());
      list.ListFolderLocked(node);
    });
    M().FolderList().SetView(&view_);
  }
  std::vector<std::string> Names(CFileListData& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i) {
      FileList_Item* row = list.GetItem(i);
      out.push_back(row->Name);
      row->Release();
    }
    return out;
  }
  FakeTypeInfo types_;
  CountingListView view_;
};

TEST_F(ListData, RowsKeepShortNamesAndCutLongOnesOnACharacterBoundary) {
  EXPECT_EQ(ListedName(std::string(259, 'n')), std::string(259, 'n'));
  EXPECT_EQ(ListedName(std::string(260, 'n')), std::string(256, 'n') + "~1");
  // 255 ASCII bytes and a 2-byte character straddling byte 256: the character goes whole.
  EXPECT_EQ(ListedName(std::string(255, 'n') + "é" + std::string(10, 'x')), std::string(255, 'n') + "~1");
  EXPECT_EQ(M().FolderList().GetItem(0), nullptr);
  CFileSystemNode* root = engine_.Root("vol");
  M().FolderList().AddFileItem(engine_.Folder(root, "folder"));
  EXPECT_EQ(M().FolderList().GetCount(), 0);
}

TEST_F(ListData, WeightAndTheSelectAllMarkFollowRowChecks) {
  CFileSystemNode* root = engine_.Root("vol");
  CFileNode* sub = engine_.Folder(root, "sub");
  engine_.File(sub, "s.txt");
  engine_.File(root, "one.txt");
  engine_.File(root, "two.txt");
  M().AddFileSystemNode(root, nullptr, nullptr, true);
  Drain();
  CBindingNode* partition = Path().Child(M().GetPathRoot(), "Losted");
  M().SetShownFolder(partition);
  CFileListData& list = M().FolderList();
  ASSERT_EQ(list.GetCount(), 3);  // the folder row first, then the files
  EXPECT_EQ(list.GetWeight(), 6);  // everything starts checked
  EXPECT_EQ(list.GetListCheckState(), FILE_CHECK_CHECKED);
  const int marks = view_.selectAllMarks;
  list.SetItemChecked(false, 1);
  EXPECT_EQ(list.GetWeight(), 4);
  EXPECT_EQ(view_.selectAll, FILE_CHECK_PARTLY);  // left a uniform list: the mark follows
  EXPECT_EQ(view_.selectAllMarks, marks + 1);
  list.SetItemChecked(false, 2);
  EXPECT_EQ(view_.selectAllMarks, marks + 1);  // partly checked before and after: untouched
  list.SetItemChecked(true, 1);
  list.SetItemChecked(true, 2);
  EXPECT_EQ(view_.selectAll, FILE_CHECK_CHECKED);  // the last unchecked row checked
  EXPECT_EQ(partition->GetCheckState(), FILE_CHECK_CHECKED);
  // A folder row toggles its whole subtree.
  list.SetItemChecked(false, 0);
  EXPECT_EQ(sub->GetFirstChild()->GetCheckState(), 0);
  EXPECT_EQ(list.GetWeight(), 4);
  EXPECT_EQ(partition->GetCheckState(), FILE_CHECK_PARTLY);
  list.CheckAll(false);
  EXPECT_EQ(list.GetWeight(), 0);
  EXPECT_EQ(view_.selectAll, FILE_CHECK_UNCHECKED);
  for (CFileNode* c = root->GetFirstChild(); c; c = c->GetNextSibling()) EXPECT_EQ(c->GetCheckState(), 0);
  list.CheckAll(true);
  EXPECT_EQ(list.GetWeight(), 6);
  EXPECT_EQ(sub->GetFirstChild()->GetCheckState(), 2);
}

// The scan's root shown while partitions come in lists each of them (it said "empty" before).
TEST_F(ListData, TheShownRootListsEachPartitionAsItArrives) {
  M().AddFileSystemNode(engine_.Root("first"), nullptr, nullptr, true);
  Drain();
  M().SetShownFolder(M().GetPathRoot());
  CFileListData& list = M().FolderList();
  ASSERT_EQ(list.GetCount(), 1);
  M().AddFileSystemNode(engine_.Root("second"), nullptr, nullptr, true);
  Drain();
  ASSERT_EQ(list.GetCount(), 2);
  for (int i = 0; i < 2; ++i) {
    FileList_Item* row = list.GetItem(i);
    EXPECT_NE(row->FolderNode, nullptr);
    row->Release();
  }
}

// A folder shown while the scan still fills it: the header's mark follows the appended rows
// (it stayed clear while every row came in checked).
TEST_F(ListData, AppendedRowsMoveTheSelectAllMark) {
  CFileSystemNode* root = engine_.Root("vol");
  M().AddFileSystemNode(root, nullptr, nullptr, true);
  Drain();
  CBindingNode* partition = Path().Child(M().GetPathRoot(), "Losted");
  M().SetShownFolder(partition);
  CFileListData& list = M().FolderList();
  ASSERT_EQ(list.GetCount(), 0);
  EXPECT_EQ(view_.selectAll, FILE_CHECK_UNCHECKED);
  CFileNode* first = engine_.File(root, "one.txt");
  list.AppendFile(first);
  EXPECT_EQ(view_.selectAll, FILE_CHECK_CHECKED);
  const int marks = view_.selectAllMarks;
  list.AppendFile(engine_.File(root, "two.txt"));
  EXPECT_EQ(view_.selectAllMarks, marks);  // unchanged: nothing posted
  CFileNode* clear = engine_.File(root, "three.txt");
  clear->SetCheckState(0);
  list.AppendFile(clear);
  EXPECT_EQ(view_.selectAll, FILE_CHECK_PARTLY);
}

TEST_F(ListData, EveryColumnSortsBothWaysAndTheOrderIsTotal) {
  CFileSystemNode* root = engine_.Root("vol");
  CFileListData& list = M().FolderList();
  list.AddFileItem(engine_.File(root, "m.txt", FileTimeOf(2020, 1, 1), 300));
  list.AddFileItem(engine_.File(root, "k.txt", 0, 100));  // no date
  list.AddFileItem(engine_.File(root, "z.a", FileTimeOf(2019, 1, 1), 200));
  list.AddFileItem(engine_.File(root, "y.none", FileTimeOf(2021, 1, 1), 50));
  list.AddFileItem(engine_.File(root, "x.b", FileTimeOf(2018, 1, 1), 400));
  struct Case {
    int column;
    std::vector<std::string> ascending;
  } cases[] = {
      {SORT_NAME, {"k.txt", "m.txt", "x.b", "y.none", "z.a"}},
      {SORT_DATE, {"y.none", "x.b", "z.a", "m.txt", "k.txt"}},
      {SORT_TYPE, {"y.none", "z.a", "x.b", "k.txt", "m.txt"}},
      {SORT_SIZE, {"y.none", "k.txt", "z.a", "m.txt", "x.b"}},
      {SORT_QUALITY, {"y.none", "k.txt", "m.txt", "x.b", "z.a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    list.Sort(true, c.column);
    EXPECT_EQ(Names(list), c.ascending);
    list.Sort(false, c.column);
    EXPECT_EQ(Names(list), std::vector<std::string>(c.ascending.rbegin(), c.ascending.rend()));
  }
  // The rows that make a cycle of the name fall-back sort the same from any start.
  std::vector<std::string> first;
  for (int run = 0; run < 5; ++run) {
    list.Clear();
    std::vector<CFileNode*> files{engine_.File(root, "x.b"), engine_.File(root, "y.none"), engine_.File(root, "z.a")};
    std::rotate(files.begin(), files.begin() + run % 3, files.end());
    for (CFileNode* f : files) list.AddFileItem(f);
    list.Sort(true, SORT_TYPE);
    if (run == 0) first = Names(list);
    EXPECT_EQ(Names(list), first);
  }
  EXPECT_EQ(first, (std::vector<std::string>{"y.none", "z.a", "x.b"}));
}

// The list's state of a file is the one answer's (model/FoundFileState.h): a record that fails
// its checksum makes a file uncertain, never a group of its own.
TEST(FileStateTest, TheListGroupsTheOneAnswer) {
  const struct {
    uint16_t flags;
    FileState state;
  } cases[] = {
      {FILE_STATUS_DELETED, FileState::Whole},
      {FILE_STATUS_INCOMPLETE, FileState::Incomplete},
      {FILE_STATUS_DAMAGED | FILE_STATUS_INCOMPLETE, FileState::Damaged},
      {FILE_STATUS_DELETED | FILE_STATUS_CHECKSUM_FAILED, FileState::Uncertain},
      {FILE_STATUS_DELETED | FILE_STATUS_CHECKSUM_FAILED | FILE_STATUS_DAMAGED, FileState::Uncertain},
      {FILE_STATUS_DELETED | FILE_STATUS_UNCERTAIN, FileState::Uncertain},
      {FILE_STATUS_DELETED | FILE_STATUS_UNCERTAIN | FILE_STATUS_OVERWRITTEN, FileState::Overwritten},
  };
  for (const auto& c : cases) {
    TestProps p("f", 0, 1, 0);
    p.status = c.flags;
    EXPECT_EQ(FileStateOf(&p), c.state) << c.flags;
  }
  EXPECT_EQ(FileStateOf(static_cast<IFileProperties*>(nullptr)), FileState::Whole);
}

TEST_F(ListData, TheStateColumnSortsWholeFilesFirstAndReadsTheStateAfresh) {
  CFileSystemNode* root = engine_.Root("vol");
  CFileListData& list = M().FolderList();
  const auto file = [&](const char* name, int flags) {
    CFileNode* node = engine_.File(root, name);
    node->GetProperties()->SetStatusFlags(FILE_STATUS_DELETED | flags);
    list.AddFileItem(node);
    return node;
  };
  file("a.txt", FILE_STATUS_OVERWRITTEN);
  CFileNode* later = file("b.txt", 0);
  file("c.txt", 0);
  file("d.txt", FILE_STATUS_UNCERTAIN);
  file("e.txt", FILE_STATUS_DAMAGED);
  list.Sort(true, SORT_STATE);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"b.txt", "c.txt", "e.txt", "d.txt", "a.txt"}));
  list.Sort(false, SORT_STATE);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a.txt", "d.txt", "e.txt", "c.txt", "b.txt"}));
  // Found overwritten since the last sort: it joins the other overwritten file, by name.
  later->GetProperties()->SetStatusFlags(FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN);
  list.Sort(true, SORT_STATE);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"c.txt", "e.txt", "d.txt", "a.txt", "b.txt"}));
}

TEST_F(ListData, AMillionRowsSortByNameAndDate) {
  CFileSystemNode* root = engine_.Root("vol");
  CFileListData& list = M().FolderList();
  std::mt19937 rng(7);
  const char* exts[] = {".txt", ".a", ".none", ".b"};
  // 20,000 files listed 50 times each: a million rows, many of them equal under every column.
  std::vector<CFileNode*> files;
  for (int i = 0; i < 20000; ++i) {
    const std::string name = std::to_string(rng() % 100000) + exts[rng() % 4];
    files.push_back(engine_.File(root, name, rng() % 3 ? FileTimeOf(2000 + static_cast<int>(rng() % 20), 1, 1) : 0));
  }
  for (int round = 0; round < 50; ++round)
    for (size_t i = 0; i < files.size(); ++i) list.AddFileItem(files[(i * 7919 + static_cast<size_t>(round)) % files.size()]);
  for (int column : {SORT_NAME, SORT_DATE}) {
    list.Sort(column != SORT_DATE, column);
    EXPECT_EQ(list.GetCount(), 1000000);
  }
  FileList_Item* a = list.GetItem(0);
  FileList_Item* b = list.GetItem(999999);
  EXPECT_EQ(a->Row.load(), -1);
  a->Release();
  b->Release();
}

}  // namespace
}  // namespace browsertest
