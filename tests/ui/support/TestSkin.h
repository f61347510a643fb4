#pragma once
// A flat-colour test skin in a temporary program folder: Resource.xml (the default below or a
// variant), English.dat and PNG pictures whose colours tell which id (and which column) was
// drawn. Resets the layout document, the skin latches and the picture cache on both ends.

#include <QImage>
#include <QRgb>

#include <string>

#include "tests/support/TempDir.h"

namespace testsupport {

// The flat colour of a test picture id.
QRgb FlatColour(int id);
// Column-coded pictures: red = column, green = id % 256, blue = 50 + id / 256.
QRgb ColumnColour(int id, int column);

inline constexpr int kKeyPicture = 900;       // 10 x 10: left half magenta (key), right green
inline constexpr int kJpegPicture = 901;      // skin/jpeg/901.jpg, flat
inline constexpr int kQuarterStrip = 902;     // 72 x 18, quarter q is FlatColour(910 + q)
inline constexpr int kOwnButtonFirst = 920;   // 920-923: column-coded own button pictures
inline constexpr QRgb kMagenta = 0xFFFF00FF;
// Page pictures: flat colour inside a white margin of kPageMargin pixels, drawn 1:1.
inline constexpr int kTileNormal = 930, kTileOver = 931, kTilePress = 932;  // 100 x 80
inline constexpr int kPicButtonFirst = 940;  // 940-943: normal, over, click, disabled; 40 x 40
inline constexpr int kPageMargin = 8;

// Ids of the items of the default layout's "TestPage" section (480 x 360 page).
inline constexpr int kPageTile = 10;        // check tile
inline constexpr int kPageRadioTile = 11;   // radio tile
inline constexpr int kPageButton = 12;      // push button "OK"
inline constexpr int kPageLink = 13;        // "LinkText" -> "LinkUrl", own colour 0xFF0000
inline constexpr int kPageBareLink = 14;    // no caption, MaxRight 120
inline constexpr int kPageStatic = 15;      // "StaticText"
inline constexpr int kPagePicButton = 16;
inline constexpr int kPageCheckBox = 17;    // "CheckText"
inline constexpr int kPageBandPicture = 18; // a picture button over the footer band
inline constexpr const char* kPageLinkUrl = "https://help.example/x";

class TestSkin {
 public:
  // resourceXml empty: the default test layout.
  explicit TestSkin(const std::string& resourceXml = "");
  ~TestSkin();

  static std::string DefaultResourceXml();
  void WriteResourceXml(const std::string& xml);
  void WriteLanguage(const std::string& iniBody);  // "[string]\n" is added
  void WriteFlat(int id, int w, int h);
  void WriteColumns(int id, int w, int h);
  // A flat picture of FlatColour(id) inside a white margin.
  void WriteFramed(int id, int w, int h, int margin = kPageMargin);
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string ownLog() const { return dir_.file("Bravik.log"); }

 private:
  ProgramDirOverride dir_;
};

}  // namespace testsupport
