/*
 * Loads the banner and the version texts once in OnInitDialog and paints them in DrawContent,
 * which fetches the language texts anew at each paint. PlaceTexts only measures: it returns the
 * rectangles of the three wrapped texts, and DrawContent draws into them. The two must therefore
 * agree on fonts and wrap flags, or a text would outgrow its place.
 */
#include "ui/dialogs/AboutDlg.h"

#include <QFontMetrics>
#include <QPainter>

#include "platform/Language.h"
#include "uikit/core/Messages.h"
#include "uikit/core/VersionInfo.h"
#include "uikit/skin/ResourceManager.h"

namespace UiDialogs {

namespace {

constexpr int kSemiBold = 600;
constexpr int kThin = 100;
const QColor kTextColour(33, 33, 33);

// Measures with the painter's current font, so the font has to be set before the call.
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
  SetDefaultItem(kOkId);
  // OK is the cancel item too, so both ways out lead to the same command and to kIdOk.
  SetCancelItem(kOkId);
  banner_ = UiCtrl::CUIResourceManager::Instance()->LoadPicture(320);
  UiCtrl::ReadVersionStrings(UiCtrl::OwnProgramPath().c_str(), version_, legalNotice_);
  return result;
}

QString AboutDlg::NoticeText(const std::string& legalNotice) {
  return QString::fromStdString(legalNotice) + ' ' + QString::fromStdString(GetLangString("AboutLicence"));
}

int AboutDlg::DrawBackground(QPainter& painter) {
  HomeBaseDialog::DrawBackground(painter);
  return FillDialogFooter(painter);
}

AboutDlg::TextPlaces AboutDlg::PlaceTexts(const QFont& bold, const QFont& thin, const QString& lead,
                                          const QString& description, const QString& notice) {
  // The two descriptions wrap over the dialog's width and follow each other, so that no
  // language's text is cut; the legal notice follows them.
  constexpr int kFlags = Qt::AlignLeft | Qt::TextWordWrap;
  TextPlaces places;
  const int width = kWrapRight - kTextLeft;
  // The height of 1000 is only room to wrap in; boundingRect returns the height the text really
  // needs.
  const QRect lead0(kTextLeft, kLeadTop, width, 1000);
  places.lead = QFontMetrics(bold).boundingRect(lead0, kFlags, lead);
  // The measured rectangle can be narrower than the wrap width; drawing into it as it is could
  // break the lines elsewhere.
  places.lead.setWidth(width);
  // bottom() is the last row inside the rectangle, hence the 1: a lead text at 155 that is 40 high
  // has its bottom at 194, and the description starts at 203.
  const QRect desc0(kTextLeft, places.lead.bottom() + 1 + kGap, width, 1000);
  places.description = QFontMetrics(thin).boundingRect(desc0, kFlags, description);
  places.description.setWidth(width);
  const QRect notice0(kTextLeft, places.description.bottom() + 1 + kGap, width, 1000);
  places.notice = QFontMetrics(thin).boundingRect(notice0, Qt::AlignHCenter | Qt::TextWordWrap, notice);
  // A centred text is measured away from the margin. The left edge goes back first, because
  // setWidth counts from it.
  places.notice.setLeft(kTextLeft);
  places.notice.setWidth(width);
  return places;
}

void AboutDlg::OnCommand(int id) {
  if (id == kOkId) {
    done(UiCtrl::kIdOk);
    return;
  }
  HomeBaseDialog::OnCommand(id);
}

int AboutDlg::DrawContent(QPainter& p) {
  UiCtrl::CUIResourceManager& resources = *UiCtrl::CUIResourceManager::Instance();
  p.save();
  const QFont bold = resources.GetFont(16, kSemiBold, false);
  const QFont thin = resources.GetFont(16, kThin, false);
  if (!banner_.isNull()) resources.DrawPicture(&p, banner_, 1, 0, 522, 84, 0);
  // The banner is drawn without words: the product's name goes over it in the user's language.
  QFont title = resources.GetFont(26, kSemiBold, false);
  p.setFont(title);
  p.setPen(Qt::white);
  p.drawText(QRect(25, 0, kWrapRight - 25, 84), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetrics(title).elidedText(QString::fromStdString(GetLangString("caption")), Qt::ElideRight,
                                            kWrapRight - 25));
  p.setFont(bold);
  p.setPen(kTextColour);
  // A QRect made of two points includes both: 25 to 159 is 135 wide, and the version's value
  // starts at 160.
  DrawLine(p, QRect(QPoint(25, 95), QPoint(159, 114)), GetLangString("Version"));
  DrawLine(p, QRect(QPoint(25, 125), QPoint(159, 144)), GetLangString("Homepage"));
  const TextPlaces places = PlaceTexts(bold, thin, QString::fromStdString(GetLangString("AboutBK")),
                                       QString::fromStdString(GetLangString("AboutDesc")),
                                       NoticeText());
  // Drawn before the switch to the thin font, since PlaceTexts measured this text in bold.
  p.drawText(places.lead, Qt::AlignLeft | Qt::TextWordWrap, QString::fromStdString(GetLangString("AboutBK")));
  p.setFont(thin);
  DrawLine(p, QRect(QPoint(160, 95), QPoint(kWrapRight - 1, 114)), version_);
  p.drawText(places.description, Qt::AlignLeft | Qt::TextWordWrap,
             QString::fromStdString(GetLangString("AboutDesc")));
  p.drawText(places.notice, Qt::AlignHCenter | Qt::TextWordWrap, NoticeText());
  p.restore();
  return HomeBaseDialog::DrawContent(p);
}

}  // namespace UiDialogs
