/*
 * Builds the type and date trees and files each found file in them. A file enters at a tree's top
 * node, goes down through a matching category or year and ends in a leaf, which spreads its files
 * over pages as they grow. Lists are kept by file system root, so a removed partition can be taken
 * out in one step. The top node has to build its children before files are handed in. Ticks are
 * passed down to the files, and a node's own state can be worked out again from what lies below
 * it.
 */
#include "filesel/model/VirtualNode.h"

#include <time.h>

#include <array>
#include <string_view>
#include <cstdio>
#include <cstdlib>
#include <tinyxml.h>

#include "filesel/model/Captions.h"
#include "filesel/model/FileListData.h"
#include "filesel/model/IconManager.h"
#include "filesel/model/NodeManager.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"

namespace FileSelCtrl {

// ---------------------------------------------------------------------------------------------
// CFileVirtualNode

CFileVirtualNode::CFileVirtualNode(CFileVirtualNodeManager* manager, CBindingNode* parent, const std::string& text,
                                   int icon, FileTreeKind kind, bool leaf, int insertPosition)
    : CBindingNode(manager, parent, kind), Text(text), IconIndex(icon), Leaf(leaf), InsertPosition(insertPosition) {}

CFileVirtualNode::~CFileVirtualNode() { ClearAll(); }

std::string CFileVirtualNode::GetText() {
  char count[24];
  std::snprintf(count, sizeof count, " (%d)", EntryCount < 0 ? -EntryCount : EntryCount);
  return Text + count;
}

// Empties the whole subtree but keeps its nodes, so files can be filed again without rebuilding
// the tree; ClearAll is the one that gives the children up.
void CFileVirtualNode::ClearChildren() {
  FileMap.clear();
  EntryCount = 0;
  CheckState = FILE_CHECK_UNCHECKED;
  for (CBindingNode* child : Children) child->ClearChildren();
}

void CFileVirtualNode::ClearAll() {
  for (CBindingNode* child : Children) child->Release();
  Children.clear();
  FileMap.clear();
}

// Appends this node's own lists only, not those of its children or pages, and returns true when it
// has none.
bool CFileVirtualNode::CollectFileNodes(std::vector<CFileNode*>& out) {
  for (const auto& [root, files] : FileMap) out.insert(out.end(), files.begin(), files.end());
  return FileMap.empty();
}

namespace {
// A leaf's list grows by half, up to the page size, instead of doubling: the type and date
// trees hold every found file twice, and doubled lists left a third of that unused.
size_t NextFilesCapacity(size_t size) {
  // Sizes 0, 16 and 40 give 16, 40 and 76. A list still below the page size is not given room for
  // more than a page; a longer one goes on growing by half.
  size_t next = size + size / 2 + 16;
  const auto page = static_cast<size_t>(kFilesPerPage);
  if (size < page && next > page) next = page;
  return next;
}
}  // namespace

// Does not look for duplicates: a file handed in twice is listed and counted twice.
void CFileVirtualNode::AddFile(CFileNode* file) {
  std::vector<CFileNode*>& files = FileMap[Manager->FileSystemRootOf(file)];
  if (files.size() == files.capacity()) files.reserve(NextFilesCapacity(files.size()));
  files.push_back(file);
  ++EntryCount;
}

// Leaves EntryCount alone; the callers subtract the returned number together with what children or
// pages gave up.
int CFileVirtualNode::DropFilesOf(CFileNode* root) {
  if (EntryCount <= 0) return 0;
  auto it = FileMap.find(root);
  if (it == FileMap.end()) return 0;
  const int n = static_cast<int>(it->second.size());
  FileMap.erase(it);
  return n;
}

// Each level lowers its count by what its children report: leaves that lose 3 and 2 files take 5
// off the node above. The number is stored in count, not added to it.
void CFileVirtualNode::RemoveFilesOf(CFileNode* root, int* count) {
  int n = 0;
  if (!Leaf) {
    for (CBindingNode* child : Children) {
      int c = 0;
      static_cast<CFileVirtualNode*>(child)->RemoveFilesOf(root, &c);
      n += c;
    }
  } else {
    n = DropFilesOf(root);
  }
  EntryCount -= n;
  *count = n;
}

int CFileVirtualNode::RemovePartitionFiles(CFileNode* root) {
  int sum = 0;
  for (CBindingNode* child : Children) {
    int c = 0;
    static_cast<CFileVirtualNode*>(child)->RemoveFilesOf(root, &c);
    sum += c;
  }
  EntryCount -= sum;
  return EntryCount;
}

// Only what holds files has a say, so empty children are skipped and a node without files is
// unchecked. The first state found is compared with the rest, and one that differs makes the
// result partly. Files store their state one lower than the FILE_CHECK values.
int CFileVirtualNode::ComputeCheckState() {
  int result = FILE_CHECK_UNCHECKED;
  bool taken = false;
  for (CBindingNode* child : Children) {
    if (child->GetEntryCount() == 0) continue;
    const int s = child->GetCheckState();
    if (!taken) {
      result = s;
      taken = true;
      if (s == FILE_CHECK_PARTLY) return FILE_CHECK_PARTLY;
    } else if (s != result) {
      return FILE_CHECK_PARTLY;
    }
  }
  for (const auto& [root, files] : FileMap) {
    for (CFileNode* f : files) {
      const int s = f->GetCheckState() + 1;
      if (!taken) {
        result = s;
        taken = true;
        if (s == FILE_CHECK_PARTLY) return FILE_CHECK_PARTLY;
      } else if (s != result) {
        return FILE_CHECK_PARTLY;
      }
    }
  }
  return result;
}

void CFileVirtualNode::OnCheckChanged(int state, bool down, bool up) {
  if (up && Parent && Parent == Manager->GetShownFolder()) Manager->CurrentList()->OnNodeCheckChanged(this, state);
  CheckState = state;
  if (!down) return;
  for (CBindingNode* child : Children) {
    // Children get up as false, so none of them notifies the shown list; this node's own up is
    // handed on after its files have their state.
    child->OnCheckChanged(state, true, false);
    Manager->RefreshNode(child);
  }
  const uint8_t byte = static_cast<uint8_t>(state - 1);
  for (auto& [root, files] : FileMap)
    for (CFileNode* f : files) f->SetCheckState(byte);
  FinishCheckChange(state, up);
}

// Unless told to derive, sets the files below first. The children have finished their own SetCheck
// by then, so the derivation at the end reads settled states.
void CFileVirtualNode::SetCheck(int state, bool derive, bool up) {
  if (!derive) {
    for (CBindingNode* child : Children) child->SetCheck(state, false, false);
    const uint8_t byte = static_cast<uint8_t>(state - 1);
    for (auto& [root, files] : FileMap)
      for (CFileNode* f : files) f->SetCheckState(byte);
  }
  // What is stored is always what the children and files now say.
  CBindingNode::SetCheck(state, true, up);
}

// ---------------------------------------------------------------------------------------------
// Paging

void CFileVirtualDisplayNode::ClearChildren() {
  CFileVirtualNode::ClearChildren();
  // A PageIndex of -1 marks a page, which keeps that mark; any other node goes back to filling its
  // own list first.
  if (PageIndex != -1) {
    PageIndex = 0;
    NextPage = nullptr;
  }
}

// A leaf's files lie in its own list and in its pages, which are its Children, so both are
// searched. New files then go on into the last page; room freed in earlier lists is not refilled
// while pages exist.
void CFileVirtualDisplayNode::RemoveFilesOf(CFileNode* root, int* count) {
  if (!Leaf) {
    CFileVirtualNode::RemoveFilesOf(root, count);
    return;
  }
  int n = DropFilesOf(root);
  if (PageIndex != -1) {
    for (CBindingNode* child : Children) {
      int c = 0;
      static_cast<CFileVirtualNode*>(child)->RemoveFilesOf(root, &c);
      n += c;
    }
    NextPage = Children.empty() ? nullptr : static_cast<CFileVirtualDisplayNode*>(Children.back());
  }
  EntryCount -= n;
  *count = n;
}

// A leaf with pages counts the file and hands it to the newest one, so its count includes theirs.
// The node that stores the file comes back in out with a reference added, which is the caller's to
// release.
CFileVirtualDisplayNode* CFileVirtualDisplayNode::AddFilePaged(CFileNode* file, CBindingNode** out) {
  if (NextPage) {
    ++EntryCount;
    return NextPage->AddFilePaged(file, out);
  }
  AddFile(file);
  AddRef();
  *out = this;
  // The next page is made as soon as this list is full. A full page asks its leaf, its Parent, to
  // do it, so pages lie side by side and are not nested.
  if (EntryCount == kFilesPerPage) {
    if (PageIndex == -1)
      static_cast<CFileVirtualDisplayNode*>(Parent)->CreatePage();
    else
      CreatePage();
  }
  return this;
}

// The first files stay in the leaf's own list, so from a PageIndex of 0 the first page gets index
// 1 and a label starting at kFilesPerPage. Its -1 must be set before files arrive, as AddFilePaged
// reads it.
void CFileVirtualDisplayNode::CreatePage() {
  ++PageIndex;
  char text[48];
  std::snprintf(text, sizeof text, "%04d - %04d", PageIndex * kFilesPerPage, PageIndex * kFilesPerPage + 9999);
  CFileVirtualDisplayNode* page = MakePage(text);
  page->PageIndex = -1;
  Children.push_back(page);
  NextPage = page;
}

// ---------------------------------------------------------------------------------------------
// Type tree

CFileTypeNode::CFileTypeNode(CFileVirtualNodeManager* manager, CBindingNode* parent, const std::string& text,
                             int icon, bool leaf, bool catchAll, int category, int insertPosition)
    : CFileVirtualDisplayNode(manager, parent, text, icon, TREE_KIND_TYPE, leaf, insertPosition),
      CatchAll(catchAll),
      Category(category) {}

CFileVirtualDisplayNode* CFileTypeNode::MakePage(const std::string& text) {
  auto* page = new CFileTypeNode(Manager, this, text, IconIndex, true, false, Category, INSERT_LAST);
  page->Record = Record;
  return page;
}

namespace {
const char* const kCategoryElements[] = {"Graphics", "Audio", "Document", "Video", "Email"};
}

void CFileTypeNode::BuildChildren() { BuildChildren(Manager->GetResourceDir() + "FileType.xml"); }

// Works on the top node only. All six categories are made even when the file cannot be loaded; the
// first five then have no extensions and take nothing, so files end in the sixth, a leaf.
void CFileTypeNode::BuildChildren(const std::string& path) {
  if (Parent) return;
  TiXmlDocument doc;
  const bool loaded = doc.LoadFile(path.c_str()) && doc.RootElement() != nullptr;
  for (int i = 1; i <= 6; ++i) {
    auto* category = new CFileTypeNode(Manager, this, GetTypeCaption(i), i, i == 6, i == 6, i,
                                       i == 6 ? INSERT_LAST : INSERT_FIRST);
    Children.push_back(category);
    if (!loaded || i == 6) continue;
    const TiXmlElement* element = doc.RootElement()->FirstChildElement(kCategoryElements[i - 1]);
    if (!element) continue;
    for (const TiXmlElement* ext = element->FirstChildElement(); ext; ext = ext->NextSiblingElement())
      category->AddExtension(ext->GetText());
  }
}

// Folds the extension as FileByType folds a name's, so ExtMap can compare exactly. Empty text adds
// nothing, so a name ending in a dot finds no node here.
void CFileTypeNode::AddExtension(const char* text) {
  if (!text || !*text) return;
  const std::string ext = FoldCase(text);
  IconRecord* record = Manager->GetIconManager().GetFileIcon("1." + ext);
  auto* node = new CFileTypeNode(Manager, this, ext, IconIndex, true, false, Category, INSERT_LAST);
  node->Record = record;
  Children.push_back(node);
  ExtMap.emplace(ext, node);  // an extension listed twice keeps its first node
}

CFileTypeNode* CFileTypeNode::FindExtension(const std::string& ext) {
  for (CBindingNode* c : Children) {
    auto* category = static_cast<CFileTypeNode*>(c);
    auto it = category->ExtMap.find(ext);
    if (it != category->ExtMap.end()) return it->second;
  }
  auto it = ExtMap.find(ext);
  return it == ExtMap.end() ? nullptr : it->second;
}

void CFileTypeNode::ReloadTexts() {
  if (Parent) return;
  Text = GetTypeCaption(0);
  for (CBindingNode* c : Children) {
    auto* category = static_cast<CFileTypeNode*>(c);
    if (category->Category >= 1 && category->Category <= 6) category->Text = GetTypeCaption(category->Category);
  }
}

// A node without extensions asks its children and stops at the first that takes the file, a
// category looks the extension up, and the catch-all leaf takes what is left. Counts rise only
// along the path taken.
bool CFileTypeNode::MatchFile(bool hasExtension, const std::string& ext, CFileNode* file, CBindingNode** out) {
  if (ExtMap.empty() && !Leaf) {
    for (CBindingNode* c : Children) {
      if (static_cast<CFileTypeNode*>(c)->MatchFile(hasExtension, ext, file, out)) {
        ++EntryCount;
        return true;
      }
    }
    return false;
  }
  if (hasExtension && !Leaf) {
    auto it = ExtMap.find(ext);
    if (it != ExtMap.end()) {
      ++EntryCount;
      it->second->AddFilePaged(file, out);
      return true;
    }
  }
  if (CatchAll) {
    AddFilePaged(file, out);
    return true;
  }
  return false;
}

void CFileTypeNode::FileByType(CFileNode* file, std::vector<CBindingNode*>& out) {
  if (!file || IsFolderNode(file) || Parent) return;
  IFileProperties* p = file->GetProperties();
  const char* raw = p ? p->GetName() : nullptr;
  const std::string_view name(raw ? raw : "");
  const size_t dot = name.rfind('.');
  const bool hasExt = dot != std::string_view::npos;
  // Only the extension is compared, so only it is folded.
  const std::string ext = hasExt ? FoldCase(std::string(name.substr(dot + 1))) : std::string();
  bool took = false;
  // Goes on after a hit, so an extension listed under two categories puts the file in both.
  // CATEGORY_OTHER must come last among the children, because it steps aside only for a hit
  // already made.
  for (size_t i = 0; i < Children.size(); ++i) {
    auto* category = static_cast<CFileTypeNode*>(Children[i]);
    if (category->Category == CATEGORY_OTHER && took) continue;
    CBindingNode* receiver = nullptr;
    if (category->MatchFile(hasExt, ext, file, &receiver)) {
      took = true;
      if (receiver) out.push_back(receiver);
    }
  }
  if (took) ++EntryCount;
}

// ---------------------------------------------------------------------------------------------
// Date tree

CFileTimeNode::CFileTimeNode(CFileVirtualNodeManager* manager, CBindingNode* parent, const std::string& text, int icon,
                             bool leaf, int rangeKind, int insertPosition)
    : CFileVirtualDisplayNode(manager, parent, text, icon, TREE_KIND_DATE, leaf, insertPosition),
      RangeKind(rangeKind) {}

CFileVirtualDisplayNode* CFileTimeNode::MakePage(const std::string& text) {
  auto* page = new CFileTimeNode(Manager, this, text, IconIndex, true, RangeKind, INSERT_LAST);
  page->Start = Start;
  page->End = End;
  return page;
}

namespace {
NodeDate DateOf(int year, int month, int day) {
  NodeDate d;
  // Year, month and day make one number that sorts as the dates do: 2000, 3 and 7 give 20000307.
  // Years outside 100 to 9999 leave the date invalid.
  if (year < 100 || year > 9999) return d;
  d.Valid = true;
  d.Key = year * 10000 + month * 100 + day;
  return d;
}
}  // namespace

NodeDate CFileTimeNode::LocalDateOf(uint64_t fileTime) {
  // 100-ns units since 1601 to seconds since 1970; every zone offset is a multiple of a quarter
  // hour, so a quarter hour of UTC never spans a local midnight and one answer serves it all.
  constexpr int64_t kEpochDelta = 11644473600LL;
  const int64_t secs1601 = static_cast<int64_t>(fileTime / 10000000ULL);
  const int64_t unixSecs = secs1601 - kEpochDelta;
  const int64_t bucket = (secs1601 >= 0 ? secs1601 : 0) / 900;
  struct Slot {
    int64_t bucket = -1;
    NodeDate date;
  };
  thread_local std::array<Slot, 1024> cache;
  // 11644473600 seconds since 1601 are 0 in Unix time and quarter hour 12938304, which uses slot
  // 64. Quarter hours 1024 apart share a slot and replace one another; being per thread, the cache
  // needs no lock.
  Slot& slot = cache[static_cast<size_t>(bucket) % cache.size()];
  if (slot.bucket == bucket) return slot.date;
  NodeDate date;
  time_t t = static_cast<time_t>(unixSecs);
  tm parts{};
  // A time that time_t cannot hold or localtime_r refuses leaves the date invalid, and that answer
  // is cached too.
  if (static_cast<int64_t>(t) == unixSecs && localtime_r(&t, &parts) != nullptr)
    date = DateOf(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
  slot.bucket = bucket;
  slot.date = date;
  return date;
}

void CFileTimeNode::BuildChildren() { BuildChildren(Manager->GetNow()); }

// For the year 2000 this gives 2000 down to 1991, then the catch-all. The order matters:
// FileByDate stops at the first child that takes the file, and the catch-all takes any.
void CFileTimeNode::BuildChildren(const LocalTime& now) {
  if (Parent) return;
  for (int i = 0; i <= 9; ++i) AddYearNode(now.year - i, now.month, i == 0);
  Children.push_back(new CFileTimeNode(Manager, this, GetOtherTimeCaption(), 2, true, DATE_RANGE_ANY, INSERT_LAST));
}

void CFileTimeNode::AddYearNode(int year, int months, bool current) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", year);
  auto* node = new CFileTimeNode(Manager, this, text, 1, false, current ? DATE_RANGE_FROM : DATE_RANGE_BETWEEN,
                                 INSERT_SORTED);
  node->Start = DateOf(year, 1, 1);
  node->End = DateOf(year + 1, 1, 1);
  // With months at 3 the current year gets three nodes: two closed ranges and a third open at the
  // top, as the year itself is, so files dated later than now still land there.
  const int count = current ? months : 12;
  for (int m = 0; m < count; ++m)
    node->AddMonthNode(year, m, current && m == count - 1 ? DATE_RANGE_FROM : DATE_RANGE_BETWEEN);
  Children.push_back(node);
}

void CFileTimeNode::AddMonthNode(int year, int index, int kind) {
  auto* node = new CFileTimeNode(Manager, this, GetMonthCaption(index), 1, true, kind, INSERT_SORTED);
  node->MonthIndex = index;
  node->Start = DateOf(year, index + 1, 1);
  // End is the first day after the month, so month lengths are not needed; December, index 11,
  // ends on 1 January of the next year.
  node->End = index == 11 ? DateOf(year + 1, 1, 1) : DateOf(year, index + 2, 1);
  Children.push_back(node);
}

void CFileTimeNode::ReloadTexts() {
  if (Parent) return;
  Text = GetModifiedDateCaption();
  for (CBindingNode* c : Children) {
    auto* year = static_cast<CFileTimeNode*>(c);
    if (year->RangeKind == DATE_RANGE_ANY) {
      year->Text = GetOtherTimeCaption();
      continue;
    }
    for (CBindingNode* m : year->Children) {
      auto* month = static_cast<CFileTimeNode*>(m);
      if (month->MonthIndex >= 0) month->Text = GetMonthCaption(month->MonthIndex);
    }
  }
}

// Start belongs to the range and End does not, so neighbouring months share no day. An invalid
// date fits only DATE_RANGE_ANY.
bool CFileTimeNode::MatchDate(const NodeDate& date, CFileNode* file, CBindingNode** out) {
  bool inRange = false;
  switch (RangeKind) {
    case DATE_RANGE_FROM: inRange = date.Valid && Start.Valid && !(date < Start); break;
    case DATE_RANGE_BETWEEN: inRange = date.Valid && Start.Valid && End.Valid && !(date < Start) && date < End; break;
    case DATE_RANGE_ANY: inRange = true; break;
    default: break;
  }
  if (!inRange) return false;
  if (Leaf) {
    AddFilePaged(file, out);
    return true;
  }
  for (CBindingNode* m : Children) {
    if (static_cast<CFileTimeNode*>(m)->MatchDate(date, file, out)) {
      ++EntryCount;
      return true;
    }
  }
  return false;
}

// Without properties the time stays 0, around the start of 1601, and the file falls to the
// catch-all when the year nodes are recent. The returned leaf or page carries the reference
// AddFilePaged added.
CFileTimeNode* CFileTimeNode::FileByDate(CFileNode* file) {
  if (!file || RangeKind != DATE_RANGE_ROOT || IsFolderNode(file)) return nullptr;
  IFileProperties* p = file->GetProperties();
  uint64_t ft = 0;
  if (p) p->GetModificationTime(&ft);
  const NodeDate date = LocalDateOf(ft);
  for (CBindingNode* c : Children) {
    CBindingNode* receiver = nullptr;
    if (static_cast<CFileTimeNode*>(c)->MatchDate(date, file, &receiver)) {
      ++EntryCount;
      return static_cast<CFileTimeNode*>(receiver);
    }
  }
  return nullptr;
}

CBindingNode* CFileTimeNode::AddChild(CFileNode* node, CBindingNode** outParent) {
  if (outParent) *outParent = nullptr;
  return FileByDate(node);
}

}  // namespace FileSelCtrl
