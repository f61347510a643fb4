// selvo-skingen: draws every picture of the skin table into <out>/skin/bitmap/<id>.png and
// lists them in <out>/skin/manifest.tsv (id, type, width, height); the browser's strips go to
// <out>/Resource/<language>/. No fonts and no platform
// plugin are used, so two runs give byte-identical files.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "programs/skingen_browser.h"
#include "uikit/core/SkinPictures.h"

using UiCtrl::PictureKind;
using UiCtrl::PictureSpec;

namespace {

// The caption's own colour. DrawCaptionGlyph, DrawAppIcon and the left end of both banner
// gradients use it, so a change here recolours all of them together.
const QColor kCaption(39, 48, 57);
const QColor kCaptionGlyph(147, 152, 156);

// State 1 brightens to 115 percent, state 2 divides the brightness by 1.2, and other numbers give
// the colour back unchanged. DrawButton passes a picture's variant straight in, so an unexpected
// variant simply looks normal.
QColor Shade(const QColor& c, int state) {
  switch (state) {
    case 1: return c.lighter(115);
    case 2: return c.darker(120);
    default: return c;
  }
}

// Shades both ends of a vertical gradient by the variant but leaves the border as given, so the
// outline stays the same while the face changes.
void DrawButton(QPainter& p, const PictureSpec& s, QColor top, QColor bottom, QColor border) {
  p.fillRect(0, 0, s.width, s.height, Qt::white);
  QLinearGradient g(0, 0, 0, s.height);
  g.setColorAt(0, Shade(top, s.variant));
  g.setColorAt(1, Shade(bottom, s.variant));
  p.setPen(QPen(border, 1));
  p.setBrush(g);
  // The half-pixel inset puts the centre line of the one-pixel pen in the middle of the outermost
  // pixels. The border then fills exactly one row or column instead of being smeared over two.
  p.drawRoundedRect(QRectF(0.5, 0.5, s.width - 1, s.height - 1), 4, 4);
}

// Variant 1 is the warning, 2 the error, and any other number falls through to the blue "i". The
// outlines follow the picture's size, but the warning's mark sits at fixed pixels down to about y
// = 45, so that variant needs a picture of about 54 pixels.
void DrawMessageIcon(QPainter& p, const PictureSpec& s) {
  p.fillRect(0, 0, s.width, s.height, Qt::white);
  p.setPen(Qt::NoPen);
  if (s.variant == 1) {
    // Warning: an amber triangle with an exclamation mark.
    const QPointF corners[] = {{s.width / 2.0, 3}, {s.width - 2.0, s.height - 5.0}, {2.0, s.height - 5.0}};
    p.setBrush(QColor(236, 160, 20));
    p.drawPolygon(corners, 3);
    p.setBrush(Qt::white);
    const qreal cx = s.width / 2.0;
    p.drawRoundedRect(QRectF(cx - 3, 17, 6, 19), 2, 2);
    p.drawEllipse(QPointF(cx, 42), 3.2, 3.2);
    return;
  }
  if (s.variant == 2) {
    // Error: a red disc with a white cross.
    p.setBrush(QColor(208, 48, 40));
    p.drawEllipse(QRectF(2, 2, s.width - 4, s.height - 4));
    p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
    // The cross runs between 32 and 68 percent of the width: at 54 pixels from 17.28 to 36.72. The
    // same two values serve for x and y, so the picture must be square.
    const qreal a = s.width * 0.32, b = s.width - a;
    p.drawLine(QPointF(a, a), QPointF(b, b));
    p.drawLine(QPointF(b, a), QPointF(a, b));
    return;
  }
  p.setBrush(QColor(42, 130, 218));
  // Drawn for 54 pixels and scaled, so that the small hint icon is the same "i" whole.
  const qreal k = s.width / 54.0;
  // With k = 1 the disc spans 2 to 52; a picture of 27 pixels gives k = 0.5 and each measure is
  // halved. New strokes must be multiplied by k as well, or the small icon loses its proportions.
  p.drawEllipse(QRectF(2 * k, 2 * k, s.width - 4 * k, s.height - 4 * k));
  p.setBrush(Qt::white);
  const qreal cx = s.width / 2.0;
  p.drawEllipse(QPointF(cx, 15 * k), 3.5 * k, 3.5 * k);
  p.drawRoundedRect(QRectF(cx - 3.5 * k, 22 * k, 7 * k, 21 * k), 2 * k, 2 * k);
}

// Each frame is a separate picture whose variant is the frame number. The ring needs 22 pixels
// plus a dot of radius 5 on each side of the centre, so 54 pixels in all.
void DrawSpinner(QPainter& p, const PictureSpec& s) {
  p.fillRect(0, 0, s.width, s.height, Qt::white);
  const int dots = 12;
  const qreal cx = s.width / 2.0, cy = s.height / 2.0, radius = 22;
  // 36 frames turn once; the lead dot moves one place every three frames and others fade.
  const qreal lead = s.variant * 360.0 / UiCtrl::kSpinnerFrames;
  p.setPen(Qt::NoPen);
  for (int i = 0; i < dots; ++i) {
    // Dot i trails the lead by i places of 30 degrees. Subtracting 90 puts angle 0 at twelve
    // o'clock, and as y grows downwards a rising angle turns clockwise. With 36 frames, frame 3
    // has its lead at 30 degrees and dot 1 at the top.
    const qreal angle = lead - i * 360.0 / dots;
    const qreal rad = qDegreesToRadians(angle - 90);
    const int fade = std::min(200, 20 + i * 18);
    // Fades from a strong blue to a pale one. Dot 0 has fade 20 and colour (57, 140, 222); from
    // dot 10 on, fade is held at 200, giving (192, 230, 255). The two limits keep each channel
    // within 255, beyond which a QColor is invalid.
    p.setBrush(QColor(42 + fade * 3 / 4, 130 + fade / 2, 218 + std::min(37, fade / 5)));
    p.drawEllipse(QPointF(cx + radius * qCos(rad), cy + radius * qSin(rad)), 5 - i * 0.25,
                  5 - i * 0.25);
  }
}

// The variant packs a command and a state as command * 4 + state. For example 593 is command 148
// in state 1, which gets the red background and a white glyph.
void DrawCaptionGlyph(QPainter& p, const PictureSpec& s) {
  const int command = s.variant / 4, state = s.variant % 4;
  QColor background = kCaption, glyph = kCaptionGlyph;
  if (state == 1) {
    background = command == 148 ? QColor(200, 50, 50) : QColor(60, 72, 84);
    glyph = Qt::white;
  } else if (state == 2) {
    background = command == 148 ? QColor(150, 30, 30) : QColor(28, 34, 41);
    glyph = Qt::white;
  } else if (state == 3) {
    // State 3 dims the glyph alone; the background stays the caption's colour.
    glyph = QColor(80, 88, 96);
  }
  p.fillRect(0, 0, s.width, s.height, background);
  p.setPen(QPen(glyph, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.setBrush(Qt::NoBrush);
  const qreal cx = s.width / 2.0, cy = s.height / 2.0;
  // A command without a case leaves a plain background of the right state, with no error, so a new
  // caption button needs its own case here.
  switch (command) {
    case 148:
      p.drawLine(QPointF(cx - 5, cy - 5), QPointF(cx + 5, cy + 5));
      p.drawLine(QPointF(cx + 5, cy - 5), QPointF(cx - 5, cy + 5));
      break;
    case 133: p.drawRect(QRectF(cx - 5, cy - 5, 10, 10)); break;
    case 136:
      // The front window is a whole rectangle. The polyline behind it draws just the part that
      // sticks out, starting on the front one's top edge and ending on its right edge, so no line
      // crosses the front window.
      p.drawRect(QRectF(cx - 5, cy - 2, 8, 8));
      p.drawPolyline(QPolygonF({QPointF(cx - 2, cy - 2), QPointF(cx - 2, cy - 5),
                                QPointF(cx + 6, cy - 5), QPointF(cx + 6, cy + 3),
                                QPointF(cx + 3, cy + 3)}));
      break;
    case 139: p.drawLine(QPointF(cx - 5, cy + 4), QPointF(cx + 5, cy + 4)); break;
    case 177:
      for (int row = -4; row <= 4; row += 4) p.drawLine(QPointF(cx - 6, cy + row), QPointF(cx + 6, cy + row));
      break;
    case 299:
      // An open folder: a saved result comes back.
      p.drawPolyline(QPolygonF({QPointF(cx - 6, cy + 5), QPointF(cx - 6, cy - 5), QPointF(cx - 2, cy - 5),
                                QPointF(cx, cy - 3), QPointF(cx + 5, cy - 3), QPointF(cx + 5, cy - 1)}));
      // The front flap is a closed polygon laid over the open back outline; they share the lower
      // left corner, which joins them into one folder.
      p.drawPolygon(QPolygonF({QPointF(cx - 6, cy + 5), QPointF(cx - 3, cy - 1), QPointF(cx + 7, cy - 1),
                               QPointF(cx + 4, cy + 5)}));
      break;
    default: break;
  }
}

// Any variant but 0 is checked. The tick lies at fixed points between 3 and 10, so it does not
// follow a box of another size.
void DrawCheckBox(QPainter& p, const PictureSpec& s) {
  const bool checked = s.variant != 0;
  // The frame is drawn without antialiasing so that it fills whole pixels. Smoothing is turned on
  // again for the slanted tick, which would look jagged without it.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(0, 0, s.width, s.height, checked ? QColor(0, 138, 255) : Qt::white);
  p.setPen(checked ? QColor(0, 110, 210) : QColor(150, 150, 150));
  p.setBrush(Qt::NoBrush);
  // A one-pixel pen adds one pixel to a rectangle's width and height, so width - 1 and height - 1
  // reach exactly the last column and row.
  p.drawRect(0, 0, s.width - 1, s.height - 1);
  if (!checked) return;
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(3, 6.5), QPointF(5.5, 9), QPointF(10, 4)}));
}

