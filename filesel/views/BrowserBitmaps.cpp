/*
 * Turns picture files into strips of equal frames with one colour optionally keyed out, and keeps
 * them in one set for the whole process. LoadBrowserBitmaps fills that set using the skin's names
 * and widths; each strip passes through SetImage, and Frame and Draw then cut cells from it by
 * index. The check strip stands for the whole set: while it holds a picture, a further load does
 * nothing, so changing folders needs UnloadBrowserBitmaps first.
 */
#include "filesel/views/BrowserBitmaps.h"

#include "filesel/views/FileTypeInfo.h"

#include <QImageReader>
#include <QPainter>

namespace FileSelCtrl {

namespace {

QImage ReadImage(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(false);
  return reader.read();
}

}  // namespace

bool CImageStrip::Load(const std::string& path, int itemWidth, uint32_t mask) {
  return SetImage(ReadImage(path), itemWidth, mask);
}

bool CImageStrip::SetImage(const QImage& image, int itemWidth, uint32_t mask) {
  Clear();
  if (image.isNull() || itemWidth <= 0 || image.width() < itemWidth) return false;
  QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  if (mask != kClrNone) {
    QRgb key;
    if (mask == kClrDefault) {
      // Alpha is forced to opaque on both sides of the comparison, so pixels match by colour
      // alone.
      key = argb.pixel(0, 0) | 0xFF000000u;
    } else {
      // A COLORREF keeps red in its low byte, QRgb keeps it in bits 16 to 23: 0x0000FF becomes
      // qRgb(255, 0, 0).
      key = qRgb(static_cast<int>(mask & 0xFF), static_cast<int>((mask >> 8) & 0xFF),
                 static_cast<int>((mask >> 16) & 0xFF));
    }
    for (int y = 0; y < argb.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
      for (int x = 0; x < argb.width(); ++x)
        if ((line[x] | 0xFF000000u) == key) line[x] = 0;
    }
  }
  image_ = argb.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  itemWidth_ = itemWidth;
  return true;
}

QImage CImageStrip::Frame(int index) const {
  if (index < 0 || index >= Count()) return {};
  // With frames 9 wide, index 2 starts at x = 18. Count rounds down, so a strip 40 wide has 4
  // frames and its last 4 columns are not used.
  return image_.copy(index * itemWidth_, 0, itemWidth_, image_.height());
}

void CImageStrip::Draw(QPainter& painter, int index, QPoint at) const {
  if (index < 0 || index >= Count()) return;
  painter.drawImage(at, image_, QRect(index * itemWidth_, 0, itemWidth_, image_.height()));
}

BrowserBitmaps& GetBrowserBitmaps() {
  static BrowserBitmaps bitmaps;
  return bitmaps;
}

bool LoadBrowserBitmaps(const std::string& languageDir, const PublicResourceValues& v) {
  BrowserBitmaps& b = GetBrowserBitmaps();
  // If the check strip's own file failed to load, the next call reads every picture again.
  if (!b.CheckState.IsEmpty()) return false;
  auto path = [&](const std::string& name) { return languageDir + name; };
  // A configured -1 becomes 0xFFFFFFFF, which is kClrNone.
  auto colour = [](int c) { return static_cast<uint32_t>(c); };
  b.CheckState.Load(path(v.CheckStateFile), v.CheckStateWidth, colour(v.CheckStateMask));
  b.IconViewButton.Load(path(v.IconViewFile), v.ButtonWidth, kClrNone);
  b.ReportViewButton.Load(path(v.ReportViewFile), v.ButtonWidth, kClrNone);
  b.SplitterViewButton.Load(path(v.SplitterViewFile), v.ButtonWidth, kClrNone);
  b.Arrow.Load(path(v.ArrowFile), v.ArrowWidth, colour(v.ArrowMask));
  b.LostFile.Load(path("LostFile.bmp"), 9, 0xFF00FFu);
  b.TreeTime.Load(path(v.TreeTimeFile), v.TreeTimeWidth, colour(v.TreeTimeMask));
  b.TreeTime32.Load(path(v.TreeTimeFile32), v.TreeTimeWidth32, kClrDefault);
  b.TreeType.Load(path(v.TreeTypeFile), v.TreeTypeWidth, colour(v.TreeTypeMask));
  b.TreeType32.Load(path(v.TreeTypeFile32), v.TreeTypeWidth32, kClrDefault);
  b.ScrollNormal = ReadImage(path(v.ScrollNormal));
  b.ScrollHover = ReadImage(path(v.ScrollHover));
  b.ScrollClick = ReadImage(path(v.ScrollClick));
  return true;
}

void UnloadBrowserBitmaps() { GetBrowserBitmaps() = BrowserBitmaps{}; }

void ShutdownBrowserPictures() {
  BrowserIcons::Instance().Clear();
  UnloadBrowserBitmaps();
}

}  // namespace FileSelCtrl
