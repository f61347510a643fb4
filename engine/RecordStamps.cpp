#include "engine/RecordStamps.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/FileSystemRegistry.h"
#include "platform/Log.h"
#include "storage/StorageDevice.h"

namespace {

// Both live as long as the process: a release of a loaded result may still be running on its own
// thread when the program exits, after static objects are destroyed.
std::mutex& LoadedMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Per loaded root, its stamps sorted by node address.
std::map<const CFileSystemNode*, LoadedRecordStamps>& Loaded() {
  static auto* loaded = new std::map<const CFileSystemNode*, LoadedRecordStamps>;
  return *loaded;
}

// How many roots are registered: a fresh scan's files (none registered) cost no lock.
std::atomic<size_t> g_loadedRoots{0};

const CFileSystemNode* RootOf(CFileNode* node) {
  // Trees are shallow compared to this bound; a longer walk is a damaged link.
  constexpr int kMaxDepth = 1 << 20;
  for (int depth = 0; node && depth < kMaxDepth; ++depth, node = node->GetParent())
    if (node->IsFileSystemNode()) return static_cast<const CFileSystemNode*>(node);
  return nullptr;
}

BlankRecordFn BlankOf(const CFileSystemNode* root) {
  const FileSystemEntry* fs = root ? FindFileSystemOfType(root->GetFileSystemType()) : nullptr;
  return fs ? fs->blankReadTimes : nullptr;
}

bool ValidSectorSize(int ss) { return ss >= 512 && ss <= 65536 && (ss & (ss - 1)) == 0; }

}  // namespace

uint64_t DigestRecordBytes(const uint8_t* data, size_t size) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

bool StampRecordAt(IStorageDevice* device, uint64_t byte, uint32_t length, RecordStamp* out, BlankRecordFn blank,
                   uint64_t* unblanked) {
  if (!device || !out || length == 0 || length > kMaxRecordStampBytes) return false;
  const int ss = device->GetSectorSize();
  if (!ValidSectorSize(ss)) return false;
  const uint64_t first = byte / static_cast<uint64_t>(ss);
  const uint64_t skip = byte % static_cast<uint64_t>(ss);
  const uint64_t count = (skip + length + static_cast<uint64_t>(ss) - 1) / static_cast<uint64_t>(ss);
  const uint64_t total = device->GetTotalSectors();
  if (first >= total || count > total - first) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(count * static_cast<uint64_t>(ss)), 0);
  if (!device->ReadSectors(bytes.data(), first, count)) return false;
  out->Byte = byte;
  out->Length = length;
  if (unblanked) *unblanked = DigestRecordBytes(bytes.data() + skip, length);
  if (blank) blank(bytes.data() + skip, length);
  out->Digest = DigestRecordBytes(bytes.data() + skip, length);
  return true;
}

// ---------------------------------------------------------------------------------------------

struct CRecordStamper::Impl {
  bool loaded = false;
  IStorageDevice* device = nullptr;
  std::unique_ptr<IRecordPlaces> places;
  BlankRecordFn blank = nullptr;
};

CRecordStamper::CRecordStamper(CFileSystemNode* root, IStorageDevice* device) : impl_(new Impl) {
  impl_->loaded = IsLoadedRecordTree(root);
  impl_->device = device;
  if (impl_->loaded || !root || !device) return;
  const FileSystemEntry* fs = FindFileSystemOfType(root->GetFileSystemType());
  if (fs && fs->makeRecordPlaces) impl_->places = fs->makeRecordPlaces(root, device);
  if (fs) impl_->blank = fs->blankReadTimes;
}

CRecordStamper::~CRecordStamper() { delete impl_; }

bool CRecordStamper::Stamp(CFileNode* node, RecordStamp* out) {
  if (!node || !out) return false;
  if (impl_->loaded) return FindLoadedRecordStamp(node, out);
  IFileProperties* properties = node->GetProperties();
  // Folders are made, never read back: only files are checked.
  if (!impl_->places || !properties || (properties->GetAttributes() & FILE_ATTRIBUTE_FOLDER)) return false;
  uint64_t byte = 0;
  uint32_t length = 0;
  return impl_->places->Place(node, &byte, &length) && StampRecordAt(impl_->device, byte, length, out, impl_->blank);
}

// ---------------------------------------------------------------------------------------------

void RegisterLoadedRecordStamps(const CFileSystemNode* root, LoadedRecordStamps stamps) {
  if (!root) return;
  std::sort(stamps.begin(), stamps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::lock_guard<std::mutex> lock(LoadedMutex());
  Loaded()[root] = std::move(stamps);
  g_loadedRoots = Loaded().size();
}

void ForgetLoadedRecordStamps(const CFileSystemNode* root) {
  std::lock_guard<std::mutex> lock(LoadedMutex());
  Loaded().erase(root);
  g_loadedRoots = Loaded().size();
}

bool IsLoadedRecordTree(CFileNode* node) {
  if (g_loadedRoots.load() == 0) return false;
  const CFileSystemNode* root = RootOf(node);
  std::lock_guard<std::mutex> lock(LoadedMutex());
  return root && Loaded().count(root) != 0;
}

bool FindLoadedRecordStamp(CFileNode* node, RecordStamp* out) {
  if (g_loadedRoots.load() == 0) return false;
  const CFileSystemNode* root = RootOf(node);
  std::lock_guard<std::mutex> lock(LoadedMutex());
  const auto tree = Loaded().find(root);
  if (!root || tree == Loaded().end()) return false;
  const LoadedRecordStamps& stamps = tree->second;
  const auto it = std::lower_bound(stamps.begin(), stamps.end(), node,
                                   [](const auto& entry, const CFileNode* n) { return entry.first < n; });
  if (it == stamps.end() || it->first != node) return false;
  if (out) *out = it->second;
  return true;
}

RecordCheck CheckLoadedRecord(CFileNode* node, IStorageDevice* device) {
  RecordStamp saved;
  if (!FindLoadedRecordStamp(node, &saved)) return RecordCheck::NotChecked;
  IFileProperties* properties = node->GetProperties();
  const char* name = properties && properties->GetName() ? properties->GetName() : "";
  RecordStamp now;
  // A stamp saved before read times were blanked matches the bytes as read.
  uint64_t asRead = 0;
  if (!StampRecordAt(device, saved.Byte, saved.Length, &now, BlankOf(RootOf(node)), &asRead)) {
    // The disk cannot tell: the file is written as today, and the log says so.
    LogInfo("%s: %s: its record (%" PRIu32 " bytes at byte %" PRIu64 ") cannot be read: not checked", __func__, name,
            saved.Length, saved.Byte);
    return RecordCheck::NotChecked;
  }
  if (now.Digest == saved.Digest || asRead == saved.Digest) return RecordCheck::Unchanged;
  LogInfo("%s: %s: its record (%" PRIu32 " bytes at byte %" PRIu64 ") changed since the scan was saved", __func__,
          name, saved.Length, saved.Byte);
  return RecordCheck::Changed;
}
