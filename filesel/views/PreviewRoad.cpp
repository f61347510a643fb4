// The preview road of the right view: one list row is refused, or its found file is recovered
// into a private temporary file while a running scan is held paused, and shown in the RTF
// window, the user's document viewer or the preview dialog.
//
// The recovery and whatever the window needs read beforehand (the RTF runs and pictures, the
// picture, the text's line table) run on a worker while the GUI waits serving its events (GuiWait), so the
// GUI never stalls on a big file; the main window is disabled meanwhile, so nothing else starts.

#include <QApplication>
#include <QCursor>

#include <atomic>
#include <exception>
#include <memory>
#include <thread>

#include "engine/FileRecoverer.h"
#include "engine/RecoveryController.h"
#include "engine/RecoveryGraph.h"
#include "filesel/model/FileListData.h"
#include "filesel/model/ListWorkers.h"
#include "filesel/model/NodeManager.h"
#include "filesel/model/PictureExtensions.h"
#include "filesel/preview/DocumentPreview.h"
#include "filesel/preview/FilePreviewDlg.h"
#include "filesel/preview/ImageWindow.h"
#include "filesel/preview/PreviewTexts.h"
#include "filesel/preview/RtfPreviewerDlg.h"
#include "filesel/preview/PictureHelper.h"
#include "filesel/preview/format/RtfFile.h"
#include "filesel/preview/format/RtfReader.h"
#include "filesel/views/FileListModel.h"
#include "filesel/views/RightView.h"
#include "filesel/views/TreeCtrl.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/TempFiles.h"
#include "platform/UsageReporter.h"
#include "uikit/core/IPrompts.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinConstants.h"
#include "uikit/skin/DisabledWindow.h"
#include "uikit/skin/GuiWait.h"

namespace FileSelCtrl {

namespace {

// Files above this many bytes are not previewed (when their size is known).
constexpr int64_t kPreviewSizeLimit = 0x6400000;
constexpr uint16_t kEncryptedAttribute = 0x40;
constexpr int kSizeValidBit = 2;

// Usage events: a preview while a scan was held paused, a preview shown, the road taken.
constexpr int kUsagePreviewWhilePaused = 12307;
constexpr int kUsagePreviewShown = 8489;
constexpr int kUsagePreviewRoad = 8480;

void Tell(QWidget* owner, const std::string& text) {
  if (UiCtrl::IPrompts* prompts = UiCtrl::GetPrompts())
    prompts->MessageBox(owner, text, UiCtrl::AppTitle, UiCtrl::kMbIconInformation);
}

// The application's wait cursor while the road recovers.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~WaitCursor() { End(); }
  void End() {
    if (on_) QApplication::restoreOverrideCursor();
    on_ = false;
  }

 private:
  bool on_ = true;
};

// Holds a running scan paused; the scan driver resumes only a scan this pause stopped.
class ScanPauseGuard {
 public:
  ScanPauseGuard() : graph_(GetRecoveryGraph()) {
    if (graph_) graph_->PauseScan(true);
  }
  ~ScanPauseGuard() {
    if (graph_) graph_->PauseScan(false);
  }

 private:
  RecoveryGraph* graph_;
};

// What the worker hands the GUI.
struct RoadJob {
  enum Shown { kRtf, kOffice, kDialog };
  std::atomic<bool> done{false};
  std::atomic<bool> cancel{false};
  bool recovered = false;
  bool cancelled = false;
  Shown shown = kDialog;
  bool rtfRead = false;
  RtfDocument rtf;
  RtfPictures rtfPictures;
  PreparedPreview content;
};

bool IsOpenXmlName(const std::string& displayName) {
  const std::string ext = DisplayExtension(displayName);
  return ext == ".DOCX" || ext == ".XLSX";
}

// On the worker: the file into path, then what its window reads.
void RecoverAndPrepare(RoadJob& job, IStorageDevice* device, CFileNode* node, const std::string& path,
                       const std::string& displayName, const RtfPictureLimits& rtfLimits, const QSize& pictureBox) {
  RecoveryGraph* graph = GetRecoveryGraph();
  CFileSelDefRecoveryCB callback(nullptr, [&job, graph] {
    return job.cancel.load() || (graph && graph->bExiting.load() != 0);
  });
  try {
    CFileRecoverer recoverer;
    recoverer.RecoverOneFile(&callback, device, node, path.c_str(), 0);
    job.recovered = recoverer.ShowableResult();
    job.cancelled = recoverer.GetResult() == RECOVER_CANCELLED || job.cancel.load();
    if (!job.recovered || job.cancelled) return;
    // The documents are read by the picture helper, out of the process; only their first and
    // last bytes are looked at here.
    if (IsRtfFile(path)) {
      job.shown = RoadJob::kRtf;
      job.rtfRead = ReadRtfDocument(path, &job.rtf, [&job] { return job.cancel.load(); });
      if (job.rtfRead) job.rtfPictures = DrawRtfPictures(job.rtf, rtfLimits, [&job] { return job.cancel.load(); });
    } else if (IsOpenXmlName(displayName) || ReadCompoundFileFacts(path).office) {
      job.shown = RoadJob::kOffice;
    } else {
      job.shown = RoadJob::kDialog;
      job.content = PreparePreview(path, pictureBox);
    }
  } catch (const std::exception&) {
    job.recovered = false;
  }
}

}  // namespace

