/*
 * Picks the launcher's messages by a language value from the registry. The value becomes a code,
 * the code a file name, and the file's entries replace the built-in English texts one by one. The
 * last two functions turn the chosen texts into what a window shows.
 */
#include "launcher/LauncherTexts.h"

#include <sys/stat.h>

#include "platform/IniFile.h"
#include "platform/Registry.h"

namespace {
// Each name serves twice, as the registry value to match and as the middle of the file name, so
// changing one changes both. Null stands for the built-in language.
const char* LanguageName(int code) {
  switch (code) {
    case 1: return "Chinese";
    case 3: return "Deutsch";
    case 4: return "Japanese";
    case 5: return "French";
    case 6: return "Spanish";
    case 7: return "BrazilianPortuguese";
    default: return nullptr;
  }
}

// Must list just the codes that LanguageName knows: GetLanguageCode compares the value with the
// result, and a null there would be undefined behaviour.
constexpr int kLanguageCodes[] = {1, 3, 4, 5, 6, 7};

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ReadText(const std::string& file, const char* key, const char* fallback) {
  return IniFile::HasKey(file, "strings", key) ? IniFile::ReadString(file, "strings", key) : fallback;
}
}  // namespace

int GetLanguageCode() {
  std::string value;
  if (!RegistryReadString(kLauncherLanguageKey, "Language", value)) return 2;
  for (int code : kLanguageCodes) {
    if (value == LanguageName(code)) return code;
  }
  return 2;
}

std::string LanguageFileName(int code) {
  const char* name = LanguageName(code);
  return name ? std::string("SelvoLoader.") + name + ".ini" : std::string();
}

LauncherTexts BuiltInLauncherTexts() {
  return {kBuiltInCaption,      kBuiltInNotAdministrator, kBuiltInNotNtFamily,
          kBuiltInCrashStopped, kBuiltInCrashReport,      kBuiltInCrashLoad, kBuiltInNoDisplay};
}

LauncherTexts LoadLauncherTexts(const std::string& folder) {
  LauncherTexts texts = BuiltInLauncherTexts();
  std::string name = LanguageFileName(GetLanguageCode());
  if (name.empty()) return texts;
  std::string file = folder + name;
  if (!IsRegularFile(file)) return texts;  // no language library: the launcher's own table
  texts.caption = ReadText(file, "346", kCaptionBeforeLoad);
  texts.notAdministrator = ReadText(file, "473", kBuiltInNotAdministrator);
  texts.notNtFamily = ReadText(file, "474", kBuiltInNotNtFamily);
  texts.crashStopped = ReadText(file, "475", kBuiltInCrashStopped);
  texts.crashReport = ReadText(file, "476", kBuiltInCrashReport);
  texts.crashLoad = ReadText(file, "477", kBuiltInCrashLoad);
  texts.noDisplay = ReadText(file, "478", kBuiltInNoDisplay);
  return texts;
}

std::string WindowCaption(const LauncherTexts& texts) {
  // A caption of blanks alone gives an empty string. Otherwise both ends are trimmed: "Bravik
  // Rescuvo " has first = 0 and its last non-blank at 13, so 14 characters stay.
  const size_t first = texts.caption.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return texts.caption.substr(first, texts.caption.find_last_not_of(" \t") - first + 1);
}

std::string CrashNoticeText(const LauncherTexts& texts, const std::string& reportPath) {
  std::string text = texts.crashStopped;
  // Without a path the heading goes too, so it never stands above nothing.
  if (!reportPath.empty()) text += "\n\n" + texts.crashReport + "\n" + reportPath;
  return text + "\n\n" + texts.crashLoad;
}
