#pragma once
// A program folder holding the shipped layout, the six language files and generated pictures, for the
// dialogs' tests; the scripted prompts are installed while it lives.

#include <filesystem>
#include <string>

#include "platform/Language.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TempDir.h"
#include "uikit/core/IPrompts.h"
#include "uikit/skin/ResourceManager.h"

namespace testsupport {

class ShippedSkinDir {
 public:
  ShippedSkinDir() {
    namespace fs = std::filesystem;
    for (const char* name : {"Resource.xml", "English.dat", "Japanese.dat", "Deutsch.dat", "French.dat", "Spanish.dat",
                             "Portuguesa(Br).dat"})
      fs::copy_file(std::string(SELVO_SHIPPED_DIR) + name, dir.file(name));
    fs::copy(std::string(SELVO_SHIPPED_DIR) + "skin", dir.file("skin"), fs::copy_options::recursive);
    SetCurrentLanguageFile(0, "English.dat");
    UiCtrl::CUIResourceManager::Instance()->ClearPictureCache();
    UiCtrl::SetPrompts(&prompts);
  }
  ~ShippedSkinDir() {
    UiCtrl::SetPrompts(nullptr);
    UiCtrl::CUIResourceManager::Instance()->ClearPictureCache();
  }
  ProgramDirOverride dir;
  ScriptedPrompts prompts;
};

}  // namespace testsupport
