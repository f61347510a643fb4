#include "engine/ScanResultContents.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "engine/IResultTree.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/MadeUpFolders.h"
#include "model/RSData.h"
#include "model/ScanInterfaces.h"
#include "platform/Log.h"
#include "storage/BadSectorMap.h"
#include "storage/DiskDevice.h"
#include "storage/DiskInfo.h"
#include "storage/ImageFileDevice.h"

namespace {

constexpr size_t kImagePathField = 260;

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Every stored read must be whole: the container answers fewer bytes only at its section's end.
void ReadExact(IRSData* reader, void* buffer, unsigned length) {
  if (reader->Read(buffer, length) != length) throw CRSException(RS_ERROR_SHORT_READ);
}

void LogRSException(const IRSException& e) { ReleaseTrace("RS Exception:%d", static_cast<int>(e.GetErrorCode())); }

// Positions on a scale of 100 above 40, rising only; one per folder taken from the queue.
class TreeProgress {
 public:
  explicit TreeProgress(bool saving) : saving_(saving) {}

  void Folder(size_t queueLength, IDIRBuildCallback* progress) {
    ++count_;
    uint64_t position;
    if (highest_ < 45) {
      position = static_cast<uint64_t>(highest_) + 1;
    } else if (saving_) {
      position = count_ * 50 / (2 * static_cast<uint64_t>(queueLength)) + 40;
    } else {
      position = count_ * 50 / (count_ + queueLength) + 40;
    }
    position = std::min<uint64_t>(position, INT_MAX);
    if (position <= static_cast<uint64_t>(highest_)) return;
    highest_ = static_cast<int>(position);
    if (progress->SetPos(highest_) != 0) throw CRSException(RS_ERROR_CANCELLED);
  }

 private:
  bool saving_;
  int highest_ = 40;
  uint64_t count_ = 0;
};

bool IsFolder(CFileNode* node) {
  IFileProperties* properties = node->GetProperties();
  return properties && (properties->GetAttributes() & FILE_ATTRIBUTE_FOLDER);
}

// The order in which the trees section holds a root's descendants: breadth first, each folder's
// children in the reverse of their order (the load puts each at the head of its folder's list,
// which gives the order back). onFolder(queue length) before a folder's children, onChild for
// each of them, onFolderEnd after them.
template <class OnFolder, class OnChild, class OnFolderEnd>
void WalkSavedOrder(CFileSystemNode* root, OnFolder&& onFolder, OnChild&& onChild, OnFolderEnd&& onFolderEnd) {
  std::deque<CFileNode*> queue{root};
  std::vector<CFileNode*> children;
  while (!queue.empty()) {
    onFolder(queue.size());
    CFileNode* folder = queue.front();
    queue.pop_front();
    children.clear();
    for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      onChild(*it);
      if (IsFolder(*it)) queue.push_back(*it);
    }
    onFolderEnd();
  }
}

// The files of the roots (nodes without attribute 0x10 below them) in the saved order.
template <class OnFile>
void WalkSavedFiles(const std::vector<CFileSystemNode*>& roots, OnFile&& onFile) {
  for (CFileSystemNode* root : roots)
    WalkSavedOrder(
        root, [](size_t) {},
        [&](CFileNode* node) {
          if (!IsFolder(node)) onFile(root, node);
        },
        [] {});
}

void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void WriteU64(uint64_t value, IRSData* writer) {
  uint8_t bytes[8];
  PutU64(bytes, value);
  writer->Write(bytes, sizeof bytes);
}

// Opens a section results saved before it was added may lack: false where there is none.
bool OpenSectionIfStored(IRSData* reader, const GUID* id) {
  try {
    reader->OpenSection(id);
  } catch (const IRSException& e) {
    if (e.GetErrorCode() != RS_ERROR_NO_SUCH_SECTION) throw;
    return false;
  }
  return true;
}

void EncodeDiskInfo(const CDiskInfo& info, uint8_t* out) {
  PutU32(out, static_cast<uint32_t>(info.BusType));
  std::memcpy(out + offsetof(CDiskInfo, Vendor), info.Vendor, kDiskInfoTextSize);
  std::memcpy(out + offsetof(CDiskInfo, Product), info.Product, kDiskInfoTextSize);
  std::memcpy(out + offsetof(CDiskInfo, ProductRevision), info.ProductRevision, kDiskInfoTextSize);
  std::memcpy(out + offsetof(CDiskInfo, SerialNumber), info.SerialNumber, kDiskInfoTextSize);
  std::memcpy(out + offsetof(CDiskInfo, BusTypeName), info.BusTypeName, kDiskInfoTextSize);
}

