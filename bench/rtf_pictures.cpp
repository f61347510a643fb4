// rtf_pictures: the program's memory while the RTF window shows a document with pictures, as the
// preview shows it: the file read and its pictures drawn by the picture helper (out of the process),
// the window filled, shown offscreen and scrolled through page by page, so that every picture is
// laid out and painted.
//
//   rtf_pictures FILE.rtf      (bench/make_picture_rtf.py writes one that asks much of it)
//
// One JSON line: peak_rss_mb (the process's peak resident size), rss_before_mb (before the
// document), helper_peak_rss_mb (the largest of the picture helpers that have ended), pictures
// (in the document), drawn (shown as pixels), frames (shown as empty frames), note (whether the
// line that says pictures were left out is shown), text (whether the document's first and last
// lines are shown), seconds (from reading to the last page). The window's first and last pages
// are saved as artifacts/shots/rtf_pictures.png and rtf_pictures_end.png of the build. Figures,
// not gates; exit 1 when the file does not read.

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <cstdio>
#include <utility>
#include <string>

#include "bench/ProcessStatus.h"
#include "filesel/preview/PictureHelper.h"
#include "filesel/preview/RtfPreviewerDlg.h"
#include "filesel/preview/format/RtfReader.h"
#include "tests/ui/pages/ShippedDir.h"
#include "uikit/skin/ResourceManager.h"

namespace {

using namespace FileSelCtrl;

// Pictures shown as pixels and as frames.
std::pair<int, int> Shown(QTextDocument* doc) {
  int drawn = 0, frames = 0;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat f = it.fragment().charFormat();
      if (f.isImageFormat()) ++drawn;
      if (f.objectType() == kRtfFrameObject) frames += it.fragment().length();
    }
  return {drawn, frames};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rtf_pictures FILE.rtf\n");
    return 64;
  }
  const std::string path = argv[1];
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setFont(QFont("DejaVu Sans", 10));
  UiCtrl::StartSkin();
  {
    testsupport::ShippedDir dir;
    const double before = StatusMb("VmRSS");
    QElapsedTimer t;
    t.start();
    RtfDocument document;
    if (!ReadRtfDocument(path, &document)) {
      std::fprintf(stderr, "rtf_pictures: %s does not read\n", path.c_str());
      return 1;
    }
    CRtfPreviewerDlg dialog;
    dialog.LoadFile(path, "pictures.rtf");
    dialog.show();
    QCoreApplication::processEvents();
    testsupport::SaveShot(dialog, "rtf_pictures.png");
    // Page by page to the end, each page painted.
    QScrollBar* bar = dialog.view()->verticalScrollBar();
    for (int at = 0;; at += bar->pageStep()) {
      bar->setValue(at);
      dialog.view()->viewport()->repaint();
      QCoreApplication::processEvents();
      if (at >= bar->maximum()) break;
    }
    testsupport::SaveShot(dialog, "rtf_pictures_end.png");
    const double seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    QTextDocument* doc = dialog.view()->document();
    const QString text = doc->toPlainText();
    const bool whole = text.contains("The text before the pictures.") && text.contains("The text after the pictures.");
    // The helpers the pool has ended so far, and those it kept, once it ends them.
    PictureHelperPool::Shared().SetOptions(PictureHelperPool::Shared().Options());
    rusage helpers{};
    getrusage(RUSAGE_CHILDREN, &helpers);
    const auto [drawn, frames] = Shown(doc);
    std::printf("{\"peak_rss_mb\":%.1f,\"rss_before_mb\":%.1f,\"helper_peak_rss_mb\":%.1f,\"pictures\":%zu,"
                "\"drawn\":%d,\"frames\":%d,\"note\":%s,\"text\":%s,\"seconds\":%.2f}\n",
                StatusMb("VmHWM"), before, static_cast<double>(helpers.ru_maxrss) / 1024, document.pictures.size(),
                drawn, frames, dialog.note()->isHidden() ? "false" : "true", whole ? "true" : "false", seconds);
  }
  UiCtrl::ShutdownSkin();
  return 0;
}
