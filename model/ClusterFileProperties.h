#pragma once
// What the FAT, exFAT and Ext2/Ext3 properties share: a file or folder read from a directory
// entry or an inode, whose data lies in runs of the file system's clusters (blocks). The name,
// size, attribute word, three times, status byte and packed runs live here, with the stored form
// they share; each kind adds its own fields (the first in KindWord) and says which run list it
// hands out.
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
// What a properties' tail holds (ClusterFileProperties.cpp).
struct ClusterTailParts;

class CClusterFileProperties : public IFileProperties {
 public:
  CClusterFileProperties(const CClusterFileProperties&) = delete;
  CClusterFileProperties& operator=(const CClusterFileProperties&) = delete;
  ~CClusterFileProperties() override;
  // The size and the three times (file times, 100 ns since 1601) of a file.
  struct Numbers {
    uint64_t Size = 0;
    uint64_t CreationTime = 0, ModificationTime = 0, AccessTime = 0;
  };

  int GetNameLength() override;
  const char* GetName() override;
  int64_t GetFileSize() override { return static_cast<int64_t>(FileSizeValue()); }
  uint16_t GetAttributes() override { return Attributes; }
  std::string GetAltName() override { return {}; }
  uint64_t* GetCreationTime(uint64_t* out) override { return Put(out, CreationTimeValue()); }
  uint64_t* GetModificationTime(uint64_t* out) override { return Put(out, ModificationTimeValue()); }
  uint64_t* GetAccessTime(uint64_t* out) override { return Put(out, GetNumbers().AccessTime); }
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
  void SetFileSize(uint64_t size) { SetNumber(&Numbers::Size, size); }
  void SetCreationTime(uint64_t t) { SetNumber(&Numbers::CreationTime, t); }
  void SetModificationTime(uint64_t t) { SetNumber(&Numbers::ModificationTime, t); }
  void SetAccessTime(uint64_t t) { SetNumber(&Numbers::AccessTime, t); }
  uint64_t FileSizeValue() const;
  uint64_t CreationTimeValue() const { return GetNumbers().CreationTime; }
  uint64_t ModificationTimeValue() const { return GetNumbers().ModificationTime; }
  bool IsDeleted() const { return (StatusWord & FILE_STATUS_DELETED) != 0; }
  // Set or clear what the rule for who owns a cluster (model/ClusterClaims.h) said of the runs:
  // FILE_STATUS_OVERWRITTEN, clusters the file records were another file's since (holes in the
  // runs then); FILE_STATUS_UNCERTAIN, its guessed clusters meet other files'.
  void MarkOverwritten(bool overwritten);
  void MarkUncertain(bool uncertain);
  // Takes the list (deletes it); null or a list without runs leaves no runs.
  void SetDataRuns(IDataRunList* list);
  void ClearDataRuns() { SetDataRuns(nullptr); }
  bool HasDataRuns() const;

  // From the small-block pools (model/SmallBlocks.h): one is kept per found file, and the
  // allocator's header would cost as much as a field. Every kind is final, so the size given
  // back is the object's own.
  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

  // Whether the numbers fit the properties' own 20 bytes (else they take 32 in the name's block).
  static bool NumbersFitWords(const Numbers& numbers);

 protected:
  CClusterFileProperties() = default;
  // The name's bytes (cut to 65535 on a character boundary); null bytes leave no name.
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
  Numbers GetNumbers() const;
  void SetNumbers(const Numbers& numbers);
  void SetNumber(uint64_t Numbers::*field, uint64_t value);
  bool InWords() const;
  // A new tail of the parts (null when there is nothing to keep) in place of the old one; the
  // parts may point into the old one.
  void ReplaceTail(const ClusterTailParts& parts);

  // One of these is kept per found file, so every byte counts (48 for an Ext2 file, beside the
  // base's pointer and count):
  // - the status word holds the status flags in its low twelve bits and four bits the kinds use
  //   as they need (a recovery state, flags; not stored) above them;
  // - the size and the times share 20 bytes (Words) while they are in the ranges disks give:
  //   a size below 4 TiB, creation and modification times in 10 ms steps up to 2298, access
  //   times in whole seconds; otherwise they stay whole in the tail and Words say so;
  // - the name and the packed runs share one small block, the tail (ClusterFileProperties.cpp).
  uint16_t Attributes = 0;
  uint16_t StatusWord = 0;
  unsigned char* Tail = nullptr;  // null: no name, no runs, numbers in Words
  uint32_t Words[5] = {};         // all zero: size and times 0

 protected:
  static constexpr int kKindBitsShift = 12;
  uint8_t KindBits() const { return static_cast<uint8_t>(StatusWord >> kKindBitsShift); }
  void SetKindBits(unsigned bits) {
    StatusWord = static_cast<uint16_t>((StatusWord & kFileStatusMask) | ((bits & 0xFu) << kKindBitsShift));
  }
  // The kind's first own field, where the base would otherwise end in padding.
  uint32_t KindWord = 0;
};

// Whether a status byte is that of a deleted entry (not a lost folder), whatever became of its
// data since: what a walk decides rests on the deletion, not on the verdicts about its clusters.
inline bool IsDeletedStatus(int flags) {
  return (flags & ~(FILE_STATUS_OVERWRITTEN | FILE_STATUS_UNCERTAIN)) == FILE_STATUS_DELETED;
}
