#pragma once
// The browser's shared pictures: BMP strips cut into equal frames, with their mask colour made
// transparent, loaded once per process from the language folder by the names and widths of
// PublicResource.

#include <QImage>
#include <QPoint>

#include <cstdint>
#include <string>

#include "filesel/model/FileSelCtrlConfig.h"

class QPainter;

namespace FileSelCtrl {

// Mask colours of an image list: no mask, or the colour of the strip's top-left pixel.
inline constexpr uint32_t kClrNone = 0xFFFFFFFFu;
inline constexpr uint32_t kClrDefault = 0xFF000000u;

class CImageStrip {
 public:
  // A file that does not load, or a width below 1, leaves the strip empty. `mask` is a
  // COLORREF (red in the low byte), kClrNone or kClrDefault.
  bool Load(const std::string& path, int itemWidth, uint32_t mask);
  bool SetImage(const QImage& image, int itemWidth, uint32_t mask);
  void Clear() { image_ = QImage(); itemWidth_ = 0; }

  bool IsEmpty() const { return image_.isNull() || itemWidth_ <= 0; }
  int Count() const { return IsEmpty() ? 0 : image_.width() / itemWidth_; }
  int ItemWidth() const { return itemWidth_; }
  // The whole strip (ARGB32 premultiplied, mask transparent); null when empty.
  const QImage& Image() const { return image_; }
  int Height() const { return image_.height(); }
  // Changes whenever the strip's picture does (a key for caches of its frames).
  qint64 CacheKey() const { return image_.cacheKey(); }
  // ARGB32 premultiplied; null for an index outside the strip.
  QImage Frame(int index) const;
  // Draws the frame with its top-left corner at `at`; nothing for an index outside the strip.
  void Draw(QPainter& painter, int index, QPoint at) const;

 private:
  QImage image_;
  int itemWidth_ = 0;
};

struct BrowserBitmaps {
  CImageStrip CheckState;
  CImageStrip IconViewButton;
  CImageStrip ReportViewButton;
  CImageStrip SplitterViewButton;
  CImageStrip Arrow;
  CImageStrip LostFile;
  CImageStrip TreeTime;
  CImageStrip TreeTime32;
  CImageStrip TreeType;
  CImageStrip TreeType32;
  QImage ScrollNormal;
  QImage ScrollHover;
  QImage ScrollClick;
};

// The process's pictures (empty until loaded).
BrowserBitmaps& GetBrowserBitmaps();
// Loads every picture from languageDir (with a trailing "/"), unless the check strip already
// holds one: the pictures are loaded once and kept across language changes. A missing file
// leaves its picture empty; the others still load. True when this call loaded.
bool LoadBrowserBitmaps(const std::string& languageDir, const PublicResourceValues& values);
// Empties every picture.
void UnloadBrowserBitmaps();
// Empties the pictures and the icons made of them (BrowserIcons); before QApplication ends.
void ShutdownBrowserPictures();

}  // namespace FileSelCtrl
