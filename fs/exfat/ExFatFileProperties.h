#pragma once
// The properties of one file or folder found on an exFAT file system, and of the folders the
// exFAT searches make up (the file-system root, the lost-files folders).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "model/ClusterFileProperties.h"

class CExFatFileProperties final : public CClusterFileProperties {
 public:
  CExFatFileProperties() { SetKindBits(kFollowFatChain); }

  // Null keeps the old name; a name longer than 65535 bytes is cut on a character boundary.
  void SetName(const char* name) override {
    if (name) StoreName(name, std::strlen(name));
  }
  int GetRecoverState() override { return KindBits() & kRecoverStateMask; }
  int SetRecoverState(int state) override {
    SetKindBits((KindBits() & kFollowFatChain) | (state & kRecoverStateMask));
    return 1;
  }
  EPropertiesType GetPropertiesType() override { return PROPERTIES_EXFAT; }

  void SetFirstCluster(uint32_t cluster) { KindWord = cluster; }
  uint32_t GetFirstCluster() const { return KindWord; }
  void SetFolderMark(uint32_t mark) { FolderMark = mark; }
  uint32_t GetFolderMark() const { return FolderMark; }
  // 0 for a file or folder whose clusters lie one after another without a FAT chain.
  uint8_t GetFollowFatChain() const { return (KindBits() & kFollowFatChain) ? 1 : 0; }
  void SetFollowFatChain(uint8_t follow) {
    SetKindBits((KindBits() & kRecoverStateMask) | (follow ? kFollowFatChain : 0));
  }
  // The set's ValidDataLength where it lies below the size: past it the file reads as zeros
  // (what its clusters hold there was never written by it). -1: all of the size is data.
  int64_t GetValidLength() const {
    return ValidLength >= 0 && static_cast<uint64_t>(ValidLength) < FileSizeValue() ? ValidLength : -1;
  }
  void SetValidLength(uint64_t length) {
    ValidLength = length < static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(length) : -1;
  }

  // From the small-block pools (model/SmallBlocks.h): one exists per found file.
  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

 private:
  // The kind bits: the recovery state in the low three, the chain flag above them.
  static constexpr unsigned kRecoverStateMask = 0x7;
  static constexpr unsigned kFollowFatChain = 0x8;

  // Stored after the common head: u32 first cluster, u32 folder mark (the first in the kind word). The
  // recovery state and the chain flag are not stored.
  IDataRunList* NewRunList() const override;
  int GetKindFields(uint32_t* out) const override {
    out[0] = KindWord;
    out[1] = FolderMark;
    return 2;
  }
  void SetKindFields(const uint32_t* in) override {
    KindWord = in[0];
    FolderMark = in[1];
    SetRecoverState(0);
  }
  int64_t GetStoredValidLength() const override { return GetValidLength(); }
  void SetStoredValidLength(int64_t length) override { ValidLength = length; }

  uint32_t FolderMark = 0;
  int64_t ValidLength = -1;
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
