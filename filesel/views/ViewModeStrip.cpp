/*
 * Paints a gradient band and works three buttons of which one is held at a time. Clicks and
 * commands sent by others both pass through runCommand, which moves the held mark and emits
 * modeChosen. setBrowsing picks the mode itself and then enables or disables the two outer
 * buttons.
 */
#include "filesel/views/ViewModeStrip.h"

#include <QLinearGradient>
#include <QPainter>

#include "filesel/views/ButtonEx.h"

namespace FileSelCtrl {

namespace {
// Red sits in the lowest byte: 0x336699 gives red 0x99, green 0x66, blue 0x33.
QColor FromColorRef(int c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
}  // namespace

ViewModeStrip::ViewModeStrip(const PublicResourceValues& v, int buttonPos, QWidget* parent)
    : QWidget(parent),
      buttonWidth_(v.ButtonWidth),
      buttonHeight_(v.ButtonHeight),
      buttonPos_(buttonPos),
      top_(FromColorRef(v.CommandColorTop)),
      bottom_(FromColorRef(v.CommandColorBottom)) {
  setObjectName(QStringLiteral("CWndRightCommand"));
  auto make = [this](int command) {
    auto* b = new CButtonEx(this);
    b->resize(buttonWidth_, buttonHeight_);
    connect(b, &QAbstractButton::clicked, this, [this, command] { runCommand(command); });
    return b;
  };
  icons_ = make(ID_VIEW_LARGEICONS);
  details_ = make(ID_VIEW_DETAILS);
  pane_ = make(ID_VIEW_PREVIEWPANE);
  setTips(v);
  // Only the mark is set; no modeChosen goes out, as nothing can be connected yet.
  details_->setHeld(true);
}

void ViewModeStrip::setTips(const PublicResourceValues& v) {
  icons_->setToolTip(QString::fromStdString(v.IconViewTip).toHtmlEscaped());
  details_->setToolTip(QString::fromStdString(v.ReportViewTip).toHtmlEscaped());
  pane_->setToolTip(QString::fromStdString(v.SplitterViewTip).toHtmlEscaped());
}

CButtonEx* ViewModeStrip::button(int command) const {
  switch (command) {
    case ID_VIEW_LARGEICONS: return icons_;
    case ID_VIEW_DETAILS: return details_;
    case ID_VIEW_PREVIEWPANE: return pane_;
    default: return nullptr;
  }
}

void ViewModeStrip::hold(CButtonEx* chosen) {
  for (CButtonEx* b : {icons_, details_, pane_}) b->setHeld(b == chosen);
}

void ViewModeStrip::runCommand(int command) {
  switch (command) {
    case ID_VIEW_LARGEICONS:
      // Qt blocks clicks on a disabled button, but a command sent directly gets here, so the test
      // is repeated.
      if (!icons_->isEnabled()) return;
      hold(icons_);
      emit modeChosen(false, false);
      break;
    case ID_VIEW_DETAILS:
      hold(details_);
      emit modeChosen(true, false);
      break;
    case ID_VIEW_PREVIEWPANE:
      if (!pane_->isEnabled()) return;
      hold(pane_);
      emit modeChosen(true, true);
      break;
    case ID_VIEW_SHOWPREVIEW: emit previewCurrentRequested(); break;
    default: break;
  }
}

void ViewModeStrip::setBrowsing(bool browsing) {
  // Does not use runCommand, which would refuse the preview command while pane_ is still disabled
  // from the scan.
  hold(browsing ? pane_ : details_);
  emit modeChosen(true, browsing);
  icons_->setEnabled(browsing);
  pane_->setEnabled(browsing);
}

void ViewModeStrip::resizeEvent(QResizeEvent*) {
  const int y = (height() - buttonHeight_) / 2;
  // buttonPos_ is measured from the right edge to the first button. At width 400, position 90 and
  // button width 28, the buttons start at 310, 339 and 368.
  int x = width() - buttonPos_;
  for (CButtonEx* b : {icons_, details_, pane_}) {
    b->move(x, y);
    x += buttonWidth_ + 1;
  }
}

void ViewModeStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, top_);
  g.setColorAt(1, bottom_);
  p.fillRect(rect(), g);
  const int W = width(), H = height();
  // Drawn over the gradient along the top, right and bottom; the left edge stays open.
  p.fillRect(QRect(0, 0, W, 1), border_);
  p.fillRect(QRect(W - 1, 0, 1, H), border_);
  p.fillRect(QRect(0, H - 1, W, 1), border_);
}

}  // namespace FileSelCtrl
