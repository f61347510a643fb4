#pragma once
// The about box: banner, version, home page link, a description and the copyright.

#include <string>

#include "ui/skin/HomeBaseDialog.h"

namespace UiDialogs {

class AboutDlg : public UiCtrl::HomeBaseDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 227;
  static constexpr int kLinkId = 800;
  // Right edge of the one-line texts: a longer text ends with an ellipsis before it.
  static constexpr int kTextRight = 450;

  explicit AboutDlg(QWidget* parent);

  bool OnInitDialog() override;
  int DrawBackground(QPainter& painter) override;
  int DrawContent(QPainter& painter) override;

  const std::string& version() const { return version_; }
  const std::string& legalNotice() const { return legalNotice_; }
  // The one-line text as drawn into a rectangle of the given width.
  static QString ElidedLine(const QFont& font, const QString& text, int width);

 private:
  std::string version_;
  std::string legalNotice_;
  QImage banner_;
};

}  // namespace UiDialogs
