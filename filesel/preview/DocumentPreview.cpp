/*
 * Chooses how a document is shown: Rich Text in a modal window, Word and Excel files in an
 * external viewer. The file's content is asked first and the display name's extension only
 * afterwards. After a viewer launch, a timer collects the processes that are still running.
 */
#include "filesel/preview/DocumentPreview.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "filesel/preview/PictureHelper.h"
#include "filesel/preview/PreviewTexts.h"
#include "filesel/preview/RtfPreviewerDlg.h"
#include "filesel/preview/format/RtfFile.h"
#include "platform/Viewer.h"
#include "uikit/core/IPrompts.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinConstants.h"
#include "uikit/skin/DisabledWindow.h"
#include "uikit/skin/GuiWait.h"

namespace FileSelCtrl {

namespace {

// Reaps viewers that outlived the wait once they end; lives as long as the application.
void KeepReaping() {
  // The application owns the timer and deletes it; the QPointer then turns null instead of
  // dangling.
  static QPointer<QTimer> timer;
  if (DocumentViewer::Instance().RunningChildren() == 0) return;
  if (!timer) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    timer = new QTimer(app);
    timer->setInterval(1000);
    QObject::connect(timer.data(), &QTimer::timeout, [] {
      DocumentViewer::Instance().ReapFinished();
      if (DocumentViewer::Instance().RunningChildren() == 0) timer->stop();
    });
  }
  timer->start();
}

// The compound file as the picture helper reads it; on the GUI thread the wait serves its events.
CompoundFileFacts FactsOf(const std::string& path) {
  CompoundFileFacts facts;
  // The lambda fills the local facts by reference, so it has to be finished before the return.
  AwayFromGuiThread([&] { facts = ReadCompoundFileFacts(path); });
  return facts;
}

}  // namespace

std::string DisplayExtension(const std::string& displayName) {
  const size_t dot = displayName.rfind('.');
  if (dot == std::string::npos) return "";
  // The dot stays in the result: "report.final.doc" gives ".DOC".
  std::string ext = displayName.substr(dot);
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return ext;
}

bool TryRtfPreview(const std::string& path, const QString& displayName) {
  if (!IsRtfFile(path)) return false;
  CRtfPreviewerDlg dialog;
  dialog.ShowFile(path, displayName);
  return true;
}

bool TryOfficePreview(const std::string& path, const std::string& displayName, QWidget* owner) {
  // Content comes before the name, so a Word file called "notes.txt" still goes to the viewer.
  if (FactsOf(path).office) {
    LaunchDocumentViewer(path, displayName, false, owner ? owner->window() : nullptr);
    return true;
  }
  const std::string ext = DisplayExtension(displayName);
  if (ext == ".XLS" || ext == ".DOC") {
    if (UiCtrl::IPrompts* prompts = UiCtrl::GetPrompts())
      prompts->MessageBox(owner, PreviewTexts().NotSupportOffice.value, UiCtrl::AppTitle,
                          UiCtrl::kMbIconExclamation);
    return false;
  }
  // These formats are ZIP packages, not compound files; without skipCheck the launcher would turn
  // them away.
  if (ext == ".XLSX" || ext == ".DOCX") {
    LaunchDocumentViewer(path, displayName, true, owner ? owner->window() : nullptr);
    return true;
  }
  return false;
}

void LaunchDocumentViewer(const std::string& path, const std::string& displayName, bool skipCheck,
                          QWidget* mainWindow) {
  if (!skipCheck && !FactsOf(path).opens) return;
  {
    // The inner scope enables the main window again before the reaping timer is started.
    UiCtrl::DisabledWindow disabled(mainWindow);
    DocumentViewer::Instance().Show(path, displayName, [](const std::function<bool()>& done, int timeoutMs) {
      UiCtrl::GuiWait::until(done, timeoutMs);
    });
  }
  KeepReaping();
}

}  // namespace FileSelCtrl
