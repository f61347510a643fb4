/*
 * Draws a picture tile whose look depends on three things: the hover or press state, the checked
 * flag and whether it is a radio tile. InitFromXml loads the pictures and looks up the two
 * captions, whose keys are kept so that ReloadCaption can translate them again. The mouse press,
 * not the release, changes the checked flag.
 */
#include "uikit/skin/UiCheckBtnWithoutWnd.h"

#include <QPainter>
#include <QWidget>

#include "platform/Language.h"
#include "uikit/core/LayoutXml.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinConstants.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiMessageEvent.h"

namespace UiCtrl {

namespace {
// A one-pixel frame around the rectangle and the fill inside it.
void FrameAndFill(QPainter& p, const WinRect& r, ColorRef frame, ColorRef fill) {
  // Right and bottom are exclusive, hence the - 1: a rectangle from 10 to 30 has its right line in
  // column 29 and an inner fill 18 pixels wide.
  const QColor f = toQColor(frame);
  p.fillRect(QRect(r.l, r.t, r.width(), 1), f);
  p.fillRect(QRect(r.l, r.b - 1, r.width(), 1), f);
  p.fillRect(QRect(r.l, r.t, 1, r.height()), f);
  p.fillRect(QRect(r.r - 1, r.t, 1, r.height()), f);
  p.fillRect(QRect(r.l + 1, r.t + 1, r.width() - 2, r.height() - 2), toQColor(fill));
}
}  // namespace

bool UiCheckBtnWithoutWnd::InitFromXml(QWidget* host, int id, int left, int top, int right,
                                       int bottom, const TiXmlElement* element) {
  host_ = host;
  id_ = id;
  rect_ = {left, top, right, bottom};
  if (!element) return false;
  caption1Key_ = XmlText(element, "caption1");
  caption2Key_ = XmlText(element, "caption2");
  caption1_ = GetLangString(caption1Key_.c_str());
  caption2_ = GetLangString(caption2Key_.c_str());
  CUIResourceManager* rm = CUIResourceManager::Instance();
  const int normal = XmlInt(element, "normal");
  normalPicture_ = rm->LoadPicture(normal);
  overPicture_ = rm->LoadPicture(XmlInt(element, "over"));
  radio_ = XmlInt(element, "radio");
  // A missing root attribute reads as 1.
  root_ = XmlInt(element, "root", 1);
  if (!pressLoaded_) {
    pressLoaded_ = true;
    pressPicture_ = rm->LoadPicture(XmlInt(element, "press"));
    normalCopy_ = rm->LoadPicture(normal);
  }
  return true;
}

int UiCheckBtnWithoutWnd::Draw(QPainter& painter) {
  // A tile draws whether shown or not; only hit-testing skips a hidden one.
  const QImage* picture = &normalPicture_;
  // Hover is tested first, so a checked radio tile under the pointer shows the hover frame and
  // gets its pressed frame back when the pointer leaves.
  if (state_ == kStateOver) {
    FrameAndFill(painter, rect_, kOverFrame, kOverFill);
    picture = &overPicture_;
  } else if (state_ == kStateClick || (radio_ && checked_)) {
    FrameAndFill(painter, rect_, kPressFrame, kPressFill);
    picture = &overPicture_;
  }
  // Comes last so that the checked picture replaces the hover one, while the frame and fill
  // already painted stay.
  if (checked_) picture = &pressPicture_;
  CUIResourceManager::Instance()->DrawPicture(&painter, *picture, rect_.l, rect_.t, rect_.r,
                                              rect_.b, WhiteColor);
  return 1;
}

int UiCheckBtnWithoutWnd::OnMouseLBtnDown(const MouseArgs&) {
  // A radio tile toggles like any other, and nothing here clears its neighbours. The posted lParam
  // is 0, so the host has to read the new value with GetCheck.
  checked_ = !checked_;
  if (host_) PostUiMessage(host_, kWmCommand, static_cast<uintptr_t>(id_), 0);
  return 0;
}

// Returns true even when both keys are empty, unlike the push button, which reports false without
// a key.
bool UiCheckBtnWithoutWnd::ReloadCaption() {
  caption1_ = GetLangString(caption1Key_.c_str());
  caption2_ = GetLangString(caption2Key_.c_str());
  return true;
}

}  // namespace UiCtrl