void DrawAppIcon(QPainter& p, const PictureSpec& s) {
  // A disk with a rising arrow: something comes back from it.
  p.fillRect(0, 0, s.width, s.height, kCaption);
  p.setPen(QPen(QColor(42, 130, 218), 3));
  p.setBrush(QColor(60, 72, 84));
  // The disk and the arrow are at fixed points in a square of about 48 pixels and are not scaled.
  // The arrow's tail ends at y = 24, just above the disk's outline.
  p.drawRoundedRect(QRectF(8, 26, 32, 14), 3, 3);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 153, 51));
  p.drawPolygon(QPolygonF({QPointF(24, 4), QPointF(36, 17), QPointF(28, 17), QPointF(28, 24),
                           QPointF(20, 24), QPointF(20, 17), QPointF(12, 17)}));
}

// The disc follows the picture's size but the tick is at fixed points, so both must change if the
// size does. The corners keep the white that Draw filled in.
void DrawUpToDate(QPainter& p, const PictureSpec& s) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(46, 160, 67));
  p.drawEllipse(QRectF(1, 1, s.width - 2, s.height - 2));
  p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(12, 24), QPointF(20, 32), QPointF(34, 15)}));
}

void DrawSpinnerStrip(QPainter& p, const PictureSpec& s) {
  // White is the strip's transparent colour, so nothing else may be pure white.
  const int side = UiCtrl::kUpdateSpinnerSide, frames = UiCtrl::kUpdateSpinnerFrames;
  p.setPen(Qt::NoPen);
  // Frame f is the cell starting at f * side. There are as many dots as frames, so each frame
  // moves the lead by exactly one dot place and the last frame runs on into the first.
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < frames; ++i) {
      const qreal rad = qDegreesToRadians((f - i) * 360.0 / frames - 90);
      const int fade = std::min(200, i * 20);
      // At the largest fade of 200 the colour is (142, 196, 218), still well away from white.
      p.setBrush(QColor(42 + fade / 2, 130 + fade / 3, 218));
      // A dot reaches 10 + 2.6 pixels from its cell's centre, so a cell narrower than 26 would
      // spill into its neighbours. The radius shrinks by 0.12 per dot and stays above zero for up
      // to 22 frames.
      p.drawEllipse(QPointF(f * side + side / 2.0 + 10 * qCos(rad), side / 2.0 + 10 * qSin(rad)),
                    2.6 - i * 0.12, 2.6 - i * 0.12);
    }
  }
  (void)s;
}

void DrawAboutBanner(QPainter& p, const PictureSpec& s) {
  QLinearGradient g(0, 0, s.width, 0);
  g.setColorAt(0, kCaption);
  g.setColorAt(1, QColor(60, 72, 84));
  p.fillRect(0, 0, s.width, s.height, g);
  p.setPen(QPen(QColor(255, 153, 51), 2));
  // A two-pixel pen centred on height - 1 fills the bottom two rows exactly; centred on height,
  // half of it would be cut off.
  p.drawLine(QPointF(0, s.height - 1.0), QPointF(s.width, s.height - 1.0));
}

