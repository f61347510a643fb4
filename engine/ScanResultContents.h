#pragma once
// What a saved scan result (".rsf") holds, on top of the section container of RSDataEx.h.
//
// A save writes four sections in this order; a load opens them by id:
//   locations  u32 text length, then every chosen folder followed by ";" (no terminator)
//   target     the 1277-byte CDiskVolumeInfo (ScanTarget.h); for a target on the machine's
//              disks (kind 0) one 5400-byte DiskFingerprint per extent follows, in extent order;
//              a target inside an image file (kind 1) keeps the image's path at byte 280
//   trees      u32 root count (at most 6); per root: u32 1, the root's record
//              (CFileSystemNode::Save), its properties record, then its descendants breadth
//              first: for each folder taken from the queue its children in reverse child order,
//              each as u32 marker (1 file-system node, 0 plain node), the node's own record
//              (file-system nodes only), its properties record; after the folder's last child
//              u32 0xFFFFFFFF. Folders (attribute 0x10) join the queue.
//   scan mode  u32: the scan that made the trees, 0 quick (one volume's tree, shown at the top)
//              or 1 complete (every partition in a folder of its own). Files saved before it
//              existed have none and are read as complete, the way they were always shown.
//   record stamps (written with the trees when the save knows the scanned device)
//              u32 1 (the form), u64 file count, then per file (a node without attribute 0x10)
//              in the order the trees section holds them: u64 its size, u8 0 (no stamp) or 1
//              followed by the stamp of its own record (RecordStamps.h): u64 byte, u32 length,
//              u64 digest. A file without the section, or whose stamps do not line up with its
//              trees, is recovered unchecked.
// Properties record: u32 kind word, then that kind's IFileProperties::Save bytes. The kind word
// holds the EPropertiesType in its low byte and the status flags above the eight the kind's own
// bytes store (FileProperties.h) in its second byte; its upper half is 0. Files saved before the
// status grew have a second byte of 0, and a save of files that use no such flag is as before.
//
// DiskFingerprint, 5400 bytes:
//      0  1304  the disk's CDiskInfo (DiskInfo.h)
//   1304  4096  the disk's sector 0 (the first 4096 bytes of larger sectors), zero-padded
// Bytes 1750-1813 (the four MBR partition entries) are zeroed, so that a disk whose partition
// table was changed or wiped since the save still matches.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/RecordStamps.h"
#include "model/UnreadFolders.h"
#include "platform/Guid.h"
#include "storage/ScanTarget.h"

class CFileSystemNode;
class CImageFileDeviceWithDecompress;
class IFileProperties;
class IRSData;
class IStorageDevice;

// {6EAE44F1-5CA7-49F8-BD8D-7126D446AACA}
inline constexpr GUID LocationsSectionId = {0x6EAE44F1, 0x5CA7, 0x49F8,
                                            {0xBD, 0x8D, 0x71, 0x26, 0xD4, 0x46, 0xAA, 0xCA}};
// {94F5F416-4317-4567-AE44-15B3214ED998}
inline constexpr GUID PartitionSectionId = {0x94F5F416, 0x4317, 0x4567,
                                            {0xAE, 0x44, 0x15, 0xB3, 0x21, 0x4E, 0xD9, 0x98}};
// {D208F26C-078C-4E34-9D71-D91F535F7B57}
inline constexpr GUID FileTreeSectionId = {0xD208F26C, 0x078C, 0x4E34,
                                           {0x9D, 0x71, 0xD9, 0x1F, 0x53, 0x5F, 0x7B, 0x57}};
// {3F6D1C58-92B4-4E27-A1D5-7C0E8B4F2A69}
inline constexpr GUID ScanModeSectionId = {0x3F6D1C58, 0x92B4, 0x4E27,
                                           {0xA1, 0xD5, 0x7C, 0x0E, 0x8B, 0x4F, 0x2A, 0x69}};
// {5A1E93C7-2B8D-4F06-9C3A-E47D0B61F28E}: how many sectors the scan could not read (u64).
inline constexpr GUID UnreadSectorsSectionId = {0x5A1E93C7, 0x2B8D, 0x4F06,
                                                {0x9C, 0x3A, 0xE4, 0x7D, 0x0B, 0x61, 0xF2, 0x8E}};
// {E71C4B29-8A3D-4F52-B6E0-3D9A51C07F84}: the folders the scan could not read whole (a count
// and the first paths).
inline constexpr GUID UnreadFoldersSectionId = {0xE71C4B29, 0x8A3D, 0x4F52,
                                                {0xB6, 0xE0, 0x3D, 0x9A, 0x51, 0xC0, 0x7F, 0x84}};
// {5C2E9A41-6B07-4D3E-8F15-A9D4E0B76C28}
inline constexpr GUID RecordStampSectionId = {0x5C2E9A41, 0x6B07, 0x4D3E,
                                              {0x8F, 0x15, 0xA9, 0xD4, 0xE0, 0xB7, 0x6C, 0x28}};
