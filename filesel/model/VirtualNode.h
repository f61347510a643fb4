#pragma once
// The type tree ("All File Types": six categories, then extensions) and the date tree
// ("Modified Date": ten years of months, then "Other"). Only files are filed here; each leaf
// keeps its files per file-system root and pages itself every 10,000 files.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "filesel/model/BindingNode.h"
#include "platform/Clock.h"

namespace FileSelCtrl {

inline constexpr int32_t kFilesPerPage = 10000;

class CFileVirtualNode : public CBindingNode {
 public:
  CFileVirtualNode(CFileVirtualNodeManager* manager, CBindingNode* parent, const std::string& text, int icon,
                   FileTreeKind kind, bool leaf, int insertPosition);
  ~CFileVirtualNode() override;

  std::string GetText() override;
  int GetNodeKind() override { return InsertPosition; }
  int GetIconIndex() override { return IconIndex; }
  void ClearChildren() override;
  bool IsFolder() override { return Leaf; }
  const std::vector<CBindingNode*>* GetChildren() override { return &Children; }
  bool CollectFileNodes(std::vector<CFileNode*>& out) override;
  bool IsEmpty() override { return EntryCount == 0; }
  void SetCheck(int state, bool derive, bool up) override;
  void OnCheckChanged(int state, bool down, bool up) override;
  int GetCheckState() override { return CheckState; }
  int ComputeCheckState() override;
  void StoreCheckState(int state) override { CheckState = state; }

  virtual void BuildChildren() {}
  virtual int RemovePartitionFiles(CFileNode* root);
  virtual void RemoveFilesOf(CFileNode* root, int* count);
  virtual void AddFile(CFileNode* file);
  virtual void ClearAll();

  void SetText(const std::string& text) { Text = text; }
  const std::string& GetRawText() const { return Text; }
  bool IsLeaf() const { return Leaf; }

 protected:
  // Frees the root's vector, reporting its size; caller subtracts it.
  int DropFilesOf(CFileNode* root);

  std::string Text;
  int IconIndex;
  bool Leaf;
  int CheckState = FILE_CHECK_UNCHECKED;
  std::vector<CBindingNode*> Children;
  std::map<CFileNode*, std::vector<CFileNode*>> FileMap;
  int InsertPosition;
};

class CFileVirtualDisplayNode : public CFileVirtualNode {
 public:
  using CFileVirtualNode::CFileVirtualNode;
  bool HasVariableText() override { return PageIndex != -1; }
  void ClearChildren() override;
  void RemoveFilesOf(CFileNode* root, int* count) override;
  // Files the file here or in the newest page; the receiving node is reported with one extra
  // reference.
  CFileVirtualDisplayNode* AddFilePaged(CFileNode* file, CBindingNode** out);
  bool IsPage() const { return PageIndex == -1; }
  CFileVirtualDisplayNode* GetNextPage() const { return NextPage; }

 protected:
  virtual CFileVirtualDisplayNode* MakePage(const std::string& text) = 0;
  void CreatePage();

  CFileVirtualDisplayNode* NextPage = nullptr;
  int32_t PageIndex = 0;
};

enum FileCategory : int {
  CATEGORY_ROOT = 0,
  CATEGORY_GRAPHICS = 1,
  CATEGORY_AUDIO = 2,
  CATEGORY_DOCUMENT = 3,
  CATEGORY_VIDEO = 4,
  CATEGORY_EMAIL = 5,
  CATEGORY_OTHER = 6,
};

class CFileTypeNode : public CFileVirtualDisplayNode {
 public:
  CFileTypeNode(CFileVirtualNodeManager* manager, CBindingNode* parent, const std::string& text, int icon, bool leaf,
                bool catchAll, int category, int insertPosition);

  IconRecord* GetIconRecord() override { return Record; }
  void BuildChildren() override;
  // Categories and extensions from "<resource>/FileType.xml"; a missing file leaves every
  // category without extensions.
  void BuildChildren(const std::string& fileTypeXmlPath);
  void ReloadTexts();
  // On the root: files a file by its extension; every receiving node (one reference each).
  void FileByType(CFileNode* file, std::vector<CBindingNode*>& out);
  void AddExtension(const char* text);
  int GetCategory() const { return Category; }
  CFileTypeNode* FindExtension(const std::string& ext);

 protected:
  CFileVirtualDisplayNode* MakePage(const std::string& text) override;
  bool MatchFile(bool hasExtension, const std::string& ext, CFileNode* file, CBindingNode** out);

 private:
  std::map<std::string, CFileTypeNode*> ExtMap;
  bool CatchAll;
  int Category;
  IconRecord* Record = nullptr;
};

// A local calendar date; invalid when the time could not be converted.
struct NodeDate {
  bool Valid = false;
  int32_t Key = 0;  // year * 10000 + month * 100 + day
  bool operator<(const NodeDate& o) const { return Key < o.Key; }
};

enum DateRangeKind : int {
  DATE_RANGE_ROOT = 0,
  DATE_RANGE_FROM = 1,
  DATE_RANGE_BETWEEN = 2,
  DATE_RANGE_ANY = 3,
};

class CFileTimeNode : public CFileVirtualDisplayNode {
 public:
  CFileTimeNode(CFileVirtualNodeManager* manager, CBindingNode* parent, const std::string& text, int icon, bool leaf,
                int rangeKind, int insertPosition);

  CBindingNode* AddChild(CFileNode* node, CBindingNode** outParent) override;
  void BuildChildren() override;
  // Ten years back from `now`, then "Other"; only a node without parent builds.
  void BuildChildren(const LocalTime& now);
  void ReloadTexts();
  // On the root: the node that took the file (one reference), or null for a folder.
  CFileTimeNode* FileByDate(CFileNode* file);
  int GetRangeKind() const { return RangeKind; }
  // Months in the year's order, whatever their names.
  int GetSortRank() override { return MonthIndex + 1; }
  NodeDate GetStart() const { return Start; }
  NodeDate GetEnd() const { return End; }

  // FILETIME to the local date; invalid outside years 100-9999 or when the zone step fails.
  static NodeDate LocalDateOf(uint64_t fileTime);

 protected:
  CFileVirtualDisplayNode* MakePage(const std::string& text) override;
  bool MatchDate(const NodeDate& date, CFileNode* file, CBindingNode** out);
  void AddYearNode(int year, int months, bool current);
  void AddMonthNode(int year, int index, int kind);

 private:
  int RangeKind;
  NodeDate Start;
  NodeDate End;
  int MonthIndex = -1;
};

}  // namespace FileSelCtrl
