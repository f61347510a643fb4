#pragma once
// The summary that ends every recovery that was not cancelled: the success form opens the
// folder that received the files for the user and shows a link to it; the failure form shows
// the warning picture and no link. Both tell how many files came back and how many did not.

#include <cstdint>
#include <string>

#include "ui/skin/HomeBaseDialog.h"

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
  int64_t failed = 0;

  bool OnInitDialog() override;
  void OnCommand(int id) override;
  int DrawBackground(QPainter& painter) override;
  int DrawContent(QPainter& painter) override;

  // The title's rectangle as drawn.
  QRect TitleRect() const;
  std::string TitleText() const;
  std::string CountLine(bool recoveredLine) const;
};

}  // namespace UiDialogs
