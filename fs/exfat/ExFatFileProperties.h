#pragma once
// The properties of one file or folder found on an exFAT file system, and of the folders the
// exFAT searches make up (the file-system root, the lost-files folders).

#include <cstdint>
#include <string>

#include "model/FileProperties.h"

class CPackedDataRuns;
class IDataRunList;

class CExFatFileProperties final : public IFileProperties {
 public:
  CExFatFileProperties() = default;
  CExFatFileProperties(const CExFatFileProperties&) = delete;
  CExFatFileProperties& operator=(const CExFatFileProperties&) = delete;
  ~CExFatFileProperties() override;

  int GetNameLength() override { return NameLength(); }
  // Null keeps the old name; a name longer than 65535 bytes is cut on a character boundary.
  void SetName(const char* name) override;
  const char* GetName() override { return Name; }
  int64_t GetFileSize() override { return static_cast<int64_t>(Size); }
  uint16_t GetAttributes() override { return Attributes; }
  std::string GetAltName() override { return {}; }
  uint64_t* GetCreationTime(uint64_t* out) override { return Put(out, CreationTime); }
  uint64_t* GetModificationTime(uint64_t* out) override { return Put(out, ModificationTime); }
  uint64_t* GetAccessTime(uint64_t* out) override { return Put(out, AccessTime); }
  uint16_t GetStatusFlags() override { return StatusFlags; }
  void SetStatusFlags(int flags) override { StatusFlags = static_cast<uint8_t>(flags); }
  IDataRunList* CreateDataRunList() override;
  int GetValidFieldMask() override { return 0xFF; }
  int GetRecoverState() override { return RecoverState; }
  int SetRecoverState(int state) override {
    RecoverState = static_cast<uint8_t>(state & 0x7F);
    return 1;
  }
  // Stored form after the common head: u32 FirstCluster, u32 FolderMark, u32 1 when packed runs
  // follow (then the runs), else 0. The recovery state and the chain flag are not stored.
  int Save(IRSData* stream) override;
  EPropertiesType GetPropertiesType() override { return PROPERTIES_EXFAT; }
  // A stream that ends inside the record throws to the caller.
  int Load(IRSData* stream) override;

  void SetAttributes(uint16_t attributes) { Attributes = attributes; }
  void SetFileSize(uint64_t size) { Size = size; }
  void SetCreationTime(uint64_t t) { CreationTime = t; }
  void SetModificationTime(uint64_t t) { ModificationTime = t; }
  void SetAccessTime(uint64_t t) { AccessTime = t; }
  void SetFirstCluster(uint32_t cluster) { FirstCluster = cluster; }
  uint32_t GetFirstCluster() const { return FirstCluster; }
  void SetFolderMark(uint32_t mark) { FolderMark = mark; }
  uint32_t GetFolderMark() const { return FolderMark; }
  // 0 for a folder whose clusters lie one after another without a FAT chain.
  uint8_t GetFollowFatChain() const { return FollowFatChain; }
  void SetFollowFatChain(uint8_t follow) { FollowFatChain = follow ? 1 : 0; }
  bool IsDeleted() const { return (StatusFlags & FILE_STATUS_DELETED) != 0; }
  // Takes the list (deletes it); null changes nothing; an empty list leaves no runs.
  void SetDataRuns(IDataRunList* list);
  bool HasDataRuns() const { return PackedRuns != nullptr; }

 private:
  static uint64_t* Put(uint64_t* out, uint64_t v) {
    if (out) *out = v;
    return out;
  }
  uint16_t NameLength() const {
    return Name ? static_cast<uint16_t>(static_cast<uint8_t>(Name[-2]) | static_cast<uint8_t>(Name[-1]) << 8) : 0;
  }
  void SetNameBytes(const char* bytes, size_t length);

  // One of these is kept per found file, so the fields are ordered by size (the first one in
  // the base's tail) and the name's length sits in the name's own block, in the two bytes
  // before Name: the whole record fits 72 bytes.
  uint32_t FirstCluster = 0;
  char* Name = nullptr;
  uint64_t Size = 0;
  uint64_t CreationTime = 0;
  uint64_t ModificationTime = 0;
  uint64_t AccessTime = 0;
  CPackedDataRuns* PackedRuns = nullptr;
  uint32_t FolderMark = 0;
  uint16_t Attributes = 0;
  uint8_t StatusFlags = 0;
  uint8_t RecoverState : 7 = 0;
  uint8_t FollowFatChain : 1 = 1;
};

CExFatFileProperties* CreateExFatFileProperties();
// Name and attribute 0x10; nothing for null.
void SetExFatFolderProperties(CExFatFileProperties* properties, const char* name);
// Fills the exFAT row of the properties kinds table; safe to call more than once.
void RegisterExFatPropertiesKind();

// An exFAT timestamp to a UTC file time. The 10 ms increment (0-199) is added; an offset byte
// with bit 7 set gives the zone it was written in (signed 7 bits of 15 minutes), otherwise the
// machine's zone applies. 0 for an impossible date or time.
uint64_t ExFatTimeToFileTime(uint32_t stamp, uint8_t tenMs, uint8_t utcOffset);
