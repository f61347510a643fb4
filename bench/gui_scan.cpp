// gui_scan: how long the GUI thread stays blocked while a quick scan fills the browser.
//
//   gui_scan [--selvo-bench PATH] [--synthetic N] [--label PREFIX] [DRIVES]
//
// Runs the real main window offscreen: Next, a volume tile of the first drive (the first tile,
// or the first whose name starts with PREFIX), Scan, until the scan has ended and every queued
// tree notice has reached the views. A 5 ms timer on the GUI thread records the gaps between its
// ticks from the Scan click to the end; every drain of the browser's queues is timed as it runs.
// DRIVES is a SELVO_DRIVES value (default: the environment's).
//
// --synthetic N replaces the scan's controller (the driver's test factory) by one that files N
// in-memory files (folders of 1,000, ten extensions, ten years of dates) through the real driver
// and browser; the drive only provides the tile. Without it, and with --selvo-bench, the same
// drive is scanned headlessly first by `selvo-bench scan --mode quick` for comparison.
//
// Prints one JSON line: scan_s (Scan click to the page's end: strip stopped, Home enabled, every
// notice drained), engine_s (Scan click to the driver's scan flag off; the driver holds a scan
// shorter than 10 s for 3 s more, which scan_s includes and engine_s does not), bench_scan_s,
// scan_ratio and engine_ratio (when measured), max_gui_block_ms (the longest gap between ticks),
// p99_block_ms, blocks_over_100ms, max_drain_ms, ticks, files (the driver's count), tree_items (items of the three trees;
// folders, types and dates, not files) and heap_bytes_per_tree_item (their mirrors' heap over
// their items). Exit 0 done, 1 the flow failed, 64 usage.

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchProperties.h"
#include "bench/GuiBenchKit.h"
#include "engine/EnumCollectPartition.h"
#include "engine/RecoveryController.h"
#include "engine/RecoveryGraph.h"
#include "filesel/model/FileSelCtrl.h"
#include "filesel/model/IconManager.h"
#include "filesel/model/NodeManager.h"
#include "filesel/views/Containers.h"
#include "filesel/views/FileTypeInfo.h"
#include "filesel/views/LeftView.h"
#include "filesel/views/TreeCtrl.h"
#include "filesel/views/TreeModel.h"
#include "fs/volume/FileSystems.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/DriveTable.h"
#include "tests/ui/pages/ShippedDir.h"
#include "tests/ui/support/MouseSend.h"
#include "tests/ui/support/TargetTiles.h"
#include "ui/app/QorUIDlg.h"
#include "ui/app/WizardPages.h"
#include "uikit/core/IGuiDispatcher.h"
#include "uikit/core/IPrompts.h"
#include "uikit/core/Messages.h"
#include "ui/pages/GuiScanWaiter.h"
#include "ui/pages/RecoveryGraphWnd.h"
#include "ui/pages/SelDataLostPartitionWnd.h"
#include "ui/pages/SelFileTypeWnd.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiMessageEvent.h"

namespace {

using namespace guibench;

// The process's dispatcher, with the time of every posted piece of work (the browser's manager
// posts nothing but its queue drains) kept.
class TimingDispatcher : public UiCtrl::IGuiDispatcher {
 public:
  explicit TimingDispatcher(UiCtrl::IGuiDispatcher* base) : base_(base) {}
  void post(std::function<void()> work) override {
    base_->post([this, work = std::move(work)] {
      const Clock::time_point t = Clock::now();
      work();
      const double ms = MsBetween(t, Clock::now());
      std::lock_guard<std::mutex> lock(mutex_);
      maxMs_ = std::max(maxMs_, ms);
    });
  }
  void invokeBlocking(std::function<void()> work) override { base_->invokeBlocking(std::move(work)); }
  bool isGuiThread() const override { return base_->isGuiThread(); }
  double MaxMs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return maxMs_;
  }

 private:
  UiCtrl::IGuiDispatcher* base_;
  std::mutex mutex_;
  double maxMs_ = 0;
};