// The image path of a kind-1 record, or "" when the field holds no terminated path.
std::string ImagePathOf(const uint8_t packed[kDiskVolumeInfoSize]) {
  const char* field = reinterpret_cast<const char*>(packed + kImagePathOffset);
  const size_t n = strnlen(field, kImagePathField);
  return n == kImagePathField ? std::string() : std::string(field, n);
}

std::string ImagePathOf(const CDiskVolumeInfo& record) {
  uint8_t packed[kDiskVolumeInfoSize];
  PackDiskVolumeInfo(record, packed);
  return ImagePathOf(packed);
}

}  // namespace

OpenedImageTarget::OpenedImageTarget() = default;
OpenedImageTarget::OpenedImageTarget(OpenedImageTarget&&) noexcept = default;
OpenedImageTarget& OpenedImageTarget::operator=(OpenedImageTarget&&) noexcept = default;
OpenedImageTarget::~OpenedImageTarget() = default;

bool MakeDiskFingerprint(IStorageDevice* disk, DiskFingerprint* out) {
  *out = DiskFingerprint{};
  if (!disk) return false;
  if (auto* physical = dynamic_cast<CDiskDevice*>(disk)) {
    CDiskInfo info{};
    physical->GetDiskInfo(&info);
    EncodeDiskInfo(info, out->Bytes);
  }
  const int sectorSize = disk->GetSectorSize();
  if (sectorSize < 512 || sectorSize > 65536) return false;
  std::vector<uint8_t> sector(static_cast<size_t>(sectorSize), 0);
  if (!disk->ReadSectors(sector.data(), 0, 1)) return false;
  std::memcpy(out->Bytes + kFingerprintSectorOffset, sector.data(),
              std::min(sector.size(), kFingerprintSectorBytes));
  std::memset(out->Bytes + kFingerprintMbrFirst, 0, kFingerprintMbrEnd - kFingerprintMbrFirst);
  return true;
}

// ---------------------------------------------------------------------------------------------
// The target section

void CScanTargetSerializer::WritePartitionSection(const CDiskVolumeInfo* record) {
  if (!record) return;
  data_->OpenSection(&PartitionSectionId);
  uint8_t packed[kDiskVolumeInfoSize];
  PackDiskVolumeInfo(*record, packed);
  data_->Write(packed, sizeof packed);
  if (record->Kind == 0) WriteDiskFingerprints(*record);
  data_->CloseSection();
}

void CScanTargetSerializer::WriteDiskFingerprints(const CDiskVolumeInfo& record) {
  const int count = GetExtentCount(record);
  for (int i = 0; i < count; ++i) {
    // A disk that cannot be read now is stored with what could be learnt; it will not match.
    DiskFingerprint fingerprint;
    MakeDiskFingerprint(record.Extents[i].Disk, &fingerprint);
    data_->Write(fingerprint.Bytes, sizeof fingerprint.Bytes);
  }
}

bool CScanTargetSerializer::IsSameTarget(const CDiskVolumeInfo& stored, const CDiskVolumeInfo& present) {
  if (stored.VolumeClass != present.VolumeClass || stored.FileSystemType != present.FileSystemType ||
      stored.DriveLetter != present.DriveLetter ||
      std::memcmp(stored.Reserved, present.Reserved, sizeof stored.Reserved) != 0)
    return false;
  const int count = GetExtentCount(stored);
  if (count != GetExtentCount(present)) return false;
  for (int i = 0; i < count; ++i) {
    if (stored.Extents[i].StartSector != present.Extents[i].StartSector ||
        stored.Extents[i].SectorCount != present.Extents[i].SectorCount)
      return false;
  }
  return true;
}

bool CScanTargetSerializer::FingerprintsMatch(const std::vector<DiskFingerprint>& stored,
                                              const CDiskVolumeInfo& present) {
  if (static_cast<size_t>(GetExtentCount(present)) != stored.size()) return false;
  for (size_t i = 0; i < stored.size(); ++i) {
    DiskFingerprint now;
    if (!MakeDiskFingerprint(present.Extents[i].Disk, &now) || !(now == stored[i])) return false;
  }
  return true;
}

