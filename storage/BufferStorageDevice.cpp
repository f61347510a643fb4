#include "storage/BufferStorageDevice.h"

#include <algorithm>
#include <cstring>

namespace {
// Ring memory is capped so a bad geometry cannot ask for an unbounded allocation.
constexpr uint64_t kMaxRingBytes = 1ull << 30;
}  // namespace

CBufferStorageDevice::~CBufferStorageDevice() = default;

int CBufferStorageDevice::GetSectorSize() { return sectorSize_ > 0 ? sectorSize_ : 512; }

uint64_t CBufferStorageDevice::GetTotalSectors() {
  // The held count alone made every sector past the ring's byte count look beyond the device's
  // end, so files starting there were never sized.
  return inner_ ? inner_->GetTotalSectors() : windowStart_ + heldSectors_;
}

int CBufferStorageDevice::Close() {
  memory_ = LargeBuffer();
  borrowed_.clear();
  initialised_ = false;
  return 1;
}

int CBufferStorageDevice::Init(IStorageDevice* inner, uint64_t windowStart, int sectorSize, unsigned sectorsPerBlock,
                               int blockCount) {
  memory_ = LargeBuffer();
  borrowed_.clear();
  initialised_ = false;
  inner_ = inner;
  windowStart_ = windowStart;
  sectorSize_ = sectorSize;
  heldSectors_ = 0;
  heldBlocks_ = 0;
  head_ = 0;
  if (sectorsPerBlock == 0 || blockCount <= 0) return 0;
  const uint64_t ss = static_cast<uint64_t>(GetSectorSize());
  const uint64_t slots = static_cast<uint64_t>(blockCount) + 1;
  const uint64_t bytes = slots * sectorsPerBlock * ss;
  if (bytes > kMaxRingBytes) return 0;
  // Fresh zero pages: a slot costs memory only once a block is written into it.
  memory_ = LargeBuffer(static_cast<size_t>(bytes));
  blockSectors_ = sectorsPerBlock;
  blockCount_ = static_cast<uint32_t>(blockCount);
  capacity_ = blockSectors_ * blockCount_;
  slots_.assign(blockCount_, 0);
  unread_.assign(blockCount_, 0);
  borrowed_.assign(blockCount_, nullptr);
  for (uint32_t i = 0; i < blockCount_; ++i) slots_[i] = i;
  spare_ = blockCount_;
  initialised_ = true;
  return 1;
}

int CBufferStorageDevice::IsFull() { return initialised_ && heldSectors_ == capacity_; }

uint8_t* CBufferStorageDevice::BeginFillBlock() {
  if (!initialised_) return nullptr;
  return memory_.get() + static_cast<size_t>(spare_) * blockSectors_ * GetSectorSize();
}

uint8_t* CBufferStorageDevice::NextSlot() {
  const uint32_t slot = heldBlocks_ < blockCount_ ? slots_[heldBlocks_] : slots_[head_];
  return memory_.get() + static_cast<size_t>(slot) * blockSectors_ * GetSectorSize();
}

void CBufferStorageDevice::Advance(bool read) {
  // The filled spare takes the next position; the slot it replaces (when full, the oldest
  // block's) becomes the spare.
  std::swap(slots_[heldBlocks_ < blockCount_ ? heldBlocks_ : head_], spare_);
  Place(read);
}

void CBufferStorageDevice::CommitFilledBlock() {
  if (initialised_) Advance(true);
}

void CBufferStorageDevice::Place(bool read, const uint8_t* borrowed) {
  // The block goes to the next position's own slot (when full, the oldest block's, which is
  // dropped now), so the spare stays untouched unless a block is read into it.
  const uint32_t pos = heldBlocks_ < blockCount_ ? heldBlocks_ : head_;
  unread_[pos] = read ? 0 : 1;
  borrowed_[pos] = borrowed;
  if (heldBlocks_ < blockCount_) {
    ++heldBlocks_;
    heldSectors_ += blockSectors_;
    return;
  }
  head_ = (head_ + 1) % blockCount_;
  windowStart_ += blockSectors_;
}

void CBufferStorageDevice::AppendBlock(const uint8_t* block) {
  if (!initialised_ || !block) return;
  std::memcpy(NextSlot(), block, static_cast<size_t>(blockSectors_) * GetSectorSize());
  Place(true);
}

void CBufferStorageDevice::AppendShortBlock(const uint8_t* block, uint64_t sectors) {
  if (!initialised_ || !block) return;
  const size_t ss = static_cast<size_t>(GetSectorSize());
  const size_t whole = static_cast<size_t>(blockSectors_) * ss;
  const size_t bytes = static_cast<size_t>(std::min<uint64_t>(sectors, blockSectors_)) * ss;
  uint8_t* slot = NextSlot();
  std::memcpy(slot, block, bytes);
  // The slot may still hold an older block's bytes.
  std::memset(slot + bytes, 0, whole - bytes);
  Place(true);
}

void CBufferStorageDevice::AppendBorrowedBlock(const uint8_t* block) {
  if (!initialised_ || !block) return;
  Place(true, block);
}

void CBufferStorageDevice::AppendUnreadBlock() {
  if (initialised_) Place(false);
}

int CBufferStorageDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (!initialised_ || (stop_ && stop_->load(std::memory_order_relaxed))) return 0;
  if (count == 0) return 1;
  const bool inWindow = heldSectors_ > 0 && first >= windowStart_ && first - windowStart_ < heldSectors_ &&
                        count <= heldSectors_ - (first - windowStart_);
  if (inWindow) {
    const uint64_t rel = first - windowStart_;
    const uint64_t firstBlock = rel / blockSectors_;
    const uint64_t lastBlock = (rel + count - 1) / blockSectors_;
    bool allRead = true;
    for (uint64_t b = firstBlock; b <= lastBlock && allRead; ++b) allRead = !unread_[(head_ + b) % blockCount_];
    if (allRead) {
      const size_t ss = static_cast<size_t>(GetSectorSize());
      auto* out = static_cast<uint8_t*>(buffer);
      uint64_t done = 0;
      while (done < count) {
        const uint64_t at = rel + done;
        const uint64_t block = at / blockSectors_;
        const uint64_t within = at % blockSectors_;
        const uint64_t n = std::min<uint64_t>(blockSectors_ - within, count - done);
        const uint32_t pos = static_cast<uint32_t>((head_ + block) % blockCount_);
        const uint8_t* from = borrowed_[pos] ? borrowed_[pos] + within * ss
                                             : memory_.get() + (static_cast<size_t>(slots_[pos]) * blockSectors_ + within) * ss;
        std::memcpy(out + done * ss, from, static_cast<size_t>(n) * ss);
        done += n;
      }
      return 1;
    }
  }
  return inner_ ? inner_->ReadSectors(buffer, first, count) : 0;
}
