// The browser's BMP strips for selvo-skingen: the check states of the trees and lists and the
// small and large icons of the type and date trees, each frame painted on magenta, the strips'
// mask colour. Drawn without antialiasing, so no edge pixel blends with the mask.

#include "programs/skingen_browser.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

const QColor kMask(255, 0, 255);
const QColor kInk(70, 80, 92);
const QColor kBlue(0, 110, 210);
const QColor kFill(0, 138, 255);

// Check states in the order the views index them: none, unchecked, partly, checked.
void DrawCheck(QPainter& p, int frame) {
  if (frame == 0) return;
  const QRect box(2, 2, 12, 12);
  p.setPen(Qt::NoPen);
  p.fillRect(box, frame == 3 ? kFill : QColor(Qt::white));
  const QColor border = frame == 1 ? QColor(112, 112, 112) : kBlue;
  p.fillRect(box.left(), box.top(), box.width(), 1, border);
  p.fillRect(box.left(), box.bottom(), box.width(), 1, border);
  p.fillRect(box.left(), box.top(), 1, box.height(), border);
  p.fillRect(box.right(), box.top(), 1, box.height(), border);
  if (frame == 2) p.fillRect(QRect(5, 5, 6, 6), kBlue);
  if (frame == 3) {
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPolyline(QPolygon({QPoint(5, 8), QPoint(7, 10), QPoint(11, 5)}));
  }
}

// Type-tree icons in a 32-unit design square: all types, graphics, audio, document, video,
// e-mail, other.
void DrawTypeIcon(QPainter& p, int frame) {
  static const QColor kInks[7] = {QColor(42, 130, 218), QColor(46, 160, 67),  QColor(170, 80, 200),
                                  QColor(40, 110, 190), QColor(220, 60, 80), QColor(230, 150, 20),
                                  QColor(110, 120, 130)};
  const QColor ink = kInks[frame % 7];
  p.setPen(QPen(ink, 3));
  p.setBrush(Qt::NoBrush);
  switch (frame) {
    case 0:
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) p.drawRect(QRect(4 + i * 13, 4 + j * 13, 11, 11));
      break;
    case 1:
      p.drawRect(QRect(4, 7, 24, 18));
      p.drawPolyline(QPolygon({QPoint(6, 23), QPoint(13, 14), QPoint(19, 20), QPoint(26, 12)}));
      break;
    case 2:
      p.drawLine(QPoint(20, 5), QPoint(20, 23));
      p.drawLine(QPoint(20, 5), QPoint(27, 9));
      p.setBrush(ink);
      p.drawEllipse(QRect(9, 20, 10, 8));
      break;
    case 3:
      p.drawRect(QRect(7, 3, 18, 26));
      for (int i = 0; i < 3; ++i) p.drawLine(QPoint(11, 10 + i * 6), QPoint(21, 10 + i * 6));
      break;
    case 4:
      p.drawRect(QRect(3, 7, 26, 18));
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      p.drawPolygon(QPolygon({QPoint(12, 11), QPoint(21, 16), QPoint(12, 21)}));
      break;
    case 5:
      p.drawRect(QRect(3, 8, 26, 17));
      p.drawPolyline(QPolygon({QPoint(3, 8), QPoint(16, 18), QPoint(29, 8)}));
      break;
    default:
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      for (int i = 0; i < 3; ++i) p.drawRect(QRect(5 + i * 9, 13, 6, 6));
      break;
  }
}

// Date-tree icons: the calendar of the root, a page of a year or month, the clock of "Other".
void DrawTimeIcon(QPainter& p, int frame) {
  p.setBrush(Qt::NoBrush);
  if (frame == 2) {
    p.setPen(QPen(kInk, 3));
    p.drawEllipse(QRect(4, 4, 24, 24));
    p.drawLine(QPoint(16, 9), QPoint(16, 16));
    p.drawLine(QPoint(16, 16), QPoint(22, 19));
    return;
  }
  const QColor ink = frame == 0 ? QColor(220, 60, 80) : kBlue;
  p.setPen(Qt::NoPen);
  p.fillRect(QRect(4, 6, 24, 22), Qt::white);
  p.fillRect(QRect(4, 6, 24, 6), ink);
  p.setPen(QPen(ink, 2));
  p.drawRect(QRect(4, 6, 24, 22));
  p.setPen(Qt::NoPen);
  p.setBrush(kInk);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) p.drawRect(QRect(8 + c * 7, 15 + r * 6, 3, 3));
}

bool WriteStrip(const QString& path, int frames, int side, void (*draw)(QPainter&, int)) {
  QImage strip(frames * side, side, QImage::Format_RGB32);
  strip.fill(kMask);
  QPainter p(&strip);
  p.setRenderHint(QPainter::Antialiasing, false);
  for (int f = 0; f < frames; ++f) {
    p.save();
    p.translate(f * side, 0);
    // Icons are designed on 32 units; the check states on 16.
    if (draw != DrawCheck) p.scale(side / 32.0, side / 32.0);
    draw(p, f);
    p.restore();
  }
  p.end();
  if (strip.save(path, "BMP")) return true;
  std::fprintf(stderr, "selvo-skingen: cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

bool WriteBrowserStrips(const QString& languageDir) {
  if (!QDir().mkpath(languageDir)) {
    std::fprintf(stderr, "selvo-skingen: cannot create %s\n", qPrintable(languageDir));
    return false;
  }
  const QString d = languageDir + "/";
  return WriteStrip(d + "CheckState.bmp", kBrowserCheckFrames, 16, DrawCheck) &&
         WriteStrip(d + "icon_type.bmp", kBrowserTypeIcons, 16, DrawTypeIcon) &&
         WriteStrip(d + "icon_type_32.bmp", kBrowserTypeIcons, 32, DrawTypeIcon) &&
         WriteStrip(d + "icon_time.bmp", kBrowserTimeIcons, 16, DrawTimeIcon) &&
         WriteStrip(d + "icon_time_32.bmp", kBrowserTimeIcons, 32, DrawTimeIcon);
}