const CDiskVolumeInfo* CScanTargetSerializer::ReadPartitionSection(
    const std::vector<const CDiskVolumeInfo*>& present, std::vector<OpenedImageTarget>& images) {
  data_->OpenSection(&PartitionSectionId);
  uint8_t packed[kDiskVolumeInfoSize];
  ReadExact(data_, packed, sizeof packed);
  CDiskVolumeInfo stored;
  UnpackDiskVolumeInfo(packed, sizeof packed, stored);

  const CDiskVolumeInfo* result = nullptr;
  if (stored.Kind != 0) {
    const std::string path = ImagePathOf(packed);
    if (!path.empty()) {
      for (const OpenedImageTarget& image : images) {
        if (image.Record && ImagePathOf(*image.Record) == path) {
          result = image.Record.get();
          break;
        }
      }
      if (!result) {
        // The stored path is outside input: the image device opens regular files only, and
        // its parts only beside the main file.
        auto device = std::make_unique<CImageFileDeviceWithDecompress>(path.c_str());
        if (device->IsImageComplete()) {
          OpenedImageTarget opened;
          opened.Record = std::make_unique<CDiskVolumeInfo>(stored);
          opened.Record->Device = device.get();
          opened.Device = std::move(device);
          result = opened.Record.get();
          images.push_back(std::move(opened));
        }
      }
    }
  } else {
    const int count = GetExtentCount(stored);
    std::vector<DiskFingerprint> fingerprints(static_cast<size_t>(count));
    for (DiskFingerprint& f : fingerprints) ReadExact(data_, f.Bytes, sizeof f.Bytes);
    for (const CDiskVolumeInfo* candidate : present) {
      if (!candidate || candidate->Kind == 2) continue;
      if (IsSameTarget(stored, *candidate) && FingerprintsMatch(fingerprints, *candidate)) {
        result = candidate;
        break;
      }
    }
  }
  data_->CloseSection();
  return result;
}

// ---------------------------------------------------------------------------------------------
// Markers and properties records

uint32_t ReadTreeMarker(IRSData* reader) {
  uint8_t bytes[4] = {};
  reader->Read(bytes, sizeof bytes);
  return GetU32(bytes);
}

void WriteTreeMarker(uint32_t value, IRSData* writer) {
  uint8_t bytes[4];
  PutU32(bytes, value);
  writer->Write(bytes, sizeof bytes);
}

void SaveFileProperties(IFileProperties* properties, IRSData* writer) {
  try {
    if (!properties) {
      // A node without properties is stored under a kind no load makes: it is dropped.
      WriteTreeMarker(kTreeEndMarker - 1, writer);
      return;
    }
    // The status bits above the eight the kind stores ride in the kind word's second byte.
    const uint32_t high = static_cast<uint32_t>(properties->GetStatusFlags() & kFileStatusMask) >> 8;
    WriteTreeMarker(static_cast<uint32_t>(properties->GetPropertiesType()) | high << 8, writer);
    properties->Save(writer);
  } catch (const IRSException& e) {
    LogRSException(e);
    throw;
  }
}

