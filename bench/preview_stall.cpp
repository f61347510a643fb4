// preview_stall: how long the GUI thread stays blocked while found files are previewed.
//
//   preview_stall [--label PREFIX] [--folder NAME] [DRIVES]
//
// Runs the real main window offscreen: Next, a volume tile of the first drive (the first tile,
// or the first whose name starts with PREFIX), Scan, to the scan's end; then the folder NAME
// (default "docs") in the path tree, and for each file listed there that the preview dialog
// shows (the Office kinds go to the desktop viewer and RTF to its own window, so they are
// passed over): a click on its row, the pane's Preview, on a picture Actual Size, a few pages of
// scrolling in the first view, the Hex tab, 20 pages down, Close. A 5 ms timer on the GUI thread
// records the gaps between its ticks from the first row's click to the last Close.
// DRIVES is a SELVO_DRIVES value (default: the environment's).
//
// Prints one JSON line: max_gui_block_ms (the longest gap between ticks), p99_block_ms,
// road_s (the longest time from a Preview click to its dialog on screen), pane_s (the longest
// time from a row's click to the pane's last worker done), peak_rss_kb (the process's peak
// resident size), files (the files previewed) and ticks. PREVIEW_STALL_TRACE set: where each
// Hex view ended, on stderr. Exit 0 done, 1 the flow failed (a step that moved nothing too),
// 64 usage.

#include <sys/resource.h>

#include <QApplication>
#include <QFont>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/GuiBenchKit.h"
#include "engine/EnumCollectPartition.h"
#include "engine/RecoveryGraph.h"
#include "filesel/model/FileSelCtrl.h"
#include "filesel/model/IconManager.h"
#include "filesel/model/NodeManager.h"
#include "filesel/preview/ButtonPlus.h"
#include "filesel/preview/FilePreviewDlg.h"
#include "filesel/preview/FilePreviewEdit.h"
#include "filesel/preview/ImageWindow.h"
#include "filesel/preview/WndPreview.h"
#include "filesel/preview/XPTabCtrl.h"
#include "filesel/views/Containers.h"
#include "filesel/views/DetailsView.h"
#include "filesel/views/FileListModel.h"
#include "filesel/views/FileTypeInfo.h"
#include "filesel/views/LeftView.h"
#include "filesel/views/RightView.h"
#include "filesel/views/TreeCtrl.h"
#include "filesel/views/TreeModel.h"
#include "fs/volume/FileSystems.h"
#include "platform/DriveTable.h"
#include "tests/ui/pages/ShippedDir.h"
#include "tests/ui/support/MouseSend.h"
#include "tests/ui/support/TargetTiles.h"
#include "ui/app/QorUIDlg.h"
#include "ui/app/WizardPages.h"
#include "uikit/core/IPrompts.h"
#include "uikit/core/Messages.h"
#include "ui/pages/GuiScanWaiter.h"
#include "ui/pages/RecoveryGraphWnd.h"
#include "ui/pages/SelDataLostPartitionWnd.h"
#include "ui/pages/SelFileTypeWnd.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiMessageEvent.h"