bool RightView::CanPreview(CFileNode* node) {
  const PreviewWndValues& texts = PreviewTexts();
  IFileProperties* props = node ? node->GetProperties() : nullptr;
  if (!props || props->GetFileSize() == 0) {
    Tell(this, texts.CanNotPreview.value);
    return false;
  }
  if (props->GetAttributes() & kEncryptedAttribute) {
    Tell(this, texts.PreviewEncrypt.value);
    return false;
  }
  // A size the file system does not vouch for is no reason to refuse.
  if ((props->GetValidFieldMask() & kSizeValidBit) && props->GetFileSize() > kPreviewSizeLimit) {
    Tell(this, texts.FileTooLarge.value);
    return false;
  }
  return true;
}

void RightView::SelectFolderInTree(FileList_Item* row) {
  CFileListData* list = model_->list();
  CFileVirtualNodeManager* manager = list ? list->Manager() : nullptr;
  ITreeSink* active = manager ? manager->GetActiveTree() : nullptr;
  if (!active || !row->FolderNode->GetTreeItem()) return;
  for (CFileTreeCtrl* tree : window()->findChildren<CFileTreeCtrl*>()) {
    if (static_cast<ITreeSink*>(tree->Model()) != active) continue;
    const QModelIndex index = tree->Model()->IndexOf(row->FolderNode);
    if (index.isValid()) tree->SelectNodeItem(index);
    return;
  }
}

void RightView::BringMainWindowForward() {
  QWidget* main = window();
  main->raise();
  main->activateWindow();
}

void RightView::PreviewFile(FileList_Item* row) {
  if (!row || previewing_) return;
  previewing_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{previewing_};
  row->AddRef();
  struct Keep {
    FileList_Item* row;
    ~Keep() { row->Release(); }
  } keep{row};

  {
    WaitCursor cursor;
    // The main window disabled for the road's whole span, so nothing else can start.
    UiCtrl::DisabledWindow disabled(window());
    const PreviewWndValues& texts = PreviewTexts();

    if (row->FolderNode) {
      SelectFolderInTree(row);
    } else if (!row->FileNode) {
      Tell(this, texts.CanNotPreview.value);
    } else if (CanPreview(row->FileNode)) {
      IStorageDevice* device = nullptr;
      if (IFileSelCtrlSink* host = sink()) host->GetScanDevice(&device);
      if (!device) {
        Tell(this, texts.CanNotPreview.value);
        return;
      }
      CFileNode* node = row->FileNode;
      const char* name = node->GetProperties()->GetName();
      const std::string displayName = name ? name : "";

      // One private file per road, ours before the writer opens it.
      CTempPathNameSignle* temp = CTempPathNameSignle::Instance();
      const std::string path = temp->NewTempFile();
      if (path.empty()) {
        Tell(this, texts.CanNotPreview.value);
      } else {
        CFileListData* list = model_->list();
        auto job = std::make_shared<RoadJob>();
        {
          ScanPauseGuard pause;
          if (list) list->HoldThumbnail(true);
          std::thread worker;
          const RtfPictureLimits rtfLimits = RtfWindowPictureLimits();
          const QSize pictureBox = PreviewPictureBox();
          try {
            worker = std::thread([job, device, node, path, displayName, rtfLimits, pictureBox] {
              RecoverAndPrepare(*job, device, node, path, displayName, rtfLimits, pictureBox);
              job->done.store(true);
            });
          } catch (const std::system_error&) {
            job->done.store(true);
          }
          UiCtrl::GuiWait::until([&job] { return job->done.load(); });
          if (worker.joinable()) worker.join();
          if (list) list->HoldThumbnail(false);

          if (!job->recovered || job->cancelled) {
            // Nothing of the user's data stays behind in a failed or cancelled copy.
            temp->DeleteTempFiles(path);
            if (!job->cancelled) Tell(this, texts.CanNotPreview.value);
          } else {
            if (RecoveryGraph* graph = GetRecoveryGraph(); graph && graph->bPaused.load() == 1)
              GetUsageReporter().SendEvent(kUsagePreviewWhilePaused);
            GetUsageReporter().SendEvent(kUsagePreviewShown);
            cursor.End();
            const QString title = QString::fromUtf8(displayName.data(), static_cast<qsizetype>(displayName.size()));
            bool shown = false;
            if (job->shown == RoadJob::kRtf) {
              CRtfPreviewerDlg rtf(node, nullptr);
              rtf.SetNotifyWindow(this);
              if (job->rtfRead) rtf.SetDocument(job->rtf, title, job->rtfPictures);
              else rtf.SetTitle(title);
              rtf.exec();
              shown = true;
            } else if (job->shown == RoadJob::kOffice || DisplayExtension(displayName) == ".DOC" ||
                       DisplayExtension(displayName) == ".XLS") {
              shown = TryOfficePreview(path, displayName, this);
              if (!shown && !job->content.text) job->content = PreparePreview(path, PreviewPictureBox());
            }
            if (!shown) {
              CFilePreViewDlg dialog(node, nullptr);
              dialog.SetNotifyWindow(this);
              dialog.SetFile(path, title);
              dialog.SetFileKind(IsImageFileName(name) == 1 ? 0 : 1);
              dialog.SetContent(std::move(job->content));
              dialog.exec();
            }
            temp->DeleteTempFiles(path);
          }
        }  // the scan goes on
      }
    }
  }
  GetUsageReporter().SendEvent(kUsagePreviewRoad);
  BringMainWindowForward();
}

}  // namespace FileSelCtrl