// The icons are drawn at fixed points in a square of 13 pixels. A variant with no case gives an
// empty white picture.
void DrawMenuIcon(QPainter& p, const PictureSpec& s) {
  const QColor ink(39, 48, 57);
  p.setPen(QPen(ink, 1.2));
  p.setBrush(Qt::NoBrush);
  switch (s.variant) {
    case 1:  // about: an "i" in a circle
      p.drawEllipse(QRectF(0.5, 0.5, 12, 12));
      p.drawLine(QPointF(6.5, 5.5), QPointF(6.5, 10));
      p.drawPoint(QPointF(6.5, 3.5));
      break;
    case 2:  // help: a question mark in a circle
      p.drawEllipse(QRectF(0.5, 0.5, 12, 12));
      // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. This one
      // starts at the left and goes 270 degrees clockwise to the bottom of its box at (6.5, 7),
      // where the stem begins.
      p.drawArc(QRectF(4, 2.5, 5, 4.5), 180 * 16, -270 * 16);
      p.drawLine(QPointF(6.5, 7), QPointF(6.5, 8.5));
      p.drawPoint(QPointF(6.5, 10.5));
      break;
    case 8:  // update: a circular arrow
      // Runs from 30 to 330 degrees and so leaves a gap of 60 degrees at the right, where the two
      // lines below form the arrowhead.
      p.drawArc(QRectF(1.5, 1.5, 10, 10), 30 * 16, 300 * 16);
      p.drawLine(QPointF(11, 2), QPointF(11, 5.5));
      p.drawLine(QPointF(11, 5.5), QPointF(7.5, 5.5));
      break;
    case 9:  // news: a page with lines
      p.drawRect(QRectF(1.5, 0.5, 10, 12));
      // Draws lines at 3.5, 6 and 8.5. The next value, 11, is reached exactly because halves have
      // no rounding error in floating point, and so it is left out.
      for (qreal y = 3.5; y < 11; y += 2.5) p.drawLine(QPointF(3.5, y), QPointF(9.5, y));
      break;
    default: break;
  }
}

// The strip's colour: its pictures are painted on it, and it is their key colour.
const QColor kStrip(0x2F, 0x39, 0x44);
// The accent of the step banner, the paused icon and one disk tile. The primary button, the app
// icon, the about banner and the preview button hold the same orange as literals, so a new accent
// has to be changed there too.
const QColor kAccent(255, 153, 51);

// A digit of seven segments, so that no font is needed.
void DrawDigit(QPainter& p, int digit, QRectF box, const QColor& colour) {
  // Entry n lists the segments lit for digit n: a top, b and c the upper and lower right, d
  // bottom, e and f the lower and upper left, g the middle. A 1 is "bc"; the order of the letters
  // does not matter.
  static const char* kSegments[10] = {"abcdef", "bc", "abged", "abgcd", "fgbc",
                                      "afgcd", "afgedc", "abc", "abcdefg", "abcfgd"};
  const qreal l = box.left(), r = box.right(), t = box.top(), b = box.bottom();
  const qreal m = (t + b) / 2;
  p.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap));
  // The remainder keeps a number above 9 inside the table, drawing its last digit. A negative one
  // would still index outside it, so callers must pass 0 or more.
  for (const char* c = kSegments[digit % 10]; *c; ++c) {
    switch (*c) {
      case 'a': p.drawLine(QPointF(l, t), QPointF(r, t)); break;
      case 'b': p.drawLine(QPointF(r, t), QPointF(r, m)); break;
      case 'c': p.drawLine(QPointF(r, m), QPointF(r, b)); break;
      case 'd': p.drawLine(QPointF(l, b), QPointF(r, b)); break;
      case 'e': p.drawLine(QPointF(l, m), QPointF(l, b)); break;
      case 'f': p.drawLine(QPointF(l, t), QPointF(l, m)); break;
      case 'g': p.drawLine(QPointF(l, m), QPointF(r, m)); break;
      default: break;
    }
  }
}

// The banner: dark band, three numbered step marks on the right; the first picture lights
// step 1, the later one step 2 and leaves room on the left for the tip line.
void DrawBannerStep(QPainter& p, const PictureSpec& s) {
  QLinearGradient g(0, 0, s.width, 0);
  g.setColorAt(0, kCaption);
  g.setColorAt(1, QColor(52, 63, 75));
  p.fillRect(0, 0, s.width, s.height, g);
  // Any variant but the first picture's id lights step 2, so a third banner picture would need a
  // choice of its own here.
  const int lit = s.variant == UiCtrl::kPicBannerFirstStep ? 0 : 1;
  for (int i = 0; i < 3; ++i) {
    // The centres lie 300, 190 and 80 pixels from the right edge, so the marks keep their place
    // there whatever the width.
    const QPointF centre(s.width - 300 + i * 110, s.height / 2.0);
    if (i < 2) {
      p.setPen(QPen(QColor(110, 120, 130), 2));
      // Discs have radius 20 and centres 110 apart, so a line from 22 to 88 fills the space
      // between two of them without touching either. The last mark has no successor and gets no
      // line.
      p.drawLine(centre + QPointF(22, 0), centre + QPointF(88, 0));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(i == lit ? kAccent : QColor(80, 92, 104));
    p.drawEllipse(centre, 20, 20);
    DrawDigit(p, i + 1, QRectF(centre.x() - 5, centre.y() - 9, 10, 18), Qt::white);
  }
  p.setPen(QPen(kAccent, 2));
  p.drawLine(QPointF(0, s.height - 1.0), QPointF(s.width, s.height - 1.0));
}

// The file-type page's background: white (its key colour) with a pale panel behind the first
// row of tiles and a thin rule above the Next button. The tile labels lie where it is white.
void DrawFileTypePage(QPainter& p, const PictureSpec& s) {
  // Paints no background: the key colour is the white that Draw filled in, and whatever is left
  // untouched here stays white.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(244, 247, 251));
  // Panel and rule are in page pixels, with side margins of 40 that follow the width while the
  // heights are fixed. If the page's tiles or button move, these numbers must move with them.
  p.drawRoundedRect(QRectF(40, 100, s.width - 80, 130), 8, 8);
  p.fillRect(QRectF(40, 540, s.width - 80, 1), QColor(230, 230, 230));
}

// One glyph per file type, in the tile's colour.
void DrawTypeGlyph(QPainter& p, int tile, QPointF c, const QColor& ink) {
  // Every glyph is drawn at offsets from c, so the caller can place it freely. This pen and the
  // empty brush are the starting point for each case; the last one replaces both because its dots
  // are filled.
  p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (tile) {
    case 0:  // all types: a grid
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) p.drawRoundedRect(QRectF(c.x() - 22 + i * 24, c.y() - 22 + j * 24, 20, 20), 3, 3);
      break;
    case 1:  // photos: a frame with a hill and a sun
      p.drawRoundedRect(QRectF(c.x() - 26, c.y() - 20, 52, 40), 4, 4);
      p.drawPolyline(QPolygonF({c + QPointF(-22, 16), c + QPointF(-6, -2), c + QPointF(6, 10),
                                c + QPointF(12, 4), c + QPointF(22, 16)}));
      p.drawEllipse(c + QPointF(12, -8), 4, 4);
      break;
    case 2:  // music: a note
      p.drawLine(c + QPointF(8, -22), c + QPointF(8, 12));
      p.drawLine(c + QPointF(8, -22), c + QPointF(20, -16));
      p.drawEllipse(c + QPointF(0, 14), 8, 6);
      break;
    case 3:  // documents: a page with lines
      p.drawRect(QRectF(c.x() - 18, c.y() - 24, 36, 48));
      // Four lines at -12, -3, 6 and 15 from the centre, inside a page that reaches from -24 to
      // 24.
      for (int i = 0; i < 4; ++i) p.drawLine(c + QPointF(-10, -12 + i * 9), c + QPointF(10, -12 + i * 9));
      break;
    case 4:  // videos: a film frame with a play mark
      p.drawRoundedRect(QRectF(c.x() - 26, c.y() - 18, 52, 36), 4, 4);
      p.drawPolygon(QPolygonF({c + QPointF(-6, -9), c + QPointF(10, 0), c + QPointF(-6, 9)}));
      break;
    case 5:  // e-mails: an envelope
      p.drawRect(QRectF(c.x() - 26, c.y() - 17, 52, 34));
      p.drawPolyline(QPolygonF({c + QPointF(-26, -17), c + QPointF(0, 4), c + QPointF(26, -17)}));
      break;
    default:  // other files: three dots
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      for (int i = -1; i <= 1; ++i) p.drawEllipse(c + QPointF(i * 16, 0), 5, 5);
      break;
  }
}

