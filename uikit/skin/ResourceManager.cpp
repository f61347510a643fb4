/*
 * Builds the skin's fonts and loads, keys and draws its pictures, keeping the results in the maps
 * of one process-wide object that has no locking. A font is found by a packed number, which is
 * unpacked again to rebuild the font when the language changes. A picture goes from file to cache,
 * and drawing with a transparent colour adds a second cache of keyed copies. StartSkin has to run
 * before the first font is made, and ShutdownSkin empties the maps and takes back the hooks.
 */
#include "uikit/skin/ResourceManager.h"

#include <QApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>

#include <algorithm>

#include "platform/Language.h"
#include "platform/OwnLog.h"
#include "platform/Paths.h"
#include "uikit/skin/QtGuiDispatcher.h"
#include "uikit/skin/QtPrompts.h"
#include "uikit/skin/UiLocale.h"

namespace UiCtrl {

CUIResourceManager* CUIResourceManager::Instance() {
  static CUIResourceManager manager;
  return &manager;
}

// Packs underline into bit 63, height into bits 32-43 and weight into bits 0-11: (16, 500, true)
// gives 0x80000010000001F4. SetLanguageFile unpacks the same bits, so the two change together.
uint64_t CUIResourceManager::FontKey(int height, int weight, bool underline) {
  // Heights and weights are positive and below 4096.
  return (underline ? (uint64_t{1} << 63) : 0) |
         (static_cast<uint64_t>(height & 0xFFF) << 32) | static_cast<uint64_t>(weight & 0xFFF);
}

QFont CUIResourceManager::MakeFont(int height, int weight, bool underline) const {
  QFont font = QApplication::font();
  if (const char* face = CurrentFontFace()) font.setFamily(QString::fromUtf8(face));
  const int pixels = height > 0 ? height : 1;
  font.setPixelSize(pixels);
  // Qt accepts weights from 1 to 1000; anything below becomes normal (400), anything above 1000.
  font.setWeight(static_cast<QFont::Weight>(weight < 1 ? 400 : (weight > 1000 ? 1000 : weight)));
  font.setUnderline(underline);
  // The layout's text rectangles hold the Latin face's lines at each height. A face with
  // taller lines (the Japanese one: 1.45 em from top to bottom against 1.15, most of it room
  // above and below its glyphs) is made smaller towards that, as a Windows cell height made
  // it, but never by more than kMostShrink pixels: its characters would read smaller than the
  // Latin ones beside them, which its glyphs' own height does not need.
  constexpr int kMostShrink = 2;
  QFont latin = font;
  latin.setFamily(QStringLiteral("Arial"));
  const qreal room = QFontMetricsF(latin).height(), need = QFontMetricsF(font).height();
  // With the ratios above, 16 pixels need 23.2 where Arial has 18.4: scaling gives 12, the shrink
  // limit gives 14, and the larger, 14, wins. The half pixel of tolerance ignores rounding, and
  // the 1 keeps tiny fonts valid.
  if (need > room + 0.5)
    font.setPixelSize(std::max({1, static_cast<int>(pixels * room / need), pixels - kMostShrink}));
  return font;
}

QFont CUIResourceManager::GetFont(int height, int weight, bool underline) {
  const uint64_t key = FontKey(height, weight, underline);
  auto it = fontCache_.find(key);
  if (it != fontCache_.end()) return it->second;
  QFont font = MakeFont(height, weight, underline);
  fontCache_.emplace(key, font);
  return font;
}

int CUIResourceManager::SetLanguageFile(int languageId, const char* fileName) {
  if (!fileName) return -1;
  const int result = SetCurrentLanguageFile(languageId, fileName);
  // Runs after the language setter and before the rebuild, because MakeFont reads the current face
  // and the application font. The rebuild happens whatever the setter returned. Fonts handed out
  // earlier are copies and keep the old face until fetched again.
  FollowLanguageInQt(languageId);
  for (auto& [key, font] : fontCache_) {
    const int height = static_cast<int>((key >> 32) & 0xFFF);
    const int weight = static_cast<int>(key & 0xFFF);
    const bool underline = (key >> 63) != 0;
    font = MakeFont(height, weight, underline);
  }
  return result;
}

std::vector<QFont> CUIResourceManager::CachedFontsForTesting() const {
  std::vector<QFont> out;
  for (const auto& [key, font] : fontCache_) out.push_back(font);
  return out;
}

QImage CUIResourceManager::LoadPicture(int id, int type) {
  const std::string key = std::to_string(type) + ":" + std::to_string(id);
  auto it = pictureCache_.find(key);
  if (it != pictureCache_.end()) return it->second;

  const std::string path = GetModuleDir() + (type == kPictureJpeg ? "skin/jpeg/" : "skin/bitmap/") +
                           std::to_string(id) + (type == kPictureJpeg ? ".jpg" : ".png");
  QImageReader reader(QString::fromStdString(path));
  reader.setAutoTransform(false);
  QImage image = reader.read();
  if (image.isNull()) {
    // A repaint may ask for the same missing picture again and again; insert reports true only the
    // first time. ClearPictureCache leaves this set alone.
    if (reportedMissing_.insert(key).second)
      WriteLog("picture %s missing or unreadable: %s\r\n", key.c_str(), path.c_str());
    return {};
  }
  ++pictureLoads_;
  pictureCache_.emplace(key, image);
  return image;
}

// Copies of a QImage share their cacheKey, so a picture served from pictureCache_ finds its keyed
// copy again. The returned reference holds until ClearPictureCache, since map nodes do not move.
const QImage& CUIResourceManager::KeyedPicture(const QImage& picture, ColorRef colour) {
  const auto key = std::make_pair(picture.cacheKey(), colour);
  auto it = keyedCache_.find(key);
  if (it != keyedCache_.end()) return it->second;
  // Unpremultiplied 32-bit pixels keep their exact RGB for the comparison. Alpha is masked out, so
  // white matches as 0xFFFFFF and becomes fully transparent, while 0xFEFFFF stays.
  QImage keyed = picture.convertToFormat(QImage::Format_ARGB32);
  const QRgb match = qRgb(RedOf(colour), GreenOf(colour), BlueOf(colour));
  for (int y = 0; y < keyed.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(keyed.scanLine(y));
    for (int x = 0; x < keyed.width(); ++x)
      if ((line[x] & 0x00FFFFFF) == (match & 0x00FFFFFF)) line[x] = 0;
  }
  return keyedCache_.emplace(key, std::move(keyed)).first->second;
}

int CUIResourceManager::DrawPicture(QPainter* painter, const QImage& picture, int left, int top,
                                    int right, int bottom, ColorRef transparentColour) {
  if (!painter || picture.isNull()) return -2;
  if (!painter->isActive()) return -3;
  // Right and bottom are exclusive: 10 to 110 is 100 pixels wide.
  const QRect target(left, top, right - left, bottom - top);
  painter->save();
  painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
  if (transparentColour == 0)
    painter->drawImage(target, picture);
  else
    painter->drawImage(target, KeyedPicture(picture, transparentColour));
  painter->restore();
  return 1;
}

// Both maps go together: a picture read again gets a new cacheKey, so its old keyed copy would
// never be found.
int CUIResourceManager::ClearPictureCache() {
  pictureCache_.clear();
  keyedCache_.clear();
  return 0;
}

void CUIResourceManager::Shutdown() {
  ClearPictureCache();
  fontCache_.clear();
  reportedMissing_.clear();
  pictureLoads_ = 0;
}

void InstallSkinFontSubstitutes() {
  // Qt tries these in order when the named face is not installed.
  QFont::insertSubstitutions("Arial", {"Liberation Sans", "DejaVu Sans"});
  QFont::insertSubstitutions("Meiryo UI", {"Noto Sans CJK JP", "DejaVu Sans"});
}

namespace {
QtPrompts& ProgramPrompts() {
  static QtPrompts prompts;
  return prompts;
}
}  // namespace

void StartSkin() {
  InstallSkinFontSubstitutes();
  SetGuiDispatcher(&QtDispatcher());
  if (!GetPrompts()) SetPrompts(&ProgramPrompts());
}

void ShutdownSkin() {
  CUIResourceManager::Instance()->Shutdown();
  // Each hook is removed only while it is still the skin's own, so one installed by someone else
  // stays.
  if (GetGuiDispatcher() == &QtDispatcher()) SetGuiDispatcher(nullptr);
  if (GetPrompts() == &ProgramPrompts()) SetPrompts(nullptr);
}

}  // namespace UiCtrl
