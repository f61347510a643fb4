/*
 * Turns user-written signature scripts into file types and claims raw sectors for them.
 * Construction reads the script folder once: LoadFolder sorts the entries, and each CCustomHeader
 * runs its script through Open, Validate, GetFileInfo and GetNextSignature in that order, keeping
 * a name and a signature list. On a sector, MatchFileHeader asks the types in load order, trades
 * the first matching name for a file-type id and stores that id in the record. A refused script
 * costs one log line and leaves the other types working.
 */
#include "raw/CustomFileAnalyser.h"

#include <algorithm>
#include <cstring>

#include "model/FileTypeTables.h"
#include "model/RawFileInfo.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SafeFiles.h"

namespace {

constexpr std::string_view kScriptFolderName = "CustomFileScript";
constexpr std::string_view kScriptSuffix = ".fhs";
constexpr size_t kSectorBytes = 512;

unsigned char AsciiUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

bool EndsWithScriptSuffix(std::string_view name) {
  if (name.size() < kScriptSuffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - kScriptSuffix.size());
  for (size_t i = 0; i < tail.size(); ++i)
    if (AsciiUpper(static_cast<unsigned char>(tail[i])) != AsciiUpper(static_cast<unsigned char>(kScriptSuffix[i]))) return false;
  return true;
}

// Name order without regard to ASCII letter case; names equal that way keep bytewise order.
bool ScriptNameBefore(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = AsciiUpper(static_cast<unsigned char>(a[i]));
    const unsigned char y = AsciiUpper(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Reached only by names that are equal but for case: "Pic.fhs" goes before "pic.fhs", as 'P'
  // (0x50) is below 'p' (0x70). Without this step std::sort could leave such a pair in either
  // order.
  return a < b;
}

// A file name as it goes into the log: control bytes would break the line.
std::string LoggedName(std::string_view name) {
  std::string out;
  for (char c : name) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  return out;
}

// The type name of a script without FILEINFO: its file name without ".fhs", ASCII letters
// upper-cased, cut to 16 bytes without splitting a UTF-8 character.
std::string NameFromFileName(std::string_view fileName) {
  std::string_view stem = fileName.substr(0, fileName.size() - std::min(fileName.size(), kScriptSuffix.size()));
  if (stem.size() > kCustomTypeNameMaxBytes) {
    // stem[cut] is the first byte dropped, so a continuation byte there means the cut falls inside
    // a character. With 15 ASCII bytes and a 2-byte character, cut goes from 16 to 15 and the
    // whole character is dropped.
    size_t cut = kCustomTypeNameMaxBytes;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem = stem.substr(0, cut);
  }
  std::string name;
  for (char c : stem) name.push_back(static_cast<char>(AsciiUpper(static_cast<unsigned char>(c))));
  return name;
}

}  // namespace

int CCustomHeader::Load(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string fileName = path.substr(slash == std::string::npos ? 0 : slash + 1);
  CScriptProcess script;
  auto skip = [&](const std::string& why) {
    LogInfo("%.*s/%s: %s; script skipped", static_cast<int>(kScriptFolderName.size()), kScriptFolderName.data(),
            LoggedName(fileName).c_str(), why.c_str());
    return 0;
  };
  if (!script.Open(path.c_str())) return skip(script.GetError());
  if (!script.Validate()) return skip(script.GetError());
  std::string name;
  // After Validate a 0 here can only mean that no FILEINFO line exists, since a malformed one has
  // already been refused.
  if (!script.GetFileInfo(&name)) {
    name = NameFromFileName(fileName);
    if (name.empty()) return skip("no FILEINFO line and no file name to take the type's name from");
  }
  // Members change only from here on, so a refused script leaves the former name and signatures in
  // place.
  name_ = name;
  signatures_.clear();
  CustomSignature signature;
  for (int line = 0; script.GetNextSignature(&line, &signature);) signatures_.push_back(signature);
  return 1;
}

int CCustomHeader::Match(const uint8_t* sector) const {
  if (signatures_.empty() || !sector) return 0;
  for (const CustomSignature& s : signatures_) {
    // One signature reaching past the sector rules out the whole type: offset 510 with length 4
    // ends at 514, above 512. The test has to precede memcmp, which would otherwise read beyond
    // those bytes.
    if (s.length > kCustomSignatureMaxLength || s.offset + s.length > kSectorBytes) return 0;
    if (std::memcmp(sector + s.offset, s.value, s.length) != 0) return 0;
  }
  return 1;
}

int CCustomHeaderManage::LoadFolder(const std::string& folder) {
  headers_.clear();
  std::vector<std::string> entries;
  if (ListFolderEntries(folder.c_str(), &entries) != 0) return 0;  // no folder, no types
  std::sort(entries.begin(), entries.end(), ScriptNameBefore);
  const std::string base = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
  int scripts = 0;
  for (const std::string& entry : entries) {
    if (!EndsWithScriptSuffix(entry)) {
      // Say so: a script saved as "pic.fhs.txt" would otherwise vanish without a trace.
      LogInfo("%.*s/%s: not named *.fhs; ignored", static_cast<int>(kScriptFolderName.size()), kScriptFolderName.data(),
              LoggedName(entry).c_str());
      continue;
    }
    // Counted before loading, so the result is nonzero even when every script is refused.
    ++scripts;
    auto header = std::make_unique<CCustomHeader>();
    if (header->Load(base + entry)) headers_.push_back(std::move(header));
  }
  return scripts > 0 ? 1 : 0;
}

int CCustomHeaderManage::Match(const uint8_t* sector, std::string* name) const {
  for (const auto& header : headers_) {
    if (header->Match(sector)) {
      *name = header->GetName();
      return 1;
    }
  }
  return 0;
}

CustomFileAnalyser::CustomFileAnalyser() : IRawFileAnalyser(-1) { headers_.LoadFolder(GetScriptFolder()); }

std::string CustomFileAnalyser::GetScriptFolder() { return GetModuleDir() + std::string(kScriptFolderName); }

int CustomFileAnalyser::DetectLength(CRawFileInfo*, IStorageDevice*) { return 0; }

int CustomFileAnalyser::MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) {
  std::string name;
  if (!headers_.Match(sector, &name)) return 0;
  // The id is obtained before the record is touched, so a failure returns 0 with the record
  // unchanged.
  const int id = FindOrAddUserFileType(name);
  if (id < 0) {
    // Every user id is held by other names, and ids are never freed: the type cannot be
    // told apart from the others, so its sectors stay unclaimed.
    if (!loggedTableFull_.exchange(true)) {
      // exchange returns the old value, so of several threads arriving together just one sees
      // false and writes the line.
      LogInfo("%.*s: ids %d-%d all taken by other types; type %s not entered", static_cast<int>(kScriptFolderName.size()),
              kScriptFolderName.data(), kFirstUserFileType, kLastUserFileType, LoggedName(name).c_str());
    }
    return 0;
  }
  record->SetFileTypeId(id);
  return 1;
}