namespace {

using namespace FileSelCtrl;
using namespace guibench;

double SecondsSince(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

struct Figures {
  std::vector<double> gapsMs;  // shortest first
  double roadS = 0;
  double paneS = 0;
  int files = 0;
};

bool Fail(const char* what) {
  std::fprintf(stderr, "preview_stall: %s\n", what);
  return false;
}

// Kinds that never reach the preview dialog.
bool OpensElsewhere(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* e : {"doc", "docx", "xls", "xlsx", "ppt", "pptx", "rtf"})
    if (ext == e) return true;
  return false;
}

QPoint Centre(const QRect& r) { return r.center(); }

// One file's dialog, driven as a person would; false when a step could not be taken.
bool DriveDialog(CFilePreViewDlg& dlg) {
  using testsupport::Click;
  using testsupport::RunPosted;
  RunPosted();
  auto pages = [](QScrollBar* bar, int n) {
    for (int k = 0; k < n && bar; ++k) {
      bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
      RunPosted();
    }
  };
  if (dlg.CurrentView() == CFilePreViewDlg::kImageView) {
    if (!dlg.actualSizeButton() || !dlg.actualSizeButton()->isEnabled()) return Fail("Actual Size is not offered");
    Click(dlg.actualSizeButton(), Centre(dlg.actualSizeButton()->rect()));
    RunPosted();
    pages(dlg.imageWindow()->verticalScrollBar(), 5);
    pages(dlg.imageWindow()->horizontalScrollBar(), 5);
    // A picture larger than the window at its own size has moved, or the flow measured nothing.
    if (dlg.imageWindow()->verticalScrollBar()->value() <= 0) return Fail("the picture did not scroll");
  } else {
    pages(dlg.scrollBar(), 5);
  }
  int hex = -1;
  for (int i = 0; i < dlg.tabs()->count(); ++i)
    if (dlg.tabs()->tabText(i) == "Hex") hex = i;
  if (hex < 0) return Fail("no Hex tab");
  Click(dlg.tabs(), Centre(dlg.tabs()->tabRect(hex)));
  RunPosted();
  if (dlg.CurrentView() != CFilePreViewDlg::kHexView) return Fail("the Hex tab did not open");
  const int top = dlg.scrollBar()->value();
  pages(dlg.scrollBar(), 20);
  if (dlg.scrollBar()->value() <= top) return Fail("the Hex view did not page down");
  if (std::getenv("PREVIEW_STALL_TRACE"))
    std::fprintf(stderr, "preview_stall: hex lines %u, bar %d of %d\n", dlg.hexView()->GetLineCount(),
                 dlg.scrollBar()->value(), dlg.scrollBar()->maximum());
  Click(dlg.closeButton(), Centre(dlg.closeButton()->rect()));
  RunPosted();
  return true;
}

// The main window flow; false (with a line on stderr) when a step fails.
bool RunFlow(const std::string& label, const std::string& folder, CFileVirtualNodeManager& manager,
             Figures& out) {
  using namespace UiApp;
  using testsupport::Click;
  using testsupport::PumpUntil;
  using testsupport::RunPosted;
  WizardPages pages;
  auto window = std::make_unique<CQorUIDlg>(pages);
  window->show();
  RunPosted();
  UiCtrl::PostUiMessage(window.get(), UiCtrl::kWmCommand, static_cast<uintptr_t>(UiCtrl::kCmdNext),
                        reinterpret_cast<intptr_t>(pages.fileType()));
  RunPosted();
  UiCtrl::SelDataLostPartitionWnd* target = pages.target();
  if (window->currentPage() != target) return Fail("Next did not open the target page");
  std::string why;
  UiCtrl::SelHardDiskWnd::VolumeItem* tile = testsupport::ChooseVolumeTile(target, label, 120000, &why);
  if (!tile) return Fail(why.c_str());
  if (target->selectedTile() != tile) return Fail("the tile was not chosen");
  const UiCtrl::WinRect s = target->scanItem()->GetRect();
  Click(target, QPoint((s.l + s.r) / 2, (s.t + s.b) / 2));
  RunPosted();
  UiCtrl::RecoveryGraphWnd* page = pages.scan();
  if (window->currentPage() != page) return Fail("Scan did not open the scan page");
  if (!PumpUntil([&] {
        return !GetRecoveryGraph()->IsScanRunning() && !page->strip().model().running() &&
               page->homeItem()->enabled() && manager.PendingCount() == 0;
      }, 3600 * 1000))
    return Fail("the scan did not end within an hour");
  RunPosted();

  auto* top = static_cast<BrowserWindows*>(page->browser()->Windows())->container();
  auto& right = *static_cast<RightView*>(top->rightView());
  FileListModel& list = *top->listModel();
  FileDetailsView& details = *right.details();
  CWndPreview& pane = *right.preview();

  // The folder in the path tree, clicked; its rows loaded.
  CFileTreeCtrl* tree = top->leftView()->tree(0);
  BrowserTreeModel& model = *tree->Model();
  QModelIndex found;
  std::vector<QModelIndex> stack{model.RootIndex()};
  while (!stack.empty() && !found.isValid()) {
    const QModelIndex at = stack.back();
    stack.pop_back();
    for (int row = 0; row < model.rowCount(at); ++row) {
      const QModelIndex child = model.index(row, 0, at);
      if (model.LabelOf(child).startsWith(QString::fromStdString(folder))) {
        for (QModelIndex p = at; p.isValid(); p = p.parent()) tree->expand(p);
        tree->scrollTo(child);
        found = child;
        break;
      }
      stack.push_back(child);
    }
  }
  if (!found.isValid()) return Fail("the folder is not in the path tree");
  Click(tree->viewport(), tree->visualRect(found).center());
  // Rows may still arrive after the first ones are filled: the list counts as complete once every
  // row is named and loaded and their number has not changed for 200 ms.
  int rows = -1;
  Clock::time_point steady = Clock::now();
  if (!PumpUntil([&] {
        const int now = list.rowCount();
        bool filled = now > 0;
        for (int row = 0; row < now && filled; ++row)
          filled = !list.data(list.index(row, 0), FileListModel::LoadingRole).toBool() &&
                   !list.data(list.index(row, COL_NAME)).toString().isEmpty();
        if (!filled || now != rows) {
          rows = now;
          steady = Clock::now();
          return false;
        }
        return MsBetween(steady, Clock::now()) >= 200;
      }, 120000))
    return Fail("the folder's files were not listed");
  RunPosted();
  std::vector<std::string> names;
  for (int row = 0; row < list.rowCount(); ++row) {
    const std::string name = list.data(list.index(row, COL_NAME)).toString().toStdString();
    if (!OpensElsewhere(name)) names.push_back(name);
  }
  if (names.empty()) return Fail("no file to preview in the folder");

  // From the first row's click on, the GUI thread's gaps count.
  GapRecorder gaps;
  gaps.Start();
  bool ok = true;
  for (const std::string& name : names) {
    int row = -1;
    for (int k = 0; k < list.rowCount() && row < 0; ++k)
      if (list.data(list.index(k, COL_NAME)).toString().toStdString() == name) row = k;
    if (row < 0) {
      ok = Fail("a row went away");
      break;
    }
    const QModelIndex cell = list.index(row, COL_NAME);
    details.scrollTo(cell);
    const Clock::time_point selected = Clock::now();
    Click(details.viewport(), details.visualRect(cell).center());
    if (!PumpUntil([&] { return pane.requestCount() == 0; }, 600000)) {
      ok = Fail("the pane's workers did not end");
      break;
    }
    RunPosted();
    out.paneS = std::max(out.paneS, SecondsSince(selected));

    // The dialog is modal: it is driven from a timer that runs inside its own loop.
    bool seen = false, driven = false;
    Clock::time_point clicked;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible()) return;
      watch.stop();
      auto* dlg = qobject_cast<CFilePreViewDlg*>(modal);
      if (dlg) {
        seen = true;
        out.roadS = std::max(out.roadS, SecondsSince(clicked));
        driven = DriveDialog(*dlg);
      }
      // Anything else (or a dialog a step left open) is closed so that the flow goes on.
      if (auto* d = qobject_cast<QDialog*>(modal); d && d->isVisible()) d->done(QDialog::Rejected);
    });
    watch.start();
    clicked = Clock::now();
    Click(pane.previewButton(), Centre(pane.previewButton()->rect()));
    RunPosted();
    watch.stop();
    if (!seen) {
      ok = Fail("Preview did not open the preview dialog");
      break;
    }
    if (!driven) {
      ok = false;
      break;
    }
    if (!PumpUntil([&] { return window->isEnabled() && GetRecoveryGraph()->bPaused.load() == 0; })) {
      ok = Fail("the main window did not come back after the preview");
      break;
    }
    ++out.files;
  }
  gaps.Stop();
  out.gapsMs = gaps.Sorted();
  window.reset();
  return ok;
}

