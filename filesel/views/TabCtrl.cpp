/*
 * Shows a row of captioned tabs, some with a closing cross, and lets mouse and arrow keys choose
 * among them. TabStripModel holds each tab's extent, look and hover marks plus the selected id,
 * and its mouse methods report whether anything changed, so the widget repaints only when needed.
 * CWndTabCtrl measures captions, passes events to the model and tells leftView_ which tab to show
 * or close. Colours and font come from one look shared by all strips, which ReadSkin fills and
 * WriteSkin saves.
 */
#include "filesel/views/TabCtrl.h"

#include <QFontMetrics>
#include <QKeyEvent>

#include <algorithm>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <tinyxml.h>

#include "filesel/views/LeftView.h"
#include "uikit/skin/ItemFocus.h"
#include "uikit/skin/QtConvert.h"

namespace FileSelCtrl {

using UiCtrl::toQColor;

// ---- TabStripModel ----

TabStripModel::Tab* TabStripModel::FindMutable(int id) {
  for (Tab& t : tabs_)
    if (t.id == id) return &t;
  return nullptr;
}

// Null for an unknown id. The pointer leads into tabs_, so do not keep it across AddItem or
// RemoveItem.
const TabStripModel::Tab* TabStripModel::Find(int id) const {
  for (const Tab& t : tabs_)
    if (t.id == id) return &t;
  return nullptr;
}

const TabStripModel::Tab* TabStripModel::Selected() const { return selected_ < 0 ? nullptr : Find(selected_); }

// Appends a tab one pixel behind the last one. After a tab ending at 100, a caption 40 wide starts
// at 101 and ends at 141 plus the padding. An id already in the strip is refused and nothing
// changes; the new tab is not selected.
bool TabStripModel::AddItem(const std::string& caption, int width, int id, bool closeable) {
  if (Find(id)) return false;
  Tab t;
  t.caption = caption;
  t.left = tabs_.empty() ? kFirstLeft : tabs_.back().right + 1;
  t.right = t.left + width + kPadding + (closeable ? kClosePadding : 0);
  t.closeable = closeable;
  t.id = id;
  tabs_.push_back(t);
  return true;
}

// Captions are matched by place in the strip, not by id, so pass one for each tab in order. The
// tabs are laid out again from the left, as a new language changes their widths; ids, selection
// and hover marks stay.
void TabStripModel::SetCaptions(const std::vector<std::pair<std::string, int>>& captions) {
  int x = kFirstLeft;
  for (size_t i = 0; i < tabs_.size() && i < captions.size(); ++i) {
    Tab& t = tabs_[i];
    t.caption = captions[i].first;
    t.left = x;
    t.right = x + captions[i].second + kPadding + (t.closeable ? kClosePadding : 0);
    x = t.right + 1;
  }
}

bool TabStripModel::RemoveItem(int id) {
  for (size_t i = 0; i < tabs_.size(); ++i) {
    if (tabs_[i].id != id) continue;
    const int width = tabs_[i].right - tabs_[i].left;
    // Removing the selected tab leaves none selected; no neighbour takes its place.
    if (selected_ == id) selected_ = -1;
    tabs_.erase(tabs_.begin() + static_cast<std::ptrdiff_t>(i));
    for (size_t j = i; j < tabs_.size(); ++j) {
      tabs_[j].left -= width;
      tabs_[j].right -= width;
    }
    return true;
  }
  return false;
}

// False for an unknown id and for the tab already selected, so callers can skip the repaint.
bool TabStripModel::SelectItem(int id) {
  Tab* t = FindMutable(id);
  if (!t || id == selected_) return false;
  t->state = kSelected;
  // selected_ still names the old tab here, so it must be overwritten last.
  if (Tab* old = FindMutable(selected_)) old->state = kNormal;
  selected_ = id;
  return true;
}

// The id of the tab step places from the selected one, without wrapping: with ids 5, 7, 9 and 7
// selected, step 1 gives 9, and from 9 it gives -1. With nothing selected it is the first tab,
// whatever the step.
int TabStripModel::Beside(int step) const {
  for (size_t i = 0; i < tabs_.size(); ++i) {
    if (tabs_[i].id != selected_) continue;
    const auto next = static_cast<std::ptrdiff_t>(i) + step;
    return next >= 0 && next < static_cast<std::ptrdiff_t>(tabs_.size()) ? tabs_[static_cast<size_t>(next)].id : -1;
  }
  return tabs_.empty() ? -1 : tabs_.front().id;
}

// Marks the tab under the pointer and clears the others. True only when a mark really changed, so
// moving about within one tab costs no repaint.
bool TabStripModel::OnMouseMove(int x, int y) {
  bool changed = false;
  for (Tab& t : tabs_) {
    if (TabHitTest(t, x, y)) {
      if (!t.hover) changed = true;
      t.hover = true;
      const bool onClose = TabCloseHitTest(t, x, y);
      if (onClose != t.closeHover) changed = true;
      t.closeHover = onClose;
    } else {
      if (t.hover) changed = true;
      t.hover = false;
      t.closeHover = false;
    }
  }
  return changed;
}

// Only a tab that OnMouseMove has already marked as hovered can be pressed. The press changes its
// look alone; selected_ waits for the release.
bool TabStripModel::OnLButtonDown(int x, int y) {
  bool changed = false;
  for (Tab& t : tabs_) {
    if (t.hover && t.state != kSelected && TabHitTest(t, x, y) && t.id != selected_) {
      t.state = kPressed;
      changed = true;
    }
  }
  return changed;
}

// Decides what a click meant. On the selected tab only the cross counts; on a pressed tab the
// cross asks for closing without selecting it, and any other spot selects it. The model does not
// remove a tab here: the caller acts on the returned id.
TabStripModel::Hit TabStripModel::OnLButtonUp(int x, int y) {
  Hit hit;
  for (Tab& t : tabs_) {
    if (!t.hover) continue;
    if (t.state == kSelected) {
      if (TabCloseHitTest(t, x, y)) {
        hit.id = t.id;
        hit.close = true;
      }
    } else if (t.state == kPressed && TabHitTest(t, x, y)) {
      hit.id = t.id;
      if (TabCloseHitTest(t, x, y)) {
        hit.close = true;
      } else {
        t.state = kSelected;
        if (Tab* old = FindMutable(selected_); old && old != &t) old->state = kNormal;
        selected_ = t.id;
      }
    }
  }
  return hit;
}

bool TabStripModel::OnHoverEnd() {
  for (Tab& t : tabs_) {
    if (t.hover) {
      t.hover = false;
      t.closeHover = false;
      // Stopping at the first is enough, as OnMouseMove clears the mark of each tab the pointer is
      // not on.
      return true;
    }
  }
  return false;
}

// ---- look ----

TabCtrlLook& GetTabCtrlLook() {
  // One look for every strip. Colours are read at each paint, but the font is copied into font_ by
  // BuildFont.
  static TabCtrlLook look;
  return look;
}

// ---- CWndTabCtrl ----

CWndTabCtrl::CWndTabCtrl(CWndLeftView* leftView) : CWndBaseContainer(kReportLeave), leftView_(leftView) {
  // Moves must arrive without a button held, since a press needs the hover mark they set.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  BuildFont();
}

// A size or weight of 0 or less keeps Qt's default; a weight of 1200 becomes 900. Tabs already in
// the strip keep their old widths until SetCaptions measures them again.
void CWndTabCtrl::BuildFont() {
  const TabCtrlLook& look = GetTabCtrlLook();
  // The size is in points; the character set has no meaning for Qt's fonts.
  font_ = QFont(QString::fromStdString(look.Font));
  if (look.FontNumber > 0) font_.setPointSize(look.FontNumber);
  if (look.CharWeight > 0) font_.setWeight(static_cast<QFont::Weight>(std::clamp(look.CharWeight, 100, 900)));
}

// Uses the font that paintEvent draws with, so the widths fit the text.
int CWndTabCtrl::MeasureCaption(const std::string& caption) const {
  return QFontMetrics(font_).horizontalAdvance(QString::fromStdString(caption));
}

bool CWndTabCtrl::AddItem(const std::string& caption, int id, bool closeable) {
  return model_.AddItem(caption, MeasureCaption(caption), id, closeable);
}

void CWndTabCtrl::SetCaptions(const std::vector<std::string>& captions) {
  std::vector<std::pair<std::string, int>> measured;
  for (const std::string& c : captions) measured.emplace_back(c, MeasureCaption(c));
  model_.SetCaptions(measured);
  update();
}

// With repaint false a caller can make several changes and have them drawn once.
bool CWndTabCtrl::RemoveItem(int id, bool repaint) {
  const bool removed = model_.RemoveItem(id);
  if (removed && repaint) update();
  return removed;
}

// Moves the highlight only. leftView_ is not told, unlike after a click or an arrow key.
bool CWndTabCtrl::SelectItem(int id, bool repaint) {
  const bool changed = model_.SelectItem(id);
  if (changed && repaint) update();
  return changed;
}

void CWndTabCtrl::OnHoverEnd() {
  // No move arrives once the pointer has left, so the last tab would stay lit.
  if (model_.OnHoverEnd()) update();
}

void CWndTabCtrl::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (model_.OnMouseMove(p.x(), p.y())) update();
  CWndBaseContainer::mouseMoveEvent(e);
}

