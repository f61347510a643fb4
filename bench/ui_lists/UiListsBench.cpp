// bench/ui_lists: the right view's lists over one large folder, offscreen, in the GUI thread's
// own terms. One JSON line per measurement (as selvo-bench prints them); figures, not gates.
//
//   ui_lists [--files N] [--live M]   (defaults: 100,000 found files in one folder; M = 20,000)
//
// 1. "ui_lists_fill": from showing the folder to the end of its listing (listFilled in the GUI
//    thread), with the details view shown.
// 2. "ui_lists_scroll": the details view and the icon view scrolled top to bottom, by wheel
//    notches and by pages; each step's viewport()->repaint() timed (median, p99, max).
// 3. "ui_lists_sort": each column sorted ascending and descending, through the model as the
//    header does it, until the view has repainted.
// 4. "ui_lists_live": a scan files M found files one at a time into the shown folder (an engine
//    thread, as the engine files them) with the details view shown and the icon view hidden on
//    the same model; from the first filing to the GUI's last row ("gui_s").
// Every line carries "gap_ms": the largest lateness of a 5-ms precise timer over that phase, that
// is the longest the GUI thread did not get back to its events. Aims: p99 <= 16 ms, sort <= 100
// ms, gap <= 100 ms.

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filesel/model/NodeManager.h"
#include "filesel/model/VirtualNode.h"
#include "filesel/views/DetailsView.h"
#include "filesel/views/FileListModel.h"
#include "filesel/views/IconView.h"
#include "tests/filesel/BrowserTestKit.h"
#include "tests/support/FakeGuiDispatcher.h"
#include "tests/support/FakeMountTable.h"
#include "tests/support/TempDir.h"
#include "uikit/skin/ResourceManager.h"

namespace {

using namespace FileSelCtrl;
using namespace browsertest;

// A few type names by extension, so that the type column sorts on real texts.
class BenchTypes : public IFileTypeInfo {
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
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (ext == "jpg") type = "JPEG Image";
    else if (ext == "png") type = "PNG Image";
    else if (ext == "txt") type = "Text Document";
    else if (ext == "doc") type = "Word Document";
    else return false;
    icon = "text-x-generic";
    return true;
  }
};

// The lateness of a 5-ms precise timer: how long the GUI thread was away from its events.
class GapMonitor {
 public:
  GapMonitor() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      if (last_ >= 0) worst_ = std::max(worst_, static_cast<double>(now - last_) / 1e6 - 5.0);
      last_ = now;
    });
    clock_.start();
    timer_.start();
  }
  // The worst lateness since the last call, in ms; starts a new phase.
  double Take() {
    const double worst = std::max(0.0, worst_);
    worst_ = 0;
    last_ = clock_.nsecsElapsed();  // a wait that began before counts from here
    return worst;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = -1;
  double worst_ = 0;
};

struct Frames {
  std::vector<double> ms;
  double Quantile(double q) const {
    if (ms.empty()) return 0;
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    const size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(s.size()))) - 1;
    return s[std::min(i, s.size() - 1)];
  }
};

