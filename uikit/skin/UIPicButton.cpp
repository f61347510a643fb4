/*
 * Shows one of four pictures according to the button's state and enabled flag, and posts a command
 * with its id to the host when the mouse is released. The pictures come from the shared resource
 * manager, which also draws them stretched into the button's rectangle with white left out.
 */
#include "uikit/skin/UIPicButton.h"

#include <QPainter>
#include <QWidget>

#include "uikit/core/LayoutXml.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinConstants.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiMessageEvent.h"

namespace UiCtrl {

bool UIPicButton::InitFromXml(QWidget* host, int id, int left, int top, int right, int bottom,
                              const TiXmlElement* element) {
  host_ = host;
  id_ = id;
  rect_ = {left, top, right, bottom};
  if (!element) return false;
  SetPictures(XmlInt(element, "normal"), XmlInt(element, "over"), XmlInt(element, "click"),
              XmlInt(element, "disable"));
  return true;
}

void UIPicButton::SetPictures(int normal, int over, int click, int disabled) {
  CUIResourceManager* rm = CUIResourceManager::Instance();
  // Each look is a shared copy that survives ClearPictureCache. A missing picture leaves a null
  // look, for which DrawPicture paints nothing.
  normal_ = rm->LoadPicture(normal);
  over_ = rm->LoadPicture(over);
  click_ = rm->LoadPicture(click);
  disabled_ = rm->LoadPicture(disabled);
}

const QImage& UIPicButton::CurrentPicture() const {
  switch (state_) {
    case kStateNormal: return enabled_ ? normal_ : disabled_;
    case kStateOver: return enabled_ ? over_ : disabled_;
    case kStateClick: return click_;
    default: return disabled_;
  }
}

int UIPicButton::Draw(QPainter& painter) {
  if (!shown_) return 0;
  CUIResourceManager::Instance()->DrawPicture(&painter, CurrentPicture(), rect_.l, rect_.t,
                                              rect_.r, rect_.b, WhiteColor);
  return 1;
}

int UIPicButton::OnMouseLBtnUp(const MouseArgs&) {
  if (!enabled_ || !shown_) return 0;
  // Set before the host is told, so a state the host chooses in response is not overwritten.
  SetState(kStateOver, true);
  if (host_) PostUiMessage(host_, kWmCommand, static_cast<uintptr_t>(id_), 0);
  return 0;
}

}  // namespace UiCtrl
