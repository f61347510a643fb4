#include "ui/dialogs/AboutDlg.h"

#include <QFontMetrics>
#include <QPainter>

#include "platform/Language.h"
#include "ui/core/VersionInfo.h"
#include "ui/skin/ResourceManager.h"

namespace UiDialogs {

namespace {

constexpr int kSemiBold = 600;
constexpr int kThin = 100;
const QColor kTextColour(33, 33, 33);

void DrawLine(QPainter& p, const QRect& r, const std::string& text) {
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             AboutDlg::ElidedLine(p.font(), QString::fromStdString(text), r.width()));
}

}  // namespace

AboutDlg::AboutDlg(QWidget* parent) : HomeBaseDialog(kTemplate, parent) {}

QString AboutDlg::ElidedLine(const QFont& font, const QString& text, int width) {
  return QFontMetrics(font).elidedText(text, Qt::ElideRight, width);
}

bool AboutDlg::OnInitDialog() {
  const bool result = HomeBaseDialog::OnInitDialog();
  LoadSkinSection("About");
  banner_ = UiCtrl::CUIResourceManager::Instance()->LoadPicture(320);
  UiCtrl::ReadVersionStrings(UiCtrl::OwnProgramPath().c_str(), version_, legalNotice_);
  return result;
}

int AboutDlg::DrawBackground(QPainter& painter) {
  HomeBaseDialog::DrawBackground(painter);
  return FillDialogFooter(painter);
}

int AboutDlg::DrawContent(QPainter& p) {
  UiCtrl::CUIResourceManager& resources = *UiCtrl::CUIResourceManager::Instance();
  p.save();
  p.setFont(resources.GetFont(16, kSemiBold, false));
  p.setPen(kTextColour);
  if (!banner_.isNull()) resources.DrawPicture(&p, banner_, 1, 0, 522, 84, 0);
  DrawLine(p, QRect(QPoint(25, 95), QPoint(159, 114)), GetLangString("Version"));
  DrawLine(p, QRect(QPoint(25, 125), QPoint(159, 144)), GetLangString("Homepage"));
  DrawLine(p, QRect(QPoint(25, 155), QPoint(kTextRight - 1, 174)), GetLangString("AboutBK"));
  p.setFont(resources.GetFont(16, kThin, false));
  DrawLine(p, QRect(QPoint(160, 95), QPoint(kTextRight - 1, 114)), version_);
  p.drawText(QRect(QPoint(25, 180), QPoint(499, 299)), Qt::AlignLeft | Qt::TextWordWrap,
             QString::fromStdString(GetLangString("AboutDesc")));
  p.drawText(QRect(QPoint(25, 320), QPoint(kTextRight - 1, 349)),
             Qt::AlignHCenter | Qt::TextWordWrap, QString::fromStdString(legalNotice_));
  p.restore();
  return HomeBaseDialog::DrawContent(p);
}

}  // namespace UiDialogs
