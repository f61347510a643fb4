/*
 * Builds a push button from its layout element, chooses its picture and text colour from the
 * current state, and paints both. InitFromXml has to run first, because the caption key it stores
 * also decides through isPrimary which shared pictures, colour and font weight apply. The shared
 * picture set and the slice width live in the process-wide SkinState, so one button's constructor
 * or first Draw changes how the others look. Draw goes through CurrentPicture, CurrentTextColour
 * and CaptionFont, which only read the item's state.
 */
#include "uikit/skin/UiBtnWithoutWnd.h"

#include <QPainter>
#include <QWidget>

#include <tinyxml.h>

#include "platform/Language.h"
#include "uikit/core/LayoutXml.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinPictures.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/SkinState.h"
#include "uikit/skin/TextFit.h"
#include "uikit/skin/UiMessageEvent.h"

namespace UiCtrl {

namespace {
constexpr ColorRef kWhite = 0xFFFFFF;
constexpr ColorRef kBlack = 0x000000;
constexpr ColorRef kDisabledText = 0xBEBEBE;
constexpr int kEdgeLeft = 25;
constexpr int kEdgeRight = 5;
constexpr int kTile = 20;

const ButtonPictureSet& CurrentSet() {
  return GetSkinState().buttonSet == 'B' ? kButtonSetB : kButtonSetA;
}
}  // namespace

UiBtnWithoutWnd::UiBtnWithoutWnd(int large, int style) : large_(large), style_(style) {
  // The large set replaces whatever is loaded; the small one is only the first default.
  SkinState& s = GetSkinState();
  // The set is looked up at draw time, so it also changes buttons built earlier. For example, a
  // style 0 button stores 'A', a later style 2 button turns it into 'B', and another style 0
  // button then leaves 'B' in place.
  if (style == 2 || style == 3)
    s.buttonSet = 'B';
  else if (s.buttonSet == 0)
    s.buttonSet = 'A';
}

bool UiBtnWithoutWnd::InitFromXml(QWidget* host, int id, int left, int top, int right,
                                  int bottom, const TiXmlElement* element) {
  host_ = host;
  id_ = id;
  rect_ = {left, top, right, bottom};
  if (!element) return false;
  captionKey_ = XmlText(element, "caption");
  text_ = GetLangString(captionKey_.c_str());
  const int normal = XmlInt(element, "normal"), over = XmlInt(element, "over");
  // Own pictures need both a normal and an over id; with either one 0 the button uses the shared
  // set in every state. The slots follow the ItemState values 0 to 3, since CurrentPicture indexes
  // own_ by state.
  if (normal != 0 && over != 0) {
    CUIResourceManager* rm = CUIResourceManager::Instance();
    own_[0] = rm->LoadPicture(normal);
    own_[1] = rm->LoadPicture(over);
    own_[2] = rm->LoadPicture(XmlInt(element, "click"));
    own_[3] = rm->LoadPicture(XmlInt(element, "disable"));
  }
  nColor_ = XmlColorRef(element, "nColor");
  hColor_ = XmlColorRef(element, "hColor");
  pColor_ = XmlColorRef(element, "pColor");
  dColor_ = XmlColorRef(element, "dColor");
  return true;
}

bool UiBtnWithoutWnd::ReloadCaption() {
  if (captionKey_.empty()) return false;
  text_ = GetLangString(captionKey_.c_str());
  return true;
}

// Compares the untranslated key, so the main buttons keep their look in every language.
bool UiBtnWithoutWnd::isPrimary() const {
  return captionKey_ == "Scan" || captionKey_ == "Recovery" || captionKey_ == "Stop" ||
         captionKey_ == "Pause1";
}

QImage UiBtnWithoutWnd::CurrentPicture() const {
  const ButtonPictureSet& set = CurrentSet();
  const bool primary = isPrimary();
  const int state = enabled_ ? state_ : kStateDisabled;
  int shared = 0;
  // A state outside the known ones falls to the normal picture, and the range test below keeps it
  // from indexing own_. An own picture that is null falls back to the shared one of the same
  // state.
  switch (state) {
    case kStateOver: shared = primary ? set.primaryOver : set.secondaryOver; break;
    case kStateClick: shared = primary ? set.primaryClick : set.secondaryClick; break;
    case kStateDisabled: shared = primary ? set.primaryDisabled : set.secondaryDisabled; break;
    default: shared = primary ? set.primaryNormal : set.secondaryNormal; break;
  }
  // A button that is not enabled shows the shared disabled look even with its own picture.
  if (enabled_ && state >= 0 && state <= 3 && !own_[state].isNull()) return own_[state];
  return CUIResourceManager::Instance()->LoadPicture(shared);
}

ColorRef UiBtnWithoutWnd::CurrentTextColour() const {
  const int state = enabled_ ? state_ : kStateDisabled;
  if (state == kStateDisabled) return (!isPrimary() && dColor_) ? dColor_ : kDisabledText;
  // A nonzero nColor_ acts as a switch here: the caption is white, and hColor_ and pColor_ are
  // consulted only when nColor_ is 0. A colour of 0 means not set, so black cannot be asked for by
  // value.
  if (isPrimary() || nColor_) return kWhite;
  const ColorRef own = state == kStateOver ? hColor_ : state == kStateClick ? pColor_ : nColor_;
  if (own) return own;
  return large_ ? kWhite : kBlack;
}

int UiBtnWithoutWnd::SliceHeight() const {
  if (style_ == 2 || style_ == 3) return 32;
  return nColor_ ? 26 : 28;
}

int UiBtnWithoutWnd::Draw(QPainter& painter) {
  if (!shown_) return 0;
  // Mouse routing may have put another state on a disabled item, for instance normal when the
  // pointer left it, so the disabled state is restored before painting.
  if (!enabled_) state_ = kStateDisabled;
  SkinState& s = GetSkinState();
  // The first button drawn fixes the slice width for the whole process: 120 if its style is not 0,
  // else 80.
  if (s.buttonSliceWidth == 0) s.buttonSliceWidth = style_ != 0 ? 120 : 80;
  const int sliceWidth = s.buttonSliceWidth;
  const int sliceHeight = SliceHeight();

  const QImage picture = CurrentPicture();
  CUIResourceManager* rm = CUIResourceManager::Instance();
  const int width = rect_.width();
  const int height = rect_.height();
  if (!picture.isNull()) {
    // Up to 16 pixels over the slice width the picture is simply stretched. With a slice of 80, a
    // 96 pixel button is stretched and a 97 pixel one is tiled.
    if (large_ || width <= sliceWidth + 16) {
      rm->DrawPicture(&painter, picture, rect_.l, rect_.t, rect_.r, rect_.b, 0);
    } else {
      // Scale the picture to one slice, then keep its edges and tile its middle so rounded
      // corners stay sharp at any width. The slice is as high as the button: a 28-row button
      // of the 32-row set cut from a 32-row slice would lose its bottom edge.
      const QImage slice = picture.scaled(sliceWidth, height > 0 ? height : sliceHeight,
                                          Qt::IgnoreAspectRatio, Qt::FastTransformation);
      painter.drawImage(QPoint(rect_.l, rect_.t), slice, QRect(0, 0, kEdgeLeft, height));
      // With left 0, right 200 and a slice of 80, tiles start at 25, 45 and so on to 185. The last
      // is cut to 195 - 185 = 10 pixels, so it ends exactly where the right edge begins.
      for (int x = rect_.l + kEdgeLeft; x < rect_.r - kEdgeRight; x += kTile) {
        const int w = std::min(kTile, rect_.r - kEdgeRight - x);
        painter.drawImage(QPoint(x, rect_.t), slice, QRect(kEdgeLeft, 0, w, height));
      }
      painter.drawImage(QPoint(rect_.r - kEdgeRight, rect_.t), slice,
                        QRect(sliceWidth - kEdgeRight, 0, kEdgeRight, height));
    }
  }
  // The host draws its items with one painter, so the font and pen set here must not reach the
  // next item.
  painter.save();
  const QString caption = QString::fromStdString(text_);
  painter.setFont(CaptionFont(caption));
  painter.setPen(toQColor(CurrentTextColour()));
  painter.drawText(toQRect(rect_), kCaptionFlags, caption);
  painter.restore();
  return 1;
}

QFont UiBtnWithoutWnd::CaptionFont(const QString& caption) const {
  // The caption keeps 4 pixels each side clear of the picture's rounded edge; a translation
  // too long or too tall for the button is set a little smaller rather than cut.
  const QFont font = CUIResourceManager::Instance()->GetFont(large_ ? 30 : 16, isPrimary() ? 600 : 500, false);
  const QRect room = toQRect(rect_).adjusted(kCaptionMargin, 0, -kCaptionMargin, 0);
  return FittedFont(font, caption, room, kCaptionFlags, kSmallestCaption);
}

// Reports the full-size font, not the reduced one from CaptionFont, so a caption that Draw has to
// shrink still shows up as too wide.
bool UiBtnWithoutWnd::GetTextRoom(TextRoom& out) const {
  if (text_.empty()) return false;
  out.text = QString::fromStdString(text_);
  out.font = CUIResourceManager::Instance()->GetFont(large_ ? 30 : 16, isPrimary() ? 600 : 500, false);
  out.width = rect_.r - rect_.l - 2 * kCaptionMargin;
  return true;
}

int UiBtnWithoutWnd::OnMouseLBtnUp(const MouseArgs&) {
  if (enabled_ && host_) PostUiMessage(host_, kWmCommand, static_cast<uintptr_t>(id_), 0);
  return 0;
}

}  // namespace UiCtrl
