#pragma once
// The page window: a child widget that paints white, its footer band, its items and its
// foreground in one opaque pass, routes the mouse to its items and hands every posted message
// to WndProc. The wizard's pages, the progress strip, the banner and the tip popup derive from
// it.

#include <QWidget>

#include <string>
#include <vector>

#include "uikit/core/ColorRef.h"
#include "uikit/core/WinRect.h"
#include "uikit/skin/ItemFocus.h"
#include "uikit/skin/UiItem.h"

class QPainter;

namespace UiCtrl {

class UiMessageEvent;

class UiSdkWndBase : public QWidget {
  Q_OBJECT

 public:
  // Footer band heights: the first band drawn fixes one of them for the whole process.
  static constexpr int kTallBandHeight = 80;
  static constexpr int kBandHeight = 50;

  // className becomes the widget's objectName. A footer band is drawn at the bottom when
  // footerBand is set; tallBand asks for the tall one.
  UiSdkWndBase(const char* className, bool footerBand, bool tallBand);
  ~UiSdkWndBase() override;

  // The first call sets the parent and the geometry (right and bottom exclusive) and shows the
  // page when visible is set; every call ends in OnSize, whose result it returns.
  virtual int Create(QWidget* parent, int left, int top, int right, int bottom, bool visible);
  // Re-reads the texts after a language change; the base does nothing and returns 0.
  virtual int ReloadLanguage();
  // Every posted UiMessageEvent; the base handles nothing and returns 0.
  virtual int WndProc(const UiMessageEvent& message);
  virtual int OnLButtonDown(const MouseArgs& args);
  virtual int OnLButtonUp(const MouseArgs& args);
  virtual int OnMouseMove(const MouseArgs& args);
  virtual int OnMouseLeave();
  // delta: the wheel's angle in eighths of a degree (120 per notch); the base returns 1.
  virtual int OnMouseWheel(int delta);
  // 0 for a zero width or height (nothing repainted), else 1 and the whole page repainted.
  virtual int OnSize();
  // The whole page: white, DrawBackground, the items by ascending id and DrawForeground, drawn
  // one column to the right and clipped to (width - 2, height - 1); column 0, the last column
  // and the last row stay white. Subclasses with their own painting override it.
  virtual int OnPaint(QPainter& painter);
  // The footer band when the page has one; returns 0.
  virtual int DrawBackground(QPainter& painter);
  virtual int DrawForeground(QPainter& painter);
  // Where item (0, 0) lies on the widget as the pointer meets it (a scrolled page moves it):
  // the tooltips of cut texts find their item through it.
  virtual QPoint ItemOrigin() const { return QPoint(); }

  // The items keep their distance to the page's bottom-right corner as it is now, however the
  // page is resized later (the buttons of a page's foot); the others keep their place.
  void AnchorItemsBottomRight(const std::vector<int>& ids);

  // Builds the items of a layout section into the page (a hovered item that is replaced is
  // forgotten first). -1 when the section is missing, else 0.
  int LoadItems(const char* sectionName, int large = 0);
  // Posts a command to the parent with this page as lParam, as page navigation does.
  void PostCommandToParent(int id);

  // The keyboard: Tab and the arrows move the focus over the items that take it, Space presses
  // the focused one, Return presses it when it is a button or link, else the main item set here
  // (0: none; the key then goes on to the parent).
  void SetDefaultItem(int id) { defaultItem_ = id; }
  int defaultItem() const { return defaultItem_; }
  // The items Tab visits, in order: by ascending id.
  virtual std::vector<UiItem*> FocusOrder() const { return FocusableItems(items_); }
  UiItem* focusedItem() const { return focus_.Current(FocusOrder()); }
  // Gives the item the focus (and the page the keyboard's focus).
  void FocusItem(UiItem* item);
  // The keyboard's focus when the page comes up: the page's first control by default.
  virtual void TakeFocus() { setFocus(Qt::OtherFocusReason); }
  // The page's own Tab order over its child widgets, when it sets one: each stop a widget of the
  // page, the page itself standing for its own items (FocusOrder); a stop that is hidden,
  // disabled or takes no Tab is passed over. Past the last stop Tab goes to the window's own
  // controls (a skinned window's caption), which hand it back to the first (EnterTabStops).
  // Empty: the widgets' creation order, as Qt keeps it.
  virtual std::vector<QWidget*> TabStops() { return {}; }
  // The focus onto the first (or, backwards, the last) stop that takes it; false when none does.
  bool EnterTabStops(bool forward);

  UiItemMap& items() { return items_; }
  const UiItemMap& items() const { return items_; }
  UiItem* item(int id) const;
  ItemHost& itemHost() { return itemHost_; }
  const std::string& className() const { return className_; }
  bool footerBand() const { return footerBand_; }
  bool tallBand() const { return tallBand_; }
  bool isCreated() const { return created_; }
  // Created with a client area above zero at least once: the page can paint.
  bool hasMemoryDC() const { return hasMemoryDC_; }

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  bool focusNextPrevChild(bool next) override;

 private:
  bool FocusStop(QWidget* stop, bool forward);

  UiItemMap items_;
  std::string className_;
  ItemHost itemHost_{true};
  ItemFocus focus_;
  int defaultItem_ = 0;
  struct Anchored {
    int id;
    WinRect rect;  // as laid out for anchorSize_
  };
  std::vector<Anchored> anchored_;
  QSize anchorSize_;
  bool footerBand_;
  bool tallBand_;
  bool created_ = false;
  bool hasMemoryDC_ = false;
};

// Fills the rectangle with a two-colour gradient from its top-left vertex (first) to its
// bottom-right vertex (second), top to bottom when vertical, else left to right. Returns 1.
int DrawGradientRect(QPainter& painter, WinRect rect, ColorRef first, ColorRef second,
                     bool vertical);

}  // namespace UiCtrl
