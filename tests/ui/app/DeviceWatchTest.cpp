// Block-device events through the watch and the main window to the real target page: a disk
// that arrives shows as a tile, at once when the page shows and on the next visit when not,
// and a burst of events rebuilds the list once; a real loop device attached and detached while
// the page shows, heard from the system, comes and goes with its own figures.

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/EnumCollectPartition.h"
#include "engine/RecoveryGraph.h"
#include "fs/volume/FileSystems.h"
#include "platform/DriveTable.h"
#include "platform/Language.h"
#include "storage/ScanSettings.h"
#include "tests/support/FakeVolumeAnalyzers.h"
#include "tests/support/PartitionTestKit.h"
#include "tests/support/RecordingUsageReporter.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/ui/pages/ShippedDir.h"
#include "tests/ui/support/PipeDeviceSource.h"
#include "ui/app/DeviceWatch.h"
#include "ui/app/QorUIDlg.h"
#include "ui/pages/SelDataLostPartitionWnd.h"
#include "uikit/core/IPrompts.h"
#include "uikit/core/Messages.h"
#include "uikit/skin/UiMessageEvent.h"

using namespace UiApp;
using namespace testsupport;

namespace {

// The real target page over the test's enumerator and driver; plain windows for the others.
class TargetPages : public MainWindowPages {
 public:
  TargetPages(EnumCollectPartition& enumerator, RecoveryGraph& graph, std::string home)
      : enumerator_(enumerator), graph_(graph), home_(std::move(home)) {}
  void Create(QWidget* main, const QRect& banner, const QRect& page, const QRect& scan) override {
    const QRect rects[5] = {banner, page, page, page, scan};
    for (int i : {0, 1, 2, 4}) {
      windows_[i] = new QWidget(main);
      windows_[i]->setGeometry(rects[i]);
      windows_[i]->hide();
    }
    target = new UiCtrl::SelDataLostPartitionWnd(&enumerator_, &graph_, home_);
    target->Create(main, page.left(), page.top(), page.left() + page.width(),
                   page.top() + page.height(), false);
    windows_[3] = target;
  }
  QWidget* Window(PageRole role) override { return windows_[static_cast<int>(role)]; }
  void BannerNextStep() override {}
  void BannerPrevStep() override {}
  void ResetTargetGroups() override { target->ResetLayout(0); }
  void SendCommand(PageRole role, int id) override {
    if (role == PageRole::Target) target->OnCommand(id);
  }
  void StartScan(int) override {}
  void ResetChoices() override {}
  void ReloadLanguage(PageRole) override {}
  void CheckLostDevice(int) override {}
  void Tip2Quit() override {}

  UiCtrl::SelDataLostPartitionWnd* target = nullptr;

 private:
  EnumCollectPartition& enumerator_;
  RecoveryGraph& graph_;
  std::string home_;
  QWidget* windows_[5] = {};
};

// Image files with one partition each, which the analysers call FAT32.
std::string MakeImage(const std::string& path) {
  const std::vector<uint8_t> mbr = targetstest::MbrSector({{0x0C, 2048, 100000}});
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(mbr.data()), static_cast<std::streamsize>(mbr.size()));
  std::filesystem::resize_file(path, 300000ull * 512);
  return path;
}

class DeviceWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = UiCtrl::GetPrompts();
    UiCtrl::SetPrompts(&prompts);
    analysers.Add(nullptr, 2048, {FS_FAT32, 100000, "STICK"});
    for (int i = 0; i < 3; ++i) images[i] = MakeImage(tmp.file("disk" + std::to_string(i) + ".img"));
    Plug(1);
    enumerator.StartEnumThread();  // the program's first run
    window = std::make_unique<CQorUIDlg>(pages);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    window.reset();
    UiCtrl::SetPrompts(before_);
    unsetenv("SELVO_DRIVES");
    RefreshDriveTable();
  }
  void Post(int id, QWidget* sender) {
    UiCtrl::PostUiMessage(window.get(), UiCtrl::kWmCommand, static_cast<uintptr_t>(id),
                          reinterpret_cast<intptr_t>(sender));
    QApplication::processEvents();
  }
  bool Pump(const std::function<bool()>& done,
            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return WaitUntil(
        [&] {
          QApplication::processEvents();
          return done();
        },
        limit);
  }
  int Volumes() { return pages.target->volumeGroup().GetTileCount(); }
  int Refreshes() {
    const std::vector<int> events = usage.Events();
    return static_cast<int>(std::count(events.begin(), events.end(), 8456));
  }
  // The images named as the program's drives, as a user would name them.
  void Plug(int count) {
    std::string drives;
    for (int i = 0; i < count; ++i) drives += (i ? ":" : "") + images[i];
    setenv("SELVO_DRIVES", drives.c_str(), 1);
  }

  ShippedDir dir;
  ScriptedPrompts prompts;
  UiCtrl::IPrompts* before_ = nullptr;
  RecordingUsageReporter usage;
  TempDir tmp;
  FakeVolumeAnalyzers analysers;
  std::string images[3];
  EnumCollectPartition enumerator{false};
  RecoveryGraph graph;
  TargetPages pages{enumerator, graph, tmp.file("home")};
  std::unique_ptr<CQorUIDlg> window;
  PipeDeviceSource source;
};

TEST_F(DeviceWatchTest, AnArrivingDiskBecomesATile) {
  DeviceWatch watch(source, *window);
  Post(200, pages.Window(PageRole::FileType));
  ASSERT_EQ(window->currentPage(), pages.target);
  ASSERT_TRUE(Pump([&] { return Volumes() == 1; }));

  // A stick's dozen events while the page shows: one refresh, and its tile.
  Plug(2);
  for (int i = 0; i < 10; ++i) source.Send('a');
  ASSERT_TRUE(Pump([&] { return Volumes() == 2; }));
  Pump([] { return false; }, std::chrono::milliseconds(2 * DeviceWatch::kSettleMs));
  EXPECT_EQ(Refreshes(), 1);
  EXPECT_EQ(Volumes(), 2);

  // While another page shows the refresh waits for the next visit.
  Post(201, pages.target);
  ASSERT_NE(window->currentPage(), pages.target);
  Plug(3);
  source.Send('a');
  ASSERT_TRUE(Pump([&] { return window->targetsRefreshPending(); }));
  EXPECT_EQ(Refreshes(), 1);
  EXPECT_EQ(Volumes(), 2);
  Post(200, pages.Window(PageRole::FileType));
  EXPECT_FALSE(window->targetsRefreshPending());
  EXPECT_EQ(Refreshes(), 2);
  ASSERT_TRUE(Pump([&] { return Volumes() == 3; }));
}

