#pragma once
// The update check: asks the updater on a worker thread while a spinner turns, then says the
// program is up to date. The worker's answer is queued to the GUI thread, which alone touches
// the dialog; the worker is always joined before the dialog goes.

#include <QImage>
#include <QTimer>
#include <atomic>
#include <string>
#include <thread>

#include "uikit/skin/HomeBaseDialog.h"

namespace UiDialogs {

class CheckUpdate : public UiCtrl::HomeBaseDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 227;
  static constexpr int kDownloadId = 800;
  static constexpr int kCloseId = 801;
  static constexpr int kUpToDatePicture = 268;
  static constexpr int kSpinnerPicture = 347;
  static constexpr int kFrames = 12;

  explicit CheckUpdate(QWidget* parent);
  ~CheckUpdate() override;

  void SetAutomatic(bool automatic) { automatic_ = automatic; }
  bool OnInitDialog() override;
  void OnCommand(int id) override;
  int DrawBackground(QPainter& painter) override;
  int DrawContent(QPainter& painter) override;

  // For tests and the picture: the state the GUI thread shows.
  bool waiting() const { return waiting_; }
  int frame() const { return frame_; }
  int resultPictureId() const { return resultPictureId_; }
  std::string shownMessage() const;
  void Tick();

 private:
  void OnAnswer(bool haveUpdater);
  void JoinWorker();

  bool automatic_ = false;
  bool waiting_ = true;
  int frame_ = 0;
  std::string message_;
  int resultPictureId_ = 0;
  QImage resultPicture_;
  QImage spinner_;
  QTimer timer_;
  std::thread worker_;
  std::atomic<bool> workerDone_{false};
};

}  // namespace UiDialogs