// A quick-scan controller that builds its tree in memory and hands it over as the tree builder
// does: the root registered first, then the nodes in batches of 1,000, parents before children.
class SyntheticController : public IRecoveryController {
 public:
  SyntheticController(int mode, int files) : mode_(mode), files_(files) {}
  ~SyntheticController() override {
    if (root_) DeleteFileTree(root_);
  }
  int GetVersion() override { return mode_; }
  int Init(IRecoveryFilter*) override { return 1; }
  int Scan(IStorageDevice*, IProgress* progress, IDirectoryTree* tree, const char*, int) override {
    static const char* const kExts[10] = {"txt", "doc", "pdf", "jpg", "png", "mp3", "zip", "xls", "html", "dat"};
    constexpr uint64_t kFolderAttr = 0x10, kFileAttr = 0x20;
    constexpr uint64_t kDay = 864000000000ULL;            // FILETIME units
    constexpr uint64_t k2017 = 131277024000000000ULL;     // 2017-01-01
    root_ = NewFileSystemNode();
    root_->SetFileSystemType(FS_NTFS);
    root_->SetProperties(new BenchProps("Root", kFolderAttr, k2017, 0));
    std::vector<CFileNode*> order;
    order.reserve(static_cast<size_t>(files_) + static_cast<size_t>(files_) / 1000 + 1);
    CFileNode* folder = nullptr;
    char name[64];
    for (int i = 0; i < files_; ++i) {
      if (i % 1000 == 0) {
        std::snprintf(name, sizeof name, "d%04d", i / 1000);
        folder = NewFileNode();
        folder->SetProperties(new BenchProps(name, kFolderAttr, k2017, 0));
        root_->AddChild(folder);
        order.push_back(folder);
      }
      std::snprintf(name, sizeof name, "f%07d.%s", i, kExts[i % 10]);
      CFileNode* f = NewFileNode();
      const uint64_t mtime = k2017 + static_cast<uint64_t>(i % 3650) * kDay;
      f->SetProperties(new BenchProps(name, kFileAttr, mtime, 300 + i % 5000));
      folder->AddChild(f);
      order.push_back(f);
    }
    tree->AddFileSystemNode(root_, 0);
    std::vector<CFileNode*> batch;
    for (size_t i = 0; i < order.size() && !stopped_.load(); i += 1000) {
      batch.assign(order.begin() + static_cast<std::ptrdiff_t>(i),
                   order.begin() + static_cast<std::ptrdiff_t>(std::min(order.size(), i + 1000)));
      tree->AddNodes(batch, 0);
      if (progress) progress->Continued();
    }
    return 0;
  }
  void Release() override { delete this; }
  void SetFileSystem(EFileSystemType, const char*) override {}
  int GetFileSystemInfo(CFileNode*, int64_t*, int*) override { return 0; }
  void Reserved1() override {}
  void Reserved2() override {}
  void Stop() override { stopped_ = true; }

 private:
  int mode_;
  int files_;
  std::atomic<bool> stopped_{false};
  CFileSystemNode* root_ = nullptr;
};

// The time selvo-bench gives for a quick scan of the same drive (its target line's
// scan_seconds); negative when it could not be run or read.
double HeadlessScanSeconds(const std::string& bench, const std::string& drives) {
  std::string command = "'" + bench + "' scan --mode quick";
  // The colon-separated drive list as one argument per entry, each quoted for the shell (an entry
  // holding a quote is refused rather than escaped).
  size_t start = 0;
  while (start <= drives.size()) {
    size_t end = drives.find(':', start);
    if (end == std::string::npos) end = drives.size();
    const std::string entry = drives.substr(start, end - start);
    if (!entry.empty()) {
      if (entry.find('\'') != std::string::npos) return -1;
      command += " '" + entry + "'";
    }
    start = end + 1;
  }
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  double seconds = -1;
  char line[8192];
  while (std::fgets(line, sizeof line, p)) {
    if (seconds >= 0 || !std::strstr(line, "\"kind\":\"target\"")) continue;
    if (const char* at = std::strstr(line, "\"scan_seconds\":")) seconds = std::atof(at + 15);
  }
  return pclose(p) == 0 ? seconds : -1;
}

