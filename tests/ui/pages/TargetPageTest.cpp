// The scan target page over real enumerations of test images named as drives: waiting, the
// groups filled, tiles clicked and scrolled, a refresh, an unplugged disk.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHelpEvent>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "engine/EnumCollectPartition.h"
#include "engine/RecoveryController.h"
#include "engine/RecoveryGraph.h"
#include "fs/volume/FileSystems.h"
#include "platform/DriveTable.h"
#include "platform/Event.h"
#include "platform/Language.h"
#include "storage/ScanTarget.h"
#include "storage/StorageDevice.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeDrive.h"
#include "tests/support/FakeMountTable.h"
#include "tests/support/FakeVolumeAnalyzers.h"
#include "tests/support/NtfsImages.h"
#include "tests/support/PartitionTestKit.h"
#include "tests/support/RecordingUsageReporter.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/Wait.h"
#include "tests/ui/pages/ShippedDir.h"
#include "tests/ui/support/MouseSend.h"
#include "tests/ui/support/TestPage.h"
#include "uikit/core/Messages.h"
#include "ui/pages/SelDataLostPartitionWnd.h"

using namespace UiCtrl;
using namespace testsupport;
using Tile = SelHardDiskWnd::VolumeItem;

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

std::vector<std::string> Names(SelHardDiskWnd& group) {
  std::vector<std::string> out;
  for (const auto& [id, it] : group.container()->items()) out.push_back(static_cast<Tile*>(it.get())->name);
  return out;
}

Tile* TileNamed(SelHardDiskWnd& group, const std::string& prefix) {
  for (const auto& [id, it] : group.container()->items()) {
    auto* t = static_cast<Tile*>(it.get());
    if (t->name.rfind(prefix, 0) == 0) return t;
  }
  return nullptr;
}

class TargetPageTest : public ::testing::Test {
 protected:
  // The images are decompressed once into the build folder and kept for later runs (each
  // case runs as a process of its own, several at once). A finished file appears whole, and
  // the first one made is never replaced by a later one: a drive is known by its inode, so a
  // case whose image changed under it would see its disk as unplugged.
  static std::string Image(const std::string& name, const std::string& source,
                           const std::function<void(const std::string&)>& make) {
    const std::string folder = std::string(SELVO_SHOTS_DIR) + "../target-page-images/";
    QDir().mkpath(QString::fromStdString(folder));
    const std::string path = folder + name;
    const QFileInfo kept(QString::fromStdString(path));
    const bool stale = kept.exists() && kept.lastModified() < QFileInfo(QString::fromStdString(source)).lastModified();
    if (!kept.exists() || stale) {
      const std::string part = path + ".part" + std::to_string(getpid());
      make(part);
      if (stale) {
        std::rename(part.c_str(), path.c_str());
      } else {
        // Fails when another case was first: its file stays.
        ::link(part.c_str(), path.c_str());
        std::remove(part.c_str());
      }
    }
    return path;
  }
  static void SetUpTestSuite() {
    const std::string fatXz = std::string(FAT_FIXTURE_DIR) + "/fat32.img.xz";
    fatImage = Image("fat32.img", fatXz,
                     [&](const std::string& to) { targetstest::DecompressXzToFile(fatXz, to); });
    const std::string gptXz = targetstest::FixturePath("gpt.img.xz");
    gptImage = Image("gpt.img", gptXz,
                     [&](const std::string& to) { targetstest::DecompressXzToFile(gptXz, to); });
    ntfsImage = Image("ntfs512.img", std::string(NTFS_FIXTURE_DIR) + "/ntfs512.img.xz",
                      [](const std::string& to) {
      std::ofstream out(to, std::ios::binary);
      const auto& bytes = NtfsImage("ntfs512");
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    });
  }
  void SetUp() override {
    before_ = GetPrompts();
    SetPrompts(&prompts);
    const std::string &fat = fatImage, &gpt = gptImage, &ntfs = ntfsImage;
    InstallDriveTable(ParseDriveList(fat + ":" + ntfs + ":" + gpt));
    window.resize(995, 627);
    page = std::make_unique<SelDataLostPartitionWnd>(&enumerator, &graph, tmp.file("home"));
    page->Create(&window, 0, 0, 995, 627, false);
    page->ResetLayout(0);
    page->show();
    window.show();
  }
  void TearDown() override {
    graph.SelectPartition(nullptr);
    page.reset();
    SetPrompts(before_);
    EXPECT_TRUE(prompts.allAnswered());
    ClearInstalledDriveTable();
  }
  void RunEnumeration() {
    enumerator.StartEnumThread();
    ASSERT_TRUE(enumerator.WaitUntilIdle(60000));
    ASSERT_TRUE(PumpUntil([&] {
      page->onTick();
      return !page->timerRunning();
    }));
    page->ResetLayout(0);
  }
  void ClickTile(SelHardDiskWnd& group, Tile* tile) {
    ASSERT_NE(tile, nullptr);
    auto* c = group.container();
    const WinRect r = tile->GetRect();
    Click(c, QPoint((r.l + r.r) / 2, (r.t + r.b) / 2 - c->scrollPosition()));
    RunPosted();
  }
  void ClickScan() {
    Click(page.get(), Centre(page->scanItem()->GetRect()));
    RunPosted();
  }
  bool Posted(int id) {
    for (const Command& c : window.commands)
      if (c.msg == kWmCommand && c.wParam == static_cast<uintptr_t>(id)) return true;
    return false;
  }

