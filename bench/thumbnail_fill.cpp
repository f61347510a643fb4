// thumbnail_fill: how the icon view fills with thumbnails, and how long the GUI thread stays away
// from its events meanwhile, for a folder of small metafiles (drawn by the picture helper, out
// of the process) against the same number of JPEGs (read in the process).
//
//   thumbnail_fill [--files N]   (default 1,000 of each kind)
//
// Offscreen: N found files in one folder of a node manager (alternately WMF and EMF, the fixtures
// metafiles/placeable.wmf and text.emf; then N JPEGs of 400 x 300), shown in the real icon view
// (760 x 560) over the real list model, whose thumbnail worker draws them through the program's
// decoder; the "recovery" of a found file writes its bytes into the worker's temporary file. A
// 5-ms precise timer on the GUI thread measures its gaps from the folder's click until every
// row has its thumbnail. One JSON line per kind: fill_s (click to the last thumbnail), gap_ms
// (the longest time between two ticks of that timer), p99_gap_ms, thumbnails (rows that got
// one), helpers (picture helpers started). Figures, not gates; exit 1 when a kind does not fill.

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QImage>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/GuiBenchKit.h"
#include "filesel/model/NodeManager.h"
#include "filesel/model/PictureExtensions.h"
#include "filesel/preview/ImageDecoder.h"
#include "filesel/preview/PictureHelper.h"
#include "filesel/views/FileListModel.h"
#include "filesel/views/IconView.h"
#include "tests/filesel/BrowserTestKit.h"
#include "tests/support/FakeGuiDispatcher.h"
#include "tests/support/FakeMountTable.h"
#include "tests/support/MemDevice.h"
#include "tests/support/TempDir.h"
#include "uikit/skin/ResourceManager.h"

namespace {

using namespace FileSelCtrl;
using namespace browsertest;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> Jpeg() {
  QImage image(400, 300, QImage::Format_RGB32);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) image.setPixel(x, y, qRgb(x * 255 / 400, y * 255 / 300, 128));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 85);
  return {bytes.begin(), bytes.end()};
}

class Host : public IFileSelCtrlSink {
 public:
  void OnCheckStateChanged(bool) override {}
  void OnSearchClosed() override {}
  void GetScanDevice(IStorageDevice** out) override { *out = &device; }
  void RecoverFile(CFileNode*) override {}
  testsupport::MemDevice device{std::vector<uint8_t>(512, 0)};
};

