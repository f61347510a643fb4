#pragma once
// The about box: banner with the product's name, version, home page link, the descriptions
// (wrapped, one after the other), the copyright, and OK.

#include <QFont>
#include <QRect>
#include <QString>

#include <string>

#include "uikit/skin/HomeBaseDialog.h"

namespace UiDialogs {

class AboutDlg : public UiCtrl::HomeBaseDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 227;
  static constexpr int kLinkId = 800;
  // Right edge of the one-line texts: a longer text ends with an ellipsis before it.
  static constexpr int kTextRight = 450;
  // The OK button of the layout section's footer.
  static constexpr int kOkId = 801;
  // Wrapped texts: from kTextLeft to kWrapRight, the first at kLeadTop, kGap apart.
  static constexpr int kTextLeft = 25, kWrapRight = 500, kLeadTop = 155, kGap = 8;
  // Where the dialog draws the last texts; the footer starts at kFooterTop.
  static constexpr int kFooterTop = 400 - 45;
  struct TextPlaces {
    QRect lead, description, notice;
  };
  static TextPlaces PlaceTexts(const QFont& bold, const QFont& thin, const QString& lead, const QString& description,
                               const QString& notice);

  explicit AboutDlg(QWidget* parent);

  bool OnInitDialog() override;
  int DrawBackground(QPainter& painter) override;
  int DrawContent(QPainter& painter) override;
  void OnCommand(int id) override;

  const std::string& version() const { return version_; }
  const std::string& legalNotice() const { return legalNotice_; }
  // The copyright and the licence in the chosen language, wrapped as one text.
  QString NoticeText() const { return NoticeText(legalNotice_); }
  static QString NoticeText(const std::string& legalNotice);
  // The one-line text as drawn into a rectangle of the given width.
  static QString ElidedLine(const QFont& font, const QString& text, int width);

 private:
  std::string version_;
  std::string legalNotice_;
  QImage banner_;
};

}  // namespace UiDialogs
