/*
 * Looks up the type names and icon name of a file or folder, and holds the UTF-8 helpers behind
 * the keys. GetFileIcon cuts a name down to its folded extension, GetFolderIcon folds a path and
 * closes it with a slash. Both go through Lookup, which answers from the shared map or asks the
 * installed IFileTypeInfo and keeps the result. Until SetTypeInfo has installed one, a key without
 * a record gives null.
 */
#include "filesel/model/IconManager.h"

#include <clocale>
#include <cwctype>
#include <mutex>
#include <string_view>

#include <locale.h>

#include "platform/Text.h"

namespace FileSelCtrl {

namespace {

// towlower_l under C.UTF-8, independent of the process's own locale.
locale_t Utf8Locale() {
  static locale_t loc = [] {
    // newlocale may fail and return null; FoldCase then does not change the case of characters
    // outside ASCII.
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

}  // namespace

std::u32string Utf8ToUtf32(const std::string& s) {
  std::u32string out;
  out.reserve(s.size());
  size_t len = 1;
  for (size_t i = 0; i < s.size(); i += len) out.push_back(DecodeUtf8At(s.data(), s.size(), i, &len));
  return out;
}

std::string Utf32ToUtf8(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) AppendUtf8(out, cp);
  return out;
}

std::string FoldCase(const std::string& utf8) {
  bool ascii = true;
  for (char c : utf8) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out = utf8;
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // ASCII bytes fold in place; each other character goes through towlower on its own.
  locale_t loc = Utf8Locale();
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    // A sequence cut off by the end of the text is clipped. Its bytes decode to U+FFFD one by one,
    // so malformed input grows: one byte becomes three.
    if (i + len > utf8.size()) len = utf8.size() - i;
    std::u32string one = Utf8ToUtf32(utf8.substr(i, len));
    for (char32_t& ch : one)
      if (loc) ch = static_cast<char32_t>(towlower_l(static_cast<wint_t>(ch), loc));
    out += Utf32ToUtf8(one);
    i += len;
  }
  return out;
}

CFileSelIconManager& CFileSelIconManager::Instance() {
  static CFileSelIconManager manager;
  return manager;
}

void CFileSelIconManager::SetTypeInfo(IFileTypeInfo* info) {
  std::lock_guard<InnerMutex> lock(mutex_);
  typeInfo_ = info;
}

IconRecord* CFileSelIconManager::Lookup(const std::string& key, std::string (*askName)(const std::string&),
                                        bool folder) {
  // Held across Describe as well, so two threads asking for one new key make one record, and
  // SetTypeInfo waits until a running Describe is over.
  std::lock_guard<InnerMutex> lock(mutex_);
  auto it = records_.find(key);
  if (it != records_.end()) return it->second.get();
  if (!typeInfo_) return nullptr;
  TypeNames typeNames;
  std::string iconName;
  if (!typeInfo_->Describe(askName(key), folder, typeNames, iconName)) return nullptr;
  auto record = std::make_unique<IconRecord>();
  // Reached only after Describe succeeded, so a failure uses up no index.
  record->IconIndex = nextIndex_++;
  record->Names = std::move(typeNames);
  record->IconName = std::move(iconName);
  IconRecord* raw = record.get();
  records_.emplace(key, std::move(record));
  return raw;
}

IconRecord* CFileSelIconManager::GetFileIcon(const std::string& fileName) {
  std::string_view base(fileName);
  if (const size_t slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  const size_t dot = base.rfind('.');
  // "a.b/Photo.JPG" gives "jpg"; "a.b/readme" gives the empty key, since the folder part went
  // first. An extension holds no slash while folder keys end in one, so both kinds share the map
  // without clashing.
  const std::string ext = dot == std::string_view::npos ? std::string() : FoldCase(std::string(base.substr(dot + 1)));
  return Lookup(
      ext, [](const std::string& e) { return e.empty() ? std::string("1") : "1." + e; }, false);
}

IconRecord* CFileSelIconManager::GetFolderIcon(const std::string& folderPath) {
  std::string key = folderPath;
  if (key.empty() || key.back() != '/') key += '/';
  key = FoldCase(key);
  return Lookup(key, [](const std::string& k) { return k; }, true);
}

}  // namespace FileSelCtrl
