// The six language files shipped beside the program: every file has exactly the keys of
// English.dat, no value is empty where the English one is not, and every format text keeps the
// English placeholders in the same order (a swapped or lost "%d" would print garbage or read a
// wrong argument). The files are read from the source tree, as they are shipped.

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <fstream>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "uikit/core/LanguageConfig.h"

namespace {

struct Entry {
  std::string key, value;
};

// The [string] section of a language file, keys in file order.
std::vector<Entry> ReadStrings(const std::string& path) {
  std::ifstream in(path);
  std::vector<Entry> out;
  std::string line;
  bool inStrings = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      inStrings = line == "[string]";
      continue;
    }
    const size_t eq = line.find('=');
    if (inStrings && eq != std::string::npos) out.push_back({line.substr(0, eq), line.substr(eq + 1)});
  }
  return out;
}

// The printf conversions of a text in order ("%d", "%.2f", "%lld"); "%%" is no placeholder.
std::vector<std::string> Placeholders(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 1 < text.size() && text[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && std::string("0123456789.-+ #lhzjt").find(text[j]) != std::string::npos) ++j;
    if (j < text.size()) out.push_back(text.substr(i, j - i + 1));
    i = j;
  }
  return out;
}

std::string Join(const std::vector<std::string>& v) {
  std::ostringstream s;
  for (const auto& x : v) s << x << ' ';
  return s.str();
}

TEST(LanguageFiles, PlaceholdersAreFoundInOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"Found %d files (%.2f %s).", "%d %.2f %s "},
      {"   %lld files found", "%lld "},
      {"100%% done, %d left", "%d "},
      {"no placeholder", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Join(Placeholders(text)), want) << text;
}

TEST(LanguageFiles, EveryLanguageHasTheEnglishKeysAndPlaceholders) {
  const std::string dir = SELVO_SKIN_DATA_DIR;
  const std::vector<Entry> english = ReadStrings(dir + "English.dat");
  ASSERT_GT(english.size(), 100u);
  std::map<std::string, std::string> englishValues;
  for (const Entry& e : english) {
    EXPECT_TRUE(englishValues.emplace(e.key, e.value).second) << "English.dat repeats " << e.key;
  }
  for (int index = 1; index < UiCtrl::kLanguageCount; ++index) {
    const std::string file = UiCtrl::LanguageFileName(index);
    SCOPED_TRACE(file);
    const std::vector<Entry> entries = ReadStrings(dir + file);
    ASSERT_FALSE(entries.empty()) << "missing or empty";
    std::map<std::string, std::string> values;
    for (const Entry& e : entries) {
      EXPECT_TRUE(values.emplace(e.key, e.value).second) << "repeated key " << e.key;
      EXPECT_TRUE(englishValues.count(e.key)) << "key not in English.dat: " << e.key;
    }
    for (const auto& [key, value] : englishValues) {
      auto it = values.find(key);
      if (it == values.end()) {
        ADD_FAILURE() << "missing key " << key;
        continue;
      }
      if (!value.empty()) {
        EXPECT_FALSE(it->second.empty()) << "empty text of " << key;
      }
      EXPECT_EQ(Join(Placeholders(it->second)), Join(Placeholders(value))) << "placeholders of " << key;
      // The found count is cut before its first "(" to follow the status text.
      if (key == "FoundFileTip1") {
        EXPECT_NE(it->second.find('('), std::string::npos);
      }
      // The about box names the licence the program is under (LICENSE) in every language.
      if (key == "AboutLicence") {
        EXPECT_NE(it->second.find("GPL-3.0-or-later"), std::string::npos);
      }
    }
  }
}

// The browser's texts of one language folder: "element/attribute" or "element/child" (a text
// element) to its value, attributes that hold numbers or picture names left out.
std::map<std::string, std::string> BrowserTexts(const std::string& path) {
  std::map<std::string, std::string> out;
  TiXmlDocument doc;
  if (!doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8) || !doc.RootElement()) return out;
  const auto walk = [&out](const auto& self, const TiXmlElement* e, const std::string& at) -> void {
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      const std::string value = a->Value();
      const bool number = !value.empty() && std::isdigit(static_cast<unsigned char>(value[0])) &&
                          value.find_first_not_of("0123456789") == std::string::npos;
      const bool picture = value.size() > 4 && value.compare(value.size() - 4, 4, ".bmp") == 0;
      if (!number && !picture) out[at + "/" + a->Name()] = value;
    }
    if (!e->FirstChildElement() && e->GetText()) out[at] = e->GetText();
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
      self(self, c, at + "/" + c->Value());
  };
  walk(walk, doc.RootElement(), doc.RootElement()->Value());
  return out;
}

// Each language folder's browser file has exactly the English texts, none empty: a text missing
// in one language would keep whatever the language before it left in the browser.
TEST(LanguageFiles, EveryBrowserFileHasTheEnglishTexts) {
  const std::string dir = SELVO_BROWSER_DATA_DIR;
  const std::map<std::string, std::string> english = BrowserTexts(dir + "Eng/FileSelCtrl.xml");
  ASSERT_TRUE(english.count("FileSelCtrl/TreeName/TreeName0"));
  ASSERT_TRUE(english.count("FileSelCtrl/FileListCtrl/Column1/Name"));
  ASSERT_TRUE(english.count("FileSelCtrl/PreviewWnd/TextResource/EmptyDir"));
  for (const char* folder : {"Jpn", "Ger", "Fra", "Spa", "Por(Br)"}) {
    SCOPED_TRACE(folder);
    const std::map<std::string, std::string> texts = BrowserTexts(dir + folder + "/FileSelCtrl.xml");
    for (const auto& [key, value] : english) {
      auto it = texts.find(key);
      if (it == texts.end()) {
        ADD_FAILURE() << "missing " << key;
        continue;
      }
      EXPECT_FALSE(it->second.empty()) << "empty " << key;
      EXPECT_EQ(Join(Placeholders(it->second)), Join(Placeholders(value))) << "placeholders of " << key;
    }
    for (const auto& [key, value] : texts) EXPECT_TRUE(english.count(key)) << "not in English: " << key;
  }
}

}  // namespace
