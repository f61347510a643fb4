// selvo-skingen: draws every picture of the skin table into <out>/skin/bitmap/<id>.png and
// lists them in <out>/skin/manifest.tsv (id, type, width, height). No fonts and no platform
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

#include "ui/core/SkinPictures.h"

using UiCtrl::PictureKind;
using UiCtrl::PictureSpec;

namespace {

const QColor kCaption(39, 48, 57);
const QColor kCaptionGlyph(147, 152, 156);

QColor Shade(const QColor& c, int state) {
  switch (state) {
    case 1: return c.lighter(115);
    case 2: return c.darker(120);
    default: return c;
  }
}

void DrawButton(QPainter& p, const PictureSpec& s, QColor top, QColor bottom, QColor border) {
  p.fillRect(0, 0, s.width, s.height, Qt::white);
  QLinearGradient g(0, 0, 0, s.height);
  g.setColorAt(0, Shade(top, s.variant));
  g.setColorAt(1, Shade(bottom, s.variant));
  p.setPen(QPen(border, 1));
  p.setBrush(g);
  p.drawRoundedRect(QRectF(0.5, 0.5, s.width - 1, s.height - 1), 4, 4);
}

void DrawMessageIcon(QPainter& p, const PictureSpec& s) {
  p.fillRect(0, 0, s.width, s.height, Qt::white);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(42, 130, 218));
  p.drawEllipse(QRectF(2, 2, s.width - 4, s.height - 4));
  p.setBrush(Qt::white);
  const qreal cx = s.width / 2.0;
  p.drawEllipse(QPointF(cx, 15), 3.5, 3.5);
  p.drawRoundedRect(QRectF(cx - 3.5, 22, 7, 21), 2, 2);
}

void DrawSpinner(QPainter& p, const PictureSpec& s) {
  p.fillRect(0, 0, s.width, s.height, Qt::white);
  const int dots = 12;
  const qreal cx = s.width / 2.0, cy = s.height / 2.0, radius = 22;
  // 36 frames turn once; the lead dot moves one place every three frames and others fade.
  const qreal lead = s.variant * 360.0 / UiCtrl::kSpinnerFrames;
  p.setPen(Qt::NoPen);
  for (int i = 0; i < dots; ++i) {
    const qreal angle = lead - i * 360.0 / dots;
    const qreal rad = qDegreesToRadians(angle - 90);
    const int fade = std::min(200, 20 + i * 18);
    p.setBrush(QColor(42 + fade * 3 / 4, 130 + fade / 2, 218 + std::min(37, fade / 5)));
    p.drawEllipse(QPointF(cx + radius * qCos(rad), cy + radius * qSin(rad)), 5 - i * 0.25,
                  5 - i * 0.25);
  }
}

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
    glyph = QColor(80, 88, 96);
  }
  p.fillRect(0, 0, s.width, s.height, background);
  p.setPen(QPen(glyph, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.setBrush(Qt::NoBrush);
  const qreal cx = s.width / 2.0, cy = s.height / 2.0;
  switch (command) {
    case 148:
      p.drawLine(QPointF(cx - 5, cy - 5), QPointF(cx + 5, cy + 5));
      p.drawLine(QPointF(cx + 5, cy - 5), QPointF(cx - 5, cy + 5));
      break;
    case 133: p.drawRect(QRectF(cx - 5, cy - 5, 10, 10)); break;
    case 136:
      p.drawRect(QRectF(cx - 5, cy - 2, 8, 8));
      p.drawPolyline(QPolygonF({QPointF(cx - 2, cy - 2), QPointF(cx - 2, cy - 5),
                                QPointF(cx + 6, cy - 5), QPointF(cx + 6, cy + 3),
                                QPointF(cx + 3, cy + 3)}));
      break;
    case 139: p.drawLine(QPointF(cx - 5, cy + 4), QPointF(cx + 5, cy + 4)); break;
    case 177:
      for (int row = -4; row <= 4; row += 4) p.drawLine(QPointF(cx - 6, cy + row), QPointF(cx + 6, cy + row));
      break;
    default: break;
  }
}

void DrawCheckBox(QPainter& p, const PictureSpec& s) {
  const bool checked = s.variant != 0;
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(0, 0, s.width, s.height, checked ? QColor(0, 138, 255) : Qt::white);
  p.setPen(checked ? QColor(0, 110, 210) : QColor(150, 150, 150));
  p.setBrush(Qt::NoBrush);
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
  p.drawRoundedRect(QRectF(8, 26, 32, 14), 3, 3);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 153, 51));
  p.drawPolygon(QPolygonF({QPointF(24, 4), QPointF(36, 17), QPointF(28, 17), QPointF(28, 24),
                           QPointF(20, 24), QPointF(20, 17), QPointF(12, 17)}));
}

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
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < frames; ++i) {
      const qreal rad = qDegreesToRadians((f - i) * 360.0 / frames - 90);
      const int fade = std::min(200, i * 20);
      p.setBrush(QColor(42 + fade / 2, 130 + fade / 3, 218));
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
  p.drawLine(QPointF(0, s.height - 1.0), QPointF(s.width, s.height - 1.0));
}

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
      p.drawArc(QRectF(4, 2.5, 5, 4.5), 180 * 16, -270 * 16);
      p.drawLine(QPointF(6.5, 7), QPointF(6.5, 8.5));
      p.drawPoint(QPointF(6.5, 10.5));
      break;
    case 8:  // update: a circular arrow
      p.drawArc(QRectF(1.5, 1.5, 10, 10), 30 * 16, 300 * 16);
      p.drawLine(QPointF(11, 2), QPointF(11, 5.5));
      p.drawLine(QPointF(11, 5.5), QPointF(7.5, 5.5));
      break;
    case 9:  // news: a page with lines
      p.drawRect(QRectF(1.5, 0.5, 10, 12));
      for (qreal y = 3.5; y < 11; y += 2.5) p.drawLine(QPointF(3.5, y), QPointF(9.5, y));
      break;
    default: break;
  }
}

