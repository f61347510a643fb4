#pragma once
// Windowless skinned items: a rectangle inside a host widget that the host draws, hit-tests and
// feeds mouse events. Items are plain objects owned by the host's UiItemMap.

#include <map>
#include <memory>
#include <string>

#include <QFont>
#include <QString>

#include "uikit/core/WinRect.h"

class QEvent;
class QPainter;
class QWidget;
class TiXmlElement;

namespace UiCtrl {

// Visual states.
enum ItemState { kStateNormal = 0, kStateOver = 1, kStateClick = 2, kStateDisabled = 3 };

// The one-line text an item draws, the font it draws it with and the width it has for it.
struct TextRoom {
  QString text;
  QFont font;
  int width = 0;
};

struct MouseArgs {
  int keys = 0;  // mouse buttons and modifiers, as the host received them
  int x = 0;     // in the host's item coordinates
  int y = 0;
};

class UiItem {
 public:
  UiItem() = default;
  virtual ~UiItem() = default;
  UiItem(const UiItem&) = delete;
  UiItem& operator=(const UiItem&) = delete;

  virtual int Draw(QPainter& painter);
  // Stores the state; with repaint the item's rectangle of the host is repainted.
  virtual bool SetState(int state, bool repaint = false);
  virtual int GetState() const { return state_; }
  virtual void Enable(bool enabled);
  virtual bool Init(QWidget* host, int id, int type, int left, int top, int right, int bottom);
  // Subclasses store host, id and rectangle and read their element; the base stores nothing.
  virtual bool InitFromXml(QWidget* host, int id, int left, int top, int right, int bottom,
                           const TiXmlElement* element);
  virtual int OnMouseLBtnDown(const MouseArgs& args);
  virtual int OnMouseLBtnUp(const MouseArgs& args);
  virtual int OnMouseMove(const MouseArgs& args);
  virtual void SetRect(const WinRect& rect) { rect_ = rect; }
  virtual WinRect GetRect() const { return rect_; }
  virtual void Show(bool shown) { shown_ = shown; }
  virtual int IsShown() const { return shown_ ? 1 : 0; }
  virtual bool SetText(const std::string& text);
  virtual const char* GetText() const { return text_.c_str(); }
  virtual bool ReloadCaption() { return false; }
  // The text the item draws on one line and its room; false for an item without text. Lets a
  // test find every caption that a language makes too wide.
  virtual bool GetTextRoom(TextRoom&) const { return false; }
  // The whole text when the item draws it cut short with an ellipsis, else empty: the host
  // shows it as the item's tooltip.
  virtual QString CutText() const { return {}; }
  // The item's tooltip: its cut text unless it has more to say.
  virtual QString ToolTipText() const { return CutText(); }
  // Keyboard: a control the focus may stop on (while shown and enabled); Return presses it
  // itself only when PressedByReturn, else Return is the host's main button's.
  virtual bool TakesFocus() const { return false; }
  virtual bool PressedByReturn() const { return false; }
  // Where the focus frame is drawn: just around the item.
  virtual WinRect FocusRect() const { return {rect_.l - 2, rect_.t - 2, rect_.r + 2, rect_.b + 2}; }

  int id() const { return id_; }
  int type() const { return type_; }
  void setType(int type) { type_ = type; }
  bool enabled() const { return enabled_; }
  QWidget* host() const { return host_; }
  const std::string& captionKey() const { return captionKey_; }
  void setCaptionKey(const std::string& key) { captionKey_ = key; }

 protected:
  // Repaints the item's rectangle in its host (nothing without a host).
  void UpdateHost() const;

  int state_ = kStateNormal;
  std::string text_;
  std::string captionKey_;
  int id_ = 0;
  int type_ = 0;
  WinRect rect_;
  QWidget* host_ = nullptr;
  bool shown_ = true;
  bool enabled_ = true;
};

// Dynamic property (QPoint) of a host widget: where item coordinates (0, 0) lie in the widget.
inline constexpr const char* kItemOriginProperty = "uiItemOrigin";

using UiItemMap = std::map<int, std::unique_ptr<UiItem>>;

// The first shown item, in ascending id order, whose rectangle holds the point. Enabled is not
// part of the test.
UiItem* HitTestItems(const UiItemMap& items, int x, int y);

// A tooltip event of a host: the whole text of the cut item under the pointer (item (0, 0) at
// origin on the host) as a tooltip, or no tooltip at all. True when the event was a tooltip's.
bool ShowCutTextTip(QWidget* host, QEvent* event, const UiItemMap& items, const QPoint& origin);

// Routes the mouse of one host to its items: hover, press, release, leave.
class ItemHost {
 public:
  // Pages ignore a press on a disabled item; the skinned dialogs leave that to the item.
  explicit ItemHost(bool ignoreDisabledPress) : ignoreDisabledPress_(ignoreDisabledPress) {}
  // Each returns true when an item's state changed and the host should repaint.
  bool MouseMove(const UiItemMap& items, const MouseArgs& args);
  bool MouseLeave();
  bool MousePress(const UiItemMap& items, const MouseArgs& args);
  bool MouseRelease(const UiItemMap& items, const MouseArgs& args);
  UiItem* hovered() const { return hovered_; }
  // Forget an item that is about to be deleted.
  void Forget() { hovered_ = nullptr; }
  // Forgets the hovered item only when it is this one.
  void Forget(const UiItem* item) {
    if (hovered_ == item) hovered_ = nullptr;
  }

 private:
  bool ignoreDisabledPress_;
  UiItem* hovered_ = nullptr;
};

}  // namespace UiCtrl
