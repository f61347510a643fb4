#include "ui/pages/Tip3StepWnd.h"

#include <QPainter>

#include "platform/Language.h"
#include "uikit/core/SkinConstants.h"
#include "uikit/core/SkinPictures.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"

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
  if (ShowsTipLine()) {
    painter.setFont(CUIResourceManager::Instance()->GetFont(kTextHeight, kTextWeight, false));
    painter.setPen(Qt::white);
    painter.drawText(toQRect(kTextRect), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QString::fromStdString(GetLangString("tip3")));
  }
  painter.restore();
  return 1;
}

}  // namespace UiCtrl
