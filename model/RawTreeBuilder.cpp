#include "model/RawTreeBuilder.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/FileSample.h"
#include "model/IDirecotryTreeBuilder.h"
#include "model/RawFileAnalyser.h"
#include "model/RawFileInfo.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "storage/ScanSettings.h"
#include "storage/StorageDevice.h"

namespace {

constexpr int kJpegAnalyserType = 33;
constexpr int kJpegFileType = 33;

bool IsKnownFileType(int id) { return id >= 0 && id < kFileTypeCount; }

// Folder-like carved properties: no data, attribute 0x10, grouping status.
CRAWFileProperties* MakeGroupProperties(const char* name) {
  CRAWFileProperties* properties = CreateRawFileProperties();
  CRawFileInfo empty;
  empty.SetStartSector(-1);
  properties->SetFromRawFileInfo(empty);
  properties->SetAttributes(FILE_ATTRIBUTE_FOLDER);
  properties->SetRawFileName(name);
  properties->SetStatusFlags(FILE_STATUS_RAW_GROUP);
  return properties;
}

uint64_t SectorsOf(uint64_t bytes, uint64_t sectorSize) { return bytes / sectorSize + (bytes % sectorSize ? 1 : 0); }

}  // namespace

const char* CRawTreeBuilder::GetTypeFolderName(int fileTypeId) {
  if (!IsKnownFileType(fileTypeId)) return "";
  const char* description = FileTypeDescriptionTable[fileTypeId];
  return description[0] ? description : FileTypeExtensionTable[fileTypeId];
}

void CRawTreeBuilder::FormatFileName(char (&buffer)[kNameBufferBytes], int fileTypeId, const std::string& title) {
  const bool known = IsKnownFileType(fileTypeId);
  char tail[32];
  std::snprintf(tail, sizeof tail, "%03d.%s", known ? TypeCounters[fileTypeId] : 0,
                known ? FileTypeExtensionTable[fileTypeId] : "");
  const std::string_view stem = title.empty() ? std::string_view("Bravik_") : std::string_view(title);
  const size_t tailBytes = std::strlen(tail);
  const std::string_view cut = TruncateUtf8(stem, kMaxRawFileNameBytes - tailBytes);
  std::memcpy(buffer, cut.data(), cut.size());
  std::memcpy(buffer + cut.size(), tail, tailBytes + 1);
}

CFileNode* CRawTreeBuilder::CreateTypeFolderNode(int64_t parentId, int64_t nodeId, const char* name) {
  CFileNode* node = CreateFileNode();
  node->SetProperties(MakeGroupProperties(name));
  node->SetParentId(parentId);
  node->SetNodeId(nodeId);
  return node;
}

CFileNode* CRawTreeBuilder::CreateRawFileNode(int64_t parentId, int64_t nodeId, const CRawFileInfo& record) {
  CRAWFileProperties* properties = CreateRawFileProperties();
  properties->SetFromRawFileInfo(record);
  properties->SetAttributes(FILE_ATTRIBUTE_FILE);
  properties->SetStatusFlags((record.IsIncomplete() ? FILE_STATUS_INCOMPLETE : 0) |
                             (record.IsDamaged() ? FILE_STATUS_DAMAGED : 0));
  char name[kNameBufferBytes];
  FormatFileName(name, record.GetFileTypeId(), record.GetTitle());
  properties->SetRawFileName(name);
  CFileNode* node = CreateFileNode();
  node->SetProperties(properties);
  node->SetParentId(parentId);
  node->SetNodeId(nodeId);
  return node;
}

