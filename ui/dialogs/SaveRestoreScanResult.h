#pragma once
// The small progress dialog of saving a scan result to a ".rsf" file or loading one: a title, a
// bar and a cancel button over the engine's ScanResultTask, which does the work on its own
// thread. The bar follows the task on a 100-ms timer; above 50 % the cancel button goes for
// good; the task's end arrives as 501 and ends the dialog, IDOK when the work succeeded.

#include <QTimer>

#include <atomic>
#include <memory>
#include <string>

#include "platform/SafeFiles.h"
#include "uikit/skin/HomeBaseDialog.h"

class IResultTree;
class ScanResultTask;

namespace UiDialogs {

class SaveRestoreScanResult : public UiCtrl::HomeBaseDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 227;
  static constexpr int kCancelId = 500;
  static constexpr int kFinishedId = 501;

  // save true: a save, else a load. The task is the engine's, or one a test prepared.
  SaveRestoreScanResult(QWidget* parent, bool save, std::unique_ptr<ScanResultTask> task = nullptr);
  ~SaveRestoreScanResult() override;

  // Set before the run.
  std::string path;
  IResultTree* control = nullptr;
  CreatedOwner owner = CreatedOwner::Keep;  // who gets a saved file
  int folderFd = -1;  // a save's folder as judged, open (the caller's): ScanResultTask::FolderFd

  bool OnInitDialog() override;
  void OnCommand(int id) override;
  int DrawBackground(QPainter& painter) override;
  int DrawContent(QPainter& painter) override;
  void OnTimer();

  bool succeeded() const;
  bool cancelled() const;
  int shownPercent() const { return shown_; }
  std::string title() const;
  ScanResultTask& task() { return *task_; }
  // Tests start the task themselves after preparing it; the dialog then only watches.
  void setStartTask(bool start) { startTask_ = start; }

  // The folder of the last result saved or loaded, kept in the settings so that the next Load,
  // in this run or a later one, opens where it went; "" when there is none or it is gone.
  static std::string LastResultFolder();
  static void RememberResultFolder(const std::string& folder);

 private:
  void Finish();

  bool save_;
  std::unique_ptr<ScanResultTask> task_;
  QTimer timer_;
  int shown_ = 0;
  bool cancelHidden_ = false;
  bool startTask_ = true;
  bool started_ = false;
  std::atomic<bool> workerEnded_{false};
  bool finished_ = false;
};

}  // namespace UiDialogs