void CWndTabCtrl::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (e->button() == Qt::LeftButton && model_.OnLButtonDown(p.x(), p.y())) update();
  CWndBaseContainer::mousePressEvent(e);
}

void CWndTabCtrl::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (e->button() == Qt::LeftButton) {
    // The model has already moved the highlight when leftView_ is called, and hit is a copy, so it
    // does not depend on the tab still existing after CloseTab.
    const TabStripModel::Hit hit = model_.OnLButtonUp(p.x(), p.y());
    if (hit.id != -1 && leftView_) {
      if (hit.close)
        leftView_->CloseTab(hit.id);
      else
        leftView_->SelectTab(hit.id);
    }
    update();
  }
  CWndBaseContainer::mouseReleaseEvent(e);
}

void CWndTabCtrl::keyPressEvent(QKeyEvent* e) {
  const int step = e->key() == Qt::Key_Left ? -1 : e->key() == Qt::Key_Right ? 1 : 0;
  if (step == 0 || !leftView_) return CWndBaseContainer::keyPressEvent(e);
  // The highlight moves with what the pane shows, as a click moves both: from the tab chosen
  // now, so that every press goes one tab further.
  const int id = model_.Beside(step);
  if (id >= 0) {
    model_.SelectItem(id);
    leftView_->SelectTab(id);
  }
  // Also reached at either end of the strip, where Beside gives -1: the key is still accepted and
  // the focus frame appears.
  UiCtrl::ShowFocusCues(this);
  update();
  e->accept();
}