// {8D3B6E20-71C4-4A9F-B2E5-0F6C93A1D457}: where each saved root's volume starts on the device.
inline constexpr GUID VolumeStartSectionId = {0x8D3B6E20, 0x71C4, 0x4A9F,
                                              {0xB2, 0xE5, 0x0F, 0x6C, 0x93, 0xA1, 0xD4, 0x57}};
// {2D7F4A93-C5E1-4B68-8A0D-6F3B92E1D745}: where the scanned device could not be read (bad, and
// not read yet), as the save found its map.
inline constexpr GUID SectorMapSectionId = {0x2D7F4A93, 0xC5E1, 0x4B68,
                                            {0x8A, 0x0D, 0x6F, 0x3B, 0x92, 0xE1, 0xD7, 0x45}};
// {B072A676-0548-468B-BA9E-91093A63B517}: reserved; nothing writes or reads it.
inline constexpr GUID ImageDeviceSectionId = {0xB072A676, 0x0548, 0x468B,
                                              {0xBA, 0x9E, 0x91, 0x09, 0x3A, 0x63, 0xB5, 0x17}};

inline constexpr int kMaxSavedRoots = 6;
inline constexpr uint32_t kTreeEndMarker = 0xFFFFFFFFu;
// A locations text longer than this is damage, refused before anything is allocated.
inline constexpr uint32_t kMaxLocationsBytes = 1u << 20;
// A saved path of a folder not read longer than this is damage (the scan keeps them far shorter).
inline constexpr uint32_t kMaxSavedFolderPathBytes = 4096;
// A saved count of folders not read above this is damage.
inline constexpr uint64_t kMaxSavedFolderCount = UINT32_MAX;
// A saved map of unread sectors with more ranges than this is damage.
inline constexpr uint32_t kMaxSavedMapRanges = 1u << 22;

// The progress receiver of the tree writer and reader. Every operation answers 0 to go on and
// nonzero (-1) to stop.
class IDIRBuildCallback {
 public:
  virtual ~IDIRBuildCallback() = default;
  virtual int SetRange(const char* text, int total) = 0;
  virtual int Step(int n) = 0;
  virtual int SetPos(int position) = 0;
  virtual int Finish() = 0;
  virtual int IsCancelled() = 0;
  // The device the trees were found on, which a save reads its files' records through to store
  // their stamps; null: the save stores none.
  virtual IStorageDevice* ScannedDevice() { return nullptr; }
};

// Goes on always; a save without anyone watching. Given the scanned device, the save stamps its
// files' records through it.
class FooDIRBuildCallback final : public IDIRBuildCallback {
 public:
  explicit FooDIRBuildCallback(IStorageDevice* device = nullptr) : device_(device) {}
  int SetRange(const char*, int) override { return 0; }
  int Step(int) override { return 0; }
  int SetPos(int) override { return 0; }
  int Finish() override { return 0; }
  int IsCancelled() override { return 0; }
  IStorageDevice* ScannedDevice() override { return device_; }

 private:
  IStorageDevice* device_;
};

inline constexpr size_t kDiskFingerprintSize = 5400;
inline constexpr size_t kFingerprintSectorOffset = 1304;
inline constexpr size_t kFingerprintSectorBytes = 4096;
inline constexpr size_t kFingerprintMbrFirst = 1750;  // sector byte 446
inline constexpr size_t kFingerprintMbrEnd = 1814;    // sector byte 510, not included

struct DiskFingerprint {
  uint8_t Bytes[kDiskFingerprintSize] = {};
  bool operator==(const DiskFingerprint&) const = default;
};

// The fingerprint of a disk as it is now: its identity when it is a CDiskDevice (zeros
// otherwise), then its sector 0. False when sector 0 cannot be read; the fingerprint then holds
// the identity only.
bool MakeDiskFingerprint(IStorageDevice* disk, DiskFingerprint* out);

// An image a load opened for a kind-1 target: the device and the record that points at it.
struct OpenedImageTarget {
  std::unique_ptr<CImageFileDeviceWithDecompress> Device;
  std::unique_ptr<CDiskVolumeInfo> Record;
  OpenedImageTarget();
  OpenedImageTarget(OpenedImageTarget&&) noexcept;
  OpenedImageTarget& operator=(OpenedImageTarget&&) noexcept;
  ~OpenedImageTarget();
};

// Writes and reads the target section over the container in use; holds nothing else.
class CScanTargetSerializer {
 public:
  explicit CScanTargetSerializer(IRSData* data) : data_(data) {}

  // The number of leading extents whose disk field is set (32 when all are).
  static int GetExtentCount(const CDiskVolumeInfo& record) { return ::GetExtentCount(record); }

  void WritePartitionSection(const CDiskVolumeInfo* record);
  // The present target that matches the stored one, or null. A kind-1 target is looked for
  // among images (by its path, case distinguished), and otherwise opened anew and appended to
  // images when complete. Kind-2 targets are passed over.
  const CDiskVolumeInfo* ReadPartitionSection(const std::vector<const CDiskVolumeInfo*>& present,
                                              std::vector<OpenedImageTarget>& images);

