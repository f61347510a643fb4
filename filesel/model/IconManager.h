#pragma once
// File-type descriptions and icon names by extension and by folder, cached for the life of the
// process. Records are never freed while the process runs: list rows and display nodes keep
// plain pointers to them across top windows.

#include <array>
#include <map>
#include <memory>
#include <string>

#include "filesel/model/LockRank.h"
#include "uikit/core/LanguageConfig.h"

namespace FileSelCtrl {

// A type's name in each UI language, by the language menu's index.
using TypeNames = std::array<std::string, UiCtrl::kLanguageCount>;

struct IconRecord {
  int IconIndex = 0;      // a stable index per record, in the order records were made
  TypeNames Names;        // "plain text document", "Einfaches Textdokument", ...
  std::string IconName;   // a theme icon name for the views
  // The name in a UI language (any index outside the table reads as English).
  const std::string& TypeName(int language) const {
    return Names[language >= 0 && language < UiCtrl::kLanguageCount ? language : 0];
  }
};

// How a made-up name ("1.<ext>", "1" without extension) or a folder path is described, in
// every UI language at once (records outlive a change of language); the Qt side answers from
// the MIME database. False when nothing is known.
class IFileTypeInfo {
 public:
  virtual ~IFileTypeInfo() = default;
  virtual bool Describe(const std::string& name, bool folder, TypeNames& typeNames, std::string& iconName) = 0;
};

class CFileSelIconManager {
 public:
  CFileSelIconManager() = default;
  static CFileSelIconManager& Instance();

  // Not owned; null leaves every lookup without a record.
  void SetTypeInfo(IFileTypeInfo* info);
  // The record of the name's extension (text after the last "/" and then the last ".",
  // lower-cased); null when nothing describes it (asked again next time).
  IconRecord* GetFileIcon(const std::string& fileName);
  // The record of a folder path ("/" appended when missing, lower-cased).
  IconRecord* GetFolderIcon(const std::string& folderPath);
  // Keeps every record: rows and nodes may still point to them.
  void Clear() {}

 private:
  // askName is made only when the key has no record yet: rows ask once per listed file.
  IconRecord* Lookup(const std::string& key, std::string (*askName)(const std::string& key), bool folder);

  InnerMutex mutex_;
  IFileTypeInfo* typeInfo_ = nullptr;
  std::map<std::string, std::unique_ptr<IconRecord>> records_;
  int nextIndex_ = 0;
};

// Lower-cases UTF-8 text by towlower under C.UTF-8, character by character.
std::string FoldCase(const std::string& utf8);
std::u32string Utf8ToUtf32(const std::string& utf8);
// One character of UTF-8 text at s[i] (i < n): its code point, U+FFFD for a byte that starts no
// valid sequence (then *len is 1), an overlong form, a surrogate or a value past U+10FFFF.
// Unlike ReadUtf8Char, which gives one U+FFFD for a whole ill-formed run, this gives one per bad
// byte, as the name search's regular expressions decode names: a hit's position must line up.
inline char32_t DecodeUtf8At(const char* s, size_t n, size_t i, size_t* len) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  auto follows = [&](size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
  *len = 1;
  if (c < 0x80) return c;
  if ((c & 0xE0) == 0xC0 && follows(1)) {
    *len = 2;
    const char32_t cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
    return cp < 0x80 ? 0xFFFD : cp;
  }
  if ((c & 0xF0) == 0xE0 && follows(1) && follows(2)) {
    *len = 3;
    const char32_t cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
    return cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFD : cp;
  }
  if ((c & 0xF8) == 0xF0 && follows(1) && follows(2) && follows(3)) {
    *len = 4;
    const char32_t cp =
        ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
    return cp < 0x10000 || cp > 0x10FFFF ? 0xFFFD : cp;
  }
  return 0xFFFD;
}
std::string Utf32ToUtf8(const std::u32string& text);

}  // namespace FileSelCtrl