QImage Draw(const PictureSpec& s) {
  QImage image(s.width, s.height, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  switch (s.kind) {
    case PictureKind::MessageIcon: DrawMessageIcon(p, s); break;
    case PictureKind::SpinnerFrame: DrawSpinner(p, s); break;
    case PictureKind::ButtonPrimary:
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
  }
  p.end();
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  // No options exist: anything that starts with '-' is a mistyped option, not a folder to make.
  if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
    const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (argc == 2 && argv[1][0] == '-' && !help)
      std::fprintf(stderr, "selvo-skingen: unknown option %s\n", argv[1]);
    std::fprintf(help ? stdout : stderr, "usage: selvo-skingen <output folder>\n");
    return help ? 0 : 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(out + "/skin/bitmap")) {
    std::fprintf(stderr, "selvo-skingen: cannot create %s/skin/bitmap\n", argv[1]);
    return 1;
  }
  std::vector<PictureSpec> specs(UiCtrl::kSkinPictures.begin(), UiCtrl::kSkinPictures.end());
  std::sort(specs.begin(), specs.end(), [](const auto& a, const auto& b) { return a.id < b.id; });

  QByteArray manifest = "id\ttype\twidth\theight\n";
  int previous = -1;
  for (const PictureSpec& s : specs) {
    if (s.id == previous) {
      std::fprintf(stderr, "selvo-skingen: picture %d is listed twice\n", s.id);
      return 1;
    }
    previous = s.id;
    const QString path = out + QString("/skin/bitmap/%1.png").arg(s.id);
    if (!Draw(s).save(path, "PNG")) {
      std::fprintf(stderr, "selvo-skingen: cannot write %s\n", qPrintable(path));
      return 1;
    }
    manifest += QByteArray::number(s.id) + "\tbitmap\t" + QByteArray::number(s.width) + "\t" +
                QByteArray::number(s.height) + "\n";
  }
  QFile file(out + "/skin/manifest.tsv");
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(manifest) != manifest.size()) {
    std::fprintf(stderr, "selvo-skingen: cannot write the manifest\n");
    return 1;
  }
  return 0;
}
