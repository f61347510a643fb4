// The Qt table over a list model: counts announced by listings and scans, rows read on demand,
// stale reports dropped, texts of the details view.

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <thread>

#include "filesel/views/FileListModel.h"
#include "model/FileProperties.h"
#include "tests/filesel/BrowserFixture.h"
#include "tests/support/Wait.h"

namespace browsertest {
namespace {

using namespace FileSelCtrl;

void Pump() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

TEST(FileListTexts, SizesReadTheSameInEveryLocale) {
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.00 KB"},          {512, "0.50 KB"},           {1048576, "1024.00 KB"},    {1048577, "1.00 MB"},
      {1073741824, "1024.00 MB"}, {1073741825, "1.00 GB"}, {5LL << 40, "5120.00 GB"},
  };
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  for (const Case& c : cases) EXPECT_EQ(FileSizeText(c.bytes).toStdString(), c.text) << c.bytes;
  std::setlocale(LC_ALL, before.c_str());
  if (!german) std::printf("de_DE.UTF-8 is not installed: sizes checked in the C locale only\n");
}

// ".txt" files are "Text", folders "Folder".
class TextTypes : public IFileTypeInfo {
 public:
  bool Describe(const std::string& name, bool folder, FileSelCtrl::TypeNames& names, std::string& icon) override {
    std::string type;
    const bool known = DescribeOne(name, folder, type, icon);
    names.fill(type);
    return known;
  }
  bool DescribeOne(const std::string& name, bool folder, std::string& type, std::string& icon) {
    if (!folder && name != "1.txt") return false;
    type = folder ? "Folder" : "Text";
    icon = folder ? "folder" : "text-x-generic";
    return true;
  }
};

class FileListModelTest : public BrowserTest {
 protected:
  void SetUp() override {
    icons_.SetTypeInfo(&types_);
    BrowserTest::SetUp();
    root_ = engine_.Root("vol");
  }
  void TearDown() override {
    model_.setList(nullptr);
    BrowserTest::TearDown();
  }
  CBindingNode* Partition(CFileSystemNode* root) {
    M().AddFileSystemNode(root, nullptr, nullptr, true);
    Drain();
    for (const std::string& label : Path().ChildLabels(M().GetPathRoot())) {
      CBindingNode* n = Path().Child(M().GetPathRoot(), label);
      if (n && n->GetFileNode() == root) return n;
    }
    return nullptr;
  }
  // Shows a folder through the folder worker and waits for its end.
  void Show(CBindingNode* node) {
    bool filled = false;
    auto c = QObject::connect(&model_, &FileListModel::listFilled, [&](bool) { filled = true; });
    M().SetShownFolder(node);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      QCoreApplication::processEvents();
      return filled;
    }));
    QObject::disconnect(c);
  }
  QString Text(int row, int column, int role = Qt::DisplayRole) {
    return model_.data(model_.index(row, column), role).toString();
  }

  TextTypes types_;
  FileListModel model_;
  CFileSystemNode* root_ = nullptr;
};

