/*
 * Paints the wizard's banner from one step counter, which picks both the picture and, through
 * TipLineKey, the line drawn over it. The constructor loads the two pictures once, while the text
 * is looked up on every paint, so a repaint is enough to show a new step or language.
 */
#include "ui/pages/Tip3StepWnd.h"

#include <QPainter>

#include <algorithm>

#include "platform/Language.h"
#include "uikit/core/SkinConstants.h"
#include "uikit/core/SkinPictures.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/TextFit.h"

namespace UiCtrl {

Tip3StepWnd::Tip3StepWnd() : UiSdkWndBase("Tip3StepWnd", true, false) {
  CUIResourceManager* rm = CUIResourceManager::Instance();
  firstStep_ = rm->LoadPicture(kPicBannerFirstStep, kPictureJpeg);
  laterSteps_ = rm->LoadPicture(kPicBannerLaterSteps, kPictureJpeg);
}

int Tip3StepWnd::StepPictureId() const {
  if (step_ == 0) return kPicBannerFirstStep;
  if (step_ == 1 || step_ == 2) return kPicBannerLaterSteps;
  return 0;
}

// No upper limit is kept here: from a count of 3 StepPictureId gives 0 and OnPaint draws no
// picture.
int Tip3StepWnd::NextStep() {
  ++step_;
  update();
  return 0;
}

int Tip3StepWnd::PrevStep() {
  if (step_ > 0) --step_;
  update();
  return 0;
}

int Tip3StepWnd::ReloadLanguage() {
  for (auto& [id, item] : items())
    if (item) item->ReloadCaption();
  update();
  return 0;
}

int Tip3StepWnd::OnPaint(QPainter& painter) {
  const int w = width(), h = height();
  painter.fillRect(QRect(0, 0, w, h), toQColor(WhiteColor));
  painter.save();
  // Drawn one column to the right, as the pages are.
  painter.translate(1, 0);
  const int id = StepPictureId();
  const QImage& picture = id == kPicBannerFirstStep ? firstStep_ : laterSteps_;
  if (id) CUIResourceManager::Instance()->DrawPicture(&painter, picture, 0, 0, w, h, 0);
  // Each step says what it asks: the first picture carries no words of its own.
  const QString line = QString::fromStdString(GetLangString(TipLineKey()));
  if (!line.isEmpty()) {
    constexpr int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;
    const QRect room = TipLineRect();
    painter.setFont(FittedFont(CUIResourceManager::Instance()->GetFont(kTextHeight, kTextWeight, false), line,
                               room, flags, kSmallestText));
    painter.setPen(Qt::white);
    painter.drawText(room, flags, line);
  }
  painter.restore();
  return 1;
}

QRect Tip3StepWnd::TipLineRect() const {
  // QRect includes both corner points, hence the 1 off kTextBottom: rows 14 to 65. A banner 1000
  // wide gives columns 25 to 660; below 366 the right edge stays at 26, so it never passes the
  // left one.
  return QRect(QPoint(kTextLeft, kTextTop), QPoint(std::max(kTextLeft + 1, width() - kStepsWidth), kTextBottom - 1));
}

}  // namespace UiCtrl
