// Fonts, pictures and the shipped skin data.

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>
#include <map>
#include <set>

#include "platform/IniFile.h"
#include "platform/Language.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/ui/support/TestSkin.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/SkinPictures.h"
#include "uikit/skin/ResourceManager.h"

using namespace UiCtrl;
using testsupport::TestSkin;

namespace {
// Looked up afresh on each use, so no test holds the manager's pointer from one TestSkin to the
// next.
CUIResourceManager* Rm() { return CUIResourceManager::Instance(); }
}  // namespace

TEST(ResourceManagerFonts, CacheAndLanguageFaces) {
  TestSkin skin;
  // Two equal requests must give equal fonts. The underline flag is part of what tells fonts
  // apart, so the third request adds a second 16-pixel font.
  const QFont a = Rm()->GetFont(16, 100, false);
  EXPECT_EQ(a, Rm()->GetFont(16, 100, false));
  const QFont u = Rm()->GetFont(16, 100, true);
  EXPECT_NE(a, u);
  EXPECT_TRUE(u.underline());
  for (auto [h, w] : {std::pair{13, 100}, {17, 500}, {30, 600}}) {
    const QFont f = Rm()->GetFont(h, w, false);
    EXPECT_EQ(f.pixelSize(), h);
    EXPECT_EQ(f.weight(), static_cast<QFont::Weight>(w));
  }

  EXPECT_GT(Rm()->SetLanguageFile(1, "Japanese.dat"), 0);
  // Five is the two 16-pixel fonts, plain and underlined, plus the sizes 13, 17 and 30. The
  // repeated plain request added none, and the language switch neither drops nor doubles an entry:
  // it gives those already cached the new face.
  ASSERT_EQ(Rm()->CachedFontsForTesting().size(), 5u);
  for (const QFont& f : Rm()->CachedFontsForTesting()) EXPECT_EQ(f.family(), "Meiryo UI");
  EXPECT_EQ(Rm()->GetFont(16, 100, true).family(), "Meiryo UI");
  // The switch changes only the family here; the underline of the cached font has to survive it.
  EXPECT_TRUE(Rm()->GetFont(16, 100, true).underline());

  Rm()->SetLanguageFile(0, "English.dat");
  for (const QFont& f : Rm()->CachedFontsForTesting()) EXPECT_EQ(f.family(), "Arial");

  const std::string before = CurrentLanguageFilePath();
  // A null file name is refused with -1 before anything changes: the current language path and the
  // faces of the cached fonts stay as the English switch left them.
  EXPECT_EQ(Rm()->SetLanguageFile(1, nullptr), -1);
  EXPECT_EQ(CurrentLanguageFilePath(), before);
  for (const QFont& f : Rm()->CachedFontsForTesting()) EXPECT_EQ(f.family(), "Arial");
}

TEST(ResourceManagerPictures, ReadOnceMissingLoggedOnce) {
  TestSkin skin;
  // The counter belongs to the shared manager and may already be above zero, so the test compares
  // against this starting value.
  const int loads = Rm()->PictureLoadsForTesting();
  const QImage first = Rm()->LoadPicture(kPicMessageBoxIcon);
  ASSERT_FALSE(first.isNull());
  // With the file gone, the second request can only be answered from memory; a second read would
  // give a null image.
  std::filesystem::remove(skin.file("skin/bitmap/361.png"));
  const QImage again = Rm()->LoadPicture(kPicMessageBoxIcon);
  EXPECT_EQ(again.pixel(0, 0), testsupport::FlatColour(361));
  EXPECT_EQ(Rm()->PictureLoadsForTesting(), loads + 1);

  // Asked for twice on purpose: both calls give a null image, but the search of the log below must
  // find the miss written just once.
  EXPECT_TRUE(Rm()->LoadPicture(4242).isNull());
  EXPECT_TRUE(Rm()->LoadPicture(4242).isNull());
  int lines = 0;
  for (const std::string& l : testsupport::ReadLines(skin.ownLog()))
    if (l.find("2:4242") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 1);

  // The JPEG has a key of its own: the same id as a bitmap is another picture.
  const QImage jpeg = Rm()->LoadPicture(testsupport::kJpegPicture, kPictureJpeg);
  ASSERT_FALSE(jpeg.isNull());
  EXPECT_EQ(jpeg.size(), QSize(16, 16));
  // The JPEG with this number is cached by now. A lookup by number alone would wrongly return it
  // for the bitmap type.
  EXPECT_TRUE(Rm()->LoadPicture(testsupport::kJpegPicture, kPictureBitmap).isNull());

  // Nothing dangles after the cache is cleared.
  Rm()->ClearPictureCache();
  // A QImage shares its pixels by reference count, so this copy keeps them alive when the cache
  // lets go of its own.
  EXPECT_EQ(first.pixel(0, 0), testsupport::FlatColour(361));
}