  static bool IsSameTarget(const CDiskVolumeInfo& stored, const CDiskVolumeInfo& present);
  static bool FingerprintsMatch(const std::vector<DiskFingerprint>& stored, const CDiskVolumeInfo& present);

 private:
  void WriteDiskFingerprints(const CDiskVolumeInfo& record);

  IRSData* data_;
};

// Saves the roots and their trees; false for no roots or more than 6 (the count is written then).
// With a scanned device from the callback the record-stamp section follows. A cancel through
// the callback throws CRSException 0.
bool SaveFileTrees(const std::vector<CFileSystemNode*>& roots, IRSData* writer, IDIRBuildCallback* progress);
// Loads the stored trees into out (appended). On false or on a thrown CRSException nothing made
// by the load is left in out. A cancel throws CRSException 1 (0 through SetPos).
bool LoadFileTrees(IRSData* reader, std::vector<CFileSystemNode*>& out, IDIRBuildCallback* progress);

void SaveFileProperties(IFileProperties* properties, IRSData* writer);
// A new properties object, or null for a kind that is unknown or not registered (nothing more
// is read then).
IFileProperties* LoadFileProperties(IRSData* reader);

// One u32; 0 when nothing was read into it.
uint32_t ReadTreeMarker(IRSData* reader);
void WriteTreeMarker(uint32_t value, IRSData* writer);

// Writes and reads the whole locations section. A stored length above kMaxLocationsBytes is
// damage (CRSException 5), refused before anything is allocated.
void WriteLocationsSection(IRSData* writer, const std::vector<std::string>& locations);
std::vector<std::string> ReadLocationsSection(IRSData* reader);

// Writes the record-stamp section of the roots, reading each file's record through device.
void WriteRecordStampSection(const std::vector<CFileSystemNode*>& roots, IRSData* writer, IStorageDevice* device,
                             IDIRBuildCallback* progress);
// The stamps of the loaded roots, one list per root in the order of roots; false (and out
// empty) when the file has no section or its stamps do not line up with the trees, which is
// logged: the files are then recovered unchecked.
bool ReadRecordStampSection(IRSData* reader, const std::vector<CFileSystemNode*>& roots,
                            std::vector<LoadedRecordStamps>& out);

// Writes and reads the scan-mode section. The reader answers 1 (complete) for a file without
// one, and for a stored value other than 0 or 1.
void WriteScanModeSection(IRSData* writer, int scanMode);
int ReadScanModeSection(IRSData* reader);
// The sectors the scan could not read, in a section of its own after the others, so that a file
// saved before it existed loads as it did (0: none known).
void WriteUnreadSectorsSection(IRSData* writer, uint64_t sectors);
uint64_t ReadUnreadSectorsSection(IRSData* reader);
// The folders the scan could not read whole, likewise in a section of their own, written only
// when there are some. The reader gives none for a file without it; a damaged one (more paths
// or records than a scan keeps, a path or a count out of bounds, cut short) is logged and gives
// none: the trees load as they would without it.
//   u32 count low, u32 count high, u32 paths (at most CUnreadFolders::kMostListed), then each
//   path: u32 length (at most kMaxSavedFolderPathBytes), its UTF-8 bytes; then the folders known
//   by their record: u32 count low, u32 count high, u32 records (at most kMostListed), each a
//   u32 low, u32 high.
void WriteUnreadFoldersSection(IRSData* writer, const UnreadFolderList& folders);
UnreadFolderList ReadUnreadFoldersSection(IRSData* reader);

// The scanned device's map of what it could not read (IStorageDevice::GetUnreadRanges), in a
// section of its own, written only when the device keeps such a map: a load then starts from it,
// and what it counts is what the device counts. The reader adds the ranges to the device; it
// answers false (nothing added) for a file without the section and for a damaged one (a form,
// sector size or size other than the device's, too many ranges, ranges out of order, past the
// device or of a kind not known), which is logged: the file then loads as one saved before the
// section existed.
//   u32 form (1), u32 sector size, u64 the device's sectors, u32 range count, then per range:
//   u64 first sector, u64 last sector, u8 kind (CBadSectorMap::RangeKind).
void WriteSectorMapSection(IRSData* writer, IStorageDevice* device);
bool ReadSectorMapSection(IRSData* reader, IStorageDevice* device);

// Where each root's volume starts (what names a deep scan's volume found where a listed target
// starts by its label), in a section of its own: written only when some root knows its start, so
// a quick scan's file is what it was. The reader gives the roots, in the saved order, the starts
// stored for them; a file without the section, or whose count is not the roots', leaves them
// unknown (-1), as a file saved before the section existed always did.
void WriteVolumeStartSection(const std::vector<CFileSystemNode*>& roots, IRSData* writer);
void ReadVolumeStartSection(IRSData* reader, const std::vector<CFileSystemNode*>& roots);

// The locations section's text: every folder followed by ";".
std::vector<uint8_t> BuildLocationsText(const std::vector<std::string>& locations);
// The folders of a stored text: every piece that a ";" ends (a last piece without one is
// dropped).
std::vector<std::string> ParseLocationsText(const uint8_t* text, size_t length);