IFileProperties* LoadFileProperties(IRSData* reader) {
  IFileProperties* properties = nullptr;
  try {
    uint8_t bytes[4];
    ReadExact(reader, bytes, sizeof bytes);
    const uint32_t word = GetU32(bytes);
    const uint32_t kind = word & 0xFF, high = word >> 8;
    if (kind >= static_cast<uint32_t>(kPropertiesKindCount) || high > (kFileStatusMask >> 8)) return nullptr;
    properties = CreatePropertiesOfKind(static_cast<int>(kind));
    if (!properties) return nullptr;
    properties->Load(reader);
    if (high) properties->SetStatusFlags(properties->GetStatusFlags() | static_cast<int>(high << 8));
    return properties;
  } catch (const IRSException& e) {
    LogRSException(e);
    if (properties) properties->Release();
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// The trees

bool SaveFileTrees(const std::vector<CFileSystemNode*>& roots, IRSData* writer, IDIRBuildCallback* progress) {
  if (roots.empty() || !writer) return false;
  FooDIRBuildCallback quiet;
  if (!progress) progress = &quiet;
  try {
    writer->OpenSection(&FileTreeSectionId);
    WriteTreeMarker(static_cast<uint32_t>(std::min<size_t>(roots.size(), UINT32_MAX)), writer);
    if (roots.size() > static_cast<size_t>(kMaxSavedRoots)) return false;
    TreeProgress positions(true);
    for (CFileSystemNode* root : roots) {
      WriteTreeMarker(1, writer);
      root->Save(writer);
      SaveFileProperties(root->GetProperties(), writer);
      WalkSavedOrder(
          root, [&](size_t queueLength) { positions.Folder(queueLength, progress); },
          [&](CFileNode* child) {
            const bool fileSystemNode = child->IsFileSystemNode() != 0;
            WriteTreeMarker(fileSystemNode ? 1 : 0, writer);
            if (fileSystemNode) child->Save(writer);
            SaveFileProperties(child->GetProperties(), writer);
            if (progress->IsCancelled() != 0) throw CRSException(RS_ERROR_CANCELLED);
          },
          [&] { WriteTreeMarker(kTreeEndMarker, writer); });
    }
    writer->CloseSection();
    if (IStorageDevice* device = progress->ScannedDevice()) WriteRecordStampSection(roots, writer, device, progress);
    WriteVolumeStartSection(roots, writer);
    return true;
  } catch (const IRSException& e) {
    LogRSException(e);
    throw;
  }
}

bool LoadFileTrees(IRSData* reader, std::vector<CFileSystemNode*>& out, IDIRBuildCallback* progress) {
  if (!reader) return false;
  FooDIRBuildCallback quiet;
  if (!progress) progress = &quiet;
  const size_t first = out.size();
  auto dropLoaded = [&out, first] {
    for (size_t i = first; i < out.size(); ++i) DeleteFileTree(out[i]);
    out.resize(first);
  };
  CFileNode* reading = nullptr;  // made, not yet linked
  try {
    reader->OpenSection(&FileTreeSectionId);
    uint8_t bytes[4];
    ReadExact(reader, bytes, sizeof bytes);
    const uint32_t rootCount = GetU32(bytes);
    if (rootCount > static_cast<uint32_t>(kMaxSavedRoots)) {
      ReleaseTrace("%s: %u roots stored, at most %d are saved", __func__, rootCount, kMaxSavedRoots);
      return false;
    }
    TreeProgress positions(false);
    for (uint32_t r = 0; r < rootCount; ++r) {
      const uint32_t marker = ReadTreeMarker(reader);
      if (marker != 1) {
        ReleaseTrace("%s: root %u has marker %u", __func__, r, marker);
        dropLoaded();
        return false;
      }
      CFileSystemNode* root = CreateFileSystemNode();
      reading = root;
      root->Load(reader);
      root->SetProperties(LoadFileProperties(reader));
      out.push_back(root);
      reading = nullptr;
      std::deque<CFileNode*> queue{root};
      while (!queue.empty()) {
        positions.Folder(queue.size(), progress);
        CFileNode* folder = queue.front();
        queue.pop_front();
        for (;;) {
          const uint32_t childMarker = ReadTreeMarker(reader);
          if (childMarker == kTreeEndMarker) break;
          CFileNode* node;
          if (childMarker == 0) {
            node = CreateFileNode();
          } else if (childMarker == 1) {
            node = CreateFileSystemNode();
          } else {
            continue;
          }
          reading = node;
          node->Load(reader);
          IFileProperties* properties = LoadFileProperties(reader);
          if (properties) {
            node->SetProperties(properties);
            folder->AddChild(node);
            if (properties->GetAttributes() & FILE_ATTRIBUTE_FOLDER) queue.push_back(node);
          } else {
            DeleteFileNode(node);
          }
          reading = nullptr;
          if (progress->IsCancelled() != 0) throw CRSException(RS_ERROR_LOAD_CANCELLED);
        }
      }
      // A result saved before empty made-up folders were left out may still hold some.
      PruneEmptyMadeUpFolders(root);
    }
    reader->CloseSection();
    return true;
  } catch (const IRSException& e) {
    LogRSException(e);
    if (reading) DeleteFileNode(reading);
    dropLoaded();
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// Record stamps

namespace {
constexpr uint32_t kRecordStampForm = 1;
constexpr size_t kStampEntryBytes = 8 + 1;
constexpr size_t kStampBytes = 8 + 4 + 8;
}  // namespace

void WriteRecordStampSection(const std::vector<CFileSystemNode*>& roots, IRSData* writer, IStorageDevice* device,
                             IDIRBuildCallback* progress) {
  uint64_t files = 0;
  WalkSavedFiles(roots, [&](CFileSystemNode*, CFileNode*) { ++files; });
  writer->OpenSection(&RecordStampSectionId);
  WriteTreeMarker(kRecordStampForm, writer);
  uint8_t count[8];
  PutU64(count, files);
  writer->Write(count, sizeof count);
  CFileSystemNode* current = nullptr;
  std::unique_ptr<CRecordStamper> stamper;
  uint64_t stamped = 0;
  WalkSavedFiles(roots, [&](CFileSystemNode* root, CFileNode* node) {
    if (root != current) {
      current = root;
      stamper = std::make_unique<CRecordStamper>(root, device);
    }
    uint8_t entry[kStampEntryBytes + kStampBytes] = {};
    IFileProperties* properties = node->GetProperties();
    PutU64(entry, static_cast<uint64_t>(properties ? properties->GetFileSize() : 0));
    RecordStamp stamp;
    const bool known = stamper->Stamp(node, &stamp);
    entry[8] = known ? 1 : 0;
    if (known) {
      PutU64(entry + kStampEntryBytes, stamp.Byte);
      PutU32(entry + kStampEntryBytes + 8, stamp.Length);
      PutU64(entry + kStampEntryBytes + 12, stamp.Digest);
      ++stamped;
    }
    writer->Write(entry, static_cast<unsigned>(known ? sizeof entry : kStampEntryBytes));
    if (progress && progress->IsCancelled() != 0) throw CRSException(RS_ERROR_CANCELLED);
  });
  writer->CloseSection();
  LogInfo("%s: %" PRIu64 " of %" PRIu64 " files saved with a stamp of their record", __func__, stamped, files);
}

bool ReadRecordStampSection(IRSData* reader, const std::vector<CFileSystemNode*>& roots,
                            std::vector<LoadedRecordStamps>& out) {
  out.clear();
  if (!OpenSectionIfStored(reader, &RecordStampSectionId)) {
    LogInfo("%s: the saved result holds no stamps of its files' records: its files are not checked against the "
            "disk before they are written",
            __func__);
    return false;
  }
  uint64_t files = 0;
  WalkSavedFiles(roots, [&](CFileSystemNode*, CFileNode*) { ++files; });
  std::vector<LoadedRecordStamps> stamps(roots.size());
  size_t index = 0;
  CFileSystemNode* current = roots.empty() ? nullptr : roots.front();
  uint64_t stamped = 0;
  bool lined = false;
  // A section cut short is damage to this section alone: the trees load, unchecked.
  try {
    uint8_t head[4 + 8];
    ReadExact(reader, head, 4);
    lined = GetU32(head) == kRecordStampForm;
    if (lined) {
      ReadExact(reader, head + 4, 8);
      lined = GetU64(head + 4) == files;
    }
    WalkSavedFiles(roots, [&](CFileSystemNode* root, CFileNode* node) {
      if (!lined) return;
      while (root != current && index + 1 < roots.size()) current = roots[++index];
      uint8_t entry[kStampEntryBytes + kStampBytes];
      ReadExact(reader, entry, kStampEntryBytes);
      IFileProperties* properties = node->GetProperties();
      // A file of another size than the one stored here: the stamps do not line up with the trees.
      if (GetU64(entry) != static_cast<uint64_t>(properties ? properties->GetFileSize() : 0) || entry[8] > 1) {
        lined = false;
        return;
      }
      if (entry[8] == 0) return;
      ReadExact(reader, entry + kStampEntryBytes, kStampBytes);
      RecordStamp stamp;
      stamp.Byte = GetU64(entry + kStampEntryBytes);
      stamp.Length = GetU32(entry + kStampEntryBytes + 8);
      stamp.Digest = GetU64(entry + kStampEntryBytes + 12);
      if (stamp.Length == 0 || stamp.Length > kMaxRecordStampBytes) {
        lined = false;
        return;
      }
      stamps[index].emplace_back(node, stamp);
      ++stamped;
    });
    reader->CloseSection();
  } catch (const IRSException& e) {
    if (e.GetErrorCode() != RS_ERROR_SHORT_READ) throw;
    lined = false;
  }
  if (!lined) {
    LogInfo("%s: the saved stamps of the files' records do not line up with its trees: its files are not checked "
            "against the disk before they are written",
            __func__);
    return false;
  }
  LogInfo("%s: %" PRIu64 " of %" PRIu64 " files are checked against the disk before they are written; the others "
          "were saved without a stamp of their record and are not checked",
          __func__, stamped, files);
  out = std::move(stamps);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Locations

void WriteLocationsSection(IRSData* writer, const std::vector<std::string>& locations) {
  const std::vector<uint8_t> text = BuildLocationsText(locations);
  writer->OpenSection(&LocationsSectionId);
  WriteTreeMarker(static_cast<uint32_t>(text.size()), writer);
  if (!text.empty()) writer->Write(text.data(), static_cast<unsigned>(text.size()));
  writer->CloseSection();
}

std::vector<std::string> ReadLocationsSection(IRSData* reader) {
  reader->OpenSection(&LocationsSectionId);
  uint8_t bytes[4];
  ReadExact(reader, bytes, sizeof bytes);
  const uint32_t length = GetU32(bytes);
  if (length > kMaxLocationsBytes) throw CRSException(RS_ERROR_SHORT_READ);
  std::vector<std::string> locations;
  // A length of 1 holds no text a ";" could end.
  if (length > 1) {
    std::vector<uint8_t> text(length);
    ReadExact(reader, text.data(), length);
    locations = ParseLocationsText(text.data(), text.size());
  }
  reader->CloseSection();
  return locations;
}

void WriteScanModeSection(IRSData* writer, int scanMode) {
  writer->OpenSection(&ScanModeSectionId);
  WriteTreeMarker(static_cast<uint32_t>(scanMode), writer);
  writer->CloseSection();
}

int ReadScanModeSection(IRSData* reader) {
  if (!OpenSectionIfStored(reader, &ScanModeSectionId)) return RECOVERY_MODE_COMPLETE;
  uint8_t bytes[4];
  ReadExact(reader, bytes, sizeof bytes);
  reader->CloseSection();
  const uint32_t mode = GetU32(bytes);
  return mode == RECOVERY_MODE_QUICK ? RECOVERY_MODE_QUICK : RECOVERY_MODE_COMPLETE;
}

void WriteUnreadSectorsSection(IRSData* writer, uint64_t sectors) {
  writer->OpenSection(&UnreadSectorsSectionId);
  WriteU64(sectors, writer);
  writer->CloseSection();
}

uint64_t ReadUnreadSectorsSection(IRSData* reader) {
  if (!OpenSectionIfStored(reader, &UnreadSectorsSectionId)) return 0;
  uint8_t bytes[8];
  ReadExact(reader, bytes, sizeof bytes);
  reader->CloseSection();
  return GetU64(bytes);
}

void WriteUnreadFoldersSection(IRSData* writer, const UnreadFolderList& folders) {
  if (!writer || (folders.count == 0 && folders.recordsLost == 0)) return;
  const size_t paths = std::min(folders.paths.size(), CUnreadFolders::kMostListed);
  writer->OpenSection(&UnreadFoldersSectionId);
  const uint64_t count = std::min<uint64_t>(std::max<uint64_t>(folders.count, paths), kMaxSavedFolderCount);
  WriteU64(count, writer);
  WriteTreeMarker(static_cast<uint32_t>(paths), writer);
  for (size_t i = 0; i < paths; ++i) {
    std::string_view path = folders.paths[i];
    // Cut on a character boundary: the reader refuses a longer one.
    if (path.size() > kMaxSavedFolderPathBytes) {
      size_t end = kMaxSavedFolderPathBytes;
      while (end > 0 && (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80) --end;
      path = path.substr(0, end);
    }
    WriteTreeMarker(static_cast<uint32_t>(path.size()), writer);
    if (!path.empty()) writer->Write(path.data(), static_cast<unsigned>(path.size()));
  }
  const size_t records = std::min(folders.records.size(), CUnreadFolders::kMostListed);
  const uint64_t lost = std::min<uint64_t>(std::max<uint64_t>(folders.recordsLost, records), kMaxSavedFolderCount);
  WriteU64(lost, writer);
  WriteTreeMarker(static_cast<uint32_t>(records), writer);
  for (size_t i = 0; i < records; ++i) {
    WriteU64(folders.records[i], writer);
  }
  writer->CloseSection();
}

UnreadFolderList ReadUnreadFoldersSection(IRSData* reader) {
  if (!OpenSectionIfStored(reader, &UnreadFoldersSectionId)) return {};
  UnreadFolderList folders;
  try {
    uint8_t head[12];
    ReadExact(reader, head, sizeof head);
    folders.count = GetU64(head);
    const uint32_t paths = GetU32(head + 8);
    if (paths > CUnreadFolders::kMostListed || folders.count > kMaxSavedFolderCount || folders.count < paths)
      throw CRSException(RS_ERROR_SHORT_READ);
    for (uint32_t i = 0; i < paths; ++i) {
      uint8_t bytes[4];
      ReadExact(reader, bytes, sizeof bytes);
      const uint32_t length = GetU32(bytes);
      if (length > kMaxSavedFolderPathBytes) throw CRSException(RS_ERROR_SHORT_READ);
      std::string path(length, '\0');
      if (length > 0) ReadExact(reader, path.data(), length);
      folders.paths.push_back(std::move(path));
    }
    ReadExact(reader, head, sizeof head);
    folders.recordsLost = GetU64(head);
    const uint32_t records = GetU32(head + 8);
    if (records > CUnreadFolders::kMostListed || folders.recordsLost > kMaxSavedFolderCount ||
        folders.recordsLost < records)
      throw CRSException(RS_ERROR_SHORT_READ);
    for (uint32_t i = 0; i < records; ++i) {
      uint8_t bytes[8];
      ReadExact(reader, bytes, sizeof bytes);
      folders.records.push_back(GetU64(bytes));
    }
    reader->CloseSection();
  } catch (const IRSException& e) {
    LogInfo("%s: the saved folders not read are damaged (%d): none are known", __func__,
            static_cast<int>(e.GetErrorCode()));
    try {
      reader->CloseSection();
    } catch (const IRSException&) {
    }
    return {};
  }
  return folders;
}

void WriteSectorMapSection(IRSData* writer, IStorageDevice* device) {
  if (!writer || !device) return;
  const uint64_t total = device->GetTotalSectors();
  std::vector<CSectorMapRange> ranges = device->GetUnreadRanges(0, total);
  // A device that keeps a map but has nothing in it says so too: a load then counts nothing
  // unread, whatever an older count said.
  if (ranges.empty() && device->CountUnreadSectors(0, total) > 0) return;
  if (ranges.size() > kMaxSavedMapRanges) {
    // Kept whole in count: the ranges beyond the cap go as one not read yet to the device's end.
    CSectorMapRange rest = ranges[kMaxSavedMapRanges - 1];
    rest.last = ranges.back().last;
    rest.kind = CBadSectorMap::kNotReadYet;
    ranges.resize(kMaxSavedMapRanges - 1);
    ranges.push_back(rest);
  }
  writer->OpenSection(&SectorMapSectionId);
  uint8_t head[20];
  PutU32(head, 1);
  PutU32(head + 4, static_cast<uint32_t>(std::max(device->GetSectorSize(), 0)));
  PutU64(head + 8, total);
  PutU32(head + 16, static_cast<uint32_t>(ranges.size()));
  writer->Write(head, sizeof head);
  for (const CSectorMapRange& r : ranges) {
    uint8_t one[17];
    PutU64(one, r.first);
    PutU64(one + 8, r.last);
    one[16] = r.kind;
    writer->Write(one, sizeof one);
  }
  writer->CloseSection();
}

bool ReadSectorMapSection(IRSData* reader, IStorageDevice* device) {
  if (!device || !OpenSectionIfStored(reader, &SectorMapSectionId)) return false;
  std::vector<CSectorMapRange> ranges;
  const char* damage = nullptr;
  try {
    uint8_t head[20];
    ReadExact(reader, head, sizeof head);
    const uint32_t form = GetU32(head), sectorSize = GetU32(head + 4);
    const uint64_t sectors = GetU64(head + 8);
    const uint32_t count = GetU32(head + 16);
    if (form != 1) damage = "a form not known";
    else if (static_cast<int>(sectorSize) != device->GetSectorSize() || sectors != device->GetTotalSectors())
      damage = "another size of disk";
    else if (count > kMaxSavedMapRanges) damage = "too many ranges";
    for (uint32_t i = 0; !damage && i < count; ++i) {
      uint8_t one[17];
      ReadExact(reader, one, sizeof one);
      const CSectorMapRange r{GetU64(one), GetU64(one + 8), one[16]};
      if (r.last < r.first || r.last >= sectors || r.kind >= CBadSectorMap::kKindCount ||
          (!ranges.empty() && r.first <= ranges.back().last))
        damage = "a range out of order, past the disk or of a kind not known";
      else
        ranges.push_back(r);
    }
    reader->CloseSection();
  } catch (const IRSException& e) {
    damage = "cut short";
    try {
      reader->CloseSection();
    } catch (const IRSException&) {
    }
  }
  if (damage) {
    LogInfo("%s: the saved map of unread sectors is not used (%s)", __func__, damage);
    return false;
  }
  for (const CSectorMapRange& r : ranges) device->AddUnreadRange(r);
  return true;
}

void WriteVolumeStartSection(const std::vector<CFileSystemNode*>& roots, IRSData* writer) {
  if (!writer || std::none_of(roots.begin(), roots.end(), [](CFileSystemNode* r) { return r->GetVolumeStart() >= 0; }))
    return;
  writer->OpenSection(&VolumeStartSectionId);
  WriteTreeMarker(static_cast<uint32_t>(roots.size()), writer);
  for (CFileSystemNode* root : roots) {
    uint8_t start[8];
    PutU64(start, static_cast<uint64_t>(root->GetVolumeStart()));
    writer->Write(start, sizeof start);
  }
  writer->CloseSection();
}

void ReadVolumeStartSection(IRSData* reader, const std::vector<CFileSystemNode*>& roots) {
  if (!OpenSectionIfStored(reader, &VolumeStartSectionId)) return;
  uint8_t bytes[4];
  ReadExact(reader, bytes, sizeof bytes);
  const uint32_t count = GetU32(bytes);
  if (count != roots.size()) {
    reader->CloseSection();
    LogInfo("%s: %u volume starts stored for %zu roots; left unknown", __func__, count, roots.size());
    return;
  }
  std::vector<int64_t> starts(count);
  for (int64_t& start : starts) {
    uint8_t stored[8];
    ReadExact(reader, stored, sizeof stored);
    start = static_cast<int64_t>(GetU64(stored));
  }
  reader->CloseSection();
  // A start is a sector on the device, or -1 for not known; anything else is damage.
  for (uint32_t i = 0; i < count; ++i) roots[i]->SetVolumeStart(starts[i] >= 0 ? starts[i] : -1);
}

std::vector<uint8_t> BuildLocationsText(const std::vector<std::string>& locations) {
  std::vector<uint8_t> text;
  for (const std::string& location : locations) {
    text.insert(text.end(), location.begin(), location.end());
    text.push_back(';');
  }
  return text;
}

std::vector<std::string> ParseLocationsText(const uint8_t* text, size_t length) {
  std::vector<std::string> locations;
  // The text ends at its first 0, as a stored C text does.
  const auto* end = static_cast<const uint8_t*>(std::memchr(text, 0, length));
  const size_t n = end ? static_cast<size_t>(end - text) : length;
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] != ';') continue;
    if (i > start) locations.emplace_back(reinterpret_cast<const char*>(text + start), i - start);
    start = i + 1;
  }
  return locations;
}

// ---------------------------------------------------------------------------------------------
// The browser's side

bool IResultTree::ExportToRSData(IRSData*, IDIRBuildCallback*) { return false; }

bool IResultTree::ExportRoots(const std::vector<CFileSystemNode*>& roots, IRSData* writer,
                              IDIRBuildCallback* progress) {
  if (!writer || !progress) return false;
  return SaveFileTrees(roots, writer, progress);
}

bool IResultTree::ImportFromRSData(IRSData* reader, IDIRBuildCallback* progress,
                                   std::vector<CFileSystemNode*>& roots) {
  if (!reader || !progress) return false;
  return LoadFileTrees(reader, roots, progress);
}
