// The preview's texts in the skin file: read with their byte limits, written back whole, the
// partition label fed from them, and the warning bar's own text cut on a character boundary.

#include "filesel/preview/PreviewTexts.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

#include "filesel/model/BindingNode.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace FileSelCtrl {
namespace {

// Parse errors are not reported here, so a caller that goes on to use the root element must pass
// well-formed text. The encoding is fixed to UTF-8 rather than detected from the content.
TiXmlDocument Parse(const std::string& xml) {
  TiXmlDocument doc;
  doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
  return doc;
}

TEST(PreviewTexts, ReadsWhatFitsAndKeepsTheRest) {
  // Both strings are too long for their fields. ReadPreviewWnd drops such a value whole and leaves
  // the default standing; it does not shorten it.
  const std::string longFont(20, 'F');
  const std::string longEmpty(60, 'e');
  TiXmlDocument doc = Parse(
      "<FileSelCtrl><PreviewWnd Font=\"" + longFont + "\" FontNumber=\"12\" Button=\"Vorschau\" "
      "crCharNormal=\"255\"><TextResource>"
      "<Filename>Dateiname</Filename><EmptyDir>" + longEmpty + "</EmptyDir>"
      "<LostPartition>Verlorene Partition</LostPartition><ImgPreview>Bild</ImgPreview>"
      "</TextResource></PreviewWnd></FileSelCtrl>");
  PreviewWndValues v;
  ReadPreviewWnd(doc.RootElement(), v);
  EXPECT_EQ(v.Font, "Arial");  // 20 bytes do not fit a 20-byte buffer
  EXPECT_EQ(v.FontNumber, 12);
  EXPECT_EQ(v.Button, "Vorschau");
  EXPECT_EQ(v.crCharNormal, 255u);
  EXPECT_EQ(v.crIconBorder, UiCtrl::MakeColorRef(214, 229, 245));
  EXPECT_EQ(v.Filename.value, "Dateiname");
  EXPECT_EQ(v.EmptyDir.value, "This folder is empty!");
  EXPECT_EQ(v.ImgPreview.value, "Bild");
  EXPECT_EQ(v.CanNotPreview.value, "Cannot preview this file.");
  // ReadPreviewWnd also stores the partition text outside v, where GetLostPartitionText finds it.
  EXPECT_EQ(GetLostPartitionText(), "Verlorene Partition");

  // A file without PreviewWnd changes nothing.
  PreviewWndValues untouched;
  TiXmlDocument empty = Parse("<FileSelCtrl/>");
  ReadPreviewWnd(empty.RootElement(), untouched);
  EXPECT_EQ(untouched.Button, "Preview");
  // The stored label outlives this test, so the built-in text is put back; otherwise later tests
  // in the same process would still get "Verlorene Partition".
  SetLostPartitionText(PreviewWndValues().LostPartition.value);
}

// The round trip stays in the element tree, with no text printed or parsed in between. Four fields
// are changed; the rest are written with their defaults.
TEST(PreviewTexts, WrittenValuesReadBackTheSame) {
  PreviewWndValues written;
  written.Button = "Voir";
  // The bytes 0x12, 0x34 and 0x56 all differ, so swapped colour channels would show when the value
  // is read back.
  written.crIconBorder = 0x123456;
  written.NotSupportOffice.value = "Ni Word ni Excel — pas de vue.";
  written.UncompletedWarning.value = "Analyse en pause";
  TiXmlDocument doc;
  TiXmlElement root("FileSelCtrl");
  WritePreviewWnd(&root, written);
  // InsertEndChild stores a copy of root, so WritePreviewWnd has to fill it first; later changes
  // to root would not reach doc.
  doc.InsertEndChild(root);

  const TiXmlElement* texts = doc.RootElement()->FirstChildElement("PreviewWnd")->FirstChildElement("TextResource");
  ASSERT_NE(texts, nullptr);
  // The order of the written elements is pinned too: TipOfLoading comes first, and FilePreview
  // directly follows Unknown.
  EXPECT_STREQ(texts->FirstChildElement()->Value(), "TipOfLoading");
  EXPECT_STREQ(texts->FirstChildElement("Unknown")->NextSiblingElement()->Value(), "FilePreview");

  PreviewWndValues read;
  ReadPreviewWnd(doc.RootElement(), read);
  EXPECT_EQ(read.Button, "Voir");
  EXPECT_EQ(read.crIconBorder, 0x123456u);
  EXPECT_EQ(read.NotSupportOffice.value, written.NotSupportOffice.value);
  EXPECT_EQ(read.UncompletedWarning.value, "Analyse en pause");
  EXPECT_EQ(read.ButtonCharWeight, 900);
}

TEST(PreviewTexts, TheWarningBarTextIsCutOnACharacterBoundary) {
  testsupport::TempDir dir;
  struct Case {
    const char* what;
    std::string xml;
    std::string expected;
  };
  const std::string fits(259, 'a');
  // At most 259 bytes are kept. This text has 258 + 2 = 260, and a plain cut at 259 would leave
  // the lone lead byte 0xC3, so the whole character goes and 258 bytes remain.
  const std::string split = std::string(258, 'a') + "\xC3\xA9";  // é would end at byte 260
  // The root is named R throughout, so the reader does not depend on the root's name. Where the
  // text cannot be found the result is empty, not a built-in default as with ReadPreviewWnd.
  const Case cases[] = {
      {"fits", "<R><PreviewWnd><TextResource><UncompletedWarning>" + fits + "</UncompletedWarning></TextResource></PreviewWnd></R>", fits},
      {"cut before a split character", "<R><PreviewWnd><TextResource><UncompletedWarning>" + split + "</UncompletedWarning></TextResource></PreviewWnd></R>", std::string(258, 'a')},
      {"no text element", "<R><PreviewWnd><TextResource/></PreviewWnd></R>", ""},
      {"no PreviewWnd", "<R/>", ""},
      {"not XML", "<R", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites the same file, so the reader has to load it afresh on every call.
    testsupport::WriteFileText(dir.file("FileSelCtrl.xml"), c.xml);
    EXPECT_EQ(ReadUncompletedWarning(dir.file("FileSelCtrl.xml")), c.expected);
  }
  EXPECT_EQ(ReadUncompletedWarning(dir.file("missing.xml")), "");
}

TEST(PreviewTexts, TheShippedSkinFileCarriesThePreviewTexts) {
  const std::string path = std::string(SELVO_SHIPPED_RESOURCE) + "Eng/FileSelCtrl.xml";
  EXPECT_FALSE(ReadUncompletedWarning(path).empty());
  TiXmlDocument doc;
  // A failed load must stop the test here, because the next line dereferences the root element.
  ASSERT_TRUE(doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8));
  const TiXmlElement* wnd = doc.RootElement()->FirstChildElement("PreviewWnd");
  ASSERT_NE(wnd, nullptr);
  // Only read is filled from the file; defaults keeps the built-in texts to compare against.
  PreviewWndValues defaults, read;
  ReadPreviewWnd(doc.RootElement(), read);
  EXPECT_EQ(read.Button, defaults.Button);
  EXPECT_EQ(read.FilePreview.value, defaults.FilePreview.value);
  EXPECT_EQ(read.NotSupport.value, defaults.NotSupport.value);
  // The shipped English layout words the partition folders better than the built-in default,
  // which stays for a layout that names none.
  EXPECT_EQ(read.LostPartition.value, "Lost partition");
  EXPECT_EQ(defaults.LostPartition.value, "Losted Partition");
}

}  // namespace
}  // namespace FileSelCtrl