struct Figures {
  double scanS = 0;
  double engineS = -1;
  std::vector<double> gapsMs;  // shortest first
  double maxDrainMs = 0;
  size_t items = 0;
  int files = 0;
  size_t heapBytes = 0;
};

int Usage() {
  std::fprintf(stderr, "usage: gui_scan [--selvo-bench PATH] [--synthetic N] [--label PREFIX] [DRIVES]\n");
  return 64;
}

// The main window flow; false (with a line on stderr) when a step fails.
bool RunFlow(const std::string& label, TimingDispatcher& timing, Figures& out) {
  using namespace UiApp;
  using testsupport::Click;
  using testsupport::PumpUntil;
  using testsupport::RunPosted;
  WizardPages pages;
  auto window = std::make_unique<CQorUIDlg>(pages);
  window->show();
  RunPosted();
  auto post = [&](int id, QWidget* sender) {
    UiCtrl::PostUiMessage(window.get(), UiCtrl::kWmCommand, static_cast<uintptr_t>(id),
                          reinterpret_cast<intptr_t>(sender));
    RunPosted();
  };
  auto fail = [](const char* what) {
    std::fprintf(stderr, "gui_scan: %s\n", what);
    return false;
  };

  post(UiCtrl::kCmdNext, pages.fileType());
  UiCtrl::SelDataLostPartitionWnd* target = pages.target();
  if (window->currentPage() != target) return fail("Next did not open the target page");
  std::string why;
  UiCtrl::SelHardDiskWnd::VolumeItem* tile = testsupport::ChooseVolumeTile(target, label, 120000, &why);
  if (!tile) return fail(why.c_str());
  if (target->selectedTile() != tile) return fail("the tile was not chosen");

  // From the Scan click on, the GUI thread's gaps count.
  GapRecorder gaps;
  const Clock::time_point started = Clock::now();
  gaps.Start();
  const UiCtrl::WinRect s = target->scanItem()->GetRect();
  Click(target, QPoint((s.l + s.r) / 2, (s.t + s.b) / 2));
  RunPosted();
  if (window->currentPage() != pages.scan()) return fail("Scan did not open the scan page");
  UiCtrl::RecoveryGraphWnd* page = pages.scan();
  FileSelCtrl::CFileVirtualNodeManager* manager = &page->browser()->Manager();
  const bool ended = PumpUntil([&] {
    const bool scanning = GetRecoveryGraph()->IsScanRunning();
    if (!scanning && out.engineS < 0)
      out.engineS = std::chrono::duration<double>(Clock::now() - started).count();
    return !scanning && !page->strip().model().running() && page->homeItem()->enabled() &&
           manager->PendingCount() == 0;
  }, 3600 * 1000);
  out.scanS = std::chrono::duration<double>(Clock::now() - started).count();
  gaps.Stop();
  out.gapsMs = gaps.Sorted();
  if (!ended) return fail("the scan did not end within an hour");
  out.maxDrainMs = timing.MaxMs();
  out.files = GetRecoveryGraph()->FileCount.load();

  auto* windows = static_cast<FileSelCtrl::BrowserWindows*>(page->browser()->Windows());
  for (int k = 0; k < 3; ++k) {
    const FileSelCtrl::BrowserTreeModel& m = *windows->container()->leftView()->tree(k)->Model();
    out.items += m.ItemCount();
    out.heapBytes += m.HeapBytes();
  }
  window.reset();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bench;
  std::string label;
  std::string drives;
  long long synthetic = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--selvo-bench" && i + 1 < argc) {
      bench = argv[++i];
    } else if (a == "--label" && i + 1 < argc) {
      label = argv[++i];
    } else if (a == "--synthetic" && i + 1 < argc) {
      char* end = nullptr;
      synthetic = std::strtoll(argv[++i], &end, 10);
      if (*end || synthetic < 1 || synthetic > 100000000) return Usage();
    } else if (!a.empty() && a[0] != '-' && drives.empty()) {
      drives = a;
    } else {
      return Usage();
    }
  }
  drives = DrivesOrEnvironment(drives);
  if (drives.empty()) return Usage();

  double benchS = -1;
  if (!bench.empty() && synthetic < 0) benchS = HeadlessScanSeconds(bench, drives);

  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setFont(QFont("DejaVu Sans", 10));
  UiCtrl::StartSkin();
  InstallFileSystemAnalyzers();
  InstallDriveTable(ParseDriveList(drives));

  Figures figures;
  bool ok = false;
  {
    testsupport::ShippedDir dir;
    QuietPrompts prompts;
    UiCtrl::SetPrompts(&prompts);
    TimingDispatcher timing(UiCtrl::GetGuiDispatcher());
    FileSelCtrl::CFileSelIconManager::Instance().SetTypeInfo(&FileSelCtrl::QtFileTypeInfo());
    FileSelCtrl::CFileVirtualNodeManager::Options o;
    o.resourceDir = std::string(SELVO_SHIPPED_DIR) + "Resource/";
    o.dispatcher = &timing;
    auto manager = std::make_unique<FileSelCtrl::CFileVirtualNodeManager>(o);
    auto config = std::make_unique<FileSelCtrl::CFileSelCtrlConfig>(o.resourceDir);
    FileSelCtrl::CFileSelCtrl::Setup setup;
    setup.manager = manager.get();
    setup.config = config.get();
    FileSelCtrl::InstallBrowserWindows(setup);
    RecoveryGraph* graph = GetRecoveryGraph();
    graph->SetWaiter(&UiCtrl::GetGuiScanWaiter());
    if (synthetic > 0) {
      const int files = static_cast<int>(synthetic);
      SetRecoveryControllerFactoryForTesting(
          [files](int mode) -> IRecoveryController* { return new SyntheticController(mode, files); });
    }

    ok = RunFlow(label, timing, figures);

    FileSelCtrl::CFileSelCtrl::ReleaseInstance();
    FileSelCtrl::CFileSelCtrl::Configure({});
    graph->SetResultTree(nullptr);
    graph->SetProgressSink(nullptr);
    graph->SelectPartition(nullptr);
    graph->SetWaiter(nullptr);
    SetRecoveryControllerFactoryForTesting(nullptr);
    manager.reset();
    UiCtrl::SetPrompts(nullptr);
    ClearInstalledDriveTable();
  }
  UiCtrl::ShutdownSkin();
  if (!ok) return 1;

  const std::vector<double>& gaps = figures.gapsMs;
  const double maxGap = MaxOf(gaps);
  const double p99 = P99Of(gaps);
  const auto over = std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 100; });
  std::string line = "{\"mode\":\"" + std::string(synthetic > 0 ? "synthetic" : "image") + "\"";
  if (synthetic > 0) line += ",\"synthetic_files\":" + std::to_string(synthetic);
  line += ",\"scan_s\":" + Fixed(figures.scanS, 3) + ",\"engine_s\":" + Fixed(figures.engineS, 3);
  if (benchS >= 0) {
    line += ",\"bench_scan_s\":" + Fixed(benchS, 3);
    if (benchS > 0)
      line += ",\"scan_ratio\":" + Fixed(figures.scanS / benchS, 2) +
              ",\"engine_ratio\":" + Fixed(figures.engineS / benchS, 2);
  }
  line += ",\"max_gui_block_ms\":" + Fixed(maxGap, 1) + ",\"p99_block_ms\":" + Fixed(p99, 1) +
          ",\"blocks_over_100ms\":" + std::to_string(over) + ",\"max_drain_ms\":" + Fixed(figures.maxDrainMs, 1) +
          ",\"ticks\":" + std::to_string(gaps.size()) + ",\"files\":" + std::to_string(figures.files) +
          ",\"tree_items\":" + std::to_string(figures.items) +
          ",\"heap_bytes_per_tree_item\":" +
          Fixed(figures.items ? static_cast<double>(figures.heapBytes) / static_cast<double>(figures.items) : 0, 1) +
          "}";
  std::printf("%s\n", line.c_str());
  return 0;
}
