// Drives on which no volume was found, through the main window as a user meets them: every drive
// is a tile under the lost partitions' own header, and a scan of one runs every search, carving
// included, so that the files on a disk without table or file system come back.

#include <QCryptographicHash>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/EnumCollectPartition.h"
#include "engine/FileRecoverer.h"
#include "engine/RecoveryGraph.h"
#include "filesel/views/Containers.h"
#include "filesel/views/LeftView.h"
#include "filesel/views/TreeCtrl.h"
#include "fs/volume/FileSystems.h"
#include "model/FileNode.h"
#include "platform/DriveTable.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/ui/support/MainWindowFlow.h"
#include "ui/app/QorUIDlg.h"
#include "ui/app/WizardPages.h"
#include "ui/pages/SelHardDiskWnd.h"

using namespace UiApp;
using namespace testsupport;
using FileSelCtrl::BrowserTreeModel;

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

std::string Sha256(const std::vector<uint8_t>& bytes) {
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

std::string Sha256Of(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&f);
  return hash.result().toHex().toStdString();
}

// The labels of the tree's first two levels below its root (the scanned target, then what was
// found in it), without their counts.
std::vector<std::string> TopLabels(const BrowserTreeModel& model) {
  std::vector<std::string> out;
  std::vector<std::pair<QModelIndex, int>> stack{{model.RootIndex(), 0}};
  while (!stack.empty()) {
    const auto [at, depth] = stack.back();
    stack.pop_back();
    for (int r = 0; r < model.rowCount(at); ++r) {
      const QModelIndex c = model.index(r, 0, at);
      const QString label = model.LabelOf(c);
      const int cut = label.lastIndexOf(" (");
      out.push_back((cut > 0 && label.endsWith(')') && !label.endsWith(":UNKONWN)") ? label.left(cut) : label)
                        .toStdString());
      if (depth < 1) stack.push_back({c, depth + 1});
    }
  }
  return out;
}

class TargetFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallFlowBrowser(browser_, prompts_); }
  void TearDown() override {
    window_.reset();
    ReleaseFlowBrowser(browser_);
  }

  // Next, then a click on the tile whose name starts with `name`: the target page as the user
  // sees it, filled from an enumeration of this test's drives.
  UiCtrl::SelHardDiskWnd::VolumeItem* ToTheTile(const std::string& name) {
    EnumCollectPartition* e = GetEnumCollectPartition();
    e->StartEnumThread();
    EXPECT_TRUE(e->WaitUntilIdle(60000));
    OpenMainWindow(window_, pages_);
    PostCommand(window_.get(), UiCtrl::kCmdNext, pages_.fileType());
    UiCtrl::SelDataLostPartitionWnd* target = pages_.target();
    EXPECT_EQ(window_->currentPage(), target);
    EXPECT_TRUE(PumpUntil([&] {
      if (target->timerRunning()) target->onTick();
      return !target->timerRunning();
    }));
    target->ResetLayout(0);
    RunPosted();
    for (UiCtrl::SelHardDiskWnd* group : {&target->volumeGroup(), &target->lostGroup()})
      for (const auto& [id, it] : group->container()->items()) {
        auto* t = static_cast<UiCtrl::SelHardDiskWnd::VolumeItem*>(it.get());
        if (t->name.rfind(name, 0) != 0) continue;
        auto* c = group->container();
        const UiCtrl::WinRect r = t->GetRect();
        Click(c, QPoint((r.l + r.r) / 2, (r.t + r.b) / 2 - c->scrollPosition()));
        RunPosted();
        return t;
      }
    ADD_FAILURE() << "no tile " << name;
    return nullptr;
  }

  // Scan, and wait until the scan page shows its end.
  bool ScanToTheEnd() {
    UiCtrl::SelDataLostPartitionWnd* target = pages_.target();
    Click(target, Centre(target->scanItem()->GetRect()));
    RunPosted();
    if (window_->currentPage() != pages_.scan()) return false;
    UiCtrl::RecoveryGraphWnd* page = pages_.scan();
    return PumpUntil([&] { return ScanShownEnded(page) && manager_->PendingCount() == 0; }, 240000);
  }

  BrowserTreeModel& PathModel() { return *ScanBrowser(pages_)->leftView()->tree(0)->Model(); }

  ShippedDir dir_;
  TempDir tmp_;
  RecordingPrompts prompts_;
  UiCtrl::IPrompts* before_ = nullptr;
  std::unique_ptr<FileSelCtrl::CFileVirtualNodeManager> manager_;
  std::unique_ptr<FileSelCtrl::CFileSelCtrlConfig> config_;
  const FlowBrowser browser_{before_, manager_, config_};
  WizardPages pages_;
  std::unique_ptr<CQorUIDlg> window_;
};

