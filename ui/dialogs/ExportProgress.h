#pragma once
// The recovery progress dialog: a worker thread copies one found file, or every checked found
// tree into a dated folder, through the recovery writer, while the dialog shows a bar, the file
// being written, the files and bytes done of all, the time left once it can be measured, and a
// cancel button whose cancel must be confirmed. While that question is open the copy waits at
// its next report to the dialog, so nothing more is written until the user has answered; No lets
// it go on. The worker reports through the writer's callback: counters are atomics, the current
// name and the files that did not come back whole sit behind mutexes, and the dialog repaints on
// its 100-ms timer only when something it shows changed, so the writer never waits for the
// screen. The worker posts 501 as its last act and is joined before the dialog ends.

#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/FileRecoverer.h"
#include "uikit/core/IPrompts.h"
#include "uikit/skin/HomeBaseDialog.h"

class CFileNode;
class CFileSystemNode;
class IStorageDevice;

namespace UiDialogs {

// What the worker asks of the recovery writer; tests script the answers.
class IExportWriter {
 public:
  virtual ~IExportWriter() = default;
  // The checked files and their bytes below the roots, counted afresh.
  virtual void CountChecked(const std::vector<CFileSystemNode*>& roots, int64_t& files, int64_t& bytes);
  // Name and size of one found file; false when it has no properties.
  virtual bool FileFacts(CFileNode* node, std::string& name, int64_t& size);
  // CFileRecoverer's answers: a RecoverResult for a tree, 1 for a recovered single file. folderFd
  // is the open folder the user chose (for one file, the folder of path): a tree goes into the
  // folder named by destination's last component, made in it; the file is path's last component
  // in it. The rest of destination and path only names them in reports.
  virtual int RecoverTree(IFileRecoverCallback* callback, CFileNode* root, int folderFd,
                          const std::string& destination) = 0;
  virtual int RecoverOneFile(IFileRecoverCallback* callback, CFileNode* node, int folderFd,
                             const std::string& path) = 0;
  // After the trees: the report beside the files (engine/RecoveryReport.h) in the run's folder;
  // 0 or an errno value, the name used in written. Nothing is written without a run folder.
  virtual int WriteReport(const std::string& name, const std::string& text, std::string* written) {
    (void)name, (void)text, (void)written;
    return 0;
  }
  // After a tree that failed before its files (its folder could not be made): the RecoverCause
  // and errno of that failure.
  int writeCause = 0, writeError = 0;
};

// The real writer over the scanned device (a file's geometry is that of the root it hangs under).
// owner: who gets what the writer creates.
// namer: the names of the folders a tree's recovery makes (see CFileRecoverer::SetFolderNamer).
std::unique_ptr<IExportWriter> MakeFileRecovererWriter(IStorageDevice* device, CreatedOwner owner = CreatedOwner::Keep,
                                                      FolderNamer namer = {});

class ExportProgress : public UiCtrl::HomeBaseDialog, public IFileRecoverCallback {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 227;
  static constexpr int kCancelId = 500;    // ID_PROGRESS_CANCEL
  static constexpr int kFinishedId = 501;  // ID_PROGRESS_FINISHED
  static constexpr int kBarLeft = 15, kBarTop = 80, kBarRight = 432, kBarBottom = 100;
  static constexpr int kBarWidth = 417;
  // The lines under the bar: files, bytes, time left.
  static constexpr int kLinesTop = 106, kLineHeight = 18;
  // The time left is shown once the copy has run this long (paused time not counted).
  static constexpr uint64_t kMeasureMillis = 2000;

  ExportProgress(QWidget* parent, std::unique_ptr<IExportWriter> writer);
  ~ExportProgress() override;

  // Set before the run: one file (its target is a file path) or null for the checked trees
  // (the target is the chosen folder).
  CFileNode* singleNode = nullptr;
  std::vector<CFileSystemNode*> roots;
  std::string targetPath;
  // The open folder judged for the run (ExportRun::folderFd); the caller's.
  int folderFd = -1;
  // The checked files and bytes when the owner counted them; -1: the worker counts.
  int64_t countedFiles = -1, countedBytes = -1;

  bool OnInitDialog() override;
  void OnCommand(int id) override;
  int DrawBackground(QPainter& painter) override;
  int DrawContent(QPainter& painter) override;
  // The 100-ms timer's work.
  void OnTimer();

