#pragma once
// The UI language the user chose: an index and a language file name in Config.dat (section
// "register"), taken once from the installer's registry value on the first start.

#include <string>

namespace UiCtrl {

// Index -> language file, and the installer's name of each language.
inline constexpr int kLanguageCount = 6;
const char* LanguageFileName(int index);
const char* LanguageInstallerName(int index);

class CLanguageConfig {
 public:
  static CLanguageConfig& Instance();

  // "Language" of Config.dat as stored (default 0).
  int GetLanguage() const;
  // -1 for an index outside 0-5 (nothing written), else writes "LanguageName" then "Language"
  // and returns 0.
  int SetLanguage(int index, const char* fileName);
  // On the first start takes the installer's language; then returns the language file name. A
  // stored name that could reach outside the program folder ('/' or a leading '.') reads as
  // "English.dat".
  std::string ResolveStartupLanguage();

  static std::string ConfigPath();

 private:
  CLanguageConfig() = default;
};

// True for a language file name that stays inside the program folder.
bool IsPlainLanguageFileName(const std::string& name);

// Hands a text to the usage statistics; the result is unused (0).
int SendUsageText(int code, const char* text);

// printf into a 32-character buffer; -1 when the text does not fit (the buffer then holds "").
int FormatToShortBuffer(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace UiCtrl