  static std::string fatImage, gptImage, ntfsImage;
  ShippedDir dir;
  ScriptedPrompts prompts;
  IPrompts* before_ = nullptr;
  RecordingUsageReporter usage;
  TempDir tmp;
  EnumCollectPartition enumerator{false};
  RecoveryGraph graph;
  RecordingWindow window;
  std::unique_ptr<SelDataLostPartitionWnd> page;
};

std::string TargetPageTest::fatImage, TargetPageTest::gptImage, TargetPageTest::ntfsImage;

TEST_F(TargetPageTest, WaitsForTheEnumerationThenFillsTheGroups) {
  auto* title = page->volumeGroup().title();
  std::set<int> frames;
  for (int i = 0; i < 12; ++i) {
    page->onTick();
    frames.insert(title->frame);
  }
  EXPECT_EQ(frames.size(), 12u);
  EXPECT_EQ(title->waiting, 1);
  EXPECT_FALSE(page->scanItem()->enabled());
  page->OnCommand(kCmdHome);  // ignored while waiting
  EXPECT_TRUE(usage.Events().empty());
  SaveShot(*page, "target-page-waiting.png");

  RunEnumeration();
  const std::string hdd = GetLangString("HardDiskDriver");
  EXPECT_EQ(title->titleText, hdd + " (2)");
  EXPECT_EQ(title->waiting, 0);
  const std::vector<std::string> volumes = Names(page->volumeGroup());
  ASSERT_EQ(volumes.size(), 2u);
  // Each names its device where a drive letter would stand.
  EXPECT_NE(volumes[0].find("(fat32.img:FAT32)"), std::string::npos) << volumes[0];
  EXPECT_EQ(volumes[1], "TESTVOL (ntfs512.img:NTFS)");
  const std::vector<std::string> lost = Names(page->lostGroup());
  ASSERT_FALSE(lost.empty());
  // The gap after the GPT disk's partitions names its disk and says it is unallocated space.
  EXPECT_EQ(lost.back(), GetLangString("LostDesc") + "-1 (gpt.img)");
  const Tile* gapTile = TileNamed(page->lostGroup(), GetLangString("LostDesc"));
  ASSERT_NE(gapTile, nullptr);
  EXPECT_EQ(gapTile->note, GetLangString("LostUnallocated"));
  for (size_t i = 0; i + 1 < lost.size(); ++i)
    EXPECT_NE(lost[i].find("(*:UNKONWN)"), std::string::npos) << lost[i];
  EXPECT_EQ(page->specialGroup().GetTileCount(), 0);
  EXPECT_FALSE(page->scanItem()->enabled());

  // The NTFS tile: selected, framed, and Scan hands it over.
  Tile* ntfs = TileNamed(page->volumeGroup(), "TESTVOL");
  ClickTile(page->volumeGroup(), ntfs);
  EXPECT_EQ(page->selectedTile(), ntfs);
  EXPECT_TRUE(page->scanItem()->enabled());
  const QImage shot = page->volumeGroup().container()->grab().toImage();
  const WinRect r = ntfs->GetRect();
  EXPECT_EQ(shot.pixelColor(r.l + 1, r.t + 30), QColor(0x27, 0x30, 0x39));
  EXPECT_EQ(shot.pixelColor(r.l + 3, r.t + 4), QColor(Qt::white));
  ClickScan();
  EXPECT_TRUE(Posted(kCmdScan));
  EXPECT_EQ(graph.GetSelectedPartition(), ntfs->target);
  EXPECT_EQ(graph.nLossKind.load(), 0);
  EXPECT_EQ(graph.TargetCaption, "Drive ntfs512.img");

  // A lost tile gives the complete search.
  window.commands.clear();
  Tile* gap = TileNamed(page->lostGroup(), GetLangString("LostDesc"));
  ClickTile(page->lostGroup(), gap);
  EXPECT_EQ(ntfs->selected, 0);
  ClickScan();
  EXPECT_TRUE(Posted(kCmdScan));
  EXPECT_EQ(graph.nLossKind.load(), 1);
  EXPECT_EQ(graph.TargetCaption, gap->name);
  SaveShot(*page, "target-page-lost-selected.png");

  // Hovering a tile frames it in the light colour.
  auto* c = page->volumeGroup().container();
  Tile* fat = TileNamed(page->volumeGroup(), volumes[0]);
  MoveTo(c, Centre(fat->GetRect()));
  EXPECT_EQ(c->grab().toImage().pixelColor(fat->GetRect().l + 1, fat->GetRect().t + 30),
            QColor(0xCC, 0xD9, 0xE2));
}