  // What the owner reads afterwards; targetPath is then the folder that received the files.
  int result() const { return result_.load(); }
  bool cancelled() const { return cancel_.load() != 0; }
  int64_t fileTotal() const { return fileTotal_.load(); }
  int64_t filesDone() const { return filesDone_.load(); }
  // Every file the writer is through with: recovered, partial or failed.
  int64_t filesHandled() const { return filesDone_.load() + filesPartial_.load() + filesFailed_.load(); }
  // Files the writer left incomplete (its partial result); they are not in filesDone.
  int64_t filesPartial() const { return filesPartial_.load(); }
  int64_t filesFailed() const { return filesFailed_.load(); }
  // Recovered carved files whose own structure no check confirmed; they are in filesDone.
  int64_t filesNotChecked() const { return filesNotChecked_.load(); }
  // The files that did not come back whole, the first cause and the rest, and the files written
  // under another name, as the owner reads them (ExportRun's fields).
  void ReadIssues(UiCtrl::ExportRun& run) const;
  // The copy is waiting for the answer to the stop question.
  bool parked() const { return parked_.load(); }
  // The run ended while the stop question was open: the dialog ends once it is answered.
  bool finishPending() const { return finishPending_; }
  // Seconds left, from the bytes done and the time the copy ran; -1 while it cannot be told.
  int64_t TimeLeftSeconds() const;
  // The lines under the bar as drawn: files, bytes, time left.
  std::vector<std::string> CountLines() const;
  int64_t byteTotal() const { return byteTotal_.load(); }
  int64_t bytesDone() const { return bytesDone_.load(); }
  int percent() const { return percent_.load(); }
  int shownPercent() const { return shownPercent_; }
  std::string currentFile() const;
  // Repaints the timer asked for (tests count them).
  int timerRepaints() const { return timerRepaints_; }

  // IFileRecoverCallback, on the worker thread.
  int Start(int count, int64_t totalBytes) override;
  int AddFileCount(int count) override;
  void OnFileResult(const RecoverFileReport& report) override;
  void OnNameChanged(const RecoverRenameReport& report) override;
  void OnFileNotChecked(const char* path) override;
  int AddBytes(int64_t bytes) override;
  int OnFileDone(int32_t extraBytes) override;
  int SetCurrentFile(const char* name) override;
  int IsCancelled() override;

 private:
  void Run();
  void Finish();
  int Answer();
  // Holds the copy at its next report (on) or lets it go on (off).
  void Hold(bool on);

  std::unique_ptr<IExportWriter> writer_;
  std::atomic<int> percent_{0};
  int shownPercent_ = 0;
  std::atomic<int> result_{0};
  std::atomic<int> cancel_{0};
  std::atomic<int64_t> fileTotal_{0}, byteTotal_{0}, bytesDone_{0}, filesDone_{0};
  std::atomic<int64_t> filesPartial_{0}, filesFailed_{0}, filesNotChecked_{0};
  mutable std::mutex issuesMutex_;
  std::vector<UiCtrl::ExportFileIssue> issues_;
  int64_t issuesNotListed_ = 0;
  std::vector<UiCtrl::ExportRenamed> renamed_;
  int64_t renamedNotListed_ = 0;
  int failedCause_ = 0, failedError_ = 0, partialCause_ = 0, partialError_ = 0;
  std::atomic<int> runCause_{0}, runError_{0};
  std::mutex holdMutex_;
  std::condition_variable holdCv_;
  std::atomic<bool> held_{false}, parked_{false};
  // The copy's clock: when it started, and the time it was held (GUI thread).
  std::atomic<bool> started_{false};
  std::atomic<uint64_t> startMillis_{0};
  uint64_t heldMillis_ = 0, holdStart_ = 0;
  std::vector<std::string> shownLines_;
  mutable std::mutex nameMutex_;
  std::string currentFile_;
  std::atomic<bool> nameChanged_{false};
  std::string destination_;  // written by the worker, read after it was joined
  std::string reportName_;   // the same: the report left beside the files, "" without one
  // The report of the files that did not come back whole, left in the run's folder.
  void LeaveReport();
  QTimer timer_;
  std::thread worker_;
  std::atomic<bool> workerDone_{false};
  bool finished_ = false;
  bool confirmOpen_ = false;
  bool finishPending_ = false;
  int timerRepaints_ = 0;
};

}  // namespace UiDialogs
