#pragma once
// Fonts and pictures of the skin, cached for the GUI thread. Texts and the language file itself
// live in platform/Language.h; this class adds what needs Qt.

#include <QFont>
#include <QImage>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "uikit/core/ColorRef.h"

class QPainter;

namespace UiCtrl {

// Picture types: a bitmap is skin/bitmap/<id>.png, a JPEG skin/jpeg/<id>.jpg.
enum PictureType : int {
  kPictureBitmap = 2,
  kPictureJpeg = 256,
};

class CUIResourceManager {
 public:
  static CUIResourceManager* Instance();

  // Sets the language (face and file), then builds every cached font again with the new face.
  // -1 for a null name and nothing changes; else what the language setter returns.
  int SetLanguageFile(int languageId, const char* fileName);

  // The font for (pixel height, weight 100-900, underline), by value.
  QFont GetFont(int height, int weight, bool underline);

  // The picture, read once and then served from the cache; a null image when missing (one
  // own-log line per missing id; the next call tries the file again).
  QImage LoadPicture(int id, int type = kPictureBitmap);

  // Draws the picture stretched into (left, top, right, bottom), without smoothing. A
  // transparentColour other than 0 is left out (the target shows through). 1 drawn, -2 no
  // painter or no picture, -3 the painter is not active.
  int DrawPicture(QPainter* painter, const QImage& picture, int left, int top, int right,
                  int bottom, ColorRef transparentColour);

  int ClearPictureCache();
  // Empties every cache; called before QApplication ends (fonts and images must not outlive it).
  void Shutdown();

  static uint64_t FontKey(int height, int weight, bool underline);
  std::vector<QFont> CachedFontsForTesting() const;
  int PictureLoadsForTesting() const { return pictureLoads_; }

 private:
  CUIResourceManager() = default;
  QFont MakeFont(int height, int weight, bool underline) const;
  const QImage& KeyedPicture(const QImage& picture, ColorRef colour);

  std::map<uint64_t, QFont> fontCache_;
  std::map<std::string, QImage> pictureCache_;
  std::map<std::pair<qint64, ColorRef>, QImage> keyedCache_;
  std::set<std::string> reportedMissing_;
  int pictureLoads_ = 0;
};

// Font substitutes for the faces the skin names; call once after QApplication exists.
void InstallSkinFontSubstitutes();
// Installs the Qt dispatcher, the program's prompts (unless a test installed its own) and the
// font substitutes.
void StartSkin();
// Empties the skin caches; call before QApplication ends.
void ShutdownSkin();

}  // namespace UiCtrl
