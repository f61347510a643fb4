#pragma once
// The wait tip: a small modal window with a message and a turning picture that holds the user
// until a worker clears a flag. Only the flag ends it: keys and window-manager closes do not.

#include <QDialog>
#include <QTimer>

#include <atomic>
#include <string>

#include "uikit/core/WinRect.h"

namespace UiCtrl {

class FreezeTipDlg : public QDialog {
  Q_OBJECT

 public:
  explicit FreezeTipDlg(QWidget* parent);

  // Set before the modal run: a number and a format key, or a text, or neither (the text of
  // "Wait4Search").
  int formatNumber = 0;
  const std::atomic<int>* watchedFlag = nullptr;
  std::string text;
  std::string formatKey;

  void OnInitDialog();
  // One 10-ms tick: ends the tip when the flag reads 0, else turns the picture.
  void onTick();

  const QString& shownText() const { return shownText_; }
  int frameIndex() const { return frameIndex_; }
  WinRect textRect() const { return textRect_; }
  WinRect pictureRect() const { return pictureRect_; }
  QTimer& timer() { return timer_; }

 protected:
  void setVisible(bool visible) override;
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 public:
  void reject() override {}

 private:
  static constexpr int kTextHeight = 17, kTextWeight = 500;
  static constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

  QTimer timer_;
  QString shownText_;
  WinRect textRect_;
  WinRect pictureRect_;
  int frameIndex_ = 0;
  bool initialized_ = false;
};

}  // namespace UiCtrl
