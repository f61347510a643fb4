// Every page and dialog in every shipped language: each one-line text must fit the item that
// draws it, measured with the item's own font. Items come from the layout file as the windows
// build them (buttons, labels, links, check boxes of every section); the texts the windows draw
// themselves into fixed places are listed below with their fonts and widths. A failure lists
// every language, window and key that does not fit, so that the translation can be shortened.

#include <QApplication>
#include <QFontMetrics>
#include <QWidget>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "platform/Language.h"
#include "platform/Paths.h"
#include "tests/ui/dialogs/ShippedSkinDir.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/VersionInfo.h"
#include "ui/dialogs/AboutDlg.h"
#include "uikit/skin/ItemFactory.h"
#include "uikit/skin/ResourceManager.h"

namespace {

using UiCtrl::CUIResourceManager;

// Numbers as wide as a long scan shows them.
std::string Fill(std::string text, const std::vector<std::string>& values) {
  size_t next = 0;
  for (size_t i = 0; i < text.size() && next < values.size(); ++i) {
    if (text[i] != '%') continue;
    size_t j = i + 1;
    while (j < text.size() && std::string("0123456789.-lh").find(text[j]) != std::string::npos) ++j;
    if (j >= text.size()) break;
    text.replace(i, j - i + 1, values[next]);
    i += values[next].size() - 1;
    ++next;
  }
  return text;
}

std::string FoundCountPiece() {
  std::string format = GetLangString("FoundFileTip1");
  format = format.substr(0, format.find('('));
  return Fill(format, {"1234567"});
}

// The texts the windows draw themselves: window, key, font, the width they have.
struct DrawnText {
  const char* window;
  const char* key;
  int height, weight;
  int width;
  std::string (*compose)(const char* key);  // null: the key's text as it stands
};

std::string Plain(const char* key) { return GetLangString(key); }

const DrawnText kDrawnTexts[] = {
    {"About", "Version", 16, 600, 135, nullptr},
    {"About", "Homepage", 16, 600, 135, nullptr},
    {"SelExportPath", "FolderPath", 16, 100, 150, nullptr},
    {"SelExportPath", "DontSaveInSrc", 16, 100, 530, nullptr},
    // The scan strip of a 1000-pixel window: status, time line, summary, search field.
    {"RecoveryProgress", "Searching", 16, 100, 784 - 66, [](const char* k) { return Plain(k) + FoundCountPiece(); }},
    {"RecoveryProgress", "Pause", 16, 100, 784 - 66, [](const char* k) { return Plain(k) + FoundCountPiece(); }},
    {"RecoveryProgress", "ScanStopped", 16, 100, 784 - 66, nullptr},
    {"RecoveryProgress", "ScanCompleted", 16, 100, 784 - 66, nullptr},
    {"RecoveryProgress", "ImportOk", 16, 100, 784 - 66, nullptr},
    {"RecoveryProgress", "LeftTime", 15, 100, 746 - 66, [](const char* k) { return Plain(k) + Plain("CalcTime"); }},
    {"RecoveryProgress", "ReConsultTree", 15, 100, 746 - 66, nullptr},
    {"RecoveryProgress", "FoundFileTip", 15, 100, 300,
     [](const char* k) { return Fill(Plain(k), {"1234567", "9999.99", "MB"}); }},
    {"RecoveryProgress", "Find", 15, 100, 200 - 26, nullptr},
    // The scan page's footer: the selected files, up to the Home button.
    {"RecoveryGraph", "SelectedFileTip", 16, 100, 998 - 270 - 12 - 16,
     [](const char* k) { return Fill(Plain(k), {"1234567", "9999.99", "GB"}); }},
};

// The deep-scan button's width by language (the strip sizes it in code).
int DeepScanWidth(int language) {
  switch (language) {
    case 1: return 118;
    case 2: return 108;
    case 3: return 68;
    default: return 88;
  }
}

std::vector<std::string> SectionsWithItems() {
  std::vector<std::string> out;
  TiXmlDocument doc;
  if (!doc.LoadFile((GetModuleDir() + "Resource.xml").c_str())) return out;
  for (const TiXmlElement* s = doc.RootElement()->FirstChildElement(); s; s = s->NextSiblingElement())
    if (s->FirstChildElement("Item")) out.push_back(s->Value());
  return out;
}

TEST(LayoutFit, EveryTextFitsItsItemInEveryLanguage) {
  testsupport::ShippedSkinDir skin;
  const std::vector<std::string> sections = SectionsWithItems();
  ASSERT_GT(sections.size(), 10u);
  std::vector<std::string> tooWide;
  auto check = [&](int language, const std::string& window, const std::string& key, const QString& text,
                   const QFont& font, int width) {
    const int need = QFontMetrics(font).horizontalAdvance(text);
    if (need > width)
      tooWide.push_back(std::string(UiCtrl::LanguageFileName(language)) + " " + window + " " + key + ": \"" +
                        text.toStdString() + "\" needs " + std::to_string(need) + " of " + std::to_string(width));
  };
  for (int language = 0; language < UiCtrl::kLanguageCount; ++language) {
    ASSERT_GE(SetCurrentLanguageFile(language, UiCtrl::LanguageFileName(language)), 0);
    ASSERT_FALSE(GetLangString("OK").empty()) << UiCtrl::LanguageFileName(language);
    for (const std::string& section : sections) {
      QWidget host;
      UiCtrl::UiItemMap items;
      // The file-type page builds its buttons large.
      UiCtrl::CreateUiItemsFromXml(section.c_str(), &host, items, section == "SelFileType" ? 1 : 0);
      for (const auto& [id, item] : items) {
        UiCtrl::TextRoom room;
        if (!item->GetTextRoom(room)) continue;
        const std::string key = item->captionKey().empty() ? "#" + std::to_string(id) : item->captionKey();
        if (section == "RecoveryProgress" && id == 407) room.width = DeepScanWidth(language) - 8;
        check(language, section, key, room.text, room.font, room.width);
      }
    }
    // The about box's wrapped texts follow each other and end above its footer.
    {
      CUIResourceManager* r = CUIResourceManager::Instance();
      const auto places = UiDialogs::AboutDlg::PlaceTexts(
          r->GetFont(16, 600, false), r->GetFont(16, 100, false), QString::fromStdString(Plain("AboutBK")),
          QString::fromStdString(Plain("AboutDesc")), UiDialogs::AboutDlg::NoticeText(UiCtrl::kCopyrightText));
      if (places.notice.bottom() > UiDialogs::AboutDlg::kFooterTop)
        tooWide.push_back(std::string(UiCtrl::LanguageFileName(language)) + " About AboutLicence: the notice ends at " +
                          std::to_string(places.notice.bottom()) + " below " +
                          std::to_string(UiDialogs::AboutDlg::kFooterTop));
    }
    for (const DrawnText& d : kDrawnTexts) {
      const std::string text = d.compose ? d.compose(d.key) : Plain(d.key);
      check(language, d.window, d.key, QString::fromStdString(text),
            CUIResourceManager::Instance()->GetFont(d.height, d.weight, false), d.width);
    }
  }
  SetCurrentLanguageFile(0, "English.dat");
  std::string list;
  for (const std::string& line : tooWide) list += "\n  " + line;
  EXPECT_TRUE(tooWide.empty()) << tooWide.size() << " texts do not fit:" << list;
}

// The browser's texts of each language folder in the places the browser gives them: the column
// headings in their default widths (the first after its check box), the three tree tabs side by
// side in the 240-pixel left pane (each caption plus 20, from x 6, 1 apart) and the search tab
// in the search layout's 500, the preview pane's button. Fonts as the browser draws them: the
// tab strip's Arial 10, the header's and the button's the application's.
TEST(LayoutFit, TheBrowserTextsFitInEveryLanguage) {
  const QFont tabFont(QStringLiteral("Arial"), 10);
  const QFont appFont = QApplication::font();
  std::vector<std::string> tooWide;
  auto check = [&](const char* folder, const std::string& key, const QString& text, const QFont& font, int width) {
    const int need = QFontMetrics(font).horizontalAdvance(text);
    if (need > width)
      tooWide.push_back(std::string(folder) + " " + key + ": \"" + text.toStdString() + "\" needs " +
                        std::to_string(need) + " of " + std::to_string(width));
  };
  for (const char* folder : {"Eng", "Jpn", "Ger", "Fra", "Spa", "Por(Br)"}) {
    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile((std::string(SELVO_SHIPPED_DIR) + "Resource/" + folder + "/FileSelCtrl.xml").c_str(),
                             TIXML_ENCODING_UTF8))
        << folder;
    const TiXmlElement* root = doc.RootElement();
    const TiXmlElement* tabs = root->FirstChildElement("TreeName");
    const TiXmlElement* list = root->FirstChildElement("FileListCtrl");
    const TiXmlElement* pane = root->FirstChildElement("PreviewWnd");
    ASSERT_TRUE(tabs && list && pane) << folder;
    int right = 6;
    for (int n = 0; n < 3; ++n) {
      const QString caption = QString::fromUtf8(tabs->Attribute(("TreeName" + std::to_string(n)).c_str()));
      right += QFontMetrics(tabFont).horizontalAdvance(caption) + 20 + 1;
    }
    if (right > 240) tooWide.push_back(std::string(folder) + " TreeName0-2: the tabs end at " + std::to_string(right) + " of 240");
    check(folder, "TreeName3", QString::fromUtf8(tabs->Attribute("TreeName3")), tabFont, 500 - right - 40);
    for (int n = 1; n <= 4; ++n) {
      const TiXmlElement* column = list->FirstChildElement(("Column" + std::to_string(n)).c_str());
      ASSERT_TRUE(column) << folder << " Column" << n;
      int width = 0;
      column->QueryIntAttribute("Width", &width);
      check(folder, "Column" + std::to_string(n), QString::fromUtf8(column->Attribute("Name")), appFont,
            width - (n == 1 ? 32 : 6));
    }
    check(folder, "PreviewWnd/Button", QString::fromUtf8(pane->Attribute("Button")), appFont, 85 - 8);
  }
  std::string lines;
  for (const std::string& line : tooWide) lines += "\n  " + line;
  EXPECT_TRUE(tooWide.empty()) << tooWide.size() << " browser texts do not fit:" << lines;
}

}  // namespace
