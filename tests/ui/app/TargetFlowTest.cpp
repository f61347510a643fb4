// Drives on which no volume was found, through the main window as a user meets them: every drive
// is a tile under the lost partitions' own header, and a scan of one runs every search, carving
// included, so that the files on a disk without table or file system come back.

#include <QApplication>
#include <QCryptographicHash>
#include <QMouseEvent>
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
#include "tests/support/FakeDrive.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/ui/support/MainWindowFlow.h"
#include "ui/app/QorUIDlg.h"
#include "ui/app/WizardPages.h"
#include "uikit/core/Messages.h"
#include "ui/pages/RecoveryGraphWnd.h"
#include "ui/pages/RecoveryProgressWnd.h"
#include "ui/pages/SelHardDiskWnd.h"
#include "uikit/skin/UiMessageEvent.h"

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
      // Without a count in brackets; a partition's file system stays.
      const int cut = label.lastIndexOf(" (");
      bool count = false;
      if (cut > 0 && label.endsWith(')')) label.mid(cut + 2, label.size() - cut - 3).toInt(&count);
      out.push_back((count ? label.left(cut) : label).toStdString());
      if (depth < 1) stack.push_back({c, depth + 1});
    }
  }
  return out;
}

class TargetFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallFlowBrowser(browser_, prompts_); }
  void TearDown() override {
    drive_.OpenReadGate();  // nothing may stay held whatever failed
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

  // Recovers every root the window's scan left through the engine's writer into a new folder;
  // the hashes of the files written.
  std::set<std::string> RecoverEveryRoot() {
    namespace fs = std::filesystem;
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
    return back;
  }

  // The disk with NTFS, FAT32 and Ext3 behind a wiped table, unpacked; empty when it is not.
  std::string UnpackThreeLost() {
    const std::string image = tmp_.file("three-lost.img");
    const std::vector<uint8_t> bytes = ReadXzFile(std::string(SELVO_FIXTURES_DIR) + "/deep/three-lost.img.xz");
    if (bytes.empty()) return {};
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return image;
  }

  BrowserTreeModel& PathModel() { return *ScanBrowser(pages_)->leftView()->tree(0)->Model(); }

  ShippedDir dir_;
  TempDir tmp_;
  RecordingPrompts prompts_;
  UiCtrl::IPrompts* before_ = nullptr;
  std::unique_ptr<FileSelCtrl::CFileVirtualNodeManager> manager_;
  std::unique_ptr<FileSelCtrl::CFileSelCtrlConfig> config_;
  const FlowBrowser browser_{before_, manager_, config_};
  FakeDrive drive_{1};
  WizardPages pages_;
  std::unique_ptr<CQorUIDlg> window_;
};

TEST_F(TargetFlowTest, DrivesWithNoVolumeAreTilesAndCarvingBringsTheirFilesBack) {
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
  UiCtrl::SelHardDiskWnd::VolumeItem* tile = ToTheTile("bare.img");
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
  // The target is named as its tile, by its drive (no partition: nothing was found there),
  // without a file system nothing recognised; the carved files are under "More Lost Files".
  const std::vector<std::string> labels = TopLabels(PathModel());
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(PathModel().LabelOf(PathModel().RootIndex()).toStdString(), "bare.img");
  EXPECT_EQ(labels.front(), "More Lost Files") << ::testing::PrintToString(labels);
  for (const std::string& l : labels) {
    EXPECT_EQ(l.find("RAW"), std::string::npos) << l;
    EXPECT_EQ(l.find("FAT12"), std::string::npos) << l;
  }
  SaveShot(*window_, "scan-page-carved.png");

  // What the window found comes back byte for byte.
  const std::set<std::string> back = RecoverEveryRoot();
  for (const auto& [hash, name] : wanted) EXPECT_EQ(back.count(hash), 1u) << name;

  window_->close();
  RunPosted();
  EXPECT_EQ(Sha256Of(bare), bareHash);  // read only
}

