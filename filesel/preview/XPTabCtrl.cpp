/*
 * Paints a tab bar entirely by itself and reports only selection changes that come from mouse, key
 * or wheel input. The input handlers run the base class's handling inside UserChange, which
 * compares the current index before and after. Painting takes its geometry from tabRect, which
 * follows the one item size both size hints return.
 */
#include "filesel/preview/XPTabCtrl.h"

#include <QMouseEvent>
#include <QPainter>

#include "uikit/core/LanguageConfig.h"
#include "uikit/skin/ResourceManager.h"

namespace FileSelCtrl {

namespace {
QColor FromRgb(unsigned bgr) {
  // The numbers are COLORREFs: red in the low byte.
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}
constexpr int kJapanese = 1;
}  // namespace

CXPTabCtrl::CXPTabCtrl(QWidget* parent) : QTabBar(parent) {
  setDrawBase(false);
  setExpanding(false);
  setUsesScrollButtons(false);
  setElideMode(Qt::ElideNone);
  setFocusPolicy(Qt::NoFocus);
}

// Sizes below 1 are raised to 1, so a tab never gets an empty or negative hint.
void CXPTabCtrl::SetItemSize(int width, int height) {
  itemSize_ = QSize(std::max(width, 1), std::max(height, 1));
  // Qt caches the tab geometry; a text change of nothing makes it ask the hints again.
  for (int i = 0; i < count(); ++i) setTabText(i, tabText(i));
  updateGeometry();
  update();
}

QSize CXPTabCtrl::tabSizeHint(int) const { return itemSize_; }
QSize CXPTabCtrl::minimumTabSizeHint(int) const { return itemSize_; }

QFont CXPTabCtrl::CaptionFont(bool selected) const {
  int weight = 400;
  if (selected && UiCtrl::CLanguageConfig::Instance().GetLanguage() != kJapanese) weight = 700;
  return UiCtrl::CUIResourceManager::Instance()->GetFont(14, weight, false);
}

void CXPTabCtrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), FromRgb(kBackground));
  p.fillRect(QRect(0, 0, width(), kBandRows), FromRgb(kBand));
  const int selected = currentIndex();
  auto drawTab = [&](int index, bool isSelected) {
    const QRect item = tabRect(index);
    // The caption starts 10 pixels left of the tab's middle, on a line measured from the
    // control's top.
    const QRect r = item.adjusted(2, 1, 0, 2);
    // With a first tab of 100 x 27 at the origin, r is 98 x 28 from x = 2, so x = 2 + 49 - 10 = 41
    // and y = 14 - 3 = 11. drawText wants a baseline, hence the added ascent.
    const QFont font = CaptionFont(isSelected);
    p.setFont(font);
    p.setPen(FromRgb(isSelected ? kSelectedText : kNormalText));
    const int x = r.left() + r.width() / 2 - 10;
    const int y = r.height() / 2 - 3;
    p.drawText(QPoint(x, y + QFontMetrics(font).ascent()), tabText(index));
  };
  for (int i = 0; i < count(); ++i)
    if (i != selected) drawTab(i, false);
  // Drawn last, so the selected caption lies on top where wide captions overlap.
  if (selected >= 0) drawTab(selected, true);
}

void CXPTabCtrl::UserChange(const std::function<void()>& action) {
  const int before = currentIndex();
  action();
  const int after = currentIndex();
  // Pressing the tab already selected emits nothing, nor does a first selection made from none
  // (-1).
  if (before >= 0 && after != before) {
    // Stored before the signal, so a slot can already read the tab being left through
    // previousSelection().
    previous_ = before;
    update();
    emit SelChanged(after);
  }
}

void CXPTabCtrl::mousePressEvent(QMouseEvent* e) {
  UserChange([&] { QTabBar::mousePressEvent(e); });
}

void CXPTabCtrl::keyPressEvent(QKeyEvent* e) {
  UserChange([&] { QTabBar::keyPressEvent(e); });
}

void CXPTabCtrl::wheelEvent(QWheelEvent* e) {
  UserChange([&] { QTabBar::wheelEvent(e); });
}

}  // namespace FileSelCtrl