// The arrows follow the tiles as they lie on the page, across the groups: Right along a row,
// Down from the volumes' last row into the lost partitions' first, Up back; a key with no tile
// that way leaves the focus where it is.
TEST_F(TargetPageTest, TheArrowsMoveBetweenTheTilesOfEveryGroup) {
  RunEnumeration();
  QApplication::setActiveWindow(&window);
  auto* volumes = page->volumeGroup().container();
  auto* lost = page->lostGroup().container();
  ASSERT_EQ(volumes->items().size(), 2u);
  ASSERT_GE(lost->items().size(), 2u);
  volumes->FocusItem(volumes->items().at(0).get());
  const auto press = [](Qt::Key key) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, key);
    RunPosted();
  };
  press(Qt::Key_Right);
  EXPECT_EQ(volumes->focusedItem(), volumes->items().at(1).get());
  press(Qt::Key_Down);
  EXPECT_TRUE(lost->hasFocus());
  EXPECT_EQ(lost->focusedItem(), lost->items().at(1).get()) << "the tile below, in the same column";
  press(Qt::Key_Up);
  EXPECT_TRUE(volumes->hasFocus());
  EXPECT_EQ(volumes->focusedItem(), volumes->items().at(1).get());
  press(Qt::Key_Up);  // no tile above: the special group is empty
  EXPECT_TRUE(volumes->hasFocus());
  EXPECT_EQ(volumes->focusedItem(), volumes->items().at(1).get());
  // Nothing is chosen by moving: Space chooses.
  EXPECT_EQ(page->selectedTile(), nullptr);
  press(Qt::Key_Space);
  EXPECT_EQ(page->selectedTile(), volumes->items().at(1).get());
}

TEST_F(TargetPageTest, RefreshEmptiesAtOnceAndRefills) {
  RunEnumeration();
  ASSERT_EQ(page->volumeGroup().GetTileCount(), 2);
  // The refresh item of the volume title.
  auto* title = page->volumeGroup().title();
  UiItem* refresh = title->item(900);
  ASSERT_NE(refresh, nullptr);
  title->grab();  // the paint places the item at the bar's right end
  ASSERT_TRUE(refresh->IsShown());
  Click(title, Centre(refresh->GetRect()));
  RunPosted();
  EXPECT_EQ(page->volumeGroup().GetTileCount(), 0);
  EXPECT_EQ(page->lostGroup().GetTileCount(), 0);
  EXPECT_EQ(page->volumeGroup().title()->titleText, GetLangString("HardDiskDriver") + " (0)");
  EXPECT_EQ(usage.Events(), std::vector<int>{8456});
  EXPECT_TRUE(page->timerRunning());
  ASSERT_TRUE(enumerator.WaitUntilIdle(60000));
  ASSERT_TRUE(PumpUntil([&] {
    page->onTick();
    return !page->timerRunning();
  }));
  EXPECT_EQ(page->volumeGroup().GetTileCount(), 2);
}

