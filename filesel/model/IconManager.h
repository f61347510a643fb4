#pragma once
// File-type descriptions and icon names by extension and by folder, cached for the life of the
// process. Records are never freed while the process runs: list rows and display nodes keep
// plain pointers to them across top windows.

#include <map>
#include <memory>
#include <string>

#include "filesel/model/LockRank.h"

namespace FileSelCtrl {

struct IconRecord {
  int IconIndex = 0;      // a stable index per record, in the order records were made
  std::string TypeName;   // "Text document", "Folder", ...
  std::string IconName;   // a theme icon name for the views
};

// How a made-up name ("1.<ext>", "1" without extension) or a folder path is described; the Qt
// side answers from the MIME database. False when nothing is known.
class IFileTypeInfo {
 public:
  virtual ~IFileTypeInfo() = default;
  virtual bool Describe(const std::string& name, bool folder, std::string& typeName, std::string& iconName) = 0;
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
  IconRecord* Lookup(const std::string& key, const std::string& askName, bool folder);

  InnerMutex mutex_;
  IFileTypeInfo* typeInfo_ = nullptr;
  std::map<std::string, std::unique_ptr<IconRecord>> records_;
  int nextIndex_ = 0;
};

// Lower-cases UTF-8 text by towlower under C.UTF-8, character by character.
std::string FoldCase(const std::string& utf8);
std::u32string Utf8ToUtf32(const std::string& utf8);
std::string Utf32ToUtf8(const std::u32string& text);

}  // namespace FileSelCtrl