void CWndTabCtrl::focusInEvent(QFocusEvent* e) {
  CWndBaseContainer::focusInEvent(e);
  // The focus frame is drawn only while the strip has the focus, so gaining or losing it needs a
  // repaint.
  update();
}

void CWndTabCtrl::focusOutEvent(QFocusEvent* e) {
  CWndBaseContainer::focusOutEvent(e);
  update();
}

void CWndTabCtrl::paintEvent(QPaintEvent*) {
  const TabCtrlLook& look = GetTabCtrlLook();
  const PublicResourceValues defaults;
  // Without a left view inside a CFileSelCtrlContainer the band takes the default colours.
  const auto* container = leftView_ ? qobject_cast<CFileSelCtrlContainer*>(leftView_->parentWidget()) : nullptr;
  const PublicResourceValues& skin = container ? container->skin() : defaults;
  const int w = width();
  const int h = height();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  QLinearGradient band(0, 0, 0, h);
  band.setColorAt(0, toQColor(static_cast<UiCtrl::ColorRef>(skin.CommandColorTop)));
  band.setColorAt(1, toQColor(static_cast<UiCtrl::ColorRef>(skin.CommandColorBottom)));
  p.fillRect(rect(), band);
  const QColor border = toQColor(look.crItemBorder);
  const auto& tabs = model_.Tabs();
  const int xEnd = tabs.empty() ? 6 : tabs.back().right + 1;
  // Frame: left part of the bottom edge, left edge, top edge; the right part of the bottom
  // edge from the right end back to behind the last tab.
  p.fillRect(QRect(0, h - 1, 7, 1), border);
  p.fillRect(QRect(0, 0, 1, h), border);
  p.fillRect(QRect(0, 0, w, 1), border);
  // Skipped when the tabs reach past the right end, where the width would not be positive.
  if (w - 1 >= xEnd) p.fillRect(QRect(xEnd, h - 1, w - xEnd, 1), border);
  p.setFont(font_);
  for (const TabStripModel::Tab& t : tabs) {
    const bool selected = t.id == model_.SelectedId() && t.state == TabStripModel::kSelected;
    if (selected) {
      p.fillRect(QRect(t.left, h - 3 - 1, t.right - t.left, kUnderlineWidth), toQColor(kUnderline));
    } else {
      // The frame leaves the bottom edge under the tabs open, so each unselected tab draws its own
      // piece and the selected one stays open below its underline.
      p.fillRect(QRect(t.left - 1, h - 1, t.right - t.left + 1, 1), border);
    }
    const QColor text = toQColor(selected || t.hover ? look.crChSelected : look.crChNormal);
    p.setPen(text);
    p.drawText(QRect(t.left + 1, 3, t.right - t.left - 2, h - 4), Qt::AlignCenter | Qt::TextSingleLine,
               QString::fromStdString(t.caption));
    if (t.closeable) {
      p.setPen(QPen(toQColor(t.closeHover ? look.crChSelected : look.crChNormal), 0));
      // A cross 6 pixels wide and high: for a tab ending at 100 it runs from x 88 to 94.
      p.drawLine(t.right - 12, 10, t.right - 6, 16);
      p.drawLine(t.right - 6, 10, t.right - 12, 16);
    }
    if (selected && hasFocus() && UiCtrl::FocusCuesShown(this))
      UiCtrl::DrawFocusFrame(p, {t.left + 1, 3, t.right - 1, h - 4});
  }
}