// A controller whose scan ignores Stop until its gate opens and then reads its target, as a
// search finishing its current block would.
struct GatedScan {
  std::atomic<bool> gate{false}, inScan{false}, skipRead{false}, read{false};
  std::atomic<bool> listsKeptAtRead{false};
  EnumCollectPartition* enumerator = nullptr;
};

class GatedController : public IRecoveryController {
 public:
  explicit GatedController(GatedScan& s) : s_(s) {}
  int GetVersion() override { return 0; }
  int Init(IRecoveryFilter*) override { return 1; }
  int Scan(IStorageDevice* target, IProgress*, IDirectoryTree*, const char*, int) override {
    s_.inScan = true;
    WaitUntil([&] { return s_.gate.load(); });
    if (s_.skipRead.load()) return 0;
    s_.listsKeptAtRead = s_.enumerator->IsDone();
    std::vector<uint8_t> sector(512);
    target->ReadSectors(sector.data(), 0, 1);
    s_.read = true;
    return 0;
  }
  void Release() override { delete this; }
  void SetFileSystem(EFileSystemType, const char*) override {}
  int GetFileSystemInfo(CFileNode*, int64_t*, int*) override { return 0; }
  void Reserved1() override {}
  void Reserved2() override {}
  void Stop() override {}

 private:
  GatedScan& s_;
};

// Waits like the default waiter; being asked to wait opens the scan's gate, as the scan would
// go on by itself while the GUI thread waits.
class GateOpeningWaiter : public IScanWaiter {
 public:
  explicit GateOpeningWaiter(GatedScan& s) : s_(s) {}
  bool WaitForThread(Event& ended, std::thread::id, uint32_t timeoutMs) override {
    ++asked;
    s_.gate = true;
    return ended.Wait(timeoutMs);
  }
  std::atomic<int> asked{0};

 private:
  GatedScan& s_;
};

TEST_F(TargetPageTest, ARefreshWaitsForAScanLetGoOfWithoutWaiting) {
  FakeClock clock;  // the driver's hold after a short scan passes at once
  RunEnumeration();
  Tile* ntfs = TileNamed(page->volumeGroup(), "TESTVOL");
  ClickTile(page->volumeGroup(), ntfs);
  ClickScan();
  ASSERT_EQ(graph.GetSelectedPartition(), ntfs->target);

  GatedScan scan;
  scan.enumerator = &enumerator;
  SetRecoveryControllerFactoryForTesting([&](int) { return new GatedController(scan); });
  GateOpeningWaiter waiter(scan);
  graph.SetWaiter(&waiter);
  // Whatever happens below, the scan ends and the driver lets go of this test's objects.
  const std::shared_ptr<void> cleanup(nullptr, [&](void*) {
    if (!scan.gate.load()) scan.skipRead = true;
    scan.gate = true;
    graph.WaitForReleases();
    graph.WaitScanThread();
    graph.SetWaiter(nullptr);
    SetRecoveryControllerFactoryForTesting({});
  });
  ASSERT_EQ(graph.DoScan(0), 0);
  ASSERT_TRUE(WaitUntil([&] { return scan.inScan.load(); }));
  graph.ReleaseController(false);  // going home

  page->OnCommand(kCmdHome);
  EXPECT_GE(waiter.asked.load(), 1);
  if (!scan.gate.load()) {
    ADD_FAILURE() << "the refresh started a run while the released scan still ran";
    scan.skipRead = true;  // its device is freed by now
    scan.gate = true;
  } else {
    EXPECT_TRUE(scan.read.load());
    EXPECT_TRUE(scan.listsKeptAtRead.load());
  }
  ASSERT_TRUE(enumerator.WaitUntilIdle(60000));
  ASSERT_TRUE(PumpUntil([&] {
    page->onTick();
    return !page->timerRunning();
  }));
  EXPECT_EQ(page->volumeGroup().GetTileCount(), 2);
}

