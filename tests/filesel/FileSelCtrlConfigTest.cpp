// The browser's configuration, the data half of its skin file, its icon records and the files
// it ships.

#include <gtest/gtest.h>

#include <tinyxml.h>

#include <fstream>
#include <sstream>

#include "filesel/model/Captions.h"
#include "filesel/model/FileSelCtrlConfig.h"
#include "filesel/model/IconManager.h"
#include "tests/filesel/BrowserFixture.h"
#include "tests/support/TempDir.h"

namespace browsertest {
namespace {

using namespace FileSelCtrl;

// Binary mode keeps line ends as they are, so callers can compare files byte for byte. A file that
// cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces any earlier content. The temporary stream closes at the end of this statement, so the
// text is on disk before the caller's next line reads it.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Captions are shared by the whole process, not held by a fixture, so every case ends by resetting
// them. Without that, a caption set here would show up in later tests.
class SkinData : public ::testing::Test {
 protected:
  void TearDown() override { ResetCaptions(); }
  testsupport::TempDir dir_;
};

TEST_F(SkinData, TheLanguageIdChoosesTheSkinFolderAndIsWrittenOnlyWhenItChanges) {
  CFileSelCtrlConfig config(dir_.path());
  EXPECT_EQ(config.GetLanguageId(), 0);
  EXPECT_EQ(config.GetSkinFilePath(), dir_.file("Eng/FileSelCtrl.xml"));
  EXPECT_TRUE(config.SetLanguageId(2));
  EXPECT_EQ(config.GetLanguageDir(), dir_.file("Ger/"));
  // The comment line at the end is a marker: if setting the same id wrote the file again, the byte
  // comparison below would notice.
  Write(dir_.file("Languange.ini"), "[Language]\nId=2\n; kept\n");
  EXPECT_FALSE(config.SetLanguageId(2));
  EXPECT_EQ(ReadAll(dir_.file("Languange.ini")), "[Language]\nId=2\n; kept\n");
  EXPECT_TRUE(config.SetLanguageId(9));  // outside 0-5: the previous folder stays
  EXPECT_EQ(config.GetLanguageDir(), dir_.file("Ger/"));
  // A second object has only the file to go by. Id 9 is read back, but there is no previous folder
  // to stay with, so the language folder is the resource folder itself.
  CFileSelCtrlConfig reread(dir_.path());
  EXPECT_EQ(reread.GetLanguageId(), 9);
  EXPECT_EQ(reread.GetLanguageDir(), dir_.dirWithSlash());
}

TEST_F(SkinData, PublicResourceReadsPresentValuesAndKeepsDefaultsOtherwise) {
  // The root element's name does not matter. The two tips sit on either side of the length limit:
  // 29 bytes is taken, 30 is ignored.
  Write(dir_.file("skin.xml"),
        "<AnyRoot><PublicResource>"
        "<SplitterBar Color=\"255\"/>"
        "<ViewButton IconViewTip=\"" + std::string(29, 't') + "\" ReportViewTip=\"" + std::string(30, 'r') +
            "\" ButtonWidth=\"31px\"/>"
            "</PublicResource></AnyRoot>");
  PublicResourceValues v;
  ASSERT_TRUE(LoadSkinData(dir_.file("skin.xml"), v));
  EXPECT_EQ(v.SplitterColor, 255);
  EXPECT_EQ(v.SplitterWidth, 0);  // a present element's missing integer reads 0
  EXPECT_EQ(v.CommandWidth, 32);  // a missing element keeps its defaults
  EXPECT_EQ(v.IconViewTip, std::string(29, 't'));
  EXPECT_EQ(v.ReportViewTip, "Details");  // 30 bytes: ignored
  // The leading digits count: "31px" reads as 31.
  EXPECT_EQ(v.ButtonWidth, 31);
  EXPECT_EQ(v.ButtonHeight, 0);
  // A load that fails must leave the values it was given alone, so the default width of 1 is still
  // there.
  PublicResourceValues untouched;
  EXPECT_FALSE(LoadSkinData(dir_.file("missing.xml"), untouched));
  EXPECT_EQ(untouched.SplitterWidth, 1);
}

TEST_F(SkinData, AWrittenSkinKeepsCaptionsByteForByteButNoTips) {
  SetTypeCaption(3, "Dokumente");
  SetMonthCaption(2, "03 März");
  SetTypeCaption(1, "画像ファイル");
  SetOtherTimeCaption("その他");
  PublicResourceValues v;
  // Set to a text other than the default, so that the check at the end can tell a tip that was
  // never written from one that was read back.
  v.IconViewTip = "Große Symbole";
  v.IconViewFile = "grosse.bmp";
  ASSERT_TRUE(SaveSkinData(dir_.file("out.xml"), v));
  const std::string text = ReadAll(dir_.file("out.xml"));
  EXPECT_EQ(text.rfind("<FileSelCtrl>", 0), 0u);  // no declaration
  EXPECT_EQ(text.find("IconViewTip"), std::string::npos);
  EXPECT_NE(text.find("画像ファイル"), std::string::npos);
  // Back to the defaults first, so the captions compared below can only come from the file.
  ResetCaptions();
  PublicResourceValues back;
  ASSERT_TRUE(LoadSkinData(dir_.file("out.xml"), back));
  EXPECT_EQ(GetTypeCaption(3), "Dokumente");
  EXPECT_EQ(GetMonthCaption(2), "03 März");
  EXPECT_EQ(GetTypeCaption(1), "画像ファイル");
  EXPECT_EQ(GetOtherTimeCaption(), "その他");
  EXPECT_EQ(back.IconViewFile, "grosse.bmp");
  EXPECT_EQ(back.IconViewTip, "Large icons");
}

TEST_F(SkinData, LongCaptionsAreCutOnACharacterBoundary) {
  // The limit is 29 bytes. 28 letters and a 2-byte character make 30, and a cut at 29 would leave
  // half a character, so 28 bytes remain.
  SetTypeCaption(6, std::string(28, 'x') + "ü");  // 30 bytes: the last character does not fit
  EXPECT_EQ(GetTypeCaption(6), std::string(28, 'x'));
}

// Keeps every name it is asked about, in order, so a test can tell an answer from the cache from a
// new question.
class CountingTypeInfo : public IFileTypeInfo {
 public:
  bool Describe(const std::string& name, bool folder, FileSelCtrl::TypeNames& names, std::string& icon) override {
    std::string type;
    const bool known = DescribeOne(name, folder, type, icon);
    names.fill(type);
    return known;
  }
  bool DescribeOne(const std::string& name, bool folder, std::string& type, std::string& icon) {
    asked.push_back(name);
    type = folder ? "Folder" : "File " + name;
    icon = "x";
    // The one unknown type. Type and icon are filled in even so, which means only the return value
    // says that there is no record.
    return name != "1.nope";
  }
  std::vector<std::string> asked;
};

TEST(IconRecords, ExtensionsShareRecordsAcrossCaseAndLiveOnAfterClear) {
  CFileSelIconManager icons;
  CountingTypeInfo info;
  icons.SetTypeInfo(&info);
  IconRecord* upper = icons.GetFileIcon("PHOTO.JPG");
  IconRecord* lower = icons.GetFileIcon("dir/x.jpg");
  EXPECT_EQ(upper, lower);
  IconRecord* none = icons.GetFileIcon("README");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(icons.GetFileIcon("a.nope"), nullptr);
  EXPECT_EQ(icons.GetFileIcon("b.NOPE"), nullptr);  // not cached: asked again
  // Six lookups, four questions: both jpg names became "1.jpg" and were asked once, a name without
  // extension became "1", and the unknown extension was asked on each lookup.
  EXPECT_EQ(info.asked, (std::vector<std::string>{"1.jpg", "1", "1.nope", "1.nope"}));
  icons.Clear();
  // Clear must not invalidate pointers already handed out: the same record comes back and still
  // has its type name.
  EXPECT_EQ(icons.GetFileIcon("y.jpg"), upper);
  EXPECT_EQ(upper->TypeName(0), "File 1.jpg");
  // Neither case nor a closing slash makes a folder path different.
  EXPECT_EQ(icons.GetFolderIcon("/Home"), icons.GetFolderIcon("/home/"));
}

TEST(ShippedFiles, TheResourceFolderParses) {
  // File names are appended directly, so the macro's value has to end with a slash.
  const std::string dir = SELVO_SHIPPED_RESOURCE;
  TiXmlDocument types;
  ASSERT_TRUE(types.LoadFile((dir + "FileType.xml").c_str()));
  ASSERT_NE(types.RootElement()->FirstChildElement("Document"), nullptr);
  PublicResourceValues v;
  ASSERT_TRUE(LoadSkinData(dir + "Eng/FileSelCtrl.xml", v));
  EXPECT_EQ(v.CheckStateFile, "CheckState.bmp");
  EXPECT_EQ(v.SplitterWidth, 1);
  EXPECT_EQ(GetMonthCaption(0), "January");
  // Loading the skin also set the shared captions, and this test has no fixture to reset them.
  ResetCaptions();
}

class ShippedTypes : public BrowserTest {};

TEST_F(ShippedTypes, TheShippedFileTypeXmlFilesTextUnderDocument) {
  CFileTypeNode root(&M(), nullptr, "All", 0, false, true, CATEGORY_ROOT, INSERT_LAST);
  root.AddRef();  // kept alive by the stack object; Release never reaches zero
  root.BuildChildren(std::string(SELVO_SHIPPED_RESOURCE) + "FileType.xml");
  ASSERT_EQ(root.GetChildren()->size(), 6u);
  // The casts go by position in the shipped file: graphics is the first group and documents the
  // third. Reordering the groups there breaks this test.
  auto* document = static_cast<CFileTypeNode*>((*root.GetChildren())[2]);
  auto* graphics = static_cast<CFileTypeNode*>((*root.GetChildren())[0]);
  EXPECT_NE(document->FindExtension("txt"), nullptr);
  EXPECT_NE(graphics->FindExtension("jpg"), nullptr);
  EXPECT_NE(graphics->FindExtension("png"), nullptr);
  EXPECT_EQ(document->FindExtension("jpg"), nullptr);
}

}  // namespace
}  // namespace browsertest