int CRawTreeBuilder::AddRootFolder(IDirecotryTreeBuilder* builder, CSearchedPartitionInfo* partition) {
  CFileSystemNode* root = CreateFileSystemNode();
  // One name in every language: a recovery writes it and a saved result keeps it; the browser
  // shows the folder in the language chosen when it is shown.
  root->SetProperties(MakeGroupProperties(kMoreLostFiles));
  root->SetFileSystemInfo(0, 1);
  root->SetFileSystemType(FS_RAW);
  root->SetNodeId(0);
  root->SetParentId(-1);
  const int result = builder->AddFileToPartition(root, partition);
  if (result == 0) DeleteFileNode(root);  // refused: it stayed ours
  return result;
}

int CRawTreeBuilder::AddRawFile(const CRawFileInfo& record, IDirecotryTreeBuilder* builder,
                                CSearchedPartitionInfo* partition) {
  const int type = record.GetFileTypeId();
  if (!IsKnownFileType(type)) return 1;  // guarded by the caller; nothing to number it by
  if (TypeFolders.find(type) == TypeFolders.end()) {
    CFileNode* folder = CreateTypeFolderNode(0, type, GetTypeFolderName(type));
    if (builder->AddFileToPartition(folder, partition) == 0) {
      DeleteFileNode(folder);
      return 0;
    }
    TypeFolders[type] = folder;
  }
  const int serial = NextSerial++;
  CFileNode* node = CreateRawFileNode(type, serial, record);
  const int result = builder->AddFileToPartition(node, partition);
  if (result == 0) DeleteFileNode(node);
  ++TypeCounters[type];
  return result;
}

int64_t InnerSectorRatio(IStorageDevice* device) {
  IStorageDevice* inner = device ? device->GetInnerDevice() : nullptr;
  if (!inner) return 1;
  const int outerSize = device->GetSectorSize();
  const int innerSize = inner->GetSectorSize();
  return outerSize > 0 && innerSize >= outerSize ? innerSize / outerSize : 1;
}

