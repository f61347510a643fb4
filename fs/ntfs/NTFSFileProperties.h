#pragma once
// The properties of a file or folder found by an NTFS search, the summary a search fills before
// it makes them, and the builder that makes them from the file's MFT record.
//
// Stored form (little-endian): name length n (2), name (n, UTF-8, no terminator), size (8),
// attributes (2), creation, modification, access time (8 each), status (1), record location (8),
// packed-runs flag (4: 1 present, 0 absent), the packed runs when present, extension-record
// count c (8), c x {sector (8), record number (8)}. The recover-state byte is not stored.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "model/FileProperties.h"
#include "fs/ntfs/MftRecord.h"

class CNTFSRunList;
class CNoneResidentNTFSDataRunList;
class CResidentNTFSDataRunList;

// Attribute bits the NTFS properties set.
inline constexpr uint16_t NTFS_ATTR_READONLY = 0x01;
inline constexpr uint16_t NTFS_ATTR_HIDDEN = 0x02;
inline constexpr uint16_t NTFS_ATTR_SYSTEM = 0x04;
inline constexpr uint16_t NTFS_ATTR_DIRECTORY = 0x10;
inline constexpr uint16_t NTFS_ATTR_ARCHIVE = 0x20;
inline constexpr uint16_t NTFS_ATTR_ENCRYPTED = 0x40;
inline constexpr uint16_t NTFS_ATTR_COMPRESSED = 0x800;

// Longest name the properties keep, in UTF-8 bytes: 255 UTF-16 units of at most 3 bytes each.
inline constexpr size_t kMaxNtfsNameBytes = 765;
// More extension records than this in a stored form is damage: the load fails.
inline constexpr uint64_t kMaxStoredExtensionRecords = 1u << 20;

// What a search gathers about a file before it makes its properties; the name and the packed
// runs are handed over to the properties.
struct CNTFSFileInfo {
  char* Name = nullptr;  // UTF-8, terminated; allocated with new[]
  uint16_t NameLength = 0;
  int64_t Size = 0;
  uint16_t Attributes = 0;
  uint64_t CreationTime = 0, ModificationTime = 0, AccessTime = 0;
  uint8_t Status = 0;
  int64_t RecordLocation = 0;
  CPackedDataRuns* PackedRuns = nullptr;
};

class CNTFSFileProperties final : public IFileProperties {
 public:
  CNTFSFileProperties() = default;
  CNTFSFileProperties(const CNTFSFileProperties&) = delete;
  CNTFSFileProperties& operator=(const CNTFSFileProperties&) = delete;

  int GetNameLength() override;
  void SetName(const char* name) override;
  const char* GetName() override;
  int64_t GetFileSize() override { return Size; }
  uint16_t GetAttributes() override { return Attributes; }
  std::string GetAltName() override { return {}; }
  uint64_t* GetCreationTime(uint64_t* out) override { return Put(out, CreationTime); }
  uint64_t* GetModificationTime(uint64_t* out) override { return Put(out, ModificationTime); }
  uint64_t* GetAccessTime(uint64_t* out) override { return Put(out, AccessTime); }
  uint16_t GetStatusFlags() override { return Status; }
  void SetStatusFlags(int flags) override { Status = static_cast<uint8_t>(flags); }
  IDataRunList* CreateDataRunList() override;
  int GetValidFieldMask() override { return 255; }
  int GetRecoverState() override { return RecoverState; }
  int SetRecoverState(int state) override;
  int Save(IRSData* stream) override;
  EPropertiesType GetPropertiesType() override { return PROPERTIES_NTFS; }
  // Reads the stored form; a failing stream throws its exception. A count of extension records
  // above kMaxStoredExtensionRecords throws CRSException 5.
  int Load(IRSData* stream) override;
  ~CNTFSFileProperties() override;

  // Takes every field over; the name and packed runs change owner (the summary's pointers are
  // cleared).
  void InitFromRecord(CNTFSFileInfo& info);
  void SetAttributes(uint16_t attributes) { Attributes = attributes; }
  void SetFileSize(int64_t size) { Size = size; }
  void SetRecordLocation(int64_t location) { RecordLocation = location; }
  int64_t GetRecordLocation() const { return RecordLocation; }
  // The properties own the list set here (null: none).
  void SetExtensionRecords(ExtensionRecordList* list);
  const ExtensionRecordList* GetExtensionRecords() const;

  // From the small-block pools (model/SmallBlocks.h): one exists per found file.
  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

 private:
  static uint64_t* Put(uint64_t* out, uint64_t v) {
    if (out) *out = v;
    return out;
  }
  void ReplaceTail(unsigned char* tail);
  // Size, attributes, times and status from a summary or a stored head (both name them alike).
  template <class Fields>
  void TakeCommonFields(const Fields& fields);

  // One exists per found file: the small fields sit in what the base leaves after its count,
  // and what varies in length (the name, the packed runs) shares one small block with the rare
  // extension records' list (see NTFSFileProperties.cpp).
  uint16_t Attributes = 0;
  uint8_t Status = 0;
  uint8_t RecoverState = 0;
  int64_t Size = 0;
  uint64_t CreationTime = 0, ModificationTime = 0, AccessTime = 0;
  int64_t RecordLocation = 0;
  unsigned char* Tail = nullptr;  // null: no name, no runs, no extension records
};

// A new object, all fields zero, reference count 1.
CNTFSFileProperties* CreateNTFSFileProperties();
// Names the properties and marks them as a folder; nothing for null.
void SetNtfsFolderProperties(CNTFSFileProperties* properties, const char* name);

// The properties of the file in the record, or null when the record is missing, has no usable
// $FILE_NAME, or its name is empty. parent receives the parent record number unless it is -1.
CNTFSFileProperties* BuildNtfsFileProperties(int64_t recordLocation, CNTFSFileRecord& record, int64_t clusterSize,
                                             int64_t* parent);

// One run {the record's sector, 1} whose resident offset is the value's place in the record.
CResidentNTFSDataRunList* MakeResidentRunList(const NtfsAttribute& attribute, int64_t recordSector,
                                              size_t offsetInRecord, int64_t* valueLength);
// One run per run of the list (sparse runs keep start -1); null for an empty list.
CNoneResidentNTFSDataRunList* MakeNonResidentRunList(const CNTFSRunList& runs, int64_t* totalClusters);
// A negative size becomes the clusters of a non-resident run list x spc x 512.
void FixSizeFromRuns(CNTFSFileProperties* properties, int sectorsPerCluster);