TEST_F(TargetFlowTest, DrivesWithNoVolumeAreTilesAndCarvingBringsTheirFilesBack) {
  namespace fs = std::filesystem;
  // An all-zero 64 MiB drive, and an 8 MiB one holding pictures at sector boundaries with no
  // table and no file system around them.
  const std::string zero = tmp_.file("zero.img"), bare = tmp_.file("bare.img");
  std::ofstream(zero, std::ios::binary).close();
  ASSERT_EQ(truncate(zero.c_str(), 64 << 20), 0);
  std::vector<uint8_t> disk(8 << 20, 0);
  std::map<std::string, std::string> wanted;  // sha256 -> name
  size_t at = 64 * 1024;
  for (const char* name : {"exif.jpg", "jfif_baseline.jpg", "png.png", "gif89a.gif"}) {
    const std::vector<uint8_t> bytes = ReadXzFile(std::string(SELVO_FIXTURES_DIR) + "/raw/" + name + ".xz");
    ASSERT_FALSE(bytes.empty()) << name;
    ASSERT_LT(at + bytes.size(), disk.size());
    std::copy(bytes.begin(), bytes.end(), disk.begin() + static_cast<ptrdiff_t>(at));
    wanted[Sha256(bytes)] = name;
    at = (at + bytes.size() + 65536) / 4096 * 4096;
  }
  std::ofstream(bare, std::ios::binary)
      .write(reinterpret_cast<const char*>(disk.data()), static_cast<std::streamsize>(disk.size()));
  const std::string bareHash = Sha256Of(bare);
  InstallDriveTable(ParseDriveList(zero + ":" + bare));

  // Both drives are tiles of the lost group, which has its header and count; the scan of the
  // second is a lost-partition scan.
  UiCtrl::SelHardDiskWnd::VolumeItem* tile = ToTheTile("Lost partition-2");
  ASSERT_NE(tile, nullptr);
  UiCtrl::SelDataLostPartitionWnd* target = pages_.target();
  EXPECT_EQ(target->volumeGroup().GetTileCount(), 0);
  EXPECT_EQ(target->lostGroup().GetTileCount(), 2);
  ASSERT_NE(target->lostGroup().title(), nullptr);
  EXPECT_TRUE(target->lostGroup().title()->isVisible());
  EXPECT_EQ(target->lostGroup().title()->titleText, GetLangString("1") + " (2)");
  EXPECT_EQ(target->selectedTile(), tile);
  RunPosted();
  SaveShot(*window_, "target-page-no-volume.png");

  ASSERT_TRUE(ScanToTheEnd());
  EXPECT_EQ(GetRecoveryGraph()->nLossKind.load(), 1);
  RunPosted();
  // The target is named with the unknown type; the carved files are under "More Lost Files".
  const std::vector<std::string> labels = TopLabels(PathModel());
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(PathModel().LabelOf(PathModel().RootIndex()).toStdString().rfind("Lost partition-2 (*:UNKONWN)", 0), 0u)
      << PathModel().LabelOf(PathModel().RootIndex()).toStdString();
  EXPECT_EQ(labels.front(), "More Lost Files") << ::testing::PrintToString(labels);
  for (const std::string& l : labels) {
    EXPECT_EQ(l.find("RAW"), std::string::npos) << l;
    EXPECT_EQ(l.find("FAT12"), std::string::npos) << l;
  }
  SaveShot(*window_, "scan-page-carved.png");

  // What the window found comes back byte for byte.
  const std::string out = tmp_.file("out");
  fs::create_directories(out);
  for (CFileSystemNode* r : GetRecoveryGraph()->GetRoots()) {
    char made[4096] = {};
    CFileRecoverer recoverer;
    EXPECT_EQ(recoverer.RecoverTree(nullptr, GetRecoveryGraph()->GetScanDevice(), r, out.c_str(), made,
                                    sizeof made),
              0);
  }
  std::set<std::string> back;
  for (const auto& e : fs::recursive_directory_iterator(out))
    if (e.is_regular_file()) back.insert(Sha256Of(e.path().string()));
  for (const auto& [hash, name] : wanted) EXPECT_EQ(back.count(hash), 1u) << name;

  window_->close();
  RunPosted();
  EXPECT_EQ(Sha256Of(bare), bareHash);  // read only
}

// A disk whose table was wiped, with three volumes behind it (NTFS, FAT32, FAT16): offered whole
// under the lost group's header, never named FAT12, and its deep scan ends with each file system
// as a root of its own.
TEST_F(TargetFlowTest, AWipedTableGivesOneLostTileAndThePartitionsComeBackApart) {
  const std::string image = tmp_.file("lost-table.img");
  const std::vector<uint8_t> bytes = ReadXzFile(std::string(SELVO_FIXTURES_DIR) + "/deep/lost-table.img.xz");
  ASSERT_FALSE(bytes.empty());
  std::ofstream(image, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  InstallDriveTable(ParseDriveList(image));

  UiCtrl::SelHardDiskWnd::VolumeItem* tile = ToTheTile("Lost partition-1");
  ASSERT_NE(tile, nullptr);
  UiCtrl::SelDataLostPartitionWnd* target = pages_.target();
  EXPECT_EQ(target->lostGroup().GetTileCount(), 1);
  EXPECT_TRUE(target->lostGroup().title()->isVisible());
  EXPECT_EQ(target->lostGroup().title()->titleText, GetLangString("1") + " (1)");
  EXPECT_EQ(tile->name.find("FAT12"), std::string::npos) << tile->name;

  ASSERT_TRUE(ScanToTheEnd());
  RunPosted();
  const std::vector<std::string> roots = TopLabels(PathModel());
  for (const char* fileSystem : {"NTFS", "FAT32", "FAT16"}) {
    int n = 0;
    for (const std::string& r : roots) n += r.find(fileSystem) != std::string::npos ? 1 : 0;
    EXPECT_EQ(n, 1) << fileSystem << " in " << ::testing::PrintToString(roots);
  }
  for (const std::string& r : roots) EXPECT_EQ(r.find("FAT12"), std::string::npos) << r;
  EXPECT_EQ(GetRecoveryGraph()->TargetCaption.find("FAT12"), std::string::npos)
      << GetRecoveryGraph()->TargetCaption;
  SaveShot(*window_, "scan-page-deep-end.png");
  window_->close();
  RunPosted();
}

}  // namespace
