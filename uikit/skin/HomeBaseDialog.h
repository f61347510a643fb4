#pragma once
// The skinned dialog: a frameless window that paints its own 35-row caption band (frame, title,
// caption buttons from the layout file), routes the mouse to caption buttons and body items,
// drags by its band, maximizes, restores, minimizes and closes by its caption, and never closes
// on Esc, Return or Enter. Client coordinates are widget coordinates minus (0, 35).

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QPointer>

#include <map>
#include <memory>

#include "uikit/core/CaptionLayout.h"
#include "uikit/skin/ItemFocus.h"
#include "uikit/skin/UiItem.h"

namespace UiCtrl {

class HomeBaseDialog : public QDialog {
  Q_OBJECT

 public:
  class CaptionItem : public UiItem {
   public:
    int Draw(QPainter& painter) override;
    bool SetState(int state, bool repaint = false) override;
    bool ReloadCaption() override;
    bool TakesFocus() const override { return true; }
    bool PressedByReturn() const override { return true; }
    WinRect FocusRect() const override { return {rect_.l + 2, rect_.t + 2, rect_.r - 2, rect_.b - 2}; }
    void SetPictures(int normal, int over, int click, int disable, int type);
    // The picture Draw uses for the current state (null: nothing drawn).
    QImage CurrentPicture() const;

   private:
    QImage disabledPicture_, clickPicture_, normalPicture_, overPicture_;
  };

  static constexpr int kMainTemplate = 102;

  // maximizeBox: a popup that may be maximized and restored ("HomeCaption" up to 136).
  HomeBaseDialog(int templateId, QWidget* parent, bool maximizeBox = false);
  ~HomeBaseDialog() override;

  // Builds the caption bar and sets the title; runs once, before the first show.
  virtual bool OnInitDialog();
  void EnsureInitialized();

  // Builds the body items of the section and sets the client size from its first child's
  // "width" and "height" without moving. 0 when the section and its first child exist, else
  // the factory's result.
  int LoadSkinSection(const char* sectionName);

  void UpdateCaptionSizeButtons();
  // The popups' button band: 45 rows at the bottom of the client area.
  int FillDialogFooter(QPainter& painter);

  virtual bool ShowCaptionTip(int x, int y, bool show, const QString& text, int flag);
  virtual int OnMaximizeChanged(int maximized);
  virtual int DrawBackground(QPainter& painter);
  virtual int DrawContent(QPainter& painter);
  // Commands of the caption buttons and body items; runs from the posted command.
  virtual void OnCommand(int id);

  void setClientSize(int width, int height);
  QSize clientSize() const;
  static QPoint clientOrigin() { return QPoint(0, kCaptionHeight); }

  const std::map<int, std::unique_ptr<CaptionItem>>& captionItems() const { return captionItems_; }
  CaptionItem* captionItem(int id) const;
  UiItemMap& bodyItems() { return bodyItems_; }
  UiItem* bodyItem(int id) const;
  int hoveredCaptionId() const { return hoveredCaptionId_; }
  bool maximizedBySkin() const { return maximized_; }
  bool isHome() const { return isHome_; }
  bool resizable() const { return resizable_; }
  // The title as drawn (cut with an ellipsis when it does not fit).
  QString CaptionTitleText() const;
  // Handles F1: hands "helpUrl" to the opener when it is a web address.
  void OnHelp();

  void reject() override;

  // The keyboard: Tab and the arrows move the focus over the body's controls, then the caption's
  // buttons; Space presses the focused one; Return presses it when it is a button or link, else
  // the default item; Escape presses the cancel item, else the caption's close button (when it
  // shows), as the mouse would. 0: none.
  void SetDefaultItem(int id) { defaultItem_ = id; }
  void SetCancelItem(int id) { cancelItem_ = id; }
  std::vector<UiItem*> FocusOrder() const;
  UiItem* focusedItem() const { return focus_.Current(FocusOrder()); }
  // Escape: as Cancel would (see above). Overridden where the dialog has no such button.
  virtual void OnEscape();
  // Tab past the caption's last button (or Shift+Tab before its first): the body's controls in
  // their own order, when the window's content sets one (true: the focus went there).
  virtual bool EnterBody(bool forward) {
    (void)forward;
    return false;
  }
  // Presses a body or caption item as its click would.
  bool PressItem(UiItem* item);

 protected:
  bool event(QEvent* e) override;
  void setVisible(bool visible) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  // A dialog remembers the control that had the keyboard when it showed and hands it back when
  // it hides: with no window manager nobody else does, and the keys would go nowhere.
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void BuildCaptionBar();
  // Moves the caption buttons by the change of width since the last call.
  void SyncCaptionToWidth();
  CaptionItem* HitCaption(int x, int y) const;
  void CaptionLeave();
  void DoMaximize();
  void DoRestore();

  std::map<int, std::unique_ptr<CaptionItem>> captionItems_;
  UiItemMap bodyItems_;
  ItemHost itemHost_{false};
  ItemFocus focus_;
  int defaultItem_ = 0;
  int cancelItem_ = 0;
  int lastWidth_ = 0;
  int hoveredCaptionId_ = 0;
  bool sizeButtonsEnabled_ = false;
  bool isHome_ = false;
  QPointer<QWidget> returnFocus_;
  bool resizable_ = false;
  bool maximized_ = false;
  bool initialized_ = false;
  bool dragging_ = false;
  QPoint dragStartGlobal_;
  QPoint dragStartPos_;
};

}  // namespace UiCtrl
