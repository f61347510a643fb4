// The shared BMP strips (mask colours made transparent, frames cut, missing files) and the
// descriptions and icons of file types, folders and drives.

#include <gtest/gtest.h>

#include <QImage>

#include "filesel/model/IconManager.h"
#include "filesel/views/BrowserBitmaps.h"
#include "filesel/views/FileTypeInfo.h"
#include "tests/support/TempDir.h"

namespace {

using namespace FileSelCtrl;

// Three 4-px frames: red, the mask colour, blue; the top-left pixel green.
QImage ThreeFrames(QRgb mask) {
  QImage image(12, 4, QImage::Format_RGB32);
  image.fill(mask);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      image.setPixel(x, y, qRgb(255, 0, 0));
      image.setPixel(8 + x, y, qRgb(0, 0, 255));
    }
  image.setPixel(0, 0, qRgb(0, 255, 0));
  return image;
}

TEST(ImageStrip, TheMaskColourBecomesTransparent) {
  const QRgb magenta = qRgb(255, 0, 255);
  struct Case {
    const char* name;
    uint32_t mask;
    bool middleClear;   // the mask-coloured frame
    bool cornerClear;   // the green top-left pixel
  } cases[] = {
      {"COLORREF magenta", 0xFF00FFu, true, false},
      {"top-left pixel", kClrDefault, false, true},
      {"no mask", kClrNone, false, false},
      {"another colour", 0x0000FFu, false, false},  // red in the low byte: the red frame goes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CImageStrip strip;
    ASSERT_TRUE(strip.SetImage(ThreeFrames(magenta), 4, c.mask));
    EXPECT_EQ(strip.Count(), 3);
    EXPECT_EQ(qAlpha(strip.Frame(1).pixel(2, 2)) == 0, c.middleClear);
    EXPECT_EQ(qAlpha(strip.Frame(0).pixel(0, 0)) == 0, c.cornerClear);
    EXPECT_EQ(qAlpha(strip.Frame(0).pixel(1, 1)) == 0, c.mask == 0x0000FFu);
    EXPECT_EQ(qAlpha(strip.Frame(2).pixel(1, 1)), 255);
    EXPECT_TRUE(strip.Frame(3).isNull());
    EXPECT_TRUE(strip.Frame(-1).isNull());
  }
}

TEST(ImageStrip, BadInputLeavesItEmpty) {
  testsupport::TempDir dir;
  CImageStrip strip;
  EXPECT_FALSE(strip.Load(dir.file("missing.bmp"), 16, kClrNone));
  EXPECT_FALSE(strip.SetImage(ThreeFrames(0xFF000000), 0, kClrNone));
  EXPECT_FALSE(strip.SetImage(ThreeFrames(0xFF000000), 13, kClrNone));
  EXPECT_TRUE(strip.IsEmpty());
  EXPECT_EQ(strip.Count(), 0);
  EXPECT_TRUE(strip.Frame(0).isNull());
}

TEST(BrowserBitmaps, LoadOncePerProcessAndMissingFilesStayEmpty) {
  UnloadBrowserBitmaps();
  testsupport::TempDir dir;
  // Only the check strip is there.
  ASSERT_TRUE(ThreeFrames(qRgb(255, 0, 255)).save(QString::fromStdString(dir.file("CheckState.bmp")), "BMP"));
  PublicResourceValues values;
  values.CheckStateWidth = 4;
  EXPECT_TRUE(LoadBrowserBitmaps(dir.dirWithSlash(), values));
  const BrowserBitmaps& b = GetBrowserBitmaps();
  EXPECT_EQ(b.CheckState.Count(), 3);
  EXPECT_EQ(qAlpha(b.CheckState.Frame(1).pixel(1, 1)), 0);
  EXPECT_TRUE(b.TreeType.IsEmpty());
  EXPECT_TRUE(b.ScrollNormal.isNull());
  // Once loaded, a language change loads nothing again.
  EXPECT_FALSE(LoadBrowserBitmaps("/nonexistent/", values));
  EXPECT_EQ(b.CheckState.Count(), 3);
  UnloadBrowserBitmaps();
}

TEST(BrowserBitmaps, TheGeneratedStripsHoldEveryFrameOnATransparentGround) {
  UnloadBrowserBitmaps();
  ASSERT_TRUE(LoadBrowserBitmaps(std::string(SELVO_SHIPPED_RESOURCE) + "Eng/", PublicResourceValues{}));
  const BrowserBitmaps& b = GetBrowserBitmaps();
  struct Case {
    const char* name;
    const CImageStrip* strip;
    int frames;
    int side;
  } cases[] = {
      {"CheckState", &b.CheckState, 4, 16},  {"icon_type", &b.TreeType, 7, 16},
      {"icon_type_32", &b.TreeType32, 7, 32}, {"icon_time", &b.TreeTime, 3, 16},
      {"icon_time_32", &b.TreeTime32, 3, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.strip->Count(), c.frames);
    EXPECT_EQ(c.strip->Height(), c.side);
    for (int f = 0; f < c.frames; ++f) {
      const QImage frame = c.strip->Frame(f);
      EXPECT_EQ(qAlpha(frame.pixel(0, 0)), 0) << f;
      int drawn = 0;
      for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
          if (qAlpha(frame.pixel(x, y)) != 0) ++drawn;
      // Frame 0 of the check strip is "no image"; every other frame shows something.
      EXPECT_EQ(drawn == 0, c.strip == &b.CheckState && f == 0) << f;
    }
  }
  UnloadBrowserBitmaps();
}

TEST(FileTypeInfo, DescribesByNameAloneAndTheIconManagerCachesByExtension) {
  CQtFileTypeInfo info;
  TypeNames type;
  std::string icon;
  ASSERT_TRUE(info.Describe("1.txt", false, type, icon));
  EXPECT_FALSE(type[0].empty());
  EXPECT_NE(icon.find("text"), std::string::npos) << icon;
  ASSERT_TRUE(info.Describe("/", true, type, icon));
  EXPECT_EQ(icon, kDriveIconName);
  ASSERT_TRUE(info.Describe("/some/folder/", true, type, icon));
  EXPECT_EQ(icon, kFolderIconName);

  CFileSelIconManager icons;
  icons.SetTypeInfo(&info);
  IconRecord* upper = icons.GetFileIcon("/x/PHOTO.JPG");
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(icons.GetFileIcon("y.jpg"), upper);
  EXPECT_NE(upper->IconName.find("image"), std::string::npos) << upper->IconName;
  IconRecord* none = icons.GetFileIcon("README");
  ASSERT_NE(none, nullptr);
  EXPECT_NE(none, upper);

  // Folders and the drive have icons without any theme; a record's unknown name still gets a
  // plain document, never nothing; only a missing record takes the fallback.
  BrowserIcons& qicons = BrowserIcons::Instance();
  EXPECT_FALSE(qicons.ByName(kFolderIconName).isNull());
  EXPECT_FALSE(qicons.ByName(kDriveIconName).isNull());
  IconRecord unknown;
  unknown.IconIndex = 7;
  unknown.Names.fill("Thing");
  unknown.IconName = "no-such-icon-anywhere";
  const QIcon fallback = qicons.ByName(kFolderIconName);
  EXPECT_FALSE(qicons.ForRecord(&unknown, fallback).isNull());
  EXPECT_NE(qicons.ForRecord(&unknown, fallback).cacheKey(), fallback.cacheKey());
  EXPECT_EQ(qicons.ForRecord(nullptr, fallback).cacheKey(), fallback.cacheKey());
  qicons.Clear();
}

}  // namespace
