#pragma once
// The scan parameters of the driver and the file-type filter: which kinds of files the user
// wants (photos, music, videos, e-mail, office documents, other), decided by a file's extension
// through the category table of the program's "FileFilter.xml".

#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/IRecoveryFilter.h"
#include "model/ScanInterfaces.h"

class TiXmlElement;
class IRecoveryController;
class IResultTree;

class CRecoveryFilter : public IRecoveryFilter {
 public:
  // Reads "FileFilter.xml" in the program folder.
  CRecoveryFilter();
  // Reads the category file at the path (tests).
  explicit CRecoveryFilter(std::string categoryFilePath);
  ~CRecoveryFilter() override = default;

  int IsEnabled() override { return bEnabled != 0 ? 1 : 0; }
  void SetEnabled(int enabled) override { bEnabled = enabled; }
  int IsFileWanted(CFileNode* node) override;
  void SetFileTypes(int fileTypeMask) override;
  int GetFileTypeMask(CFileNode* node) override;
  // The mask SetFileTypes stored last.
  int GetFileTypes() const { return FileTypeMask; }
  void Reserved() override {}

  // Adds the extensions of the first category of the file that maps to the category: 0 done
  // (also when none maps to it), -1 the file cannot be read or parsed, -2 no root element or a
  // root not named "xml".
  int LoadCategoryExtensions(int category);
  // The categories of the node's extension in table order; {8} for no name, no extension, an
  // extension with a byte outside 0x20-0x7F, or one the table lacks. Never empty.
  std::vector<int> GetCategories(CFileNode* node) const;
  static int IconIndexToCategory(int iconIndex);
  const std::string& GetCategoryFilePath() const { return path_; }
  size_t GetExtensionEntryCount() const { return ExtensionCategories.size(); }

  // Scan parameters; the driver reads and writes them, the filter never does.
  RecoveryMode Mode = RECOVERY_MODE_QUICK;
  IProgress* Progress = nullptr;
  IResultTree* ResultTree = nullptr;  // the browser
  void* HostWindow = nullptr;
  IRecoveryController* Controller = nullptr;

 private:
  void LoadAllCategories();
  int LoadCategoryExtensionsFrom(const TiXmlElement* root, int category);
  void AddExtensions(const std::string& text, int category);

  std::string path_;
  int bEnabled = 0;
  int FileTypeMask = 0;
  std::multimap<std::string, int> ExtensionCategories;
  std::set<int> SelectedCategories;
};
