/*
 * Stores the chosen language in Config.dat as an index and a file name, and goes back to that file
 * for each question, keeping no copy in the object. At startup ResolveStartupLanguage may first
 * take over the installer's choice, then reads the file name and replaces one that is not plain by
 * the English file. The index serves GetLanguage alone; the file name decides what startup
 * returns.
 */
#include "uikit/core/LanguageConfig.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/UsageReporter.h"

namespace UiCtrl {

namespace {

struct LanguageRow {
  const char* file;
  const char* installerName;
};
// The row number is the value stored under "Language", so moving a row would change what existing
// settings mean.
constexpr LanguageRow kLanguages[kLanguageCount] = {
    {"English.dat", "English"},  {"Japanese.dat", "Japanese"},
    {"Deutsch.dat", "Deutsch"},  {"French.dat", "French"},
    {"Spanish.dat", "Spanish"},  {"Portuguesa(Br).dat", "BrazilianPortuguese"},
};
// The order in which the installer's value is compared.
constexpr int kTakeoverOrder[kLanguageCount] = {2, 1, 0, 3, 4, 5};

constexpr const char kSection[] = "register";
constexpr const char kRegistryKey[] = "SOFTWARE\\Bravik\\Data recovery\\Language";
constexpr size_t kNameCapacity = 259;  // 260 characters with the terminator
constexpr size_t kShortBuffer = 32;

}  // namespace

const char* LanguageFileName(int index) {
  return index >= 0 && index < kLanguageCount ? kLanguages[index].file : nullptr;
}

const char* LanguageInstallerName(int index) {
  return index >= 0 && index < kLanguageCount ? kLanguages[index].installerName : nullptr;
}

CLanguageConfig& CLanguageConfig::Instance() {
  static CLanguageConfig instance;
  return instance;
}

std::string CLanguageConfig::ConfigPath() { return GetSettingsDir() + "Config.dat"; }

int CLanguageConfig::GetLanguage() const {
  return IniFile::ReadInt(ConfigPath(), kSection, "Language", 0);
}

// The file name is stored without being compared with the index's row; null is stored as an empty
// name, which the next startup reads as unusable and answers with English.dat.
int CLanguageConfig::SetLanguage(int index, const char* fileName) {
  if (index < 0 || index >= kLanguageCount) return -1;
  const std::string path = ConfigPath();
  IniFile::WriteString(path, kSection, "LanguageName", fileName ? fileName : "");
  char number[kShortBuffer];
  if (FormatToShortBuffer(number, "%d", index) < 0) return -1;
  IniFile::WriteString(path, kSection, "Language", number);
  return 0;
}

std::string CLanguageConfig::ResolveStartupLanguage() {
  const std::string path = ConfigPath();
  if (IniFile::ReadInt(path, kSection, "ReadReg", 0) == 0) {
    // Marked first, so that a missing registry value is not looked for again.
    IniFile::WriteString(path, kSection, "ReadReg", "1");
    std::string value;
    if (RegistryReadString(kRegistryKey, "Language", value)) {
      if (value.size() > kNameCapacity) value.resize(kNameCapacity);
      SendUsageText(8200, value.c_str());
      // The comparison is exact, including case. A value that matches no row writes neither key,
      // so the name read below is whatever was stored before, or English.dat.
      for (int index : kTakeoverOrder) {
        if (value == kLanguages[index].installerName) {
          char number[kShortBuffer];
          FormatToShortBuffer(number, "%d", index);
          IniFile::WriteString(path, kSection, "Language", number);
          IniFile::WriteString(path, kSection, "LanguageName", kLanguages[index].file);
          break;
        }
      }
    }
  }
  std::string name = IniFile::ReadString(path, kSection, "LanguageName", "English.dat");
  if (name.size() > kNameCapacity) name.resize(kNameCapacity);
  // Checked on each start, because the name comes from a file that can be edited outside this
  // class.
  if (!IsPlainLanguageFileName(name)) name = "English.dat";
  return name;
}

// "../x.dat" fails on its first character and "a/b.dat" on the slash; both kinds of separator are
// refused.
bool IsPlainLanguageFileName(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

int SendUsageText(int code, const char* text) {
  GetUsageReporter().SetText(code, text);
  return 0;
}

// The buffer must hold at least kShortBuffer characters, since its real size is not passed in.
int FormatToShortBuffer(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, kShortBuffer, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text needs, so 31 characters fit beside the terminator
  // and 32 do not. A cut text is dropped whole, so no caller stores half a number.
  if (written < 0 || static_cast<size_t>(written) >= kShortBuffer) {
    buffer[0] = '\0';
    return -1;
  }
  return written;
}

}  // namespace UiCtrl