int CRawTreeBuilder::BuildRawTree(IStorageDevice* device, IIterator<CRawFileInfo*>* files,
                                  IDirecotryTreeBuilder* builder, CSearchedPartitionInfo* partition,
                                  IIsClusterUsed* map) {
  CScanSettings& settings = GetScanSettings();
  if (!settings.bScanRaw.load()) return 0;
  if (!device || !files || !builder) return 0;
  const uint64_t maxSize = settings.i64MaxRawFileSize > 0 ? static_cast<uint64_t>(settings.i64MaxRawFileSize) : 0;
  if (!AddRootFolder(builder, partition)) return 0;

  uint64_t previousStart = 0;
  uint64_t previousLength = 0;

  // A device that presents another one under a smaller sector size: the cluster map and the
  // analysers work in the inner device's sectors.
  const int64_t ratio = InnerSectorRatio(device);
  if (IStorageDevice* inner = device->GetInnerDevice()) device = inner;
  const int deviceSectorSize = device->GetSectorSize();
  const uint64_t sectorSize = deviceSectorSize > 0 ? static_cast<uint64_t>(deviceSectorSize) : 512;
  RawFileAnalysers& analysers = GetRawFileAnalyserList()->GetList();

  // Adds a sized record, unless it is a JPEG's own thumbnail.
  const auto add = [&](const CRawFileInfo& w) {
    if (w.GetAnalyserType() == kJpegAnalyserType) {
      // A thumbnail or preview inside the JPEG just before is a copy, unless its size says it is
      // a picture of its own.
      const auto start = static_cast<uint64_t>(w.GetStartSector());
      const uint64_t length = w.GetLength();
      if (previousLength != 0 && previousStart < start &&
          previousStart + SectorsOf(previousLength, sectorSize) >= start + SectorsOf(length, sectorSize)) {
        if (length < previousLength / 10 || length > (previousLength / 10) * 9) return 1;
      }
      previousStart = start;
      previousLength = length;
    }
    return AddRawFile(w, builder, partition);
  };

  // Each sized record is held until the next one is sized: a file whose structure failed its
  // checks, or whose end was never found, has no end of its own to trust, so it ends where the
  // next carved file starts rather than run over it.
  CRawFileInfo held, w;
  bool holding = false;
  // Per file type, the sectors of the last file of that type carved whole. A start of the same
  // type inside it is a piece of it (a later member header of a TAR), not a file: the bytes of
  // a whole file are its own. Files of other types inside it (a picture in an archive) are real
  // files and stay. JPEG keeps its own rule for the pictures a photo holds (below).
  std::map<int, std::pair<uint64_t, uint64_t>> wholeSpans;
  for (files->First(); !files->IsDone(); files->Next()) {
    CRawFileInfo* r = files->CurrentItem();
    if (!r) continue;
    if (!IsKnownFileType(r->GetFileTypeId())) continue;
    if (map) {
      int64_t sector = 0;
      if (__builtin_mul_overflow(r->GetStartSector(), ratio, &sector) || map->IsClusterUsed(sector)) continue;
    }
    const int analyserType = r->GetAnalyserType();
    bool incomplete = false;
    bool damaged = false;
    if (r->GetLength() != 0) {
      w.SetTitle(r->GetTitle());
      w.SetLength(r->GetLength());
      incomplete = r->IsIncomplete();
      damaged = r->IsDamaged();
    } else {
      if (analyserType == -1) continue;
      IRawFileAnalyser* analyser = FindRawFileAnalyser(analysers, analyserType);
      if (!analyser) continue;
      uint64_t length = 0;
      try {
        analyser->DetectLength(r, device);
        w.SetTitle(analyser->GetTitle());
        length = r->GetLength();
        incomplete = r->IsIncomplete();
        damaged = r->IsDamaged();
      } catch (...) {
        // The analyser met bytes it could not measure; the record is left out.
        LogInfo("%s: measuring the carved file at sector %lld failed", __func__,
                static_cast<long long>(r->GetStartSector()));
        length = 0;
      }
      // The bytes past the largest carved size are not carved: the file is cut there.
      if (length > maxSize) {
        length = maxSize;
        incomplete = true;
      }
      w.SetLength(length);
      r->SetLength(0);
      r->SetIncomplete(false);
      r->SetDamaged(false);
    }
    if (w.GetLength() == 0) continue;
    // A length from a damaged header or an end marker never found may run past the device; the
    // bytes up to its end are what can be recovered (a run past it would fail the whole file),
    // and they are not the whole file.
    const uint64_t totalSectors = device->GetTotalSectors();
    const auto start = static_cast<uint64_t>(r->GetStartSector());
    if (totalSectors > 0) {
      if (start >= totalSectors) continue;
      const uint64_t available = (totalSectors - start) * sectorSize;
      if (w.GetLength() > available) {
        w.SetLength(available);
        incomplete = true;
      }
    }
    w.SetIncomplete(incomplete);
    w.SetDamaged(damaged);
    w.SetStartSector(r->GetStartSector());
    w.SetFileTypeId(r->GetFileTypeId());
    w.SetAnalyserType(analyserType);
    w.SetAnalyser(r->GetAnalyser());
    if (!IsKnownFileType(w.GetFileTypeId())) continue;
    if (w.GetFileTypeId() != kJpegFileType) {
      const auto span = wholeSpans.find(w.GetFileTypeId());
      if (span != wholeSpans.end() && span->second.first < start && start < span->second.second) continue;
      if (!incomplete && !damaged) wholeSpans[w.GetFileTypeId()] = {start, start + SectorsOf(w.GetLength(), sectorSize)};
    }

    if (holding) {
      const auto heldStart = static_cast<uint64_t>(held.GetStartSector());
      if ((held.IsDamaged() || held.IsIncomplete()) && heldStart < start &&
          heldStart + SectorsOf(held.GetLength(), sectorSize) > start)
        held.SetLength((start - heldStart) * sectorSize);
      if (add(held) == 0) return 0;
    }
    held = w;
    holding = true;
  }
  if (holding && add(held) == 0) return 0;
  return 1;
}