void DrawTypeTile(QPainter& p, const PictureSpec& s) {
  // The order is that of the cases in DrawTypeGlyph. The browser's type-tree icons in
  // skingen_browser.cpp repeat the same seven colours in the same order, so a change here should
  // be made there as well.
  static const QColor kInks[UiCtrl::kTypeTiles] = {
      QColor(42, 130, 218), QColor(46, 160, 67),  QColor(170, 80, 200), QColor(40, 110, 190),
      QColor(220, 60, 80),  QColor(230, 150, 20), QColor(110, 120, 130)};
  // The variant is tile * 3 + look. For example 11 is tile 3 with look 2: the page of the
  // documents with the check mark.
  const int tile = s.variant / 3, look = s.variant % 3;
  // The remainder protects the colour lookup alone. DrawTypeGlyph gets the tile number as it is,
  // and one beyond its cases is drawn as the three dots.
  QColor ink = kInks[tile % UiCtrl::kTypeTiles];
  if (look == 1) ink = ink.lighter(120);
  DrawTypeGlyph(p, tile, QPointF(s.width / 2.0, s.height / 2.0 - 4), ink);
  if (look == 2) {  // checked: a round mark in the top right corner
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 138, 255));
    // Disc and tick are measured from the right edge, so the mark stays in the corner when the
    // tile's width changes.
    p.drawEllipse(QPointF(s.width - 18, 18), 11, 11);
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(s.width - 24, 18), QPointF(s.width - 19.5, 22.5),
                              QPointF(s.width - 12, 13)}));
  }
}

void DrawStripIcon(QPainter& p, const PictureSpec& s) {
  // The smoothed edges of the discs blend with this colour, so the icons look right on a strip of
  // the same colour; on another one a thin dark rim would show.
  p.fillRect(0, 0, s.width, s.height, kStrip);
  const QPointF c(s.width / 2.0, s.height / 2.0);
  p.setPen(Qt::NoPen);
  switch (s.variant) {
    case UiCtrl::kPicStripFinished:
      p.setBrush(QColor(46, 160, 67));
      p.drawEllipse(c, 19, 19);
      p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({c + QPointF(-9, 0), c + QPointF(-2, 8), c + QPointF(10, -8)}));
      break;
    case UiCtrl::kPicStripPaused:
      p.setBrush(kAccent);
      p.drawEllipse(c, 19, 19);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(c.x() - 8, c.y() - 9, 5, 18));
      p.drawRect(QRectF(c.x() + 3, c.y() - 9, 5, 18));
      break;
    // Any other variant gives the plain grey disc, the same size as the two others, so switching
    // between the icons does not make them jump.
    default:
      p.setBrush(QColor(90, 100, 110));
      p.drawEllipse(c, 19, 19);
      break;
  }
}