TEST(ResourceManagerPictures, DrawPictureStretchKeyAndErrors) {
  TestSkin skin;
  const QImage key = Rm()->LoadPicture(testsupport::kKeyPicture);
  ASSERT_FALSE(key.isNull());
  QImage target(40, 20, QImage::Format_RGB32);
  // Blue occurs in neither half of the key picture as tested below, so a pixel that is still blue
  // was not painted.
  target.fill(Qt::blue);
  {
    // The painter lives in its own block because an image takes one active painter at a time, and
    // the drawing must be finished before its pixels are read.
    QPainter p(&target);
    // Stretched 10x10 -> 40x20; magenta is the key.
    EXPECT_EQ(Rm()->DrawPicture(&p, key, 0, 0, 40, 20, 0x00FF00FF), 1);
  }
  // The stretch is 4 times across and 2 times down, so target (5, 10) comes from source (1, 5),
  // which is magenta and therefore skipped.
  EXPECT_EQ(target.pixel(5, 10), qRgb(0, 0, 255));    // keyed: target unchanged
  EXPECT_EQ(target.pixel(19, 19), qRgb(0, 0, 255));
  // Columns 19 and 20 come from source columns 4 and 5, the two sides of the colour edge. Exact
  // colours on both sides show that the stretch does not blend neighbouring pixels; a blend would
  // also miss the key colour.
  EXPECT_EQ(target.pixel(20, 0), qRgb(0, 200, 0));
  EXPECT_EQ(target.pixel(39, 19), qRgb(0, 200, 0));
  {
    QPainter p(&target);
    EXPECT_EQ(Rm()->DrawPicture(&p, key, 0, 0, 40, 20, 0), 1);  // 0: opaque
  }
  // The same point stayed blue with the key set; with key 0 the magenta itself is copied.
  EXPECT_EQ(target.pixel(5, 10), testsupport::kMagenta);

  QPainter inactive;
  // A painter that was never begun has its own code, -3. A missing painter and a null picture
  // share -2.
  EXPECT_EQ(Rm()->DrawPicture(&inactive, key, 0, 0, 4, 4, 0), -3);
  EXPECT_EQ(Rm()->DrawPicture(nullptr, key, 0, 0, 4, 4, 0), -2);
  QPainter p(&target);
  EXPECT_EQ(Rm()->DrawPicture(&p, QImage(), 0, 0, 4, 4, 0), -2);
}

// ---- shipped data ----

namespace {
std::string Shipped(const std::string& name) { return std::string(SELVO_SHIPPED_DIR) + name; }

// Maps each picture id to its size. Reading starts at the second line, and a line that does not
// yield all four fields is skipped. For an id listed twice the last line wins. The ids of type
// "jpeg" are also collected when the caller passes a set.
std::map<int, QSize> ReadManifest(const std::string& path, std::set<int>* jpegs = nullptr) {
  std::map<int, QSize> out;
  const auto lines = testsupport::ReadLines(path);
  for (size_t i = 1; i < lines.size(); ++i) {
    int id = 0, w = 0, h = 0;
    char type[16] = {};
    // The width 15 leaves room in the 16-byte buffer for the closing zero.
    if (std::sscanf(lines[i].c_str(), "%d\t%15s\t%d\t%d", &id, type, &w, &h) == 4) {
      out[id] = QSize(w, h);
      if (jpegs && std::string(type) == "jpeg") jpegs->insert(id);
    }
  }
  return out;
}
}  // namespace

TEST(ShippedSkin, EveryPictureIsInTheManifestAtItsSize) {
  std::set<int> jpegs;
  const auto manifest = ReadManifest(Shipped("skin/manifest.tsv"), &jpegs);
  ASSERT_FALSE(manifest.empty());
  // Gathers the ids from both sources, the built-in table and the layout file, so that a picture
  // named by either must exist.
  std::set<int> wanted;
  for (const PictureSpec& s : kSkinPictures) wanted.insert(s.id);
  TiXmlDocument doc(Shipped("Resource.xml"));
  ASSERT_TRUE(doc.LoadFile());
  for (const TiXmlElement* section = doc.RootElement()->FirstChildElement(); section;
       section = section->NextSiblingElement())
    for (const TiXmlElement* e = section->FirstChildElement(); e; e = e->NextSiblingElement())
      for (const char* a : {"normal", "over", "click", "disable", "iconId"})
        if (const char* v = e->Attribute(a); v && std::atoi(v) != 0) wanted.insert(std::atoi(v));
  for (int id : wanted) {
    // Has to stop the test, because at() below throws for an id that the manifest lacks.
    ASSERT_TRUE(manifest.count(id)) << id;
    const std::string file = jpegs.count(id) ? "skin/jpeg/" + std::to_string(id) + ".jpg"
                                              : "skin/bitmap/" + std::to_string(id) + ".png";
    QImageReader reader(QString::fromStdString(Shipped(file)));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << id;
    EXPECT_EQ(image.size(), manifest.at(id)) << id;
  }
  // Closes the triangle: the files match the manifest above, and here the manifest matches the
  // table. Every id of the table went into the wanted set, so at() finds it.
  for (const PictureSpec& s : kSkinPictures) EXPECT_EQ(manifest.at(s.id), QSize(s.width, s.height));
}

