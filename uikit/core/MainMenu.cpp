/*
 * Builds the menu as plain data from the layout section, maps a chosen language item back to its
 * file, and translates device events into the posts the main window makes. BuildMainMenu fills the
 * entries and the list of language files in one pass, and LanguageFileForCommand relies on that
 * list's order. Texts and file names are copied into strings, so the menu does not depend on the
 * XML document afterwards.
 */
#include "uikit/core/MainMenu.h"

#include <cstring>
#include <tinyxml.h>

#include "uikit/core/LanguageConfig.h"

namespace UiCtrl {

namespace {

// A missing or non-numeric attribute gives 0, which the callers treat as no id or no icon.
int IntAttribute(const TiXmlElement* e, const char* name) {
  int value = 0;
  return e->QueryIntAttribute(name, &value) == TIXML_SUCCESS ? value : 0;
}

}  // namespace

MainMenu BuildMainMenu(const TiXmlElement* section, int canSwitchLanguage, int currentLanguage,
                       std::string (*textOf)(const char* key),
                       std::string (*rawTextOf)(const char* key)) {
  MainMenu menu;
  if (!section) return menu;
  for (const TiXmlElement* e = section->FirstChildElement(); e; e = e->NextSiblingElement()) {
    MenuEntry entry;
    // With switching off, a language element is handled like an ordinary one and is dropped unless
    // it has its own id and caption.
    if (canSwitchLanguage && std::strstr(e->Value(), "Language")) {
      int index = 0;
      for (const TiXmlElement* item = e->FirstChildElement(); item;
           item = item->NextSiblingElement()) {
        const int id = IntAttribute(item, "Id");
        const char* caption = item->Attribute("caption");
        const char* file = item->Attribute("file");
        // Such an item takes no index, unlike one refused for its file name below.
        if (!id || !caption) continue;
        if (!file || !IsPlainLanguageFileName(file)) {
          // Keeps its place, so that the later items' ids still match their files.
          menu.languageFiles.emplace_back();
          ++index;
          continue;
        }
        MenuEntry language;
        language.id = id;
        language.text = rawTextOf(caption);
        // The index counts refused files too, so it can be compared with the stored language
        // number.
        language.checked = language.disabled = index == currentLanguage;
        language.iconId = IntAttribute(item, "iconId");
        menu.languageFiles.push_back(file);
        entry.submenu.push_back(std::move(language));
        ++index;
      }
      entry.text = textOf(e->Value());
    } else {
      entry.id = IntAttribute(e, "Id");
      const char* caption = e->Attribute("caption");
      if (!entry.id || !caption) continue;
      entry.text = textOf(caption);
    }
    entry.iconId = IntAttribute(e, "iconId");
    menu.entries.push_back(std::move(entry));
  }
  return menu;
}

// With files a, "" and c, id 102 gives index 2 and so c; id 101 gives "", just as an id past the
// list does.
std::string LanguageFileForCommand(const MainMenu& menu, int id) {
  const int index = id - kMenuLanguageFirst;
  if (index < 0 || static_cast<size_t>(index) >= menu.languageFiles.size()) return "";
  return menu.languageFiles[static_cast<size_t>(index)];
}

DevicePosts DeviceEventFor(DeviceAction action) {
  switch (action) {
    case DeviceAction::Add: return {0x8000, false, false};
    case DeviceAction::Remove: return {0x8004, true, false};
    case DeviceAction::Change: return {7, false, true};
  }
  // Reached only by a value outside the three enumerators; event 0 with both flags false asks for
  // no post.
  return {};
}

}  // namespace UiCtrl