TEST_F(FileListModelTest, ListingsScansSortsAndClearsKeepTheTableConsistent) {
  for (int i = 0; i < 10000; ++i) engine_.File(root_, "f" + std::to_string(i) + ".txt", kJune2021, 10000 - i);
  CFileSystemNode* other = engine_.Root("other");
  engine_.File(other, "b.txt");
  CBindingNode* big = Partition(root_);
  CBindingNode* small = Partition(other);
  ASSERT_TRUE(big && small);

  QAbstractItemModelTester tester(&model_, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model_.setList(&M().FolderList());
  Show(big);
  ASSERT_EQ(model_.rowCount(), 10000);
  EXPECT_EQ(model_.selectAllMark(), FILE_CHECK_CHECKED);

  // A scan appends from its own thread while the GUI reads.
  std::thread scan([&] {
    for (int i = 0; i < 50; ++i) {
      std::lock_guard<NodeManagerMutex> lock(M().GetLock());
      M().FolderList().AppendFile(engine_.File(root_, "new" + std::to_string(i) + ".txt"));
    }
  });
  while (model_.rowCount() < 10050) {
    QCoreApplication::processEvents();
    model_.data(model_.index(model_.rowCount() - 1, COL_NAME));
  }
  scan.join();
  Pump();
  EXPECT_EQ(model_.rowCount(), 10050);

  model_.sort(COL_SIZE, Qt::DescendingOrder);
  Pump();
  EXPECT_EQ(model_.rowCount(), 10050);
  EXPECT_EQ(Text(0, COL_NAME), "f0.txt");  // 10000 bytes, the largest

  M().FolderList().Clear();
  Pump();
  EXPECT_EQ(model_.rowCount(), 0);

  Show(small);
  EXPECT_EQ(model_.rowCount(), 1);
  EXPECT_EQ(Text(0, COL_NAME), "b.txt");
}

TEST_F(FileListModelTest, EarlyCountsReadAsLoadingAndStaleOnesAreDropped) {
  model_.setList(&M().FolderList());
  CFileListData& list = M().FolderList();
  const uint64_t generation = list.ListGeneration();
  model_.PostListCount(generation, 5);
  Pump();
  ASSERT_EQ(model_.rowCount(), 5);
  EXPECT_EQ(Text(3, COL_NAME), "Loading...");
  EXPECT_TRUE(model_.data(model_.index(3, 0), FileListModel::LoadingRole).toBool());
  EXPECT_EQ(Text(3, COL_SIZE), "");

  // A listing that was cancelled (a clear came in) reports into the void.
  list.Clear();
  model_.PostListCount(generation, 7);
  model_.PostListFilled(generation);
  bool filled = false;
  QObject::connect(&model_, &FileListModel::listFilled, [&](bool) { filled = true; });
  Pump();
  EXPECT_EQ(model_.rowCount(), 0);
  EXPECT_FALSE(filled);
}

TEST_F(FileListModelTest, RowsShowTheirTextsColoursAndMarks) {
  CFileNode* sub = engine_.Folder(root_, "sub");
  engine_.File(sub, "inner.txt");
  CFileNode* plain = engine_.File(root_, "plain.txt", kJune2021, 1048577);
  CFileNode* undated = engine_.File(root_, "undated.txt", 0, 512);
  CFileNode* packed = engine_.File(root_, "packed.txt");
  CFileNode* secret = engine_.File(root_, "secret.txt");
  (void)plain;
  (void)undated;
  packed->SetProperties(new TestProps("packed.txt", 0x800, 100, kJune2021));  // compressed
  secret->SetProperties(new TestProps("secret.txt", 0x40, 100, kJune2021));  // encrypted
  CBindingNode* part = Partition(root_);
  model_.setList(&M().FolderList());
  Show(part);
  std::map<std::string, int> rowOf;
  for (int i = 0; i < model_.rowCount(); ++i) rowOf[Text(i, COL_NAME).toStdString()] = i;
  ASSERT_TRUE(rowOf.count("plain.txt") && rowOf.count("undated.txt") && rowOf.count("packed.txt"));
  const int folderRow = 0;  // folder rows come first
  EXPECT_TRUE(model_.data(model_.index(folderRow, 0), FileListModel::FolderRole).toBool());
  EXPECT_EQ(Text(folderRow, COL_TYPE), "");
  EXPECT_EQ(Text(folderRow, COL_SIZE), "");
  EXPECT_EQ(Text(rowOf["plain.txt"], COL_SIZE), "1.00 MB");
  EXPECT_EQ(Text(rowOf["undated.txt"], COL_DATE), "Unknown");
  EXPECT_EQ(Text(rowOf["undated.txt"], COL_SIZE), "0.50 KB");
  EXPECT_EQ(Text(rowOf["plain.txt"], COL_DATE), FileDateText(kJune2021));
  EXPECT_EQ(model_.data(model_.index(rowOf["packed.txt"], 0), Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 255));
  EXPECT_EQ(model_.data(model_.index(rowOf["secret.txt"], 0), Qt::ForegroundRole).value<QColor>(), QColor(0, 160, 0));
  EXPECT_EQ(model_.data(model_.index(rowOf["plain.txt"], 0), Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
  EXPECT_TRUE(model_.data(model_.index(rowOf["plain.txt"], 0), FileListModel::ThumbnailRole).value<QImage>().isNull());

  // The groups of the Type and Time trees (categories, extensions with their icons, years,
  // months) are no folders of the disk: they have no date, not even an unknown one.
  std::vector<CBindingNode*> groups = {M().GetTypeRoot(), M().GetDateRoot()};
  for (CBindingNode* root : {static_cast<CBindingNode*>(M().GetTypeRoot()), static_cast<CBindingNode*>(M().GetDateRoot())})
    for (CBindingNode* child : *root->GetChildren()) groups.push_back(child);
  int folders = 0;
  for (CBindingNode* group : groups) {
    Show(group);
    for (int i = 0; i < model_.rowCount(); ++i) {
      if (!model_.data(model_.index(i, 0), FileListModel::FolderRole).toBool()) continue;
      ++folders;
      EXPECT_EQ(Text(i, COL_DATE).toStdString(), "") << Text(i, COL_NAME).toStdString();
    }
  }
  EXPECT_GT(folders, 0);
  Show(part);

  // A check toggle: checked becomes unchecked, the mark turns mixed.
  const int r = rowOf["plain.txt"];
  EXPECT_EQ(model_.data(model_.index(r, 0), FileListModel::CheckRole).toInt(), FILE_CHECK_CHECKED);
  model_.toggleCheck(r);
  Pump();
  EXPECT_EQ(model_.data(model_.index(r, 0), FileListModel::CheckRole).toInt(), FILE_CHECK_UNCHECKED);
  EXPECT_EQ(model_.selectAllMark(), FILE_CHECK_PARTLY);
  model_.toggleCheck(r);
  Pump();
  EXPECT_EQ(model_.selectAllMark(), FILE_CHECK_CHECKED);
}

// A file the scan knows will not come back whole says so in its row before anything is
// recovered: the State column names the state, its tip and the icon's mark say why; a whole file
// and a folder stay blank.
TEST_F(FileListModelTest, DoubtfulFilesShowTheirStateAndItsCause) {
  engine_.Folder(root_, "sub");
  const struct {
    const char* name;
    int flags;
    const char* state;
    const char* cause;  // the start of the tip
  } cases[] = {
      {"whole.txt", FILE_STATUS_DELETED, "", ""},
      {"shared.txt", FILE_STATUS_DELETED | FILE_STATUS_UNCERTAIN, "Uncertain", "Uncertain: Another file lies or lay"},
      {"taken.txt", FILE_STATUS_DELETED | FILE_STATUS_UNCERTAIN | FILE_STATUS_OVERWRITTEN, "Overwritten",
       "Overwritten: A file holds some of its clusters now"},
      {"broken.jpg", FILE_STATUS_DAMAGED, "Damaged", "Damaged: Its own structure fails"},
      {"cut.jpg", FILE_STATUS_INCOMPLETE, "Incomplete", "Incomplete: Only its beginning"},
      {"summed.txt", FILE_STATUS_DELETED | FILE_STATUS_CHECKSUM_FAILED, "Uncertain",
       "Uncertain: Its folder entry fails its own checksum"},
  };
  for (const auto& c : cases) engine_.File(root_, c.name)->GetProperties()->SetStatusFlags(c.flags);
  CBindingNode* part = Partition(root_);
  model_.setList(&M().FolderList());
  Show(part);
  std::map<std::string, int> rowOf;
  for (int i = 0; i < model_.rowCount(); ++i) rowOf[Text(i, COL_NAME).toStdString()] = i;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(rowOf.count(c.name));
    const QModelIndex at = model_.index(rowOf[c.name], COL_STATE);
    EXPECT_EQ(Text(rowOf[c.name], COL_STATE).toStdString(), c.state);
    EXPECT_EQ(model_.data(at, FileListModel::StateRole).toInt() != 0, *c.state != 0);
    const QString cause = model_.data(at, FileListModel::StateCauseRole).toString();
    EXPECT_TRUE(*c.cause ? cause.startsWith(c.cause) : cause.isEmpty()) << cause.toStdString();
  }
  EXPECT_EQ(Text(0, COL_STATE), "");  // the folder row
  EXPECT_EQ(model_.data(model_.index(0, 0), FileListModel::StateRole).toInt(), 0);
}

// A name search narrows the list across every state (the State tab narrows it by state), and
// its hits sort by the State column as a folder's rows do, whole files first, the costliest state last,
// read afresh at each sort (a state found after the search moves its hit).
TEST_F(FileListModelTest, ANameSearchsHitsSortByTheirState) {
  CFileNode* sub = engine_.Folder(root_, "sub");
  const struct {
    CFileNode* folder;
    const char* name;
    int flags;
  } files[] = {
      {root_, "report_taken.txt", FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN},
      {root_, "report_whole.txt", FILE_STATUS_DELETED},
      {sub, "report_broken.jpg", FILE_STATUS_DAMAGED},
      {sub, "report_shared.txt", FILE_STATUS_DELETED | FILE_STATUS_UNCERTAIN},
      {sub, "notes_shared.txt", FILE_STATUS_DELETED | FILE_STATUS_UNCERTAIN},  // not named so
  };
  std::map<std::string, CFileNode*> node;
  for (const auto& f : files) {
    node[f.name] = engine_.File(f.folder, f.name);
    node[f.name]->GetProperties()->SetStatusFlags(static_cast<uint16_t>(f.flags));
  }
  ASSERT_NE(Partition(root_), nullptr);
  ASSERT_TRUE(M().QuickSearch("report"));
  model_.setList(&M().SearchList());
  Pump();
  const auto column = [&](int c) {
    std::vector<std::string> out;
    for (int r = 0; r < model_.rowCount(); ++r) out.push_back(Text(r, c).toStdString());
    return out;
  };
  model_.sort(COL_STATE, Qt::AscendingOrder);
  EXPECT_EQ(column(COL_NAME), (std::vector<std::string>{"report_whole.txt", "report_broken.jpg", "report_shared.txt",
                                                         "report_taken.txt"}));
  EXPECT_EQ(column(COL_STATE), (std::vector<std::string>{"", "Damaged", "Uncertain", "Overwritten"}));
  model_.sort(COL_STATE, Qt::DescendingOrder);
  EXPECT_EQ(column(COL_NAME), (std::vector<std::string>{"report_taken.txt", "report_shared.txt", "report_broken.jpg",
                                                         "report_whole.txt"}));
  // A state found since the search: the whole file's clusters are another's now; within a
  // state, by name.
  node["report_whole.txt"]->GetProperties()->SetStatusFlags(FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN);
  model_.sort(COL_STATE, Qt::AscendingOrder);
  EXPECT_EQ(column(COL_NAME), (std::vector<std::string>{"report_broken.jpg", "report_shared.txt", "report_taken.txt",
                                                         "report_whole.txt"}));
}

}  // namespace
}  // namespace browsertest