int Usage() {
  std::fprintf(stderr, "usage: preview_stall [--label PREFIX] [--folder NAME] [DRIVES]\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  std::string label;
  std::string folder = "docs";
  std::string drives;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--label" && i + 1 < argc) {
      label = argv[++i];
    } else if (a == "--folder" && i + 1 < argc && argv[i + 1][0] != '\0') {
      folder = argv[++i];
    } else if (!a.empty() && a[0] != '-' && drives.empty()) {
      drives = a;
    } else {
      return Usage();
    }
  }
  drives = DrivesOrEnvironment(drives);
  if (drives.empty()) return Usage();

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
    CFileSelIconManager::Instance().SetTypeInfo(&QtFileTypeInfo());
    CFileVirtualNodeManager::Options o;
    o.resourceDir = std::string(SELVO_SHIPPED_DIR) + "Resource/";
    auto manager = std::make_unique<CFileVirtualNodeManager>(o);
    auto config = std::make_unique<CFileSelCtrlConfig>(o.resourceDir);
    CFileSelCtrl::Setup setup;
    setup.manager = manager.get();
    setup.config = config.get();
    InstallBrowserWindows(setup);
    InstallThumbnailDecoder();
    RecoveryGraph* graph = GetRecoveryGraph();
    graph->SetWaiter(&UiCtrl::GetGuiScanWaiter());
    graph->SetFileTypes(127);

    ok = RunFlow(label, folder, *manager, figures);

    CFileSelCtrl::ReleaseInstance();
    CFileSelCtrl::Configure({});
    ShutdownThumbnails(*manager);
    graph->SetResultTree(nullptr);
    graph->SetProgressSink(nullptr);
    graph->SelectPartition(nullptr);
    graph->SetWaiter(nullptr);
    manager.reset();
    UiCtrl::SetPrompts(nullptr);
    ClearInstalledDriveTable();
  }
  UiCtrl::ShutdownSkin();
  if (!ok) return 1;

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const std::vector<double>& gaps = figures.gapsMs;
  const double maxGap = MaxOf(gaps);
  const double p99 = P99Of(gaps);
  std::printf("{\"max_gui_block_ms\":%s,\"p99_block_ms\":%s,\"road_s\":%s,\"pane_s\":%s,\"peak_rss_kb\":%ld,"
              "\"files\":%d,\"ticks\":%zu}\n",
              Fixed(maxGap, 1).c_str(), Fixed(p99, 1).c_str(), Fixed(figures.roadS, 3).c_str(),
              Fixed(figures.paneS, 3).c_str(), static_cast<long>(usage.ru_maxrss), figures.files, gaps.size());
  return 0;
}
