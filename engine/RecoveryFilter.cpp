#include "engine/RecoveryFilter.h"

#include <tinyxml.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

bool EqualsAsciiNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return *a == *b;
}

// atoi without its undefined overflow: out-of-range values are clamped.
int ParseDecimal(const char* text) {
  errno = 0;
  const long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Categories in the order the constructor loads them.
constexpr int kLoadOrder[] = {3, 4, 5, 7, 6, 8};

}  // namespace

CRecoveryFilter::CRecoveryFilter() : CRecoveryFilter(GetModuleDir() + "FileFilter.xml") {}

CRecoveryFilter::CRecoveryFilter(std::string categoryFilePath) : path_(std::move(categoryFilePath)) {
  LoadAllCategories();
}

int CRecoveryFilter::IconIndexToCategory(int iconIndex) {
  switch (iconIndex) {
    case 0: return FILE_CATEGORY_PHOTOS;
    case 1: return FILE_CATEGORY_OFFICE;
    case 2: return FILE_CATEGORY_EMAIL;
    case 3: return FILE_CATEGORY_MUSIC;
    case 4: return FILE_CATEGORY_VIDEOS;
    case 5: return FILE_CATEGORY_OTHER;
    default: return FILE_CATEGORY_UNKNOWN_ICON;
  }
}

void CRecoveryFilter::LoadAllCategories() {
  // Parsed once for all six categories, so that a missing or broken file logs one warning.
  TiXmlDocument doc;
  if (!doc.LoadFile(path_.c_str(), TIXML_ENCODING_UTF8)) {
    LogError("%s: cannot read the file categories from %s (%s); every file counts as other", __func__,
             path_.c_str(), doc.ErrorDesc());
    return;
  }
  const TiXmlElement* root = doc.RootElement();
  if (!root || !EqualsAsciiNoCase(root->Value(), "xml")) {
    LogError("%s: %s has no root element \"xml\"; every file counts as other", __func__, path_.c_str());
    return;
  }
  for (int category : kLoadOrder) LoadCategoryExtensionsFrom(root, category);
}

int CRecoveryFilter::LoadCategoryExtensions(int category) {
  TiXmlDocument doc;
  if (!doc.LoadFile(path_.c_str(), TIXML_ENCODING_UTF8)) return -1;
  const TiXmlElement* root = doc.RootElement();
  if (!root || !EqualsAsciiNoCase(root->Value(), "xml")) return -2;
  return LoadCategoryExtensionsFrom(root, category);
}

// The category file:
//   <xml>
//     <FileCategory iconIndex="0">          categories: the first "FileCategory" and every
//       <FileType>                          sibling element after it; a category without
//         <Extention>.jpg</Extention>       iconIndex keeps the previous one (0 at first)
//       </FileType>                         file types: the first "FileType" and its siblings
//     </FileCategory>                       extensions: elements named "Extention" (any case)
//   </xml>                                  with a text; the text loses its first character
int CRecoveryFilter::LoadCategoryExtensionsFrom(const TiXmlElement* root, int category) {
  int iconIndex = 0;
  for (const TiXmlElement* cat = root->FirstChildElement("FileCategory"); cat; cat = cat->NextSiblingElement()) {
    if (const char* value = cat->Attribute("iconIndex")) iconIndex = ParseDecimal(value);
    if (IconIndexToCategory(iconIndex) != category) continue;
    std::string joined;
    for (const TiXmlElement* type = cat->FirstChildElement("FileType"); type; type = type->NextSiblingElement()) {
      for (const TiXmlElement* ext = type->FirstChildElement("Extention"); ext; ext = ext->NextSiblingElement()) {
        if (!EqualsAsciiNoCase(ext->Value(), "Extention")) continue;
        const char* text = ext->GetText();
        if (!text) continue;
        joined += *text ? text + 1 : text;
        joined += ';';
      }
    }
    MakeLowerAscii(joined);
    AddExtensions(joined, category);
    break;
  }
  return 0;
}

void CRecoveryFilter::AddExtensions(const std::string& text, int category) {
  if (text.empty()) return;
  size_t from = 0;
  while (true) {
    const size_t semi = text.find(';', from);
    if (semi == std::string::npos) {
      ExtensionCategories.emplace(text.substr(from), category);
      return;
    }
    ExtensionCategories.emplace(text.substr(from, semi - from), category);
    from = semi + 1;
  }
}

std::vector<int> CRecoveryFilter::GetCategories(CFileNode* node) const {
  const std::vector<int> other{FILE_CATEGORY_OTHER};
  IFileProperties* props = node ? node->GetProperties() : nullptr;
  const char* name = props ? props->GetName() : nullptr;
  if (!name) return other;
  const char* dot = std::strrchr(name, '.');
  if (!dot || !dot[1]) return other;
  std::string ext(dot + 1);
  for (unsigned char ch : ext)
    if (ch < 0x20 || ch >= 0x80) return other;
  MakeLowerAscii(ext);
  const auto [first, last] = ExtensionCategories.equal_range(ext);
  if (first == last) return other;
  std::vector<int> result;
  for (auto it = first; it != last; ++it) result.push_back(it->second);
  return result;
}

int CRecoveryFilter::IsFileWanted(CFileNode* node) {
  if (!node) return 0;
  if (SelectedCategories.empty()) return 1;
  IFileProperties* props = node->GetProperties();
  if (!props || (props->GetAttributes() & FILE_ATTRIBUTE_FOLDER)) return 1;
  for (int category : GetCategories(node))
    if (SelectedCategories.count(category)) return 1;
  return 0;
}

void CRecoveryFilter::SetFileTypes(int fileTypeMask) {
  FileTypeMask = fileTypeMask;
  SelectedCategories.clear();
  if (fileTypeMask == FILE_TYPE_MASK_ALL) return;
  static constexpr struct {
    int bit;
    int category;
  } kBits[] = {
      {FILE_TYPE_MASK_UNUSED, FILE_CATEGORY_NONE},  {FILE_TYPE_MASK_PHOTOS, FILE_CATEGORY_PHOTOS},
      {FILE_TYPE_MASK_MUSIC, FILE_CATEGORY_MUSIC},  {FILE_TYPE_MASK_VIDEOS, FILE_CATEGORY_VIDEOS},
      {FILE_TYPE_MASK_OFFICE, FILE_CATEGORY_OFFICE}, {FILE_TYPE_MASK_EMAIL, FILE_CATEGORY_EMAIL},
      {FILE_TYPE_MASK_OTHER, FILE_CATEGORY_OTHER},
  };
  for (const auto& b : kBits)
    if (fileTypeMask & b.bit) SelectedCategories.insert(b.category);
}

int CRecoveryFilter::GetFileTypeMask(CFileNode* node) {
  switch (GetCategories(node).front()) {
    case FILE_CATEGORY_NONE: return FILE_TYPE_MASK_UNUSED;
    case FILE_CATEGORY_PHOTOS: return FILE_TYPE_MASK_PHOTOS;
    case FILE_CATEGORY_MUSIC: return FILE_TYPE_MASK_MUSIC;
    case FILE_CATEGORY_VIDEOS: return FILE_TYPE_MASK_VIDEOS;
    case FILE_CATEGORY_EMAIL: return FILE_TYPE_MASK_EMAIL;
    case FILE_CATEGORY_OFFICE: return FILE_TYPE_MASK_OFFICE;
    default: return FILE_TYPE_MASK_OTHER;
  }
}
