#pragma once
// The last blocks the RAW search has read, presented as a device: an analyser sizing a file
// that started moments ago reads its first bytes from memory, and reads outside the kept blocks
// go on to the real device.
//
// The ring holds up to `block count` blocks plus one spare slot, so the search can read the
// next block straight into the spare (BeginFillBlock) and commit it once the files waiting for
// their length are sized (CommitFilledBlock), saving one copy. A block appended from memory
// (AppendBlock) is copied straight into the slot it takes, so a search that always finds its
// block in memory never touches the spare, and the spare's pages are never made resident. A
// block the search could not read keeps the window in step (AppendUnreadBlock) but is never
// served from memory: reads that touch it go to the real device. Once the stop flag is set
// every read fails, so a walk in a stopped scan ends as on a failed read.
//
// A block the device keeps in memory for long enough (see IStorageDevice::KeepPastBlocks) is
// not copied at all: AppendBorrowedBlock holds its pointer in place of a slot, and reads serve
// from it. The device must keep it until it has left the window, or until Close.
//
// Until the ring is full the window starts at the first block appended, and blocks lie from
// the first slot on; once full the window slides by one block per append.

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/LargeBuffer.h"
#include "storage/StorageDevice.h"

class CBufferStorageDevice : public IStorageDevice {
 public:
  CBufferStorageDevice() = default;
  ~CBufferStorageDevice() override;

  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  // The size of the device the ring stands for (sectors are numbered as on it, and a read
  // outside the window goes on to it): an analyser sizing a file checks its reads against this.
  // Without an inner device, the end of the window.
  uint64_t GetTotalSectors() override;
  // The sectors the window holds.
  uint64_t GetHeldSectors() const { return heldSectors_; }
  int GetSectorSize() override;
  int Open() override { return 1; }
  int Close() override;

  // Sizes the ring and clears it; the window starts at `windowStart`. Nonzero on success (a
  // zero or oversized geometry leaves it unusable; memory that cannot be had takes the
  // program's out-of-memory path).
  int Init(IStorageDevice* inner, uint64_t windowStart, int sectorSize, unsigned sectorsPerBlock, int blockCount);
  void AppendBlock(const uint8_t* block);
  // A short block (the disk's last): its `sectors` sectors are copied and the rest of the slot
  // reads as zeros, as a padded whole block would, without a padded copy made first.
  void AppendShortBlock(const uint8_t* block, uint64_t sectors);
  // Appends a block that stays where it is (see above); not copied, never written.
  void AppendBorrowedBlock(const uint8_t* block);
  // The spare slot, block sectors x sector size bytes, to read the next block into; null before
  // Init. CommitFilledBlock then appends it as AppendBlock would.
  uint8_t* BeginFillBlock();
  void CommitFilledBlock();
  // A block that could not be read: the window moves on, reads touching it go to the inner device.
  void AppendUnreadBlock();
  int IsFull();
  uint64_t GetWindowStart() const { return windowStart_; }
  // Reads fail while *flag is nonzero; null: never.
  void SetStopFlag(const std::atomic<int>* flag) { stop_ = flag; }

 private:
  // NextSlot: the slot of the next position. Place: the block written there (or marked
  // unread) takes that position. Advance: the filled spare takes it instead.
  void Advance(bool read);
  uint8_t* NextSlot();
  void Place(bool read, const uint8_t* borrowed = nullptr);

  LargeBuffer memory_;
  uint64_t windowStart_ = 0;
  uint64_t heldSectors_ = 0;
  uint32_t blockSectors_ = 0;
  uint32_t blockCount_ = 0;
  uint32_t capacity_ = 0;  // sectors
  int sectorSize_ = 0;
  bool initialised_ = false;
  IStorageDevice* inner_ = nullptr;
  const std::atomic<int>* stop_ = nullptr;
  // Slots of the held blocks, oldest first, as a circular list from head_; the spare slot.
  std::vector<uint32_t> slots_;
  std::vector<uint8_t> unread_;  // per held position, oldest first (same circular order)
  std::vector<const uint8_t*> borrowed_;  // per held position: the block's bytes when borrowed
  uint32_t head_ = 0;
  uint32_t heldBlocks_ = 0;
  uint32_t spare_ = 0;
};
