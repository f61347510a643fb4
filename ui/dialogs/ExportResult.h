#pragma once
// The summary that ends every recovery that was not cancelled. Whenever anything was written
// it opens the folder that received the files for the user, shows a link to it and counts the
// recovered, partly recovered and failed files; the warning picture stands for any file that did
// not come back whole. Only when nothing was written is there no folder: the failure form.

#include <cstdint>
#include <string>
#include <vector>

#include "uikit/skin/HomeBaseDialog.h"

namespace UiDialogs {

class ExportResult : public UiCtrl::HomeBaseDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 227;
  static constexpr int kLabelId = 300;
  static constexpr int kLinkId = 301;
  static constexpr int kPictureId = 305;
  static constexpr int kCloseId = 502;
  static constexpr int kTitleTop = 68;
  static constexpr int kFailedTitleShift = 12;

  explicit ExportResult(QWidget* parent);

  // Set before the run. An empty path takes fallbackPath (the last confirmed destination).
  std::string targetPath;
  std::string fallbackPath;
  bool success = true;
  int64_t recovered = 0;
  int64_t partial = 0;
  int64_t failed = 0;

  // Something landed in the folder: it is shown, opened and counted.
  bool Wrote() const { return recovered + partial > 0; }
  // Every file came back whole.
  bool AllRecovered() const { return Wrote() && partial == 0 && failed == 0; }
  // The count lines under the title (or under the link): recovered, partly recovered when any,
  // failed.
  std::vector<std::string> CountLines() const;
  // The folder could not be handed to the desktop: the user is told where it is.
  void TellFolder() const;

  bool OnInitDialog() override;
  void OnCommand(int id) override;
  int DrawBackground(QPainter& painter) override;
  int DrawContent(QPainter& painter) override;

  // The title's rectangle as drawn.
  QRect TitleRect() const;
  std::string TitleText() const;
  std::string CountLine(bool recoveredLine) const;

 private:
  void OpenTarget() const;
};

}  // namespace UiDialogs