void DrawStripAnimation(QPainter& p, const PictureSpec& s) {
  p.fillRect(0, 0, s.width, s.height, kStrip);
  const QPointF c(s.width / 2.0, s.height / 2.0);
  // A magnifier circling: one turn in 36 frames.
  const qreal rad = qDegreesToRadians(s.variant * 10.0);
  const QPointF lens = c + QPointF(6 * qCos(rad), 6 * qSin(rad));
  p.setPen(QPen(QColor(90, 100, 110), 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, 18, 18);
  p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
  // The lens circles 6 pixels from the centre with radius 9, so it stays inside the ring of radius
  // 18. The handle starts at the lens's rim, as (6.5, 6.5) is about 9.2 from its centre.
  p.drawEllipse(lens, 9, 9);
  p.drawLine(lens + QPointF(6.5, 6.5), lens + QPointF(13, 13));
}

void DrawStripButton(QPainter& p, const PictureSpec& s) {
  // The variant is command * 4 + look. For example 1609 is command 402 with look 1, so it has the
  // pale face (236, 240, 244) on white.
  const int command = s.variant / 4, look = s.variant % 4;
  const bool field = command == 402 || command == 405;  // inside the white search frame
  QColor face = field ? QColor(Qt::white) : QColor(78, 90, 102);
  if (look == 1) face = field ? QColor(236, 240, 244) : QColor(98, 112, 126);
  if (look == 2) face = field ? QColor(220, 226, 232) : QColor(58, 68, 78);
  // Fills the corners that the rounded face leaves open with whatever lies behind the button:
  // white in the search frame, the strip's colour elsewhere.
  p.fillRect(0, 0, s.width, s.height, field ? Qt::white : kStrip);
  p.setPen(Qt::NoPen);
  p.setBrush(face);
  p.drawRoundedRect(QRectF(0.5, 0.5, s.width - 1, s.height - 1), 3, 3);
  // Look 3 keeps the normal face and greys only the symbol. Otherwise the symbol contrasts with
  // the face: dark in the search frame, white on the strip.
  const QColor ink = look == 3 ? QColor(130, 136, 142) : (field ? kCaption : QColor(Qt::white));
  const QPointF c(s.width / 2.0, s.height / 2.0);
  // Bars, triangle and square are filled shapes and rely on this brush and on there being no pen.
  // The magnifier and the cross set a pen of their own.
  p.setBrush(ink);
  switch (command) {
    case 401:  // pause bars
      p.drawRect(QRectF(c.x() - 7, c.y() - 7, 5, 14));
      p.drawRect(QRectF(c.x() + 2, c.y() - 7, 5, 14));
      break;
    case 404:  // continue triangle
      p.drawPolygon(QPolygonF({c + QPointF(-5, -8), c + QPointF(8, 0), c + QPointF(-5, 8)}));
      break;
    case 400:  // stop square
      p.drawRect(QRectF(c.x() - 6, c.y() - 6, 12, 12));
      break;
    case 402:  // magnifier
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(ink, 2));
      p.drawEllipse(c + QPointF(-2, -2), 5, 5);
      p.drawLine(c + QPointF(2, 2), c + QPointF(7, 7));
      break;
    default:  // clear: a cross
      p.setPen(QPen(ink, 2));
      p.drawLine(c + QPointF(-5, -5), c + QPointF(5, 5));
      p.drawLine(c + QPointF(5, -5), c + QPointF(-5, 5));
      break;
  }
}

void DrawTipClose(QPainter& p, const PictureSpec& s) {
  const int look = s.variant;
  // Looks 0 and 3 paint no face, so the white from Draw remains; look 3 differs only in its paler
  // cross.
  if (look == 1 || look == 2) {
    p.setPen(Qt::NoPen);
    p.setBrush(look == 1 ? QColor(236, 240, 244) : QColor(220, 226, 232));
    p.drawRect(QRectF(0, 0, s.width, s.height));
  }
  p.setPen(QPen(look == 3 ? QColor(180, 180, 180) : QColor(80, 88, 96), 1.6));
  p.drawLine(QPointF(5, 5), QPointF(s.width - 5, s.height - 5));
  p.drawLine(QPointF(s.width - 5, 5), QPointF(5, s.height - 5));
}

// Target tiles: a disk, a USB stick, a lost partition, a folder; the selected look is bolder.
void DrawTargetTile(QPainter& p, const PictureSpec& s) {
  // The variant is kind * 2, plus 1 when selected. For example 7 is kind 3 selected: a dashed disk
  // in the stronger blue. Selection changes the two colours, not the width of the lines.
  const int kind = s.variant / 2;
  const bool selected = s.variant % 2 != 0;
  const QColor ink = selected ? QColor(0, 110, 210) : QColor(90, 100, 112);
  const QColor fill = selected ? QColor(220, 236, 252) : QColor(236, 239, 242);
  p.setPen(QPen(ink, 2));
  p.setBrush(fill);
  switch (kind) {
    case 4:
    case 5:  // folders; the desktop one carries a screen
      p.drawPolygon(QPolygonF({QPointF(6, 12), QPointF(20, 12), QPointF(24, 17), QPointF(42, 17),
                               QPointF(42, 40), QPointF(6, 40)}));
      // The rectangle and the lines use the pen and brush set before the switch, so they match the
      // folder's own outline and fill.
      if (kind == 5) p.drawRect(QRectF(16, 22, 16, 11));
      else for (int i = 0; i < 3; ++i) p.drawLine(QPointF(14, 24 + i * 5), QPointF(34, 24 + i * 5));
      break;
    case 2:  // USB stick
      p.drawRoundedRect(QRectF(15, 14, 18, 28), 3, 3);
      p.drawRect(QRectF(19, 6, 10, 8));
      break;
    // Kinds 0, 1 and 3 share this disk, as does any unknown kind. The dashes must be set before
    // the outline is drawn, and the small lamp needs a fresh brush because the body used the fill.
    default: {  // disks: the system one with an accent, a lost one dashed
      if (kind == 3) p.setPen(QPen(ink, 2, Qt::DashLine));
      p.drawRoundedRect(QRectF(6, 14, 36, 22), 4, 4);
      p.setPen(Qt::NoPen);
      p.setBrush(kind == 1 ? kAccent : ink);
      p.drawEllipse(QPointF(35, 25), 2.5, 2.5);
      break;
    }
  }
}

// A small spinner for a picture of 11 pixels: the dots reach 4 + 1.1 from the centre at 5.5. The
// variant is the frame, and each step moves the lead by one of the 12 places, or 30 degrees.
void DrawEnumWait(QPainter& p, const PictureSpec& s) {
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 12; ++i) {
    const qreal rad = qDegreesToRadians((s.variant - i) * 30.0 - 90);
    // The fade reaches its limit at dot 10, so the last two dots have the same colour and the ring
    // does not vanish into the white.
    const int fade = std::min(200, i * 20);
    p.setBrush(QColor(42 + fade / 2, 130 + fade / 3, 218));
    p.drawEllipse(QPointF(5.5 + 4 * qCos(rad), 5.5 + 4 * qSin(rad)), 1.1, 1.1);
  }
}

void DrawRefresh(QPainter& p, const PictureSpec& s) {
  const int look = s.variant;
  if (look == 1 || look == 2) p.fillRect(0, 0, s.width, s.height, look == 1 ? QColor(236, 240, 244) : QColor(220, 226, 232));
  p.setPen(QPen(look == 3 ? QColor(190, 190, 190) : QColor(0, 110, 210), 2));
  p.setBrush(Qt::NoBrush);
  // The arc goes from 60 degrees counter-clockwise to 340 and leaves an 80 degree gap at the upper
  // right. The two lines meeting at (17, 9) put the arrowhead there.
  p.drawArc(QRectF(5, 5, 14, 14), 60 * 16, 280 * 16);
  p.drawLine(QPointF(17, 4), QPointF(17, 9));
  p.drawLine(QPointF(17, 9), QPointF(12, 9));
}