int Run(int files) {
  testsupport::TempDir resource;
  WriteFileTypeXml(resource.path(), "", "<Ext>wmf</Ext><Ext>emf</Ext>");
  // Which names are pictures, as the right view learns it.
  LoadImageExtensions(resource.dirWithSlash());
  testsupport::FakeMountTable mounts;
  testsupport::FakeGuiDispatcher gui;
  LocalTime now{2026, 12, 14, 10, 0, 0, 0};
  EngineTree engine;
  Host host;

  const std::string fixtures = SELVO_FIXTURES_DIR "/preview/metafiles/";
  std::map<std::string, std::vector<uint8_t>> bytesOf = {
      {"wmf", ReadAll(fixtures + "placeable.wmf")}, {"emf", ReadAll(fixtures + "text.emf")}, {"jpg", Jpeg()}};
  for (const auto& [ext, bytes] : bytesOf)
    if (bytes.empty()) {
      std::fprintf(stderr, "thumbnail_fill: no %s bytes (fixtures at %s)\n", ext.c_str(), fixtures.c_str());
      return 1;
    }

  CFileVirtualNodeManager::Options o;
  o.resourceDir = resource.dirWithSlash();
  o.now = &now;
  auto manager = std::make_unique<CFileVirtualNodeManager>(o);
  manager->CreateRoots();
  manager->SetFileSelCtrlSink(&host);
  std::vector<std::unique_ptr<MirrorSink>> sinks;
  for (int k = 0; k < 3; ++k) {
    sinks.push_back(std::make_unique<MirrorSink>(k, manager->GetRoot(static_cast<FileTreeKind>(k))));
    manager->SetTreeCtrl(sinks.back().get(), static_cast<FileTreeKind>(k));
  }
  manager->SetActiveTree(sinks[TREE_KIND_PATH].get());

  // The "recovery" of a found file: its kind's bytes into the worker's file.
  QtImageDecoder decoder;
  ThumbnailServices services;
  services.decoder = &decoder;
  services.recover = [&bytesOf](IFileRecoverCallback*, IStorageDevice*, CFileNode* node, const std::string& path) {
    const std::string name = node->GetProperties()->GetName();
    const std::vector<uint8_t>& bytes = bytesOf.at(name.substr(name.rfind('.') + 1));
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return true;
  };
  InstallThumbnailServices(services);

  // Two folders: the metafiles and the JPEGs.
  CFileSystemNode* root = engine.Root("vol");
  struct Kind {
    const char* name;
    std::vector<const char*> exts;
    CFileNode* folder = nullptr;
  };
  std::vector<Kind> kinds = {{"metafile", {"wmf", "emf"}}, {"jpeg", {"jpg"}}};
  for (Kind& k : kinds) {
    k.folder = engine.Folder(root, k.name);
    for (int i = 0; i < files; ++i) {
      const char* ext = k.exts[static_cast<size_t>(i) % k.exts.size()];
      char name[48];
      std::snprintf(name, sizeof name, "picture_%05d.%s", i, ext);
      engine.File(k.folder, name, kJune2021, static_cast<int64_t>(bytesOf.at(ext).size()));
    }
  }
  manager->AddFileSystemNode(root, nullptr, nullptr, true);
  gui.RunPending();

  FileListModel model;
  model.setList(&manager->FolderList());
  FileIconView icons;
  icons.setListModel(&model);
  icons.resize(760, 560);
  icons.show();
  manager->FolderList().SetPaused(false);
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();

  int status = 0;
  for (const Kind& k : kinds) {
    CBindingNode* folder = nullptr;
    CBindingNode* volume = nullptr;
    for (const std::string& label : sinks[TREE_KIND_PATH]->ChildLabels(manager->GetPathRoot()))
      if (CBindingNode* n = sinks[TREE_KIND_PATH]->Child(manager->GetPathRoot(), label); n && n->GetFileNode() == root)
        volume = n;
    if (volume) folder = sinks[TREE_KIND_PATH]->Child(volume, k.name);
    if (!folder) {
      std::fprintf(stderr, "thumbnail_fill: the folder %s did not reach the path tree\n", k.name);
      return 1;
    }
    const int helpersBefore = PictureHelperPool::Shared().Started();
    guibench::GapRecorder gaps;
    QElapsedTimer t;
    gaps.Start();
    t.start();
    // The listing queues its rows as it goes (below normal priority): only once it has ended is an
    // empty queue the end of the thumbnails.
    bool filled = false;
    const QMetaObject::Connection done =
        QObject::connect(&model, &FileListModel::listFilled, [&filled](bool) { filled = true; });
    manager->SetShownFolder(folder);
    auto thumbnails = [&] {
      int n = 0;
      for (int r = 0; r < model.rowCount(); ++r)
        if (!model.data(model.index(r, 0), FileListModel::ThumbnailRole).value<QImage>().isNull()) ++n;
      return n;
    };
    const double limit = 1800;  // s: a worker that never ends still ends the bench
    int got = 0;
    double lastCount = 0;
    while (static_cast<double>(t.nsecsElapsed()) / 1e9 < limit) {
      gui.RunPending();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      // Counting every row is the bench's own work: not more than 10 times a second.
      if (static_cast<double>(t.nsecsElapsed()) / 1e9 - lastCount < 0.1) continue;
      lastCount = static_cast<double>(t.nsecsElapsed()) / 1e9;
      if (filled && model.rowCount() == files && manager->FolderList().Thumbnails().QueueSize() == 0) {
        manager->FolderList().Thumbnails().WaitNoWork();
        got = thumbnails();
        break;
      }
    }
    const double fill = static_cast<double>(t.nsecsElapsed()) / 1e9;
    gaps.Stop();
    QObject::disconnect(done);
    const std::vector<double> sorted = gaps.Sorted();
    std::printf("{\"bench\":\"thumbnail_fill\",\"kind\":\"%s\",\"files\":%d,\"fill_s\":%.3f,\"gap_ms\":%.1f,"
                "\"p99_gap_ms\":%.1f,\"thumbnails\":%d,\"helpers\":%d,\"aim_gap_ms\":100}\n",
                k.name, files, fill, guibench::MaxOf(sorted), guibench::P99Of(sorted), got,
                PictureHelperPool::Shared().Started() - helpersBefore);
    std::fflush(stdout);
    if (got != files) status = 1;
  }

  model.setList(nullptr);
  manager->FolderList().Thumbnails().Shutdown();
  InstallThumbnailServices({});
  manager->FolderList().Clear();
  sinks.clear();
  manager.reset();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int files = 1000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--files") files = std::atoi(argv[i + 1]);
  if (files < 1) {
    std::fprintf(stderr, "usage: thumbnail_fill [--files N]   (N >= 1)\n");
    return 64;
  }
  QApplication app(argc, argv);
  QApplication::setFont(QFont("DejaVu Sans", 10));
  UiCtrl::StartSkin();
  const int result = Run(files);
  UiCtrl::ShutdownSkin();
  return result;
}
