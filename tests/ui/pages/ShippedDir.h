#pragma once
// The shipped skin (Resource.xml, the six language files, the generated pictures) copied into a temporary
// program folder, the language set to it and the caches emptied on both ends; and a pump that
// runs the GUI thread's events until a condition holds.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/Language.h"
#include "tests/support/TempDir.h"
#include "uikit/core/LayoutXml.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/SkinState.h"

namespace testsupport {

class ShippedDir {
 public:
  ShippedDir() {
    namespace fs = std::filesystem;
    for (const char* name : {"Resource.xml", "English.dat", "Japanese.dat", "Deutsch.dat", "French.dat", "Spanish.dat",
                             "Portuguesa(Br).dat"})
      fs::copy_file(std::string(SELVO_SHIPPED_DIR) + name, dir_.file(name));
    fs::copy(std::string(SELVO_SHIPPED_DIR) + "skin", dir_.file("skin"), fs::copy_options::recursive);
    Reset();
    SetCurrentLanguageFile(0, "English.dat");
  }
  ~ShippedDir() { Reset(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  // Adds lines to English.dat (a later duplicate key loses: the first match wins).
  void PrependLanguage(const std::string& lines) {
    std::string text;
    {
      std::ifstream in(file("English.dat"));
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    text.replace(text.find("[string]\n"), 9, "[string]\n" + lines);
    std::ofstream(file("English.dat")) << text;
  }

 private:
  static void Reset() {
    UiCtrl::CUIResourceManager::Instance()->Shutdown();
    UiCtrl::ResetSkinStateForTesting();
    UiCtrl::ResetLayoutForTesting();
  }
  ProgramDirOverride dir_;
};

// Runs posted events until done() holds; false after limitMs.
inline bool PumpUntil(const std::function<bool()>& done, int limitMs = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return done();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

inline void SaveShot(QWidget& w, const char* name) {
  QDir().mkpath(SELVO_SHOTS_DIR);
  w.grab().save(QString(SELVO_SHOTS_DIR) + name);
}

}  // namespace testsupport