// A device coming or going elsewhere reloads the page but keeps the user's choice while its
// disk is still there (Scan stays on meanwhile, and a Scan given then goes on with it); a chosen
// disk that left is said so by name, and no other is chosen in its place.
TEST_F(DeviceWatchTest, ARefreshKeepsTheChosenDiskAndAScanGivenMeanwhile) {
  DeviceWatch watch(source, *window);
  Post(200, pages.Window(PageRole::FileType));
  Plug(3);
  source.Send('a');
  ASSERT_TRUE(Pump([&] { return Refreshes() == 1 && Volumes() == 3 && !pages.target->timerRunning(); }));
  const auto tileOf = [&](const std::string& image) -> UiCtrl::SelHardDiskWnd::VolumeItem* {
    for (const auto& [id, it] : pages.target->volumeGroup().container()->items()) {
      auto* tile = static_cast<UiCtrl::SelHardDiskWnd::VolumeItem*>(it.get());
      if (tile->facts.devicePath == image) return tile;
    }
    return nullptr;
  };
  const auto choose = [&](const std::string& image) {
    UiCtrl::SelHardDiskWnd::VolumeItem* tile = tileOf(image);
    ASSERT_NE(tile, nullptr) << image;
    tile->OnMouseLBtnDown({});
    ASSERT_TRUE(Pump([&] { return pages.target->selectedTile() == tile; }, std::chrono::seconds(5)));
  };
  ASSERT_NO_FATAL_FAILURE(choose(images[2]));

  // A device comes elsewhere: the page is read again, the choice kept.
  source.Send('a');
  ASSERT_TRUE(Pump([&] { return Refreshes() == 2 && !pages.target->timerRunning(); }));
  ASSERT_NE(tileOf(images[2]), nullptr);
  EXPECT_EQ(pages.target->selectedTile(), tileOf(images[2]));
  EXPECT_TRUE(pages.target->scanItem()->enabled());

  // A Scan given while the list is read again waits for it and scans the chosen disk.
  source.Send('c');
  ASSERT_TRUE(Pump([&] { return pages.target->timerRunning(); }));
  EXPECT_TRUE(pages.target->scanItem()->enabled());
  pages.target->OnCommand(202);
  ASSERT_TRUE(Pump([&] { return window->currentPage() == pages.Window(PageRole::Scan); }));
  EXPECT_EQ(Refreshes(), 3);
  EXPECT_EQ(graph.GetSelectedPartition(), tileOf(images[2])->target);
  EXPECT_TRUE(prompts.calls().empty());

  // Back on the page the chosen disk goes: said so, and nothing is chosen.
  Post(UiCtrl::kCmdBackToTargets, pages.Window(PageRole::Scan));
  ASSERT_EQ(window->currentPage(), pages.target);
  ASSERT_NO_FATAL_FAILURE(choose(images[2]));
  const std::string name = tileOf(images[2])->name;
  Plug(2);
  prompts.ExpectMessageBox(UiCtrl::kIdOk);
  source.Send('r');
  ASSERT_TRUE(Pump([&] { return Refreshes() == 4 && !pages.target->timerRunning() && !prompts.calls().empty(); }));
  EXPECT_EQ(Volumes(), 2);
  EXPECT_EQ(pages.target->selectedTile(), nullptr);
  EXPECT_FALSE(pages.target->scanItem()->enabled());
  ASSERT_EQ(prompts.calls().size(), 1u);
  EXPECT_NE(prompts.calls()[0].text.find(name), std::string::npos) << prompts.calls()[0].text;
}

// A command's standard output (its first line), or "" when it fails.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char line[256];
    if (fgets(line, sizeof line, p)) out = line;
    if (pclose(p) != 0) out.clear();
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The target page over the machine's own drives (/sys/block) and the system's device events.
class LoopDeviceWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    if (access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no loop devices here";
    if (access("/usr/sbin/mkfs.fat", X_OK) != 0) GTEST_SKIP() << "needs dosfstools (tools/install-deps)";
    image = tmp.file("stick.img");
    std::ofstream(image).close();
    ASSERT_EQ(truncate(image.c_str(), 40 << 20), 0);
    ASSERT_EQ(std::system(("/usr/sbin/mkfs.fat -F 32 -n SELVOLOOP " + image + " >/dev/null").c_str()), 0);
    InstallFileSystemAnalyzers();
    unsetenv("SELVO_DRIVES");
    RefreshDriveTable();
    before_ = UiCtrl::GetPrompts();
    UiCtrl::SetPrompts(&prompts);
    if (!monitor.Start()) GTEST_SKIP() << "no block-device events here";
    enumerator.StartEnumThread();
    window = std::make_unique<CQorUIDlg>(pages);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    watch = std::make_unique<DeviceWatch>(monitor, *window);
  }
  void TearDown() override {
    if (!mountPoint.empty()) umount2(mountPoint.c_str(), MNT_DETACH);
    if (!device.empty()) std::system(("losetup -d " + device).c_str());
    watch.reset();
    window.reset();
    if (before_) UiCtrl::SetPrompts(before_);
    RefreshDriveTable();
  }
  bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return WaitUntil(
        [&] {
          QApplication::processEvents();
          return done();
        },
        limit);
  }
  // The tile of our loop device, or null.
  UiCtrl::SelHardDiskWnd::VolumeItem* Tile() {
    const std::string name = device.substr(device.rfind('/') + 1);
    for (UiCtrl::SelHardDiskWnd* g : {&pages.target->volumeGroup(), &pages.target->lostGroup()})
      for (const auto& [id, it] : g->container()->items()) {
        auto* tile = static_cast<UiCtrl::SelHardDiskWnd::VolumeItem*>(it.get());
        if (!name.empty() && tile->facts.deviceName == name) return tile;
      }
    return nullptr;
  }
  bool PageSettled() { return !pages.target->timerRunning() && enumerator.IsDone(); }

  ShippedDir dir;
  TempDir tmp;
  std::string image, device, mountPoint;
  ScriptedPrompts prompts;
  UiCtrl::IPrompts* before_ = nullptr;
  RecordingUsageReporter usage;
  EnumCollectPartition enumerator{false};
  RecoveryGraph graph;
  TargetPages pages{enumerator, graph, tmp.file("home")};
  std::unique_ptr<CQorUIDlg> window;
  BlockDeviceMonitor monitor;
  std::unique_ptr<DeviceWatch> watch;
};

}  // namespace