void DrawFoldMark(QPainter& p, const PictureSpec& s) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(150, 156, 162));
  // A variant other than 0 points down, 0 points to the right. Both triangles lie in a square of
  // 16 pixels and share its centre, so the mark seems to turn in place.
  if (s.variant)
    p.drawPolygon(QPolygonF({QPointF(3, 5), QPointF(13, 5), QPointF(8, 11)}));
  else
    p.drawPolygon(QPolygonF({QPointF(5, 3), QPointF(11, 8), QPointF(5, 13)}));
}

// The warning bar's close button: a cross in four looks on the bar's yellow.
void DrawWarningClose(QPainter& p, const PictureSpec& s) {
  const QColor bar(0xF9, 0xE2, 0xB8);
  // Unlike the other buttons, all four looks go into one picture, so the variant is not used. The
  // cells are 28 pixels wide, which calls for a picture of 112 by 28.
  for (int look = 0; look < 4; ++look) {
    const QRectF cell(look * 28, 0, 28, 28);
    p.fillRect(cell, look == 1 ? bar.darker(108) : look == 2 ? bar.darker(120) : bar);
    p.setPen(QPen(look == 3 ? QColor(190, 170, 140) : QColor(120, 90, 40), 2, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = cell.center();
    p.drawLine(c + QPointF(-5, -5), c + QPointF(5, 5));
    p.drawLine(c + QPointF(5, -5), c + QPointF(-5, 5));
  }
  (void)s;
}

// The warning bar's icon: an exclamation mark in an amber triangle.
void DrawWarningIcon(QPainter& p, const PictureSpec& s) {
  // The same yellow as the bar colour in DrawWarningClose, written out again; the two must stay
  // equal for the icon and the close button to match on one bar.
  p.fillRect(0, 0, s.width, s.height, QColor(0xF9, 0xE2, 0xB8));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(230, 150, 20));
  p.drawPolygon(QPolygonF({QPointF(12, 1.5), QPointF(23, 22), QPointF(1, 22)}));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(11, 8, 2, 8));
  p.drawRect(QRectF(11, 18, 2, 2));
}

// The browser's button strips in the language folder: four looks of one width side by side
// (normal, hover, pressed, disabled), drawn on white.
void DrawModeStrip(QImage& image, int cell, bool bestFit) {
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  for (int look = 0; look < 4; ++look) {
    // The inset of 1.5 pixels on each side keeps neighbouring looks apart: a cell of 24 holds a
    // button 21 wide. Each symbol is then placed from the centre of its own button.
    const QRectF r(look * cell + 1.5, 1.5, cell - 3, image.height() - 3);
    const QColor ink = look == 3 ? QColor(180, 180, 180) : QColor(60, 72, 84);
    p.setPen(QPen(look == 3 ? QColor(210, 210, 210) : QColor(150, 156, 162), 1));
    p.setBrush(look == 1 ? QColor(236, 240, 244) : look == 2 ? QColor(220, 226, 232) : QColor(250, 250, 250));
    p.drawRoundedRect(r, 3, 3);
    p.setPen(QPen(ink, 1.5));
    p.setBrush(Qt::NoBrush);
    const QPointF c = r.center();
    if (bestFit) {
      // Four corners pointing outwards.
      for (int sx : {-1, 1})
        for (int sy : {-1, 1}) {
          // The signs pick the corner and both strokes run back towards the centre. For sx = sy =
          // -1 the corner is at (-6, -6) and its strokes end at (-3, -6) and (-6, -3).
          const QPointF corner = c + QPointF(sx * 6, sy * 6);
          p.drawLine(corner, corner - QPointF(sx * 3, 0));
          p.drawLine(corner, corner - QPointF(0, sy * 3));
        }
    } else {
      // "1:1" in strokes.
      p.drawLine(c + QPointF(-5, -5), c + QPointF(-5, 5));
      p.drawPoint(c + QPointF(0, -2));
      p.drawPoint(c + QPointF(0, 2));
      p.drawLine(c + QPointF(5, -5), c + QPointF(5, 5));
    }
  }
}

void DrawPreviewButtonStrip(QImage& image) {
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  for (int look = 0; look < 4; ++look) {
    // The cell width of 85 is fixed here and must equal the one in the table of
    // WritePreviewStrips, which sets the image's width.
    const QRectF r(look * 85 + 0.5, 0.5, 84, image.height() - 1);
    QLinearGradient g(0, 0, 0, image.height());
    const QColor top = look == 3 ? QColor(236, 236, 236) : QColor(255, 153, 51);
    const QColor bottom = look == 3 ? QColor(224, 224, 224) : QColor(236, 110, 12);
    // Hover brightens and pressed darkens both ends of the gradient. Look 3 takes neither branch,
    // since its greys were already chosen above.
    g.setColorAt(0, look == 1 ? top.lighter(110) : look == 2 ? top.darker(115) : top);
    g.setColorAt(1, look == 1 ? bottom.lighter(110) : look == 2 ? bottom.darker(115) : bottom);
    p.setPen(QPen(look == 3 ? QColor(204, 204, 204) : QColor(200, 92, 10), 1));
    p.setBrush(g);
    p.drawRoundedRect(r, 4, 4);
  }
}

// Stops at the first failure and reports nothing itself; main prints the message for it. Strips
// written before the failure stay on disk.
bool WritePreviewStrips(const QString& dir) {
  if (!QDir().mkpath(dir)) return false;
  struct Strip {
    const char* name;
    int cell, height, kind;
  };
  // The kind picks the painter: 0 the corners, 1 the "1:1", 2 the wide preview button. The width
  // given is that of one cell, and the image is four of them wide.
  const Strip strips[] = {{"bestfit.bmp", 24, 24, 0}, {"actualsize.bmp", 24, 24, 1}, {"button-preview.bmp", 85, 27, 2}};
  for (const Strip& s : strips) {
    QImage image(s.cell * 4, s.height, QImage::Format_RGB32);
    image.fill(Qt::white);
    if (s.kind == 2) DrawPreviewButtonStrip(image);
    else DrawModeStrip(image, s.cell, s.kind == 0);
    if (!image.save(dir + "/" + s.name, "BMP")) return false;
  }
  return true;
}

