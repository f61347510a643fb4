#pragma once
// Which found files count as pictures: those whose extension the "Graphics" element of the
// browser's FileType.xml lists (lower case, without the dot). The list is filled when the right
// view is built and read by the thumbnail and preview workers.

#include <mutex>
#include <set>
#include <string>

namespace FileSelCtrl {

class CImageExtensionList {
 public:
  // Adds the texts of the "Graphics" element's children of the XML file at path. A file that is
  // missing, not well-formed or without "Graphics" leaves the list as it was; a child without
  // text (a comment, an empty element) adds nothing.
  void Load(const std::string& fileTypeXmlPath);
  // 1 when the text after the name's last '.', cut at a tab and lowered, is listed; else 0.
  int IsImageFileName(const char* name) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::set<std::string> extensions_;
};

// The process's list.
CImageExtensionList& ImageExtensionList();
// Fills the process's list from "<resourceDir>FileType.xml".
void LoadImageExtensions(const std::string& resourceDir);
int IsImageFileName(const char* name);

}  // namespace FileSelCtrl