// A disk whose table was wiped, with an NTFS, a FAT32 and an Ext3 volume behind it, each holding
// folders of the same names: offered whole under the lost group's header, never named FAT12;
// while its deep scan runs (held at the disk's free end, then paused) each file system found so
// far is a folder of its own, and the scan ends with each partition as a root of its own whose
// files come back byte for byte.
TEST_F(TargetFlowTest, AWipedTableGivesOneLostTileAndItsFileSystemsStayApart) {
  const std::string image = UnpackThreeLost();
  ASSERT_FALSE(image.empty());
  ASSERT_TRUE(drive_.SetContentFile(image));
  InstallDriveTable({drive_.Entry("three-lost")});

  UiCtrl::SelHardDiskWnd::VolumeItem* tile = ToTheTile("three-lost");
  ASSERT_NE(tile, nullptr);
  UiCtrl::SelDataLostPartitionWnd* target = pages_.target();
  EXPECT_EQ(target->lostGroup().GetTileCount(), 1);
  EXPECT_TRUE(target->lostGroup().title()->isVisible());
  EXPECT_EQ(target->lostGroup().title()->titleText, GetLangString("1") + " (1)");
  EXPECT_EQ(tile->name.find("FAT12"), std::string::npos) << tile->name;

  // Held at the free sectors after the last volume (sector 141312), then paused.
  drive_.CloseReadGate(141312ull * 512);
  UiCtrl::RecoveryGraphWnd* page = pages_.scan();
  Click(target, Centre(target->scanItem()->GetRect()));
  RunPosted();
  ASSERT_EQ(window_->currentPage(), page);
  ASSERT_TRUE(PumpUntil([&] { return drive_.HeldReads() > 0; }, 120000));
  // The reading is held, but each search still works through the blocks already read, at its
  // own pace: pause once every file system before the gate has shown its folder.
  auto liveFolders = [&] {
    BrowserTreeModel& m = PathModel();
    int found = 0;
    for (const char* fileSystem : {"(NTFS)", "(FAT32)", "(EXT"})
      for (int r = 0; r < m.rowCount(m.RootIndex()); ++r)
        if (m.LabelOf(m.index(r, 0, m.RootIndex())).toStdString().find(fileSystem) != std::string::npos) {
          ++found;
          break;
        }
    return found;
  };
  EXPECT_TRUE(PumpUntil([&] { return liveFolders() == 3; }, 120000)) << liveFolders();
  UiCtrl::UiMessageEvent pause(UiCtrl::kWmCommand, static_cast<uintptr_t>(UiCtrl::RecoveryProgressWnd::kPause), 0);
  QApplication::sendEvent(&page->strip(), &pause);
  drive_.OpenReadGate();
  FileSelCtrl::CFileTreeCtrl* pathTree = ScanBrowser(pages_)->leftView()->tree(0);
  ASSERT_TRUE(PumpUntil([&] { return pathTree->IsBrowsing() && manager_->PendingCount() == 0; }, 60000));
  RunPosted();
  BrowserTreeModel& pm = PathModel();
  std::vector<std::string> live;
  QModelIndex fatFolder;
  for (int r = 0; r < pm.rowCount(pm.RootIndex()); ++r) {
    const QModelIndex c = pm.index(r, 0, pm.RootIndex());
    live.push_back(pm.LabelOf(c).toStdString());
    if (live.back().rfind("Lost partition-", 0) == 0 && live.back().find("(FAT32)") != std::string::npos) fatFolder = c;
  }
  // Only the file systems' folders at the top, one for each; the folder names below them.
  for (const std::string& l : live) EXPECT_EQ(l.rfind("Lost partition-", 0), 0u) << l;
  for (const char* fileSystem : {"(NTFS)", "(FAT32)", "(EXT"}) {
    int n = 0;
    for (const std::string& l : live) n += l.find(fileSystem) != std::string::npos ? 1 : 0;
    EXPECT_EQ(n, 1) << fileSystem << " in " << ::testing::PrintToString(live);
  }
  ASSERT_TRUE(fatFolder.isValid()) << ::testing::PrintToString(live);
  std::set<std::string> fatFolders;
  for (int r = 0; r < pm.rowCount(fatFolder); ++r) {
    const QString l = pm.LabelOf(pm.index(r, 0, fatFolder));
    fatFolders.insert(l.left(l.lastIndexOf(" (")).toStdString());
  }
  for (const char* folder : {"Docs", "Photos", "Data"}) EXPECT_EQ(fatFolders.count(folder), 1u) << folder;
  for (int r = 0; r < pm.rowCount(pm.RootIndex()); ++r) pathTree->expand(pm.index(r, 0, pm.RootIndex()));
  RunPosted();
  SaveShot(*window_, "scan-page-deep-live.png");

  UiCtrl::UiMessageEvent resume(UiCtrl::kWmCommand, static_cast<uintptr_t>(UiCtrl::RecoveryProgressWnd::kContinue), 0);
  QApplication::sendEvent(&page->strip(), &resume);
  ASSERT_TRUE(PumpUntil([&] { return ScanShownEnded(page) && manager_->PendingCount() == 0; }, 240000));
  RunPosted();
  const std::vector<std::string> roots = TopLabels(PathModel());
  for (const char* fileSystem : {"(NTFS)", "(FAT32)", "(EXT3)"}) {
    int n = 0;
    for (const std::string& r : roots) n += r.find(fileSystem) != std::string::npos ? 1 : 0;
    EXPECT_EQ(n, 1) << fileSystem << " in " << ::testing::PrintToString(roots);
  }
  for (const std::string& r : roots) EXPECT_EQ(r.find("FAT12"), std::string::npos) << r;
  EXPECT_EQ(GetRecoveryGraph()->TargetCaption.find("FAT12"), std::string::npos)
      << GetRecoveryGraph()->TargetCaption;
  EXPECT_EQ(GetRecoveryGraph()->GetRoots().size(), 3u);
  SaveShot(*window_, "scan-page-deep-end.png");

  // Every live file of the three volumes comes back byte for byte.
  const std::set<std::string> back = RecoverEveryRoot();
  std::ifstream truth(std::string(SELVO_FIXTURES_DIR) + "/deep/three-lost.truth.tsv");
  std::string line;
  int files = 0;
  while (std::getline(truth, line)) {
    const std::string hash = line.substr(line.rfind('\t') + 1);
    EXPECT_EQ(back.count(hash), 1u) << line;
    ++files;
  }
  EXPECT_EQ(files, 12);
  window_->close();
  RunPosted();
}

