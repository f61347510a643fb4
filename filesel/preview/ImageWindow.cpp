/*
 * Has a picture drawn by the helper and shows it in a scroll area, either shrunk to fit or pixel
 * for pixel. SetImage, SetBestFit and resizing all go through UpdateBars, which sets the scroll
 * ranges; PicturePlacement then works out from the mode and offsets which part of the picture goes
 * where, and paintEvent draws that. The separate scroll bar class turns the user's actions into
 * scroll requests for its owner.
 */
#include "filesel/preview/ImageWindow.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>

#include "filesel/preview/PictureHelper.h"
#include "filesel/preview/ScrollState.h"

namespace FileSelCtrl {

namespace {

// The lowest byte is red: 0x112233 gives red 0x33, green 0x22 and blue 0x11.
QColor FromColorRef(unsigned c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The bottom and right lines are drawn last, so they own the bottom-left and top-right corner
// pixels.
void DrawFrame(QPainter& p, const QRect& r) {
  const QColor topLeft = FromColorRef(CImageWindow::kFrameTopLeft);
  const QColor bottomRight = FromColorRef(CImageWindow::kFrameBottomRight);
  p.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
  p.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
  p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
  p.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
}

}  // namespace

// The box is in device pixels, and width and height are maximised separately: screens of 1920x1080
// and 1200x1920 at ratio 1 give 1920x1920. A screen of 1280x720 at ratio 1.5 counts as 1920x1080.
QSize PreviewPictureBox() {
  QSize largest;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QSizeF area = QSizeF(screen->availableGeometry().size()) * screen->devicePixelRatio();
    largest = largest.expandedTo(area.toSize());
  }
  if (largest.width() <= 0 || largest.height() <= 0) return {kPreviewMetafileSide, kPreviewMetafileSide};
  const int most = static_cast<int>(kPictureMaxSide);
  return largest.boundedTo(QSize(most, most));
}

QImage ReadPreviewPicture(const std::string& path, const QSize& box) {
  // An empty box is raised to one pixel a side, so the helper is not asked for a picture of no
  // size.
  int width = std::max(1, box.width()), height = std::max(1, box.height());
  if (IsMetafileFile(path)) {
    width = std::min(width, kPreviewMetafileSide);
    height = std::min(height, kPreviewMetafileSide);
  }
  // Drawn out of the process, which may take up to the helper's time limit: on the GUI thread
  // the wait serves the window's events.
  HelperPicture drawn;
  // The lambda fills drawn by reference and the next line reads it, so this call must not return
  // before the decoding has ended.
  AwayFromGuiThread([&] { drawn = DecodePictureFile(path, width, height); });
  return drawn.ok ? drawn.image : QImage();
}

CImageWindow::CImageWindow(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Qt no longer clears the background, so paintEvent has to cover the whole viewport itself; its
  // white fill does.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent, true);
  setFocusPolicy(Qt::StrongFocus);
}

// SetImage runs only after the decoding has ended, so a repaint during the wait still shows the
// former content.
void CImageWindow::LoadImage(const std::string& path) { SetImage(ReadPreviewPicture(path, PreviewPictureBox())); }

void CImageWindow::SetImage(const QImage& image) {
  // An image with an empty side is stored as a null one, which keeps zero sizes out of the ratios
  // in PicturePlacement.
  image_ = image.width() > 0 && image.height() > 0 ? image : QImage();
  UpdateBars();
  viewport()->update();
}

void CImageWindow::FreeImage() { SetImage(QImage()); }

// The text is painted only while there is no picture.
void CImageWindow::SetMessage(const QString& text) {
  message_ = text;
  viewport()->update();
}

void CImageWindow::SetBestFit(bool bestFit) {
  bestFit_ = bestFit;
  UpdateBars();
  viewport()->update();
}

// A picture 1000 pixels wide in a view of 670 gets the range 0 to 330. A bar that appears takes
// room from the viewport, and the resize that follows runs this again with the smaller size.
void CImageWindow::UpdateBars() {
  const bool scrollable = !bestFit_ && HasImage();
  setHorizontalScrollBarPolicy(scrollable ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(scrollable ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  const QSize view = viewport()->size();
  const int pw = HasImage() ? image_.width() : 0, ph = HasImage() ? image_.height() : 0;
  // The bars' values are the offsets: 0 .. what lies beyond the window, never below 0, so a
  // window grown past the picture's edge pulls the offset back.
  horizontalScrollBar()->setRange(0, std::max(0, pw - view.width()));
  horizontalScrollBar()->setPageStep(std::max(1, view.width()));
  verticalScrollBar()->setRange(0, std::max(0, ph - view.height()));
  verticalScrollBar()->setPageStep(std::max(1, view.height()));
  horizontalScrollBar()->setSingleStep(1);
  verticalScrollBar()->setSingleStep(1);
}

void CImageWindow::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  UpdateBars();
}

// Called when a bar's value changes. The deltas are not needed, as the repaint reads the offsets
// afresh.
void CImageWindow::scrollContentsBy(int, int) { viewport()->update(); }

void CImageWindow::wheelEvent(QWheelEvent* e) {
  e->accept();
  if (bestFit_ || !HasImage()) return;
  QScrollBar* bar = verticalScrollBar();
  if (bar->maximum() <= bar->minimum()) return;
  // One notch (120) moves 120 pixels.
  bar->setValue(std::clamp(bar->value() - e->angleDelta().y(), bar->minimum(), bar->maximum()));
}

CImageWindow::Placement CImageWindow::PicturePlacement() const {
  Placement out;
  if (!HasImage()) return out;
  const int cw = viewport()->width(), ch = viewport()->height();
  const int pw = image_.width(), ph = image_.height();
  if (cw <= 0 || ch <= 0) return out;
  // Actual size, and best fit for a picture that already fits, draw unscaled, so small pictures
  // are not enlarged. A 1000x300 picture in a 670x470 view at offset 100 shows its columns from
  // 100 on, 670 wide, with 85 pixels of white above it.
  if (!bestFit_ || (pw <= cw && ph <= ch)) {
    const int hoff = bestFit_ ? 0 : horizontalOffset(), voff = bestFit_ ? 0 : verticalOffset();
    const int w = std::min(pw - hoff, cw), h = std::min(ph - voff, ch);
    const int x = w < cw ? (cw - w) / 2 : 0, y = h < ch ? (ch - h) / 2 : 0;
    out.target = QRect(x, y, w, h);
    out.source = QRect(hoff, voff, w, h);
    return out;
  }
  // The axis with the larger ratio limits the scale. A 1000x400 picture in a 500x400 view has
  // ratios 2 and 1, so the height becomes 200 and the target is 498x198 at (1, 101). The pixel
  // taken off each side leaves room for the frame.
  const float rx = static_cast<float>(pw) / cw, ry = static_cast<float>(ph) / ch;
  out.source = image_.rect();
  if (ry < rx) {
    const int h = static_cast<int>(ch * ry / rx);
    out.target = QRect(1, (ch - h) / 2 + 1, cw - 2, std::max(1, h - 2));
  } else {
    const int w = static_cast<int>(cw * rx / ry);
    out.target = QRect((cw - w) / 2 + 1, 1, std::max(1, w - 2), ch - 2);
  }
  return out;
}

void CImageWindow::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const QRect client = viewport()->rect();
  p.fillRect(client, Qt::white);
  if (!HasImage()) {
    p.setPen(Qt::black);
    p.drawText(client, Qt::AlignCenter | Qt::TextSingleLine, message_);
  } else {
    const Placement place = PicturePlacement();
    // For a scaled picture in a view two pixels wide or less, cw - 2 leaves an empty target and
    // nothing is drawn.
    if (place.target.isValid()) {
      // Smoothing is used only when the size changes, so an unscaled picture keeps its exact
      // pixels.
      p.setRenderHint(QPainter::SmoothPixmapTransform, place.target.size() != place.source.size());
      p.drawImage(place.target, image_, place.source);
    }
  }
  // Drawn last, because an unscaled picture can cover the edges of the view.
  DrawFrame(p, client);
}

CVscrollwnd::CVscrollwnd(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
  connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
    switch (action) {
      case QAbstractSlider::SliderSingleStepSub: emit ScrollRequested(SB_LINEUP, 0); break;
      case QAbstractSlider::SliderSingleStepAdd: emit ScrollRequested(SB_LINEDOWN, 0); break;
      case QAbstractSlider::SliderPageStepSub: emit ScrollRequested(SB_PAGEUP, 0); break;
      case QAbstractSlider::SliderPageStepAdd: emit ScrollRequested(SB_PAGEDOWN, 0); break;
      case QAbstractSlider::SliderToMinimum: emit ScrollRequested(SB_TOP, 0); break;
      case QAbstractSlider::SliderToMaximum: emit ScrollRequested(SB_BOTTOM, 0); break;
      // At this signal sliderPosition() already holds the dragged position while value() still has
      // the former one, so the position is what is sent.
      case QAbstractSlider::SliderMove: emit ScrollRequested(SB_THUMBTRACK, sliderPosition()); break;
      default: break;
    }
  });
}

// Replaces the scroll bar's own wheel handling: the value is not changed here, and each vertical
// turn asks the owner for one line, whatever its size.
void CVscrollwnd::wheelEvent(QWheelEvent* e) {
  e->accept();
  const int delta = e->angleDelta().y();
  if (delta != 0) emit ScrollRequested(delta > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
}

}  // namespace FileSelCtrl
