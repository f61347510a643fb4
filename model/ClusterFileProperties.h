#pragma once
// What the FAT, exFAT and Ext2/Ext3 properties share: a file or folder read from a directory
// entry or an inode, whose data lies in runs of the file system's clusters (blocks). The name,
// size, attribute word, three times, status byte and packed runs live here, with the stored form
// they share; each kind adds its own fields and says which run list it hands out.
//
// Stored form (little-endian): the common head of FileProperties.h, then the kind's own fields
// (GetKindFields), then u32 flags: bit 0 packed runs follow, bit 1 a valid length (u64) follows
// them (a kind that keeps one: GetStoredValidLength). The recovery state is not stored.

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/FileProperties.h"

class CPackedDataRuns;
class IDataRunList;

class CClusterFileProperties : public IFileProperties {
 public:
  CClusterFileProperties(const CClusterFileProperties&) = delete;
  CClusterFileProperties& operator=(const CClusterFileProperties&) = delete;
  ~CClusterFileProperties() override;

  int GetNameLength() override { return NameLength(); }
  const char* GetName() override { return Name; }
  int64_t GetFileSize() override { return static_cast<int64_t>(Size); }
  uint16_t GetAttributes() override { return Attributes; }
  std::string GetAltName() override { return {}; }
  uint64_t* GetCreationTime(uint64_t* out) override { return Put(out, CreationTime); }
  uint64_t* GetModificationTime(uint64_t* out) override { return Put(out, ModificationTime); }
  uint64_t* GetAccessTime(uint64_t* out) override { return Put(out, AccessTime); }
  uint16_t GetStatusFlags() override { return static_cast<uint16_t>(StatusWord & kFileStatusMask); }
  void SetStatusFlags(int flags) override {
    StatusWord = static_cast<uint16_t>((StatusWord & ~kFileStatusMask) | (flags & kFileStatusMask));
  }
  // The kind's own list (NewRunList) holding the packed runs; null without runs.
  IDataRunList* CreateDataRunList() override;
  int GetValidFieldMask() override { return 0xFF; }
  int Save(IRSData* stream) override;
  // All or nothing: a stream that ends inside the record, its runs included, throws to the
  // caller and leaves the object as it was. A name length of 0 leaves an empty name.
  int Load(IRSData* stream) override;

  void SetAttributes(uint16_t attributes) { Attributes = attributes; }
  void SetFileSize(uint64_t size) { Size = size; }
  void SetCreationTime(uint64_t t) { CreationTime = t; }
  void SetModificationTime(uint64_t t) { ModificationTime = t; }
  void SetAccessTime(uint64_t t) { AccessTime = t; }
  uint64_t FileSizeValue() const { return Size; }
  uint64_t CreationTimeValue() const { return CreationTime; }
  uint64_t ModificationTimeValue() const { return ModificationTime; }
  bool IsDeleted() const { return (StatusWord & FILE_STATUS_DELETED) != 0; }
  // Set or clear what the rule for who owns a cluster (model/ClusterClaims.h) said of the runs:
  // FILE_STATUS_OVERWRITTEN, clusters the file records were another file's since (holes in the
  // runs then); FILE_STATUS_UNCERTAIN, its guessed clusters meet other files'.
  void MarkOverwritten(bool overwritten);
  void MarkUncertain(bool uncertain);
  // Takes the list (deletes it); null or a list without runs leaves no runs.
  void SetDataRuns(IDataRunList* list);
  void ClearDataRuns() { SetDataRuns(nullptr); }
  bool HasDataRuns() const { return PackedRuns != nullptr; }

  // From the small-block pools (model/SmallBlocks.h): one is kept per found file, and the
  // allocator's header would cost as much as a field. Every kind is final, so the size given
  // back is the object's own.
  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

 protected:
  CClusterFileProperties() = default;
  // The name's bytes (cut to 65535 on a character boundary) with a terminating 0; null bytes
  // leave no name.
  void StoreName(const char* bytes, size_t length);
  // The list kind the file system's writer and readers expect.
  virtual IDataRunList* NewRunList() const = 0;
  // The kind's own u32 fields, stored in this order between the common head and the runs: fills
  // out (room for kMaxKindFields) and answers how many there are.
  static constexpr int kMaxKindFields = 2;
  virtual int GetKindFields(uint32_t*) const { return 0; }
  // Takes the fields a load read, once the whole record was read.
  virtual void SetKindFields(const uint32_t*) {}
  // A kind whose files may hold data only up to a valid length (the rest reads as zeros)
  // answers it here when it lies below the size, else -1; a load hands it back (-1: none).
  virtual int64_t GetStoredValidLength() const { return -1; }
  virtual void SetStoredValidLength(int64_t) {}

 private:
  static uint64_t* Put(uint64_t* out, uint64_t v) {
    if (out) *out = v;
    return out;
  }
  uint16_t NameLength() const {
    return Name ? static_cast<uint16_t>(static_cast<uint8_t>(Name[-2]) | static_cast<uint8_t>(Name[-1]) << 8) : 0;
  }

  // One of these is kept per found file: the small fields sit in the base's tail, and the
  // name's length in the two bytes before Name, in the name's own block. The status word holds
  // the status flags in its low twelve bits and four bits the kinds use as they need (a recovery
  // state, flags; not stored) above them.
  uint16_t Attributes = 0;
  uint16_t StatusWord = 0;

 protected:
  static constexpr int kKindBitsShift = 12;
  uint8_t KindBits() const { return static_cast<uint8_t>(StatusWord >> kKindBitsShift); }
  void SetKindBits(unsigned bits) {
    StatusWord = static_cast<uint16_t>((StatusWord & kFileStatusMask) | ((bits & 0xFu) << kKindBitsShift));
  }

 private:
  char* Name = nullptr;
  uint64_t Size = 0;
  uint64_t CreationTime = 0;
  uint64_t ModificationTime = 0;
  uint64_t AccessTime = 0;
  CPackedDataRuns* PackedRuns = nullptr;
};

// Whether a status byte is that of a deleted entry (not a lost folder), whatever became of its
// data since: what a walk decides rests on the deletion, not on the verdicts about its clusters.
inline bool IsDeletedStatus(int flags) {
  return (flags & ~(FILE_STATUS_OVERWRITTEN | FILE_STATUS_UNCERTAIN)) == FILE_STATUS_DELETED;
}