// Without a TabCtrl element the look stays as it is. With one, a missing colour or number becomes
// 0, while a missing Font keeps the current name.
void CWndTabCtrl::ReadSkin(const TiXmlElement* root) {
  TabCtrlLook& look = GetTabCtrlLook();
  const TiXmlElement* e = root ? root->FirstChildElement("TabCtrl") : nullptr;
  if (e) {
    auto colour = [&](const char* name, UiCtrl::ColorRef& out) {
      int v = 0;
      out = e->QueryIntAttribute(name, &v) == TIXML_SUCCESS ? static_cast<UiCtrl::ColorRef>(v) : 0;
    };
    colour("crChNormal", look.crChNormal);
    colour("crChSelected", look.crChSelected);
    colour("crFillSelected", look.crFillSelected);
    colour("crFillNormal", look.crFillNormal);
    colour("crItemBorder", look.crItemBorder);
    colour("crClose", look.crClose);
    colour("crFillCloseHover", look.crFillCloseHover);
    // Longer names are cut to 19 characters.
    if (const char* font = e->Attribute("Font")) look.Font = std::string(font).substr(0, 19);
    auto number = [&](const char* name) {
      int v = 0;
      return e->QueryIntAttribute(name, &v) == TIXML_SUCCESS ? v : 0;
    };
    look.FontNumber = number("FontNumber");
    look.CharSet = number("CharSet");
    look.CharWeight = number("CharWeight");
  }
  BuildFont();
}

// Writes every attribute ReadSkin looks for, since one left out would be read back as 0.
// InsertEndChild stores a copy, so the local element may go out of scope.
void CWndTabCtrl::WriteSkin(TiXmlNode* parent) {
  if (!parent) return;
  const TabCtrlLook& look = GetTabCtrlLook();
  TiXmlElement e("TabCtrl");
  e.SetAttribute("crChNormal", static_cast<int>(look.crChNormal));
  e.SetAttribute("crChSelected", static_cast<int>(look.crChSelected));
  e.SetAttribute("crFillSelected", static_cast<int>(look.crFillSelected));
  e.SetAttribute("crFillNormal", static_cast<int>(look.crFillNormal));
  e.SetAttribute("crItemBorder", static_cast<int>(look.crItemBorder));
  e.SetAttribute("crClose", static_cast<int>(look.crClose));
  e.SetAttribute("crFillCloseHover", static_cast<int>(look.crFillCloseHover));
  e.SetAttribute("Font", look.Font.c_str());
  e.SetAttribute("FontNumber", look.FontNumber);
  e.SetAttribute("CharSet", look.CharSet);
  e.SetAttribute("CharWeight", look.CharWeight);
  parent->InsertEndChild(e);
}

}  // namespace FileSelCtrl