void Pump() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Scrolls a view from the top to the bottom, one wheel notch or one page a step, timing each
// step's repaint; the GUI's events run between steps as they would between frames.
Frames Scroll(QAbstractItemView& view, bool byWheel) {
  QScrollBar* bar = view.verticalScrollBar();
  bar->setValue(0);
  Pump();
  Frames frames;
  QElapsedTimer t;
  const QPointF at(view.viewport()->width() / 2.0, view.viewport()->height() / 2.0);
  while (bar->value() < bar->maximum()) {
    const int before = bar->value();
    if (byWheel) {
      QWheelEvent wheel(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(view.viewport(), &wheel);
    } else {
      bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    }
    QCoreApplication::processEvents();
    t.start();
    view.viewport()->repaint();
    frames.ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    if (bar->value() == before) break;  // stuck: report what was measured
  }
  return frames;
}

void PrintScroll(const char* view, const char* by, const Frames& f, int rows, double gap) {
  std::printf(
      "{\"bench\":\"ui_lists_scroll\",\"view\":\"%s\",\"by\":\"%s\",\"files\":%d,\"frames\":%zu,\"median_ms\":%.3f,"
      "\"p99_ms\":%.3f,\"max_ms\":%.3f,\"gap_ms\":%.1f,\"aim_p99_ms\":16}\n",
      view, by, rows, f.ms.size(), f.Quantile(0.5), f.Quantile(0.99), f.Quantile(1.0), gap);
  std::fflush(stdout);
}

int Run(int files, int live) {
  testsupport::TempDir resource;
  WriteFileTypeXml(resource.path());
  testsupport::FakeMountTable mounts;
  testsupport::FakeGuiDispatcher gui;
  BenchTypes types;
  CFileSelIconManager icons;
  icons.SetTypeInfo(&types);
  LocalTime now{2026, 12, 14, 10, 0, 0, 0};
  EngineTree engine;

  CFileVirtualNodeManager::Options o;
  o.resourceDir = resource.dirWithSlash();
  o.now = &now;
  o.icons = &icons;
  auto manager = std::make_unique<CFileVirtualNodeManager>(o);
  manager->CreateRoots();
  std::vector<std::unique_ptr<MirrorSink>> sinks;
  for (int k = 0; k < 3; ++k) {
    sinks.push_back(std::make_unique<MirrorSink>(k, manager->GetRoot(static_cast<FileTreeKind>(k))));
    manager->SetTreeCtrl(sinks.back().get(), static_cast<FileTreeKind>(k));
  }
  manager->SetActiveTree(sinks[TREE_KIND_PATH].get());

  // One folder of varied found files: names, sizes, dates and types in no order.
  CFileSystemNode* root = engine.Root("vol");
  static const char* const kExt[] = {"jpg", "png", "txt", "doc", "dat"};
  uint64_t seed = 0x9E3779B97F4A7C15ULL;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  for (int i = 0; i < files; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "file_%08" PRIu64 ".%s", next() % 100000000, kExt[next() % 5]);
    const uint64_t mtime = kJune2021 + (next() % (3650ULL * 86400)) * 10000000ULL;
    engine.File(root, name, mtime, static_cast<int64_t>(next() % (4ULL << 30)));
  }
  manager->AddFileSystemNode(root, nullptr, nullptr, true);
  gui.RunPending();
  CBindingNode* folder = nullptr;
  for (const std::string& label : sinks[TREE_KIND_PATH]->ChildLabels(manager->GetPathRoot())) {
    CBindingNode* n = sinks[TREE_KIND_PATH]->Child(manager->GetPathRoot(), label);
    if (n && n->GetFileNode() == root) folder = n;
  }
  if (!folder) {
    std::fprintf(stderr, "ui_lists: the folder did not reach the path tree\n");
    return 1;
  }

  FileListModel model;
  model.setList(&manager->FolderList());
  FileDetailsView details;
  details.setListModel(&model);
  details.resize(760, 560);
  details.show();
  GapMonitor gaps;
  Pump();

  // 1. The listing.
  bool filled = false;
  QEventLoop loop;
  QObject::connect(&model, &FileListModel::listFilled, [&](bool) {
    filled = true;
    loop.quit();
  });
  QTimer::singleShot(600000, &loop, &QEventLoop::quit);
  gaps.Take();
  QElapsedTimer t;
  t.start();
  manager->SetShownFolder(folder);
  if (!filled) loop.exec();
  const double fillSeconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
  Pump();
  if (!filled || model.rowCount() != files) {
    std::fprintf(stderr, "ui_lists: the listing did not end (%d of %d rows)\n", model.rowCount(), files);
    return 1;
  }
  std::printf("{\"bench\":\"ui_lists_fill\",\"files\":%d,\"list_filled_s\":%.4f,\"gap_ms\":%.1f,\"aim_gap_ms\":100}\n",
              files, fillSeconds, gaps.Take());
  std::fflush(stdout);

  // 2. Scrolling, details first; the icon view takes the same model afterwards.
  for (bool wheel : {true, false}) {
    gaps.Take();
    const Frames f = Scroll(details, wheel);
    PrintScroll("details", wheel ? "wheel" : "page", f, files, gaps.Take());
  }

  // 3. Sorting, each column both ways, as a header click does it, until the view has repainted.
  // The folder list's columns (the path column is the search list's).
  static const char* const kColumns[] = {"name", "date", "type", "size"};
  for (int column = 0; column < static_cast<int>(std::size(kColumns)); ++column) {
    double ms[2];
    for (int way = 0; way < 2; ++way) {
      gaps.Take();
      t.start();
      model.sort(column, way == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
      QCoreApplication::processEvents();
      details.viewport()->repaint();
      ms[way] = static_cast<double>(t.nsecsElapsed()) / 1e6;
    }
    Pump();
    std::printf(
        "{\"bench\":\"ui_lists_sort\",\"column\":\"%s\",\"files\":%d,\"ascending_ms\":%.2f,\"descending_ms\":%.2f,"
        "\"gap_ms\":%.1f,\"aim_ms\":100}\n",
        kColumns[column], files, ms[0], ms[1], gaps.Take());
    std::fflush(stdout);
  }
  details.hide();

  FileIconView iconView;
  iconView.setListModel(&model);
  iconView.resize(760, 560);
  iconView.show();
  Pump();
  for (bool wheel : {true, false}) {
    gaps.Take();
    const Frames f = Scroll(iconView, wheel);
    PrintScroll("icons", wheel ? "wheel" : "page", f, files, gaps.Take());
  }

  // 4. Live filing into a new shown folder, as a scan does it; the icon view stays hidden.
  iconView.hide();
  details.show();
  CFileNode* liveFolder;
  {
    std::lock_guard<NodeManagerMutex> lock(manager->GetLock());
    liveFolder = engine.Folder(root, "live");
  }
  manager->AddNode(liveFolder);
  gui.RunPending();
  CBindingNode* liveNode = sinks[TREE_KIND_PATH]->Child(folder, "live");
  if (!liveNode) {
    std::fprintf(stderr, "ui_lists: the live folder did not reach the path tree\n");
    return 1;
  }
  filled = false;
  manager->SetShownFolder(liveNode);
  if (!filled) loop.exec();
  Pump();
  std::atomic<bool> filerDone{false};
  gaps.Take();
  t.start();
  std::thread filer([&] {
    for (int i = 0; i < live; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "live_%06d.%s", i, kExt[i % 5]);
      CFileNode* n;
      {
        std::lock_guard<NodeManagerMutex> lock(manager->GetLock());
        n = engine.File(liveFolder, name, kJune2021, 1000 + i);
      }
      manager->AddNode(n);
    }
    filerDone.store(true);
  });
  const double filerLimit = 1800;  // s: a GUI that never catches up still ends the bench
  while (!filerDone.load() || model.rowCount() < live) {
    gui.RunPending();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (static_cast<double>(t.nsecsElapsed()) / 1e9 > filerLimit) break;
  }
  const double guiSeconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
  const double liveGap = gaps.Take();
  filer.join();
  Pump();
  std::printf("{\"bench\":\"ui_lists_live\",\"files\":%d,\"rows\":%d,\"gui_s\":%.4f,\"gap_ms\":%.1f,"
              "\"aim_gap_ms\":100}\n",
              live, model.rowCount(), guiSeconds, liveGap);
  std::fflush(stdout);

  model.setList(nullptr);
  manager->FolderList().Clear();
  sinks.clear();
  manager.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int files = 100000;
  int live = 20000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--files") files = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--live") live = std::atoi(argv[i + 1]);
  }
  if (files < 1 || live < 1) {
    std::fprintf(stderr, "usage: ui_lists [--files N] [--live M]   (N, M >= 1)\n");
    return 64;
  }
  QApplication app(argc, argv);
  QApplication::setFont(QFont("DejaVu Sans", 10));
  UiCtrl::StartSkin();
  const int result = Run(files, live);
  UiCtrl::ShutdownSkin();
  return result;
}
