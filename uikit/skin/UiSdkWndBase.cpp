#include "uikit/skin/UiSdkWndBase.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "uikit/core/Messages.h"
#include "uikit/core/SkinConstants.h"
#include "uikit/skin/ItemFactory.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/SkinState.h"
#include "uikit/skin/UiMessageEvent.h"

namespace UiCtrl {

namespace {
// The page is drawn one column to the right of its widget origin.
const QPoint kDrawOrigin(1, 0);

MouseArgs ArgsOf(const QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  return MouseArgs{static_cast<int>(e->buttons()) | static_cast<int>(e->modifiers()), p.x(), p.y()};
}
}  // namespace

int DrawGradientRect(QPainter& painter, WinRect rect, ColorRef first, ColorRef second,
                     bool vertical) {
  const QPointF start(rect.l, rect.t);
  const QPointF end = vertical ? QPointF(rect.l, rect.b) : QPointF(rect.r, rect.t);
  QLinearGradient gradient(start, end);
  gradient.setColorAt(0, toQColor(first));
  gradient.setColorAt(1, toQColor(second));
  painter.fillRect(toQRect(rect), gradient);
  return 1;
}

UiSdkWndBase::UiSdkWndBase(const char* className, bool footerBand, bool tallBand)
    : className_(className ? className : ""), footerBand_(footerBand), tallBand_(tallBand) {
  setObjectName(QString::fromStdString(className_));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  // Items repaint their own rectangle through this origin.
  setProperty(kItemOriginProperty, kDrawOrigin);
  hide();
}

UiSdkWndBase::~UiSdkWndBase() {
  itemHost_.Forget();
  items_.clear();
}

int UiSdkWndBase::Create(QWidget* parent, int left, int top, int right, int bottom,
                         bool visible) {
  if (!created_) {
    created_ = true;
    if (parent != parentWidget()) setParent(parent);
    setGeometry(left, top, right - left, bottom - top);
    if (visible) show();
  }
  return OnSize();
}

int UiSdkWndBase::ReloadLanguage() { return 0; }
int UiSdkWndBase::WndProc(const UiMessageEvent&) { return 0; }

int UiSdkWndBase::OnLButtonDown(const MouseArgs& args) {
  if (itemHost_.MousePress(items_, args)) update();
  return 1;
}

int UiSdkWndBase::OnLButtonUp(const MouseArgs& args) {
  if (itemHost_.MouseRelease(items_, args)) update();
  return 1;
}

int UiSdkWndBase::OnMouseMove(const MouseArgs& args) {
  if (itemHost_.MouseMove(items_, args)) update();
  return 1;
}

int UiSdkWndBase::OnMouseLeave() {
  if (itemHost_.MouseLeave()) update();
  return 1;
}

int UiSdkWndBase::OnMouseWheel(int) { return 1; }

int UiSdkWndBase::OnSize() {
  if (width() <= 0 || height() <= 0) return 0;
  hasMemoryDC_ = true;
  update();
  return 1;
}

int UiSdkWndBase::OnPaint(QPainter& painter) {
  const int w = width(), h = height();
  painter.fillRect(QRect(0, 0, w, h), toQColor(WhiteColor));
  painter.save();
  painter.setClipRect(QRect(kDrawOrigin.x(), kDrawOrigin.y(), w - 2, h - 1));
  painter.translate(kDrawOrigin);
  DrawBackground(painter);
  for (const auto& [id, item] : items_)
    if (item) item->Draw(painter);
  DrawForeground(painter);
  painter.restore();
  return 1;
}

int UiSdkWndBase::DrawBackground(QPainter& painter) {
  if (!footerBand_) return 0;
  // One height for every band of the process: whichever page draws first decides.
  SkinState& s = GetSkinState();
  if (s.footerBandHeight == 0) s.footerBandHeight = tallBand_ ? kTallBandHeight : kBandHeight;
  const int band = s.footerBandHeight;
  const int w = width(), h = height();
  DrawGradientRect(painter, WinRect{0, h - band, w, h}, FooterTopColor, FooterBottomColor, true);
  painter.fillRect(QRect(0, h - band, w, 1), toQColor(FooterLineColor));
  return 0;
}

int UiSdkWndBase::DrawForeground(QPainter&) { return 0; }

int UiSdkWndBase::LoadItems(const char* sectionName, int large) {
  const int result = CreateUiItemsFromXml(sectionName, this, items_, large, &itemHost_);
  update();
  return result;
}

void UiSdkWndBase::PostCommandToParent(int id) {
  PostUiMessage(parentWidget(), kWmCommand, static_cast<uintptr_t>(id),
                reinterpret_cast<intptr_t>(this));
}

UiItem* UiSdkWndBase::item(int id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second.get();
}

bool UiSdkWndBase::event(QEvent* e) {
  if (e->type() == UiMessageEvent::eventType()) {
    WndProc(*static_cast<UiMessageEvent*>(e));
    return true;
  }
  if (ShowCutTextTip(this, e, items_, ItemOrigin())) return true;
  return QWidget::event(e);
}

void UiSdkWndBase::paintEvent(QPaintEvent*) {
  if (!hasMemoryDC_) return;
  QPainter painter(this);
  OnPaint(painter);
}

void UiSdkWndBase::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  OnSize();
}

void UiSdkWndBase::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  setFocus(Qt::MouseFocusReason);
  OnLButtonDown(ArgsOf(e));
}

void UiSdkWndBase::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
  OnLButtonUp(ArgsOf(e));
}

void UiSdkWndBase::mouseMoveEvent(QMouseEvent* e) { OnMouseMove(ArgsOf(e)); }

void UiSdkWndBase::leaveEvent(QEvent* e) {
  OnMouseLeave();
  QWidget::leaveEvent(e);
}

void UiSdkWndBase::wheelEvent(QWheelEvent* e) { OnMouseWheel(e->angleDelta().y()); }

}  // namespace UiCtrl
