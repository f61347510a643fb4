// The right pane's values in the skin file.

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "filesel/model/RightViewSkin.h"

namespace {

using namespace FileSelCtrl;

// The skin starts with its defaults, so whatever the XML leaves out keeps them. The document is
// gone when this returns, so the skin must hold its own copies of the texts.
RightViewSkin Read(const char* xml) {
  TiXmlDocument doc;
  doc.Parse(xml);
  RightViewSkin skin;
  ReadRightViewSkin(doc.RootElement(), skin);
  return skin;
}

TEST(RightViewSkin, ColumnsEndAtTheFirstWithoutAWidth) {
  // A missing column element keeps its default, but one that is present without a Width ends the
  // list there: Column2 without one leaves just Name. A heading of 20 characters is refused on its
  // own; its column stays, under the default heading.
  struct Case {
    const char* what;
    const char* xml;
    std::vector<std::string> headings;
  } cases[] = {
      {"no element", "<Skin/>", {"Name", "Date", "Type", "Size", "Path", "State"}},
      {"renamed and resized", "<Skin><FileListCtrl><Column1 Name=\"Nom\" Width=\"300\"/></FileListCtrl></Skin>",
       {"Nom", "Date", "Type", "Size", "Path", "State"}},
      {"Column2 without Width", "<Skin><FileListCtrl><Column2 Name=\"When\"/></FileListCtrl></Skin>", {"Name"}},
      {"a heading too long stays", "<Skin><FileListCtrl><Column1 Name=\"01234567890123456789\" Width=\"9\"/></FileListCtrl></Skin>",
       {"Name", "Date", "Type", "Size", "Path", "State"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& col : Read(c.xml).ActiveColumns()) got.push_back(col.heading);
    EXPECT_EQ(got, c.headings) << c.what;
  }
  // Column1 in the file is columns[0] here: the file counts from 1.
  EXPECT_EQ(Read("<Skin><FileListCtrl><Column1 Name=\"Nom\" Width=\"300\"/></FileListCtrl></Skin>").columns[0].width, 300);
}

TEST(RightViewSkin, TheLoadingTipIsCutOnACharacterBoundary) {
  EXPECT_EQ(Read("<Skin/>").tipOfLoading, "Loading...");
  EXPECT_EQ(Read("<Skin><PreviewWnd><Eng><TipOfLoading>Wait</TipOfLoading></Eng></PreviewWnd></Skin>").tipOfLoading,
            "Wait");
  // 258 ASCII bytes and a two-byte character straddling byte 259: the character goes whole.
  const std::string long_text = std::string(258, 'w') + "é" + "tail";
  // There are 258 + 2 = 260 bytes before the tail. A cut at 259 would keep half of the é, so the
  // text ends at 258.
  const std::string xml = "<Skin><PreviewWnd><Eng><TipOfLoading>" + long_text + "</TipOfLoading></Eng></PreviewWnd></Skin>";
  EXPECT_EQ(Read(xml.c_str()).tipOfLoading, std::string(258, 'w'));
  // An empty element counts as a missing one, so the default text stays.
  EXPECT_EQ(Read("<Skin><PreviewWnd><Eng><TipOfLoading/></Eng></PreviewWnd></Skin>").tipOfLoading, "Loading...");
}

TEST(RightViewSkin, WhatIsWrittenReadsBackTheSame) {
  RightViewSkin skin;
  skin.columns[1].heading = "Datum";
  skin.columns[2].width = 90;
  skin.selectAll = "Alle wählen";
  skin.iconStripHeight = 40;
  skin.headerHover = 0x123456;
  skin.buttonPos = 150;
  skin.stateTexts[3] = "Gut";
  TiXmlDocument doc;
  TiXmlElement root("Skin");
  WriteRightViewSkin(&root, skin);
  // TinyXML inserts a copy of the element, so root has to be filled before this; later changes to
  // it would not reach doc.
  doc.InsertEndChild(root);
  // This one starts from the defaults, so a value that was not written would come back as its
  // default.
  RightViewSkin back;
  ReadRightViewSkin(doc.RootElement(), back);
  ASSERT_EQ(back.ActiveColumns().size(), 6u);
  EXPECT_EQ(back.columns[2].width, 90);
  EXPECT_EQ(back.columns[1].heading, "Datum");
  EXPECT_EQ(back.selectAll, "Alle wählen");
  EXPECT_EQ(back.iconStripHeight, 40);
  EXPECT_EQ(back.headerHover, 0x123456u);
  EXPECT_EQ(back.buttonPos, 150);
  EXPECT_EQ(back.stateTexts[3], "Gut");
  // A present element's missing value reads 0.
  EXPECT_EQ(Read("<Skin><RightCommand/></Skin>").buttonPos, 0);
}

}  // namespace