TEST(ShippedSkin, SectionsAndKeysExist) {
  TiXmlDocument doc(Shipped("Resource.xml"));
  ASSERT_TRUE(doc.LoadFile());
  const TiXmlElement* root = doc.RootElement();
  ASSERT_STREQ(root->Value(), "Resource");
  EXPECT_NE(root->FirstChildElement("ShowAd"), nullptr);
  // Starts with keys that are looked for whatever the layout says; the captions of three sections
  // join them. The set drops repeats, so each key is checked once.
  std::set<std::string> keys = {"caption", "helpUrl", "YES", "NO", "Wait4Stoped",
                                "Wait4Freeze", "Wait4Search"};
  for (const char* name : {"PopBaseCaption", "HomeCaption", "MessageBox"}) {
    const TiXmlElement* section = root->FirstChildElement(name);
    // The lines after the loop step straight into HomeCaption and MessageBox without a check, and
    // rely on this one.
    ASSERT_NE(section, nullptr) << name;
    for (const TiXmlElement* e = section->FirstChildElement(); e; e = e->NextSiblingElement())
      if (const char* c = e->Attribute("caption")) keys.insert(c);
  }
  std::set<int> homeIds;
  for (const TiXmlElement* e = root->FirstChildElement("HomeCaption")->FirstChildElement(); e;
       e = e->NextSiblingElement())
    homeIds.insert(std::atoi(e->Attribute("id")));
  // Compares whole sets, so an id too many fails as surely as one missing.
  EXPECT_EQ(homeIds, (std::set<int>{133, 136, 139, 148, 177, 299}));
  const TiXmlElement* box = root->FirstChildElement("MessageBox")->FirstChildElement();
  EXPECT_STREQ(box->Attribute("id"), "0");
  EXPECT_STREQ(box->Attribute("width"), "400");
  for (const std::string& key : keys)
    EXPECT_TRUE(IniFile::HasKey(Shipped("English.dat"), "string", key.c_str())) << key;
}

// The deep scan has one name in each language: the strip's button says what its offer, its
// question and its tip call it.
TEST(ShippedSkin, TheDeepScanHasOneNameInEachLanguage) {
  for (int language = 0; language < UiCtrl::kLanguageCount; ++language) {
    const std::string file = Shipped(UiCtrl::LanguageFileName(language));
    // Both sides are put in lower case, so a name that opens a sentence with a capital still
    // matches.
    const QString name = QString::fromStdString(IniFile::ReadString(file, "string", "DeepScan")).toLower();
    // Every text contains the empty text, so without this stop a missing name would pass all the
    // checks below.
    ASSERT_FALSE(name.isEmpty()) << file;
    for (const char* key : {"canDeepScan", "Sure2DeepScan", "TipDeep"}) {
      const QString text = QString::fromStdString(IniFile::ReadString(file, "string", key)).toLower();
      EXPECT_TRUE(text.contains(name)) << file << " " << key << ": \"" << text.toStdString() << "\" does not say \""
                                       << name.toStdString() << "\"";
    }
  }
}

TEST(ShippedSkin, GeneratorIsDeterministic) {
  testsupport::TempDir a, b;
  // Runs the generator into two separate folders, each run in a new process, so that nothing
  // carried over in memory can make the results agree.
  for (const auto* dir : {&a, &b}) {
    QProcess gen;
    gen.start(SELVO_SKINGEN_PATH, {QString::fromStdString(dir->path())});
    ASSERT_TRUE(gen.waitForFinished(60000));
    ASSERT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();
  }
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(a.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = std::filesystem::relative(entry.path(), a.path());
    // The path relative to the first folder finds the counterpart in the second, and the two are
    // compared byte by byte.
    EXPECT_EQ(testsupport::ReadFileBytes(entry.path()), testsupport::ReadFileBytes(b.file(rel)))
        << rel;
    // The skin's pictures and manifest; the browser's strips go to Resource/ beside them.
    if (rel.rfind("skin/", 0) == 0) ++files;
  }
  // The pictures and the manifest.
  EXPECT_EQ(files, static_cast<int>(kSkinPictures.size()) + 1);
}