// Turns one table entry into a finished picture. The format has no alpha, so the white fill is the
// background for the drawers that paint none of their own, and each picture gets a fresh painter,
// so settings do not leak into the next.
QImage Draw(const PictureSpec& s) {
  QImage image(s.width, s.height, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  // There is no default case, so a kind added to the table without a line here comes out as a
  // blank white picture and is still saved and listed.
  switch (s.kind) {
    case PictureKind::MessageIcon: DrawMessageIcon(p, s); break;
    case PictureKind::SpinnerFrame: DrawSpinner(p, s); break;
    case PictureKind::ButtonPrimary:
      // The colours are the gradient's top, its bottom and the border. They equal those of the
      // preview button's normal look in DrawPreviewButtonStrip.
      DrawButton(p, s, QColor(255, 153, 51), QColor(236, 110, 12), QColor(200, 92, 10));
      break;
    case PictureKind::ButtonSecondary:
      DrawButton(p, s, QColor(252, 252, 252), QColor(226, 228, 231), QColor(180, 184, 190));
      break;
    case PictureKind::ButtonDisabled:
      DrawButton(p, s, QColor(236, 236, 236), QColor(224, 224, 224), QColor(204, 204, 204));
      break;
    case PictureKind::CaptionGlyph: DrawCaptionGlyph(p, s); break;
    case PictureKind::CheckBox: DrawCheckBox(p, s); break;
    case PictureKind::AppIcon: DrawAppIcon(p, s); break;
    case PictureKind::UpToDate: DrawUpToDate(p, s); break;
    case PictureKind::SpinnerStrip: DrawSpinnerStrip(p, s); break;
    case PictureKind::AboutBanner: DrawAboutBanner(p, s); break;
    case PictureKind::MenuIcon: DrawMenuIcon(p, s); break;
    case PictureKind::BannerStep: DrawBannerStep(p, s); break;
    case PictureKind::FileTypePage: DrawFileTypePage(p, s); break;
    case PictureKind::TypeTile: DrawTypeTile(p, s); break;
    case PictureKind::StripIcon: DrawStripIcon(p, s); break;
    case PictureKind::StripAnimation: DrawStripAnimation(p, s); break;
    case PictureKind::StripButton: DrawStripButton(p, s); break;
    case PictureKind::TipClose: DrawTipClose(p, s); break;
    case PictureKind::TargetTile: DrawTargetTile(p, s); break;
    case PictureKind::EnumWait: DrawEnumWait(p, s); break;
    case PictureKind::RefreshButton: DrawRefresh(p, s); break;
    case PictureKind::FoldMark: DrawFoldMark(p, s); break;
    case PictureKind::WarningClose: DrawWarningClose(p, s); break;
    case PictureKind::WarningIcon: DrawWarningIcon(p, s); break;
  }
  // Finishes painting before the image is handed to the caller, which saves it straight away.
  p.end();
  return image;
}

// ---- The browser's strips (Resource/Eng/*.bmp): cells side by side on the magenta mask colour.

const QColor kMask(255, 0, 255);

// Starts with every pixel transparent to a reader that keys on magenta, so what a caller leaves
// unpainted stays see-through. Callers must draw without antialiasing, or the edges turn into
// pinkish mixtures that no longer match the mask.
QImage MaskedStrip(int cellWidth, int cells, int height) {
  QImage image(cellWidth * cells, height, QImage::Format_RGB32);
  image.fill(kMask);
  return image;
}

// The lost-file mark drawn over a deleted file's icon: a red cross in a white disc, in the one
// 9-pixel cell the list loads. Drawn 5 pixels below the icon's top-left, it covers the icon's
// lower-left corner.
QImage LostFileStrip() {
  QImage image = MaskedStrip(9, 1, 16);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QColor(210, 40, 40));
  p.setBrush(Qt::white);
  // The one-pixel outline makes a rectangle of 8 cover 9 pixels, so the disc fills the cell's
  // width exactly.
  p.drawEllipse(QRect(0, 2, 8, 8));
  p.setPen(QPen(QColor(210, 40, 40), 2));
  p.drawLine(3, 5, 6, 8);
  p.drawLine(6, 5, 3, 8);
  return image;
}

// Sort arrows, 12 wide: cell 1 ascending (up), cell 2 descending (down); cell 0 stays empty.
QImage ArrangeStrip() {
  QImage image = MaskedStrip(12, 3, 8);
  QPainter p(&image);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(139, 138, 138));
  // The constants 12 and 24 are the left edges of cells 1 and 2. Both arrows have their base 8
  // wide and their tip in the middle; only the rows 1 and 6 are exchanged.
  p.drawPolygon(QPolygon({QPoint(12 + 2, 6), QPoint(12 + 10, 6), QPoint(12 + 6, 1)}));
  p.drawPolygon(QPolygon({QPoint(24 + 2, 1), QPoint(24 + 10, 1), QPoint(24 + 6, 6)}));
  return image;
}

// A view button, 27 x 20 per cell: normal, hover, pressed or held, disabled. glyph 0 draws
// icons (a grid), 1 details (lines), 2 the preview pane (lines and a box).
QImage ViewButtonStrip(int glyph) {
  // The image is not cleared first, which would matter if a pixel were left out: the four faces of
  // 27 by 20 cover it completely.
  QImage image(27 * 4, 20, QImage::Format_RGB32);
  QPainter p(&image);
  const QColor faces[4] = {QColor(247, 248, 250), QColor(232, 240, 250), QColor(206, 221, 240), QColor(240, 240, 240)};
  for (int cell = 0; cell < 4; ++cell) {
    const QRect r(cell * 27, 0, 27, 20);
    p.fillRect(r, faces[cell]);
    p.fillRect(QRect(r.left(), r.top(), 27, 1), QColor(200, 205, 212));
    // QRect's bottom() and right() name the last row and column inside the rectangle, not the one
    // after it, so these lines stay within the cell.
    p.fillRect(QRect(r.left(), r.bottom(), 27, 1), QColor(200, 205, 212));
    p.fillRect(QRect(r.left(), r.top(), 1, 20), QColor(200, 205, 212));
    p.fillRect(QRect(r.right(), r.top(), 1, 20), QColor(200, 205, 212));
    const QColor ink = cell == 3 ? QColor(180, 180, 180) : QColor(70, 90, 120);
    const int x = r.left() + 7, y = 5;
    if (glyph == 0) {
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) p.fillRect(QRect(x + i * 7, y + j * 6, 5, 4), ink);
    } else {
      // The details glyph uses the full 13 pixels. The preview glyph shortens its lines to 7,
      // which leaves a gap of 2 before the box at x + 9.
      const int width = glyph == 1 ? 13 : 7;
      for (int i = 0; i < 4; ++i) p.fillRect(QRect(x, y + i * 3, width, 1), ink);
      if (glyph == 2) {
        p.fillRect(QRect(x + 9, y, 5, 10), ink);
        // Painting the inside in the cell's own face colour turns the solid box into a frame one
        // pixel thick.
        p.fillRect(QRect(x + 10, y + 1, 3, 8), faces[cell]);
      }
    }
  }
  return image;
}

