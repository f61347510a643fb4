#pragma once
// Every modal question a flow asks goes through here, so tests can answer it from a script.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ExportFolder.h"
#include "platform/SafeFiles.h"

class QWidget;  // opaque here: the owner window of a prompt
class QObject;
class QEvent;
class CFileNode;
class CFileSystemNode;
class IResultTree;

namespace UiCtrl {

struct WaitTipRequest {
  int formatNumber = -1;              // -1: no number
  std::string formatKey;              // language key of a text with one integer placeholder
  std::string text;                   // shown as written when no number is given
  const std::atomic<int>* watchedFlag = nullptr;  // the tip ends when it reads 0
  // When set, the tip holds no window through modality: the other windows get no input but
  // what this lets through (a click on a window's close button), and their closes arrive.
  std::function<bool(QObject* receiver, QEvent* event)> letThrough;
};

// One entry of a popup menu; an entry with a submenu is a popup of its own.
struct MenuEntry {
  int id = 0;
  std::string text;
  bool checked = false;
  bool disabled = false;
  int iconId = 0;  // a 13 x 13 picture beside the text; 0 for none
  std::vector<MenuEntry> submenu;
};

// A file chooser: where it starts, the name it offers and its filters ("desc (*.ext)").
struct FileDialogRequest {
  std::string startDir;  // empty: the invoking user's home
  std::string name;
  std::vector<std::string> filters;
};

// The destination folder dialog of a recovery of the checked files.
struct ExportFolderRequest {
  // The checked bytes of every found tree, counted afresh; false when there is no found tree.
  std::function<bool(uint64_t& neededBytes)> checkedBytes;
  // The areas being scanned (one per extent of the target), refused as a destination.
  std::vector<ScannedDisk> scannedDisks;
  // Receives the accepted folder (the scan driver's last export folder); may be null.
  std::string* exportPath = nullptr;
  // Receives the accepted folder opened once, as it was judged: what the recovery writes into,
  // whatever its path names later. May be null.
  DirHandle* folder = nullptr;
};

// A file of a recovery that did not come back whole, as the writer reported it.
struct ExportFileIssue {
  std::string path;  // where it is, or would have been
  int result = 1;    // 1 failed (nothing left), 3 partial (written, incomplete), 2 stopped while
                     // written (removed)
  int cause = 0;     // the writer's RecoverCause (engine/FileRecoverer.h)
  int error = 0;     // errno of a destination failure, 0 for the other causes
};

// A file or folder the writer wrote under another name than its own (engine/FileRecoverer.h).
struct ExportRenamed {
  std::string path;       // where it is
  std::string foundName;  // its name on the disk
  bool folder = false;
};

// One run of the recovery progress dialog.
struct ExportRun {
  CFileNode* node = nullptr;              // one found file, or null for the checked trees
  std::vector<CFileSystemNode*> roots;    // the found trees (tree recovery)
  std::string targetPath;                 // in: folder or file path; out: the folder written to
  // The folder judged and written into, open (held by the caller for the run): the chosen folder,
  // or the folder of the one file. Nothing is written without it.
  int folderFd = -1;
  CreatedOwner owner = CreatedOwner::Keep;  // who gets what the run creates
  // The names the trees' folders are written under (the browser's, in English); empty: the
  // found names.
  std::function<std::string(CFileNode*)> folderNamer;
  // The checked files and bytes of the trees, counted by the caller under the browser's lock
  // (the run then does not walk the trees to count); -1: the run counts them itself.
  int64_t countedFiles = -1, countedBytes = -1;
  // Out: the dialog's end code is the prompt's answer.
  int result = 0;                         // 0 recovered, 1 failed, 2 cancelled
  bool cancelled = false;                 // the user confirmed a cancel
  int64_t fileTotal = 0, filesDone = 0, byteTotal = 0, bytesDone = 0;
  int64_t filesPartial = 0;               // written but incomplete; not in filesDone
  int64_t filesFailed = 0;                // reported failed by the writer
  int64_t filesNotChecked = 0;            // recovered carved files no check confirmed; in filesDone
  // The sectors of the scanned disks that could not be read, the scan's and the run's together,
  // each once: set by the owner once the run ended.
  uint64_t unreadSectors = 0;
  // The files that did not come back whole, in the order the writer met them: the first
  // kMaxListedIssues; issuesNotListed counts the rest.
  static constexpr size_t kMaxListedIssues = 1000;
  std::vector<ExportFileIssue> issues;
  int64_t issuesNotListed = 0;
  // The first cause (a RecoverCause) and its errno: of the first failed file, else of the run
  // itself (its folder could not be made), else of the first partly recovered file; 0 for none.
  int cause = 0, error = 0;
  // The files and folders written under another name, in the order the writer made them: the
  // first kMaxListedIssues; renamedNotListed counts the rest.
  std::vector<ExportRenamed> renamed;
  int64_t renamedNotListed = 0;
  std::string reportName;  // out: the report left beside the files (its name in the run's folder)
  // Files neither recovered, partly recovered nor reported failed. A run that ended on its own
  // failed them (its folder could not be made); a stopped run never got to them.
  int64_t FilesLeft() const {
    const int64_t rest = fileTotal - filesDone - filesPartial - filesFailed;
    return rest > 0 ? rest : 0;
  }
  int64_t FilesFailed() const { return filesFailed + (cancelled ? 0 : FilesLeft()); }
  int64_t FilesNotCopied() const { return cancelled ? FilesLeft() : 0; }
};

// What the summary of a recovery shows.
struct ExportSummary {
  std::string folder;    // the folder that received the files
  bool success = true;   // the caller's share rule (at least half came back)
  bool stopped = false;  // the user stopped the run
  int64_t recovered = 0, partial = 0, failed = 0, notCopied = 0;
  // Of the recovered files, the carved ones whose own structure no check confirmed: counted
  // apart from the files recovered and checked whole.
  int64_t notChecked = 0;
  uint64_t unreadSectors = 0;  // sectors of the scanned disks that could not be read, the scan's too
  std::vector<ExportFileIssue> issues;
  int64_t issuesNotListed = 0;
  // The first cause: of the first failed file, else of the run, else of the first partial one.
  int cause = 0, error = 0;
  std::vector<ExportRenamed> renamed;
  int64_t renamedNotListed = 0;
  std::string reportName;  // the report left beside the files (its name in folder), "" without one
};
ExportSummary SummaryOf(const ExportRun& run, bool success);

// One save or load of a scan result.
struct ScanResultRun {
  bool save = true;
  std::string path;
  IResultTree* control = nullptr;  // a save's browser; null: the driver's result tree
  CreatedOwner owner = CreatedOwner::Keep;  // who gets a saved file
  // A save's folder, judged and open (held by the caller for the run): the file is made in it.
  // Nothing is saved without it.
  int folderFd = -1;
  bool succeeded = false;          // out
  bool cancelled = false;          // out
};

class IPrompts {
 public:
  virtual ~IPrompts() = default;
  // The skinned message box: 1 for OK/Yes, 2 for Cancel/No or a close. Any thread. okText,
  // when given, labels the confirming button (501) instead of its usual text.
  virtual int MessageBox(QWidget* owner, const std::string& text, const char* caption,
                         int style, const char* okText = nullptr) = 0;
  // The wait tip; returns 1 when the watched flag became 0. GUI thread.
  virtual int WaitTip(QWidget* owner, const WaitTipRequest& request) = 0;
  // A popup menu at the screen point (x, y); the chosen id, 0 when nothing was chosen. GUI
  // thread.
  virtual int PopupMenu(QWidget* owner, const std::vector<MenuEntry>& entries, int x, int y) {
    (void)owner, (void)entries, (void)x, (void)y;
    return 0;
  }
  // File choosers: the chosen path, empty when cancelled. GUI thread.
  virtual std::string SaveFile(QWidget* owner, const FileDialogRequest& request) {
    (void)owner, (void)request;
    return {};
  }
  virtual std::string OpenFile(QWidget* owner, const FileDialogRequest& request) {
    (void)owner, (void)request;
    return {};
  }
  // The recovery's dialogs, with their modal results (1 IDOK, 2 IDCANCEL). GUI thread.
  virtual int RecoveryTip(QWidget* owner) {
    (void)owner;
    return 2;
  }
  virtual int ChooseExportFolder(QWidget* owner, const ExportFolderRequest& request, std::string& folder) {
    (void)owner, (void)request, (void)folder;
    return 2;
  }
  virtual int RunExportProgress(QWidget* owner, ExportRun& run) {
    (void)owner, (void)run;
    return 2;
  }
  virtual int ShowExportResult(QWidget* owner, const ExportSummary& summary) {
    (void)owner, (void)summary;
    return 2;
  }
  virtual int RunScanResult(QWidget* owner, ScanResultRun& run) {
    (void)owner, (void)run;
    return 2;
  }
};

// The process's prompts; tests install a scripted one.
IPrompts* GetPrompts();
void SetPrompts(IPrompts* prompts);

}  // namespace UiCtrl
