#pragma once
// The owner-drawn tab strip at the top of the left view: "Path", "Type", "Time" and, while a
// name search is open, a closeable "Search". The geometry and the mouse state machine live in
// the Qt-free TabStripModel (QTabBar's differ); CWndTabCtrl measures, paints and hands clicks
// to its left view.

#include <QFont>

#include <memory>
#include <string>
#include <vector>

#include "filesel/views/Containers.h"
#include "uikit/core/ColorRef.h"

class TiXmlElement;
class TiXmlNode;

namespace FileSelCtrl {

class TabStripModel {
 public:
  enum State { kPressed = 0, kSelected = 1, kNormal = 2 };
  static constexpr int kFirstLeft = 6;
  static constexpr int kPadding = 20;
  static constexpr int kClosePadding = 20;

  struct Tab {
    int state = kNormal;
    std::string caption;
    int left = 0;
    int right = 0;
    bool hover = false;
    bool closeable = false;
    bool closeHover = false;
    int id = 0;
  };

  // What a button release asks of the left view: select or close the tab `id` (-1: nothing).
  struct Hit {
    int id = -1;
    bool close = false;
  };

  // False when a tab has this id. `width` is the caption's measured width.
  bool AddItem(const std::string& caption, int width, int id, bool closeable);
  // The n-th tab gets the n-th caption and width; all tabs are laid out anew.
  void SetCaptions(const std::vector<std::pair<std::string, int>>& captions);
  bool RemoveItem(int id);
  bool SelectItem(int id);
  // The id of the tab `step` places from the selected one, -1 past either end; the first tab's
  // while none is selected.
  int Beside(int step) const;

  static bool TabHitTest(const Tab& tab, int x, int y) { return tab.left < x && x < tab.right && y > 3; }
  static bool TabCloseHitTest(const Tab& tab, int x, int y) {
    return tab.closeable && tab.right - 15 < x && x < tab.right - 5 && y >= 8 && y <= 16;
  }

  // Each returns whether something must be repainted.
  bool OnMouseMove(int x, int y);
  bool OnLButtonDown(int x, int y);
  Hit OnLButtonUp(int x, int y);
  bool OnHoverEnd();

  const std::vector<Tab>& Tabs() const { return tabs_; }
  const Tab* Find(int id) const;
  const Tab* Selected() const;
  int SelectedId() const { return selected_; }

 private:
  Tab* FindMutable(int id);

  std::vector<Tab> tabs_;
  int selected_ = -1;  // id of the selected tab
};

// Look of the strip, read from the skin's TabCtrl element.
struct TabCtrlLook {
  UiCtrl::ColorRef crChNormal = UiCtrl::MakeColorRef(155, 158, 163);
  UiCtrl::ColorRef crChSelected = UiCtrl::MakeColorRef(83, 99, 120);
  UiCtrl::ColorRef crFillSelected = UiCtrl::MakeColorRef(255, 255, 255);
  UiCtrl::ColorRef crFillNormal = UiCtrl::MakeColorRef(127, 127, 127);
  UiCtrl::ColorRef crItemBorder = UiCtrl::MakeColorRef(150, 150, 150);
  UiCtrl::ColorRef crClose = UiCtrl::MakeColorRef(5, 5, 5);
  UiCtrl::ColorRef crFillCloseHover = UiCtrl::MakeColorRef(255, 255, 255);
  std::string Font = "Arial";
  int FontNumber = 10;
  int CharSet = 1;
  int CharWeight = 400;
};

// The process's tab look (the border colour is shared with the top window's band).
TabCtrlLook& GetTabCtrlLook();

class CWndLeftView;

class CWndTabCtrl : public CWndBaseContainer {
  Q_OBJECT

 public:
  static constexpr UiCtrl::ColorRef kUnderline = UiCtrl::MakeColorRef(117, 126, 136);
  static constexpr int kUnderlineWidth = 3;

  explicit CWndTabCtrl(CWndLeftView* leftView);

  bool AddItem(const std::string& caption, int id, bool closeable);
  void SetCaptions(const std::vector<std::string>& captions);
  bool RemoveItem(int id, bool repaint);
  bool SelectItem(int id, bool repaint);
  void OnHoverEnd() override;
  void ReadSkin(const TiXmlElement* root) override;
  void WriteSkin(TiXmlNode* parent) override;

  const TabStripModel& model() const { return model_; }
  const QFont& stripFont() const { return font_; }
  int MeasureCaption(const std::string& caption) const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  // Left and Right choose the tab beside the chosen one, as a click on it does: highlight and
  // pane together.
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void BuildFont();

  CWndLeftView* leftView_;
  TabStripModel model_;
  QFont font_;
};

}  // namespace FileSelCtrl