// The scroll bar's cells, 9 x 9: 0 down, 1 up, 2 vertical thumb, 3 vertical track, 5 right,
// 6 left, 7 horizontal thumb, 8 horizontal track; state 0 normal, 1 hover, 2 pressed.
QImage SliderStrip(int state) {
  const int t = 9;
  // Nine cells, of which the two tracks and the unused cell 4 are just the background colour
  // filled in below.
  QImage image(t * 9, t, QImage::Format_RGB32);
  image.fill(QColor(245, 246, 247));
  QPainter p(&image);
  const QColor thumb = state == 0 ? QColor(196, 200, 206) : state == 1 ? QColor(170, 178, 190) : QColor(140, 150, 165);
  const QColor arrow = state == 0 ? QColor(150, 155, 160) : QColor(90, 100, 115);
  p.setPen(Qt::NoPen);
  p.setBrush(arrow);
  // Moves a triangle given in the coordinates of one cell to its place in the strip: cell 5 starts
  // at x = 45, so (3, 1) becomes (48, 1).
  auto triangle = [&](int cell, QPoint a, QPoint b, QPoint c) {
    const QPoint o(cell * t, 0);
    p.drawPolygon(QPolygon({a + o, b + o, c + o}));
  };
  triangle(0, {1, 3}, {7, 3}, {4, 6});
  triangle(1, {1, 6}, {7, 6}, {4, 3});
  triangle(5, {3, 1}, {3, 7}, {6, 4});
  triangle(6, {6, 1}, {6, 7}, {3, 4});
  // The thumb is inset by one pixel across its width but fills the cell along its length, so
  // copies placed end to end join without a gap. The horizontal thumb does the same the other way
  // round.
  p.fillRect(QRect(2 * t + 1, 0, t - 2, t), thumb);
  p.fillRect(QRect(7 * t, 1, t, t - 2), thumb);
  return image;
}

// Draws all eight strips in memory first, then saves them in order and stops at the first that
// cannot be written.
bool WriteListStrips(const QString& dir) {
  if (!QDir().mkpath(dir)) return false;
  const std::pair<const char*, QImage> strips[] = {
      {"LostFile.bmp", LostFileStrip()},       {"Arrange.bmp", ArrangeStrip()},
      {"view_row.bmp", ViewButtonStrip(0)},    {"view_list.bmp", ViewButtonStrip(1)},
      {"view_preview.bmp", ViewButtonStrip(2)}, {"slider_normal.bmp", SliderStrip(0)},
      {"slider_hover.bmp", SliderStrip(1)},    {"slider_press.bmp", SliderStrip(2)},
  };
  for (const auto& [name, image] : strips) {
    if (!image.save(dir + "/" + name, "BMP")) {
      std::fprintf(stderr, "selvo-skingen: cannot write %s/%s\n", qPrintable(dir), name);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // No options exist: anything that starts with '-' is a mistyped option, not a folder to make.
  if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
    // Asking for help is a success: the usage goes to stdout with status 0. Any other wrong call
    // prints it to stderr and returns 2, which sets it apart from the 1 of a failed write.
    const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (argc == 2 && argv[1][0] == '-' && !help)
      std::fprintf(stderr, "selvo-skingen: unknown option %s\n", argv[1]);
    std::fprintf(help ? stdout : stderr, "usage: selvo-skingen <output folder>\n");
    return help ? 0 : 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  // Also creates the skin folder itself, where the manifest is written at the end. Folders that
  // already exist are no error, so a second run can go into the same place.
  if (!QDir().mkpath(out + "/skin/bitmap") || !QDir().mkpath(out + "/skin/jpeg")) {
    std::fprintf(stderr, "selvo-skingen: cannot create %s/skin/bitmap and skin/jpeg\n", argv[1]);
    return 1;
  }
  // Sorts a copy, leaving the table as it is. The order gives a manifest sorted by id and puts
  // equal ids next to each other, which the duplicate check below depends on.
  std::vector<PictureSpec> specs(UiCtrl::kSkinPictures.begin(), UiCtrl::kSkinPictures.end());
  std::sort(specs.begin(), specs.end(), [](const auto& a, const auto& b) { return a.id < b.id; });

  QByteArray manifest = "id\ttype\twidth\theight\n";
  int previous = -1;
  for (const PictureSpec& s : specs) {
    // Comparing with the one before is enough after the sort: with ids 5, 7, 7 the third entry
    // stops the run. Without this, the second picture could overwrite the first under the same
    // name.
    if (s.id == previous) {
      std::fprintf(stderr, "selvo-skingen: picture %d is listed twice\n", s.id);
      return 1;
    }
    previous = s.id;
    const QString path =
        out + (s.jpeg ? QString("/skin/jpeg/%1.jpg") : QString("/skin/bitmap/%1.png")).arg(s.id);
    // JPEG is saved at quality 92; -1 leaves PNG at Qt's default setting.
    if (!Draw(s).save(path, s.jpeg ? "JPEG" : "PNG", s.jpeg ? 92 : -1)) {
      std::fprintf(stderr, "selvo-skingen: cannot write %s\n", qPrintable(path));
      return 1;
    }
    // One row per saved picture, for example "12", "bitmap", "48" and "48" separated by tabs. The
    // columns must stay in the order of the heading line above.
    manifest += QByteArray::number(s.id) + (s.jpeg ? "\tjpeg\t" : "\tbitmap\t") + QByteArray::number(s.width) + "\t" +
                QByteArray::number(s.height) + "\n";
  }
  // The browser reads its pictures from the folder of its language; they are the same in all.
  for (const char* language : {"Eng", "Jpn", "Ger", "Fra", "Spa", "Por(Br)"}) {
    const QString dir = out + "/Resource/" + language;
    // The three writers share one folder and use different file names, so none overwrites
    // another's strips.
    if (!WritePreviewStrips(dir)) {
      std::fprintf(stderr, "selvo-skingen: cannot write the preview's button strips\n");
      return 1;
    }
    if (!WriteListStrips(dir)) return 1;
    if (!WriteBrowserStrips(dir)) return 1;
  }
  // Written last, after every picture and strip has been saved, so a run that fails earlier does
  // not write a new manifest. One left by an earlier run stays as it was.
  QFile file(out + "/skin/manifest.tsv");
  // Compares the number of bytes accepted with the manifest's size, so a short write counts as a
  // failure as well as an open that fails.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(manifest) != manifest.size()) {
    std::fprintf(stderr, "selvo-skingen: cannot write the manifest\n");
    return 1;
  }
  return 0;
}
