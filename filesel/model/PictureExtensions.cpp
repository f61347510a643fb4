/*
 * Decides by extension whether a file name is a picture's, against one mutex-guarded set shared by
 * the whole process. Loading adds the XML file's texts to that set, and a lookup first reduces the
 * name to a comparable extension; until something is loaded the answer is 0.
 */
#include "filesel/model/PictureExtensions.h"

#include <tinyxml.h>

#include <cctype>

namespace FileSelCtrl {

void CImageExtensionList::Load(const std::string& fileTypeXmlPath) {
  TiXmlDocument doc;
  if (!doc.LoadFile(fileTypeXmlPath.c_str())) return;
  TiXmlElement* root = doc.RootElement();
  if (!root) return;
  TiXmlElement* graphics = root->FirstChildElement("Graphics");
  if (!graphics) return;
  // Taken only once the file is parsed, so a lookup on another thread never waits for the disk.
  std::lock_guard<std::mutex> lock(mutex_);
  for (TiXmlNode* child = graphics->FirstChild(); child; child = child->NextSibling()) {
    // Only an element's first text child names an extension; comments and empty elements,
    // which have none, are skipped.
    if (!child->ToElement()) continue;
    const TiXmlNode* first = child->FirstChild();
    if (!first || !first->ToText()) continue;
    const char* text = first->Value();
    if (!text || !*text) continue;
    // Stored as written, while a lookup lowers its side, so only lower-case entries can match.
    extensions_.insert(text);
  }
}

int CImageExtensionList::IsImageFileName(const char* name) const {
  if (!name) return 0;
  const std::string n(name);
  const size_t dot = n.rfind('.');
  if (dot == std::string::npos) return 0;
  // "a.b.JPG" followed by a tab and more text gives "JPG", then "jpg". A name ending in a dot
  // gives an empty extension, which Load never stores.
  std::string ext = n.substr(dot + 1);
  const size_t tab = ext.find('\t');
  if (tab != std::string::npos) ext.resize(tab);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::lock_guard<std::mutex> lock(mutex_);
  return extensions_.count(ext) ? 1 : 0;
}

void CImageExtensionList::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  extensions_.clear();
}

CImageExtensionList& ImageExtensionList() {
  static CImageExtensionList list;
  return list;
}

void LoadImageExtensions(const std::string& resourceDir) { ImageExtensionList().Load(resourceDir + "FileType.xml"); }

int IsImageFileName(const char* name) { return ImageExtensionList().IsImageFileName(name); }

}  // namespace FileSelCtrl
