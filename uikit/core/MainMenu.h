#pragma once
// The main window's menu, built from the layout section "MenuItem", and the device events the
// main window reacts to.

#include <string>
#include <vector>

#include "uikit/core/IPrompts.h"

class TiXmlElement;

namespace UiCtrl {

// Menu commands.
inline constexpr int kMenuAbout = 1;
inline constexpr int kMenuHelp = 2;
inline constexpr int kMenuUpdate = 8;
inline constexpr int kMenuNews = 9;
inline constexpr int kMenuLanguageFirst = 100;
inline constexpr int kMenuLanguageLast = 199;

struct MainMenu {
  std::vector<MenuEntry> entries;
  // The language files in the order of their items (id - 100 is the index).
  std::vector<std::string> languageFiles;
};

// Entries from the section's children in document order. An element whose name contains
// "Language" becomes a submenu when canSwitchLanguage is nonzero: one item per child with a
// nonzero "Id", a "caption" and a plain "file" name (a name with '/' or a leading '.' is not
// listed); the item at the current language's index is checked and disabled. Item texts come
// from textOf(key); a language item's text is its caption key read as written (rawTextOf).
MainMenu BuildMainMenu(const TiXmlElement* section, int canSwitchLanguage, int currentLanguage,
                       std::string (*textOf)(const char* key),
                       std::string (*rawTextOf)(const char* key));

// The language file of a chosen language item, or "" when the index has no file (the choice
// is then refused with -1).
std::string LanguageFileForCommand(const MainMenu& menu, int id);

// A device event from the system's monitor, as the main window sees it.
enum class DeviceAction { Add, Remove, Change };
struct DevicePosts {
  int event = 0;           // 0x8000 arrival, 0x8004 remove complete, 7 nodes changed
  bool volumeRemoved = false;  // post 0x1C1A (letter 0)
  bool nodesChanged = false;   // post 0x1C1B
};
DevicePosts DeviceEventFor(DeviceAction action);

inline constexpr unsigned kWmMainRefreshTargets = 0x1C19;
inline constexpr unsigned kWmMainVolumeRemoved = 0x1C1A;
inline constexpr unsigned kWmMainDevnodesChanged = 0x1C1B;

}  // namespace UiCtrl