TEST_F(TargetPageTest, NothingSelectedOrNotDoneGivesMinusOne) {
  EXPECT_EQ(page->DoClickScan(), -1);  // not enumerated
  RunEnumeration();
  EXPECT_EQ(page->DoClickScan(), -1);  // nothing selected
  EXPECT_TRUE(window.commands.empty());
}

// The disk is not asked on the window's thread: Scan hands the target over, and the scan finds
// out, on its own thread, that the disk does not open. Back on the page, nothing is selected.
TEST_F(TargetPageTest, AnUnpluggedDiskIsFoundOutByTheScanAndClearsTheSelection) {
  FakeDrive stick(256ull << 20);
  InstallDriveTable({stick.Entry("stick")});
  RunEnumeration();
  EXPECT_EQ(stick.OpenHandles(), 0) << "the tiles hold no disk open";
  Tile* drive = TileNamed(page->lostGroup(), "stick");  // nothing found on it: named by its device
  ClickTile(page->lostGroup(), drive);
  stick.Unplug();
  const int opens = stick.Opens();
  EXPECT_EQ(page->DoClickScan(), 0);
  EXPECT_EQ(stick.Opens(), opens) << "the window's thread opened the disk";
  EXPECT_EQ(graph.GetSelectedPartition(), drive->target);

  graph.DoScan(RECOVERY_MODE_COMPLETE);
  graph.WaitScanThread();
  EXPECT_EQ(graph.bTargetUnopened.load(), 1);
  EXPECT_EQ(graph.bDeviceLost.load(), 1);
  EXPECT_TRUE(graph.GetRoots().empty());

  page->OnCommand(kCmdBackToTargets);
  EXPECT_EQ(page->selectedTile(), nullptr);
  EXPECT_EQ(drive->selected, 0);
  EXPECT_FALSE(page->scanItem()->enabled());
  SaveShot(*page, "target-page-not-available.png");
}

// A disk that looks like the machine's own: drive "sdz" (an image file read through the drive
// layer's whole-disk path) with an NTFS partition mounted at "/" and a partition of no known
// file system, the fake mount table saying where they are mounted, and a desktop user's home
// whose user-dirs.dirs the test writes before the page reads it.
class TargetPageHomeTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kPart1 = 2048, kPart2 = 102048, kPartSectors = 100000;

  void SetUp() override {
    before_ = GetPrompts();
    SetPrompts(&prompts);
    const std::string image = tmp.file("sdz.img");
    {
      std::ofstream out(image, std::ios::binary);
      const std::vector<uint8_t> mbr =
          targetstest::MbrSector({{0x07, kPart1, kPartSectors}, {0x83, kPart2, kPartSectors}});
      out.write(reinterpret_cast<const char*>(mbr.data()), static_cast<std::streamsize>(mbr.size()));
    }
    std::filesystem::resize_file(image, (kPart2 + kPartSectors) * 512);
    mounts.AddDisk("sdz", 8, 240, kPart2 + kPartSectors);
    mounts.AddPartition("sdz", "sdz1", 1, 8, 241, kPart1, kPartSectors);
    mounts.AddPartition("sdz", "sdz2", 2, 8, 242, kPart2, kPartSectors);
    // The whole-disk path asks /sys/block whether the disk is still there.
    std::filesystem::create_directories(mounts.SysfsRoot() + "/block");
    std::filesystem::create_directory_symlink("../class/block/sdz", mounts.SysfsRoot() + "/block/sdz");
    mounts.AddMountLine("20 1 8:241 / / rw - ntfs3 /dev/sdz1 rw");
    mounts.SetSpace("/", 50ull << 30, 30ull << 30, 30ull << 30);
    analysers.Add(nullptr, kPart1, {FS_NTFS, kPartSectors, "SYS"});
    DriveEntry disk;
    disk.kind = DriveKind::Block;
    disk.path = image;
    disk.sysName = "sdz";
    InstallDriveTable({disk});
    home = tmp.file("home/u");
    std::filesystem::create_directories(home + "/.config");
    window.resize(995, 627);
  }
  void TearDown() override {
    graph.SelectPartition(nullptr);
    page.reset();
    SetPrompts(before_);
    ClearInstalledDriveTable();
  }
  void WriteUserDirs(const std::string& text) {
    std::ofstream(home + "/.config/user-dirs.dirs") << text;
  }
  // The page as the main window makes it, after the enumeration has run.
  void ShowPage() { ShowPageFor(home); }
  // userHome "": the page asks whose behalf the program runs on.
  void ShowPageFor(const std::string& userHome) {
    page = std::make_unique<SelDataLostPartitionWnd>(&enumerator, &graph, userHome);
    page->Create(&window, 0, 0, 995, 627, false);
    page->ResetLayout(0);
    page->show();
    window.show();
    enumerator.StartEnumThread();
    ASSERT_TRUE(enumerator.WaitUntilIdle(60000));
    ASSERT_TRUE(PumpUntil([&] {
      page->onTick();
      return !page->timerRunning();
    }));
    page->ResetLayout(0);
  }
  void Choose(SelHardDiskWnd& group, Tile* tile) {
    ASSERT_NE(tile, nullptr);
    Click(group.container(), Centre(tile->GetRect()));
    RunPosted();
    window.commands.clear();
    Click(page.get(), Centre(page->scanItem()->GetRect()));
    RunPosted();
  }
  std::vector<std::string> Locations() {
    std::vector<std::string> out;
    graph.GetLocations(out);
    return out;
  }
  bool ScanPosted() {
    for (const Command& c : window.commands)
      if (c.msg == kWmCommand && c.wParam == static_cast<uintptr_t>(kCmdScan)) return true;
    return false;
  }

  ShippedDir dir;
  ScriptedPrompts prompts;
  IPrompts* before_ = nullptr;
  RecordingUsageReporter usage;
  TempDir tmp;
  FakeMountTable mounts;
  FakeVolumeAnalyzers analysers;
  EnumCollectPartition enumerator{false};
  RecoveryGraph graph;
  RecordingWindow window;
  std::string home;
  std::unique_ptr<SelDataLostPartitionWnd> page;
};

