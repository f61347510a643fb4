#include "filesel/model/DisplayNames.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "filesel/model/BindingNode.h"
#include "filesel/model/IconManager.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/FileTypeTables.h"
#include "model/RawTreeBuilder.h"
#include "platform/IniFile.h"
#include "platform/Language.h"
#include "platform/Paths.h"
#include "uikit/core/LanguageConfig.h"

namespace FileSelCtrl {

namespace {

// The names the engine gives the folders it makes, and where a language file translates them.
constexpr const char* kLostFoldersName = "Lost Folders";
constexpr const char* kLostFilesName = "LostFiles";
// The folder of a volume formatted over, named by its clusters ("4 KiB").
constexpr const char* kClusterVolumeStem = "Volume with ";
constexpr const char* kClusterVolumeEnd = " clusters";
constexpr const char* kOctetStreamIcon = "application-octet-stream";
// The names on disk call a lost partition so, whatever the browser's skin says.
constexpr const char* kEnglishLostPartition = "Lost partition";

struct Texts {
  std::string moreLostFiles;
  std::string lostFolders;
  std::string lostFiles;
  std::string clusterVolume;  // "%s" stands for the clusters' size
};

Texts ReadTexts(const std::function<std::string(const char*)>& lookUp) {
  auto read = [&lookUp](const char* key, const char* english) {
    const std::string text = lookUp(key);
    return text.empty() ? std::string(english) : text;
  };
  Texts texts;
  texts.moreLostFiles = read("MoreLostFiles", CRawTreeBuilder::kMoreLostFiles);
  texts.lostFolders = read("LostFolders", kLostFoldersName);
  texts.lostFiles = read("LostFiles", "Lost Files");
  texts.clusterVolume = read("ClusterVolume", "Volume with %s clusters");
  return texts;
}

// The current language file's texts, read again only when another file is chosen: a tree asks
// for them for every made-up folder it labels.
Texts CurrentTexts() {
  static std::mutex mutex;
  static std::string readFrom = "\n";  // no file has this name
  static Texts texts;
  const std::string path = CurrentLanguageFilePath();
  std::lock_guard<std::mutex> lock(mutex);
  if (path != readFrom) {
    texts = ReadTexts([](const char* key) { return GetLangString(key); });
    readFrom = path;
  }
  return texts;
}

// The texts of the names on disk: English's, from its file beside the program (its built-in
// words without one), whatever language is chosen.
Texts DiskTexts() {
  static std::mutex mutex;
  static std::string readFrom = "\n";
  static Texts texts;
  const std::string file = GetModuleDir() + UiCtrl::LanguageFileName(kDiskNamesLanguage);
  std::lock_guard<std::mutex> lock(mutex);
  if (file != readFrom) {
    texts = ReadTexts([&file](const char* key) { return IniFile::ReadString(file, "string", key, ""); });
    readFrom = file;
  }
  return texts;
}


// Every language's word for a lost partition: a result saved in one language and shown in
// another still has its lost partition recognised.
std::vector<std::string> LostPartitionWords() {
  static std::mutex mutex;
  static std::string readFrom = "\n";
  static std::vector<std::string> words;
  const std::string& dir = GetModuleDir();
  std::lock_guard<std::mutex> lock(mutex);
  if (dir != readFrom) {
    words = {"Lost partition", "Losted Partition"};
    for (int i = 0; i < UiCtrl::kLanguageCount; ++i) {
      const std::string word = IniFile::ReadString(dir + UiCtrl::LanguageFileName(i), "string", "LostDesc", "");
      if (!word.empty()) words.push_back(word);
    }
    readFrom = dir;
  }
  std::vector<std::string> out = words;
  out.push_back(GetLostPartitionText());
  return out;
}

bool AllDigits(const std::string& s, size_t from) {
  if (from >= s.size()) return false;
  for (size_t i = from; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// A carved type's folder is named by the type's description (or its extension): the type's name
// in the language is that of its files' extension, as the list gives it.
std::string CarvedTypeText(const char* name, CFileSelIconManager& icons, int languageId) {
  for (int id = 0; id <= kLastBuiltInFileType; ++id) {
    const char* description = FileTypeDescriptionTable[id];
    const char* extension = FileTypeExtensionTable[id];
    const bool match = description[0] ? std::strcmp(description, name) == 0 : std::strcmp(extension, name) == 0;
    if (!match || !extension[0]) continue;
    const IconRecord* record = icons.GetFileIcon(std::string("1.") + extension);
    // A type the desktop does not know reads "unknown" there: its own description says more.
    if (!record || record->IconName == kOctetStreamIcon) return {};
    const std::string& text = record->TypeName(languageId);
    return text.empty() ? std::string() : text;
  }
  return {};
}

}  // namespace

std::string MadeUpFolderText(CFileNode* node, CFileSelIconManager& icons) {
  return MadeUpFolderText(node, icons, CurrentLanguageId());
}

std::string MadeUpFolderText(CFileNode* node, CFileSelIconManager& icons, int languageId) {
  // The chosen language's texts are the language file's; the names on disk English's.
  const bool disk = languageId == kDiskNamesLanguage && CurrentLanguageId() != kDiskNamesLanguage;
  const Texts texts = disk ? DiskTexts() : CurrentTexts();
  IFileProperties* p = node ? node->GetProperties() : nullptr;
  if (!p || !(p->GetAttributes() & FILE_ATTRIBUTE_FOLDER)) return {};
  const uint16_t status = p->GetStatusFlags();
  const char* name = p->GetName() ? p->GetName() : "";
  if (status & FILE_STATUS_RAW_GROUP) {
    if (node->IsFileSystemNode()) return texts.moreLostFiles;
    return CarvedTypeText(name, icons, languageId);
  }
  if (!(status & FILE_STATUS_LOST_FOLDER)) return {};
  if (std::strcmp(name, kLostFoldersName) == 0) return texts.lostFolders;
  const std::string_view whole(name), volumeStem(kClusterVolumeStem), volumeEnd(kClusterVolumeEnd);
  if (node->IsFileSystemNode() && whole.size() > volumeStem.size() + volumeEnd.size() &&
      whole.starts_with(volumeStem) && whole.ends_with(volumeEnd)) {
    std::string text = texts.clusterVolume;
    const std::string size(whole.substr(volumeStem.size(), whole.size() - volumeStem.size() - volumeEnd.size()));
    const size_t at = text.find("%s");
    return at == std::string::npos ? text + " (" + size + ")" : text.replace(at, 2, size);
  }
  const size_t stem = std::strlen(kLostFilesName);
  if (std::strncmp(name, kLostFilesName, stem) == 0) {
    const std::string rest = name + stem;
    if (rest.empty()) return texts.lostFiles;
    if (AllDigits(rest, 0)) return texts.lostFiles + " " + rest;
  }
  return {};
}

std::string PartitionFolderText(int number, int fileSystemType) {
  return PartitionFolderText(number, fileSystemType, CurrentLanguageId());
}

std::string PartitionFolderText(int number, int fileSystemType, int languageId) {
  if (fileSystemType < 0 || fileSystemType > 8) fileSystemType = 8;
  const bool disk = languageId == kDiskNamesLanguage && CurrentLanguageId() != kDiskNamesLanguage;
  const std::string word = disk ? std::string(kEnglishLostPartition) : GetLostPartitionText();
  return word + "-" + std::to_string(number) + " (" + FileSystemTypeNames[fileSystemType] + ")";
}

std::string ListedVolumeText(const std::string& label, int fileSystemType) {
  if (fileSystemType < 0 || fileSystemType > 8) fileSystemType = 8;
  const std::string type = FileSystemTypeNames[fileSystemType];
  return label.empty() ? type : label + " (" + type + ")";
}

bool IsLostTargetName(const std::string& targetName) {
  // Only what nothing recognised is offered in the lost group: its name ends in an unknown type.
  for (const char* unknown : {":UNKONWN)", ":UNKNOWN)"}) {
    const size_t n = std::strlen(unknown);
    if (targetName.size() >= n && targetName.compare(targetName.size() - n, n, unknown) == 0) return true;
  }
  return false;
}

std::string PathRootText(const std::string& targetName) {
  std::string name = targetName;
  // "(*:UNKONWN)": no file system was recognised there, which a name need not say.
  for (const char* unknown : {":UNKONWN)", ":UNKNOWN)"}) {
    const size_t n = std::strlen(unknown);
    if (name.size() >= n + 3 && name.compare(name.size() - n, n, unknown) == 0 &&
        name.compare(name.size() - n - 3, 2, " (") == 0) {
      name.resize(name.size() - n - 3);
      break;
    }
  }
  // A volume without a label is named as the target page names one without a device: "Local
  // Disk (*:EXFAT)", never by its bracket alone.
  if (name.empty() || name.compare(0, 2, " (") == 0) {
    const std::string localDisk = GetLangString("LocalDisk");
    return (localDisk.empty() ? std::string("Local Disk") : localDisk) + name;
  }
  const size_t dash = name.rfind('-');
  if (dash == std::string::npos || !AllDigits(name, dash + 1)) return name;
  const std::string word = name.substr(0, dash);
  for (const std::string& lost : LostPartitionWords())
    if (word == lost) return GetLostPartitionText() + name.substr(dash);
  return name;
}

}  // namespace FileSelCtrl
