#pragma once
// The recovery progress dialog: a worker thread copies one found file, or every checked found
// tree into a dated folder, through the recovery writer, while the dialog shows a bar, the file
// being written and a cancel button whose cancel must be confirmed. The worker reports through
// the writer's callback: counters are atomics, the current name sits behind a mutex, and the
// dialog repaints on its 100-ms timer only when the percent or the name changed, so the writer
// never waits for the screen. The worker posts 501 as its last act and is joined before the
// dialog ends.

#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/FileRecoverer.h"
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
  // CFileRecoverer's answers: a RecoverResult for a tree, 1 for a recovered single file.
  virtual int RecoverTree(IFileRecoverCallback* callback, CFileNode* root, const std::string& destination) = 0;
  virtual int RecoverOneFile(IFileRecoverCallback* callback, CFileNode* node, const std::string& path) = 0;
};

// The real writer over the scanned device (a file's geometry is that of the root it hangs under).
// owner: who gets what the writer creates.
std::unique_ptr<IExportWriter> MakeFileRecovererWriter(IStorageDevice* device, CreatedOwner owner = CreatedOwner::Keep);

class ExportProgress : public UiCtrl::HomeBaseDialog, public IFileRecoverCallback {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 227;
  static constexpr int kCancelId = 500;    // ID_PROGRESS_CANCEL
  static constexpr int kFinishedId = 501;  // ID_PROGRESS_FINISHED
  static constexpr int kBarLeft = 15, kBarTop = 80, kBarRight = 432, kBarBottom = 100;
  static constexpr int kBarWidth = 417;

  ExportProgress(QWidget* parent, std::unique_ptr<IExportWriter> writer);
  ~ExportProgress() override;

  // Set before the run: one file (its target is a file path) or null for the checked trees
  // (the target is the chosen folder).
  CFileNode* singleNode = nullptr;
  std::vector<CFileSystemNode*> roots;
  std::string targetPath;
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
  // Files the writer left incomplete (its partial result); they are not in filesDone.
  int64_t filesPartial() const { return filesPartial_.load(); }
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
  void OnFileResult(int result) override;
  int AddBytes(int64_t bytes) override;
  int OnFileDone(int32_t extraBytes) override;
  int SetCurrentFile(const char* name) override;
  int IsCancelled() override;

 private:
  void Run();
  void Finish();
  int Answer() const;

  std::unique_ptr<IExportWriter> writer_;
  std::atomic<int> percent_{0};
  int shownPercent_ = 0;
  std::atomic<int> result_{0};
  std::atomic<int> cancel_{0};
  std::atomic<int64_t> fileTotal_{0}, byteTotal_{0}, bytesDone_{0}, filesDone_{0};
  std::atomic<int64_t> filesPartial_{0};
  mutable std::mutex nameMutex_;
  std::string currentFile_;
  std::atomic<bool> nameChanged_{false};
  std::string destination_;  // written by the worker, read after it was joined
  QTimer timer_;
  std::thread worker_;
  std::atomic<bool> workerDone_{false};
  bool finished_ = false;
  bool confirmOpen_ = false;
  bool finishPending_ = false;
  int timerRepaints_ = 0;
};

}  // namespace UiDialogs