TEST_F(TargetPageHomeTest, TheSystemVolumeGivesTheUsersFoldersAsTiles) {
  WriteUserDirs(
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
      "XDG_PICTURES_DIR=\"$HOME/Pics\"\n"
      "XDG_MUSIC_DIR=\"/0music\"\n"
      "XDG_VIDEOS_DIR=\"$HOME/Vids\"\n");
  ShowPage();
  ASSERT_EQ(Names(page->specialGroup()),
            (std::vector<std::string>{GetLangString("Desktop"), GetLangString("Libraries")}));
  ASSERT_EQ(Names(page->volumeGroup()), std::vector<std::string>{"SYS (sdz1:NTFS)"});
  EXPECT_EQ(Names(page->lostGroup()), std::vector<std::string>{"sdz2 (*:UNKONWN)"});
  Tile* system = page->systemTile();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->kind, kTileSystem);
  EXPECT_EQ(page->selectedTile(), system);
  EXPECT_TRUE(page->scanItem()->enabled());
  SaveShot(*page, "target-page-filled.png");

  // Folder tiles carry no usage bar: where a volume tile has its bar's frame, they are white.
  const auto barPixels = [](SelHardDiskWnd& group, Tile* tile) {
    const QImage shot = group.container()->grab().toImage();
    const WinRect r = tile->GetRect();
    std::set<QRgb> colours;
    for (int x = r.l + 150; x < r.r - 8; ++x)
      for (int y = r.t + 25; y < r.b - 25; ++y) colours.insert(shot.pixel(x, y) & 0xFFFFFF);
    return colours;
  };
  EXPECT_TRUE(barPixels(page->volumeGroup(), system).count(0xB2B2B2));
  for (const auto& [id, it] : page->specialGroup().container()->items())
    EXPECT_EQ(barPixels(page->specialGroup(), static_cast<Tile*>(it.get())),
              std::set<QRgb>{0xFFFFFF});

  // Libraries: the four folders in path order, then the volume's lost-files folder.
  Tile* libraries = TileNamed(page->specialGroup(), GetLangString("Libraries"));
  Choose(page->specialGroup(), libraries);
  EXPECT_TRUE(ScanPosted());
  EXPECT_EQ(system->selected, 0);
  EXPECT_EQ(graph.GetSelectedPartition(), system->target);
  EXPECT_EQ(Locations(), (std::vector<std::string>{"/0music", home + "/Docs", home + "/Pics",
                                                   home + "/Vids", "/LostFiles"}));
  EXPECT_EQ(graph.TargetCaption, GetLangString("Documents"));
  EXPECT_EQ(graph.nLossKind.load(), 0);

  // Desktop: its folder, then the lost-files folder; the earlier choice is gone.
  Choose(page->specialGroup(), TileNamed(page->specialGroup(), GetLangString("Desktop")));
  EXPECT_TRUE(ScanPosted());
  EXPECT_EQ(Locations(), (std::vector<std::string>{home + "/Schreibtisch", "/LostFiles"}));
  EXPECT_EQ(graph.TargetCaption, GetLangString("Desktop"));
  EXPECT_EQ(libraries->selected, 0);
}

