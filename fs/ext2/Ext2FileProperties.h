#pragma once
// The properties of one file or folder found on an Ext2/Ext3 file system, and of the folders
// the searches make up (the file-system root, the lost-files folders).
//
// Stored form (little-endian): u16 name length n, n name bytes, u64 size, u16 attributes,
// u64 creation, modification and access times, u8 status, u32 1 when packed runs follow (then
// the runs), else 0. The recovery state, the pending names and the inode number are not stored.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "model/FileProperties.h"

class CPackedDataRuns;
class IDataRunList;

class CExt2FileProperties final : public IFileProperties {
 public:
  // Bit of the attribute word: the size needs more blocks than the inode has (holes).
  static constexpr uint16_t kSparse = 0x200;

  CExt2FileProperties() = default;
  CExt2FileProperties(const CExt2FileProperties&) = delete;
  CExt2FileProperties& operator=(const CExt2FileProperties&) = delete;
  ~CExt2FileProperties() override;

  int GetNameLength() override { return NameLength; }
  // Stores the bytes unchanged; null stores "Unknown".
  void SetName(const char* name) override;
  const char* GetName() override { return Name ? Name : ""; }
  int64_t GetFileSize() override { return static_cast<int64_t>(FileSize); }
  uint16_t GetAttributes() override { return Attributes; }
  std::string GetAltName() override { return {}; }
  uint64_t* GetCreationTime(uint64_t* out) override { return Put(out, CreationTime); }
  uint64_t* GetModificationTime(uint64_t* out) override { return Put(out, ModificationTime); }
  uint64_t* GetAccessTime(uint64_t* out) override { return Put(out, AccessTime); }
  uint16_t GetStatusFlags() override { return StatusFlags; }
  void SetStatusFlags(int flags) override { StatusFlags = static_cast<uint8_t>(flags); }
  IDataRunList* CreateDataRunList() override;
  int GetValidFieldMask() override { return 0xFF; }
  int GetRecoverState() override { return RecoverState ? 1 : 0; }
  // Answers the previous state.
  int SetRecoverState(int state) override {
    const int previous = GetRecoverState();
    RecoverState = state ? 1 : 0;
    return previous;
  }
  int Save(IRSData* stream) override;
  EPropertiesType GetPropertiesType() override { return PROPERTIES_EXT2; }
  // A stream that ends inside the record (its runs too) throws to the caller and leaves the
  // object as it was; a name length of 0 keeps the name.
  int Load(IRSData* stream) override;

  void SetFileSize(uint64_t size) { FileSize = size; }
  void SetAttributes(uint16_t attributes) { Attributes = attributes; }
  void SetCreationTime(uint64_t t) { CreationTime = t; }
  void SetModificationTime(uint64_t t) { ModificationTime = t; }
  void SetAccessTime(uint64_t t) { AccessTime = t; }
  void SetInodeNumber(uint32_t n) { InodeNumber = n; }
  uint32_t GetInodeNumber() const { return InodeNumber; }
  // Takes the list (deletes it); null or an empty list leaves the object without runs.
  void SetDataRuns(IDataRunList* list);
  bool HasDataRuns() const { return PackedRuns != nullptr; }
  // Names of entries whose inode has not been walked yet, kept with their folder.
  void AddPendingName(uint32_t inode, const std::string& name);
  // The name (empty when none); the entry is removed, the table freed when it empties.
  std::string TakePendingName(uint32_t inode);
  void FreePendingNames() { PendingNames.reset(); }
  bool HasPendingNames() const { return PendingNames != nullptr; }

 private:
  static uint64_t* Put(uint64_t* out, uint64_t v) {
    if (out) *out = v;
    return out;
  }

  void StoreName(const char* name, size_t length);

  char* Name = nullptr;  // one block per name: a scan may find millions
  uint16_t NameLength = 0;
  uint64_t FileSize = 0;
  uint16_t Attributes = 0;
  uint64_t CreationTime = 0;
  uint64_t ModificationTime = 0;
  uint64_t AccessTime = 0;
  uint8_t StatusFlags = 0;
  uint8_t RecoverState = 0;
  CPackedDataRuns* PackedRuns = nullptr;
  std::unique_ptr<std::map<uint32_t, std::string>> PendingNames;
  uint32_t InodeNumber = 0;
};

CExt2FileProperties* CreateExt2FileProperties();
// Name and attribute 0x10; nothing for null.
void SetExt2FolderProperties(CExt2FileProperties* properties, const char* name);
// Fills the Ext2/Ext3 row of the properties kinds table; safe to call more than once.
void RegisterExt2PropertiesKind();