TEST_F(LoopDeviceWatch, ALoopDeviceComesAndGoesWithItsOwnFigures) {
  UiCtrl::UiMessageEvent next(UiCtrl::kWmCommand, 200, reinterpret_cast<intptr_t>(pages.Window(PageRole::FileType)));
  QApplication::sendEvent(window.get(), &next);
  QApplication::processEvents();
  ASSERT_EQ(window->currentPage(), pages.target);
  ASSERT_TRUE(Pump([&] { return PageSettled(); }));

  device = Output("losetup -f --show " + image);
  if (device.empty()) GTEST_SKIP() << "no free loop device";
  // Heard, not asked for: nobody refreshes the page.
  ASSERT_TRUE(Pump([&] { return Tile() != nullptr && PageSettled(); })) << device << " never became a tile";
  UiCtrl::SelHardDiskWnd::VolumeItem* tile = Tile();
  EXPECT_EQ(tile->facts.fileSystemType, FS_FAT32);
  EXPECT_NE(tile->name.find("SELVOLOOP (" + tile->facts.deviceName + ":"), std::string::npos) << tile->name;
  EXPECT_EQ(tile->ToolTipText().toStdString(), tile->name + "\n" + device);
  const std::string unmounted = tile->spaceText;
  EXPECT_EQ(unmounted, "40.00 MB");

  // Mounted, its tile tells the mounted file system's figures; once the mount is gone a new
  // language measures it again: the device's size, never the folder's file system's.
  mountPoint = tmp.file("mnt");
  std::filesystem::create_directory(mountPoint);
  if (mount(device.c_str(), mountPoint.c_str(), "vfat", MS_RDONLY, nullptr) == 0) {
    pages.target->OnCommand(UiCtrl::kCmdHome);
    ASSERT_TRUE(Pump([&] { return PageSettled() && Tile() && !Tile()->facts.mountPoint.empty(); }));
    tile = Tile();
    EXPECT_NE(tile->spaceText.find(GetLangString("FreeOf")), std::string::npos) << tile->spaceText;
    EXPECT_EQ(tile->spaceText.find("GB"), std::string::npos) << tile->spaceText;
    ASSERT_EQ(umount2(mountPoint.c_str(), 0), 0);
    mountPoint.clear();
    pages.target->ReloadLanguage();
    EXPECT_EQ(Tile()->spaceText, unmounted);
  } else {
    mountPoint.clear();
    std::fprintf(stderr, "note: vfat cannot be mounted here (%s); the mounted figures are not checked\n",
                 std::strerror(errno));
  }

  ASSERT_EQ(std::system(("losetup -d " + device).c_str()), 0);
  const std::string gone = device;
  ASSERT_TRUE(Pump([&] { return Tile() == nullptr && PageSettled(); })) << gone << " stayed a tile";
  device.clear();
}