TEST_F(TargetPageHomeTest, AHomeOnAVolumeTheDeletedFileSearchCannotReadGivesNoFolderTiles) {
  // The home lies on the second partition, mounted as ext4 (no file system the deleted-file
  // search reads), below the NTFS root.
  const std::string homeMount = tmp.file("home");
  mounts.AddMountLine("21 1 8:242 / " + homeMount + " rw - ext4 /dev/sdz2 rw");
  mounts.SetSpace(homeMount, 20ull << 30, 5ull << 30, 5ull << 30);
  WriteUserDirs("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
  ShowPage();
  EXPECT_EQ(page->specialGroup().GetTileCount(), 0);
  // Mounted, so a volume tile; the system tile is still chosen first.
  EXPECT_EQ(Names(page->volumeGroup()),
            (std::vector<std::string>{"SYS (sdz1:NTFS)", "sdz2 (*:UNKONWN)"}));
  ASSERT_NE(page->systemTile(), nullptr);
  EXPECT_EQ(page->selectedTile(), page->systemTile());
}

TEST_F(TargetPageHomeTest, RunThroughSudoTheFoldersAreTheInvokingUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "only root reads another user's folders";
  const passwd* account = getpwnam("nobody");
  if (!account || !account->pw_dir || std::string(account->pw_dir).size() < 2)
    GTEST_SKIP() << "no account 'nobody' with a home of its own here";
  const std::string userHome = account->pw_dir;
  const std::string uid = std::to_string(account->pw_uid);
  // sudo names the user; pkexec's variable would win, so it goes for the test.
  const char* pkexec = getenv("PKEXEC_UID");
  const char* sudo = getenv("SUDO_UID");
  const std::string oldPkexec = pkexec ? pkexec : "", oldSudo = sudo ? sudo : "";
  const std::shared_ptr<void> restore(nullptr, [&](void*) {
    if (pkexec) setenv("PKEXEC_UID", oldPkexec.c_str(), 1);
    if (!sudo) unsetenv("SUDO_UID");
    else setenv("SUDO_UID", oldSudo.c_str(), 1);
  });
  unsetenv("PKEXEC_UID");
  setenv("SUDO_UID", uid.c_str(), 1);
  ShowPageFor("");
  Choose(page->specialGroup(), TileNamed(page->specialGroup(), GetLangString("Desktop")));
  EXPECT_TRUE(ScanPosted());
  EXPECT_EQ(Locations(), (std::vector<std::string>{userHome + "/Desktop", "/LostFiles"}));
}

// A group of volume tiles, 986 x 290, shown in its window.
struct ShownGroup {
  ShownGroup() {
    window.resize(986, 300);
    group.Create(&window, 0, 0, 986, 290, true);
    group.SetKind(kGroupVolumes);
    group.SetPosition(0, 0, 986, 290);
    window.show();
  }
  ShippedDir dir;
  RecordingWindow window;
  SelHardDiskWnd group;
};

TEST(TargetContainer, FiveRowsScrolledByTwoHitTheTileUnderTheCursor) {
  ShownGroup shown;
  RecordingWindow& window = shown.window;
  SelHardDiskWnd& group = shown.group;
  for (int i = 0; i < 15; ++i)
    group.AddTile("tile " + std::to_string(i), "1.00 GB", 37.5f, kTileVolume, nullptr, {});
  auto* c = group.container();
  EXPECT_EQ(c->contentHeight(), 400);
  EXPECT_TRUE(c->scrollBar()->isVisible());
  c->ScrollBy(160);
  EXPECT_EQ(c->scrollPosition(), 160);
  Click(c, QPoint(66 + 280 + 100, 20));  // row 0 on screen is row 2 of the content
  RunPosted();
  auto* hit = static_cast<Tile*>(c->items().at(7).get());
  EXPECT_EQ(hit->selected, 1);
  EXPECT_EQ(window.commands.size(), 1u);
  EXPECT_EQ(window.commands[0].msg, kWmUiCtrlTileNotify);
  EXPECT_EQ(window.commands[0].wParam, reinterpret_cast<uintptr_t>(hit));
  // A 37.5 % tile's green part is 70 pixels long.
  const QImage shot = c->grab().toImage();
  const WinRect r = c->items().at(6)->GetRect();
  const int y = r.t + 29 - c->scrollPosition();
  EXPECT_EQ(shot.pixelColor(r.l + 54 + 1 + 69, y), QColor(0x69, 0xC2, 0x00));
  EXPECT_EQ(shot.pixelColor(r.l + 54 + 1 + 71, y), QColor(Qt::white));
  SaveShot(window, "target-page-scrolled.png");
  // Three tiles fit one row: no bar.
  group.Clear();
  for (int i = 0; i < 3; ++i) group.AddTile("t", "", 0, kTileVolume, nullptr, {});
  EXPECT_FALSE(c->scrollBar()->isVisible());
}

// The arrows scroll a group of five rows so that the focused tile's row shows whole, down and
// back up.
TEST(TargetContainer, TheArrowsScrollTheFocusedTileIntoSight) {
  ShownGroup shown;
  SelHardDiskWnd& group = shown.group;
  for (int i = 0; i < 15; ++i)
    group.AddTile("tile " + std::to_string(i), "1.00 GB", 37.5f, kTileVolume, nullptr, {});
  auto* c = group.container();
  QApplication::setActiveWindow(&shown.window);
  c->FocusItem(c->items().at(1).get());
  const auto inSight = [c] {
    const WinRect r = c->focusedItem()->GetRect();
    return r.t - c->scrollPosition() >= 0 && r.t + SelHardDiskWnd::kCellHeight - c->scrollPosition() <= c->height();
  };
  for (int row = 1; row < 5; ++row) {
    QTest::keyClick(c, Qt::Key_Down);
    ASSERT_EQ(c->focusedItem(), c->items().at(row * 3 + 1).get());
    EXPECT_TRUE(inSight()) << "row " << row << " at scroll " << c->scrollPosition();
  }
  EXPECT_GT(c->scrollPosition(), 0);
  for (int row = 3; row >= 0; --row) {
    QTest::keyClick(c, Qt::Key_Up);
    EXPECT_TRUE(inSight()) << "row " << row << " at scroll " << c->scrollPosition();
  }
  EXPECT_EQ(c->scrollPosition(), 0);
}

// A tile's name too long for it is cut with an ellipsis, in the tiles' one font, and shows whole
// as the tile's tooltip, on a scrolled container too; a name that fits shows none.
TEST(TargetContainer, ACutTileNameShowsWholeAsItsTooltip) {
  ShownGroup shown;
  SelHardDiskWnd& group = shown.group;
  const std::string longName = "A volume label that goes on and on far past its tile (*:NTFS)";
  for (int i = 0; i < 15; ++i) group.AddTile(i == 7 ? longName : "tile " + std::to_string(i), "1.00 GB", 37.5f,
                                             kTileVolume, nullptr, {});
  auto* c = group.container();
  c->ScrollBy(160);
  auto tipOver = [&](int index) {
    const WinRect r = c->items().at(index)->GetRect();
    const QPoint at((r.l + r.r) / 2, r.t + 12 - c->scrollPosition());
    QHelpEvent help(QEvent::ToolTip, at, c->mapToGlobal(at));
    QCoreApplication::sendEvent(c, &help);
    const QString text = help.isAccepted() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return text.toStdString();
  };
  EXPECT_NE(tipOver(7).find(longName), std::string::npos) << tipOver(7);
  EXPECT_EQ(tipOver(8), "");
}

}  // namespace
