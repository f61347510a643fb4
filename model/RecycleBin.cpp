#include "model/RecycleBin.h"

#include <atomic>

#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/Text.h"

namespace {

std::atomic<RecycleIndexReaderFn> gIndexReader{nullptr};

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

std::string_view NameOf(CFileNode* node) {
  IFileProperties* p = node ? node->GetProperties() : nullptr;
  const char* name = p ? p->GetName() : nullptr;
  return name ? std::string_view(name) : std::string_view();
}

constexpr size_t kIndexBytes = 1024;

}  // namespace

bool IsRecycleBinFolder(CFileNode* node) {
  IFileProperties* p = node ? node->GetProperties() : nullptr;
  if (!p || !(p->GetAttributes() & FILE_ATTRIBUTE_FOLDER)) return false;
  const std::string_view name = NameOf(node);
  return EqualsNoCase(name, "Recycler") || EqualsNoCase(name, "Recycled") || EqualsNoCase(name, "$Recycle.Bin") ||
         EqualsNoCase(name, "$RECYCLE.BI0");
}

bool IsInRecycleBin(CFileNode* node) {
  // Asked for every node of trees that may be hundreds of thousands of levels deep: the answer
  // is kept on each node walked, so the walk stops at the first ancestor that knows it.
  constexpr uint8_t kOutside = 1, kInside = 2;
  const uint32_t epoch = TreeShapeEpoch();
  CFileNode* stop = node;
  uint8_t answer = kOutside;
  for (; stop; stop = stop->GetParent()) {
    if (const uint8_t known = stop->GetCachedAncestry(epoch)) {
      answer = known;
      break;
    }
    if (IsRecycleBinFolder(stop)) {
      answer = kInside;
      stop->SetCachedAncestry(kInside, epoch);
      break;
    }
  }
  for (CFileNode* n = node; n != stop; n = n->GetParent()) n->SetCachedAncestry(answer, epoch);
  return answer == kInside;
}

bool IsRecycleInfoFile(CFileNode* node) {
  if (!node || !node->GetProperties()) return false;
  const std::string_view name = NameOf(node);
  return name.size() >= 2 && (name[0] == '#' || name[0] == '$') && LowerAscii(name[1]) == 'i';
}

CFileNode* MatchRecyclePair(RecyclePendingList& pending, CFileNode* node) {
  if (!node) return nullptr;
  if (pending.empty()) {
    pending.push_back(node);
    return nullptr;
  }
  IFileProperties* props = node->GetProperties();
  const std::string_view name = NameOf(node);
  if (!props || name.size() < 2) return nullptr;
  const char letter = IsRecycleInfoFile(node) ? 'I' : 'R';
  for (auto it = pending.begin(); it != pending.end(); ++it) {
    CFileNode* q = *it;
    IFileProperties* qp = q->GetProperties();
    if (!qp) continue;
    std::string candidate(NameOf(q));
    if (candidate.size() < 2) continue;
    candidate[1] = letter;
    if (EqualsNoCase(candidate, name) && qp->GetFileSize() == props->GetFileSize()) {
      pending.erase(it);
      return q;
    }
  }
  if (name[0] == '#' || name[0] == '$') pending.push_back(node);
  return nullptr;
}

void SetRecycleIndexReader(RecycleIndexReaderFn reader) { gIndexReader.store(reader); }
RecycleIndexReaderFn GetRecycleIndexReader() { return gIndexReader.load(); }

std::string RecycledNameFromIndex(const uint8_t* bytes, size_t size) {
  if (!bytes || size == 0) return {};
  char16_t units[kIndexBytes / 2] = {};
  const size_t n = size < kIndexBytes ? size : kIndexBytes;
  for (size_t i = 0; i + 1 < n; i += 2)  // UTF-16LE; the rest stays zero
    units[i / 2] = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
  constexpr size_t kUnits = kIndexBytes / 2;
  size_t slash = kUnits;
  for (size_t i = kUnits; i-- > 0;)
    if (units[i] == u'\\') {
      slash = i;
      break;
    }
  if (slash == kUnits) return {};
  bool drive = false;
  for (size_t i = 0; i < slash; ++i)
    if (units[i] == u':' && units[i + 1] == u'\\') {
      drive = true;
      break;
    }
  if (!drive) return {};
  size_t end = slash + 1;
  while (end < kUnits && units[end] != 0) ++end;
  return WideToAnsiString(std::u16string_view(units + slash + 1, end - slash - 1));
}

void RestoreRecycledName(IStorageDevice* device, CFileNode* data, CFileNode* index) {
  RecycleIndexReaderFn reader = gIndexReader.load();
  if (!reader || !device || !data || !index) return;
  uint8_t buffer[kIndexBytes] = {};
  const size_t got = reader(device, index, buffer, sizeof buffer);
  if (got == 0) return;
  const std::string name = RecycledNameFromIndex(buffer, got > sizeof buffer ? sizeof buffer : got);
  if (!name.empty() && data->GetProperties()) data->GetProperties()->SetName(name.c_str());
}

std::string WideToAnsiString(std::u16string_view text) {
  if (text.empty()) return {};
  return Utf16ToUtf8(text);
}
