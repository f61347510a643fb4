#pragma once
// The wizard's first page: the user ticks the kinds of files to look for, or all types at once,
// and Next hands the mask to the scan driver before the main window moves on.

#include <QImage>

#include "uikit/core/FileTypeChoice.h"
#include "uikit/skin/UiSdkWndBase.h"

class RecoveryGraph;

namespace UiCtrl {

class SelFileTypeWnd : public UiSdkWndBase {
  Q_OBJECT

 public:
  // graph null: the process's scan driver.
  explicit SelFileTypeWnd(RecoveryGraph* graph = nullptr);

  int Create(QWidget* parent, int left, int top, int right, int bottom, bool visible) override;
  int ReloadLanguage() override;
  int WndProc(const UiMessageEvent& message) override;
  int DrawForeground(QPainter& painter) override;

  // All types chosen again; Next enabled.
  void Reset();
  int OnCommand(int id);
  const FileTypeChoice& choice() const { return choice_; }

 private:
  // The tiles flip their own checked flag; the choice follows them, and they follow it.
  void ReadTiles();
  void ShowChoice();

  RecoveryGraph* graph_;
  FileTypeChoice choice_;
  QImage picture_;
  WinRect clientRect_;
  bool built_ = false;
};

}  // namespace UiCtrl