// A close asked for while the deep scan's end-of-scan wait is up is not lost: the window stays
// while the wait runs and closes once it has ended. The wait lets a click on the caption's close button
// (which asks the exit question) reach the window, and no other input.
TEST_F(TargetFlowTest, ACloseDuringTheEndOfScanWaitClosesOnceTheWaitEnds) {
  const std::string image = UnpackThreeLost();
  ASSERT_FALSE(image.empty());
  InstallDriveTable(ParseDriveList(image));
  ASSERT_NE(ToTheTile("three-lost"), nullptr);
  bool letThrough = false, closeLetThrough = false, bodyHeld = false, heldOpen = false;
  prompts_.onWaitTip = [&](const UiCtrl::WaitTipRequest& r) {
    letThrough = static_cast<bool>(r.letThrough);
    if (!letThrough) return;
    const UiCtrl::WinRect close = window_->captionItem(UiCtrl::kCmdClose)->GetRect();
    const QPointF onClose((close.l + close.r) / 2, (close.t + close.b) / 2), onBody(400, 400);
    QMouseEvent pressOnClose(QEvent::MouseButtonPress, onClose, window_->mapToGlobal(onClose), Qt::LeftButton,
                             Qt::LeftButton, Qt::NoModifier);
    QMouseEvent pressOnBody(QEvent::MouseButtonPress, onBody, window_->mapToGlobal(onBody), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier);
    closeLetThrough = r.letThrough(window_.get(), &pressOnClose);
    bodyHeld = !r.letThrough(window_.get(), &pressOnBody);
    window_->close();
    RunPosted();
    heldOpen = window_->isVisible();
  };
  UiCtrl::SelDataLostPartitionWnd* target = pages_.target();
  Click(target, Centre(target->scanItem()->GetRect()));
  ASSERT_TRUE(PumpUntil([&] { return !window_->isVisible(); }, 120000));
  EXPECT_TRUE(letThrough);
  EXPECT_TRUE(closeLetThrough);
  EXPECT_TRUE(bodyHeld);
  EXPECT_TRUE(heldOpen);
}

}  // namespace
