#pragma once
// The inode tables of the file systems the deep scan found, kept as the scan's blocks pass by, so
// that a tree build reads them from memory instead of from the drive a second (and third) time.
//
// Only the sectors of the ranges asked for (Want) are kept, and of those only the ones that are
// not all zeros: a table that mke2fs laid out and few files used is mostly zeros. A sector counts
// as held once the bytes of a whole, good read of it were offered; a range whose read failed is
// never offered, so the tree build reads it from the drive, finer, as it would have. Past the
// byte budget nothing more is taken and the rest is read from the drive.
//
// The tables stay held from the stream's pass to the build at the scan's end, beside everything
// else the scan holds, so a sector is kept packed: a bit for each of its 128 four-byte words that
// is not zero, then those words. A used inode is mostly zeros too (block pointers a small file
// does not need, spare fields), so a sector packs to about a fifth of its bytes. The packed
// sectors go into chunks of 16 KiB, and a full chunk is compressed (zlib): the words left are
// much alike from inode to inode (times, modes, sizes), and a chunk shrinks about seven times
// more. A chunk is small because a build reads inodes one sector at a time as well, all over
// the tables (the inodes its folders name): each read of a chunk not unpacked unpacks all of it.
// 64 KiB chunks shrank 4 % more but took twice as long to build a filled volume's tree.
//
// Consecutive stored sectors packed one after another in one chunk form a run, and the index has
// one entry a run: a sector within it is found by walking the masks before it, or, in a chunk
// unpacked for reading, from where each of its sectors starts. A sector all zeros ends a run, and
// so does a full chunk (a run never straddles two).
//
// One thread at a time uses a cache (the deep scan feeds a search its blocks one at a time, and
// builds its trees in between or after): reads unpack into buffers the cache keeps.
//
// Positions are 512-byte sectors of one view of the scanned device.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "storage/StorageDevice.h"

class CExt2InodeTableCache {
 public:
  static constexpr uint64_t kSector = 512;
  // 16 MiB of what the cache holds: compressed, about 2.5 million used or deleted inodes of 256
  // bytes as mke2fs and the kernel write them (the tables of 100,000 files take 0.68 MB; fewer
  // where they name many blocks each). A volume with more reads the rest of its tables from the
  // drive.
  static constexpr uint64_t kDefaultBudget = 16ull << 20;
  // What a run's entry in the index costs (its first sector, count and place, and a share of the
  // index's room to grow).
  static constexpr uint64_t kRunIndexBytes = 32;
  // The bytes a sector not all zeros takes packed, before its chunk is compressed.
  static uint64_t StoredCost(const uint8_t* sector);

  // The budget counts what the cache holds: the compressed chunks, the packed bytes of the chunk
  // being filled and the index. A sector is taken while its packed bytes (and a new run's entry)
  // fit; as a chunk is compressed, the room it gives back is taken again. Capped at 1 GiB.
  explicit CExt2InodeTableCache(uint64_t budgetBytes = kDefaultBudget);
  ~CExt2InodeTableCache();
  CExt2InodeTableCache(CExt2InodeTableCache&&) noexcept;
  CExt2InodeTableCache& operator=(CExt2InodeTableCache&&) noexcept;

  // Sectors [first, end) are worth keeping when they pass.
  void Want(uint64_t first, uint64_t end);
  // The bytes of `count` sectors from `first`, as the device gave them in one good read.
  void Offer(const uint8_t* data, uint64_t first, uint64_t count);
  // Sectors held from `first` on, up to `count` (0 when `first` is not held).
  uint64_t HeldRun(uint64_t first, uint64_t count) const;
  // Copies up to `count` held sectors from `first` to out; returns how many it copied. Fewer
  // only when a chunk could not be unpacked: its sectors are then no longer held, so that they
  // are read from the drive (and offered again).
  uint64_t Copy(uint8_t* out, uint64_t first, uint64_t count);
  uint64_t GetStoredBytes() const { return Stored; }
  bool IsFull() const { return Full; }
  // The buffers reads unpack chunks into, and zlib's state, go back (they are made again when
  // next needed).
  void ReleaseReadBuffers();
  void Clear();
  // Spoils a compressed chunk's bytes, as a fault would: reads must then fall back to the drive.
  void CorruptChunkForTesting(size_t chunk);
  size_t GetChunkCountForTesting() const { return Sealed.size() + (OpenUsed ? 1 : 0); }
  // How many times a compressed chunk was unpacked for reading.
  uint64_t GetUnpackCountForTesting() const { return Unpacks; }

 private:
  static void AddInterval(std::map<uint64_t, uint64_t>& set, uint64_t first, uint64_t end);
  static void RemoveInterval(std::map<uint64_t, uint64_t>& set, uint64_t first, uint64_t end);
  // The end of the interval holding s, or 0 when none does.
  static uint64_t EndOfIntervalAt(const std::map<uint64_t, uint64_t>& set, uint64_t s);
  // The start of the first interval after s, or UINT64_MAX.
  static uint64_t NextIntervalAfter(const std::map<uint64_t, uint64_t>& set, uint64_t s);

  static constexpr uint64_t kMaxBudget = 1ull << 30;
  static constexpr uint32_t kWords = kSector / 4;
  static constexpr uint32_t kMaskBytes = kWords / 8;
  static constexpr uint32_t kChunkBytes = 16u << 10;
  static_assert(kChunkBytes <= 65536, "places in a chunk are 16-bit");
  // Chunks kept unpacked for reading, the least recently used making room.
  static constexpr uint32_t kReadBuffers = 8;
  // zlib's settings. Level 2 packs the tables of 100,000 files in 27 % fewer bytes than level 1,
  // as fast; memLevel 6 (zlib's default is 8) packs them as small with a smaller state.
  static constexpr int kLevel = 2;
  static constexpr int kWindowBits = 14;  // a chunk's length: more finds nothing more
  static constexpr int kMemLevel = 6;
  struct ZStreams;
  // Sets the bit of each of the sector's words that is not zero; returns how many are not.
  static uint32_t MaskOf(const uint8_t* sector, uint8_t* mask);
  static uint32_t PackedBytes(const uint8_t* packed);
  static void Unpack(uint8_t* out, const uint8_t* packed);

  // Consecutive stored sectors, packed one after another from `offset` of chunk `chunk`.
  struct Run {
    uint64_t first;
    uint32_t chunk;
    uint32_t offset;
    uint32_t count;
  };
  // Pages straight from the kernel, for the buffers of a chunk's size that come and go (see
  // MapForZlib).
  class PageBuffer {
   public:
    PageBuffer() = default;
    explicit PageBuffer(size_t bytes);
    ~PageBuffer();
    PageBuffer(PageBuffer&& other) noexcept { *this = std::move(other); }
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    uint8_t* get() const { return Pages; }
    size_t size() const { return Bytes; }
    explicit operator bool() const { return Pages != nullptr; }

   private:
    size_t Bytes = 0;
    uint8_t* Pages = nullptr;
  };
  struct SealedChunk {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;      // 0: dropped (it could not be unpacked)
    uint32_t unpacked = 0;  // the packed bytes it holds
    bool compressed = false;
  };
  struct ReadBuffer {
    PageBuffer bytes;
    std::vector<uint16_t> places;  // where each sector packed in the chunk starts, ascending
    uint32_t chunk = UINT32_MAX;
    uint64_t lastUse = 0;
  };
  // Compresses the chunk being filled and starts the next one.
  void Seal();
  // The packed bytes of a chunk, unpacked into a read buffer (set in `unpacked`) when compressed;
  // null when they cannot be had.
  const uint8_t* ChunkBytes(uint32_t chunk, const ReadBuffer** unpacked);
  // Forgets a chunk that could not be unpacked, and its sectors as held.
  void DropChunk(uint32_t chunk);
  // Puts runs that follow each other, none held yet, into the index where they keep it ascending.
  void InsertRuns(std::vector<Run>& runs);

  uint64_t Budget;
  uint64_t Stored = 0;
  bool Full = false;
  std::map<uint64_t, uint64_t> Wanted;  // first -> end, disjoint, merged
  std::map<uint64_t, uint64_t> Held;    // first -> end, disjoint, merged
  // Ascending by first sector (the stream offers them in order; a build reading ahead of it
  // inserts runs further on, and the stream fills in before them).
  std::vector<Run> Runs;
  std::vector<SealedChunk> Sealed;
  PageBuffer Open;  // the chunk being filled, number Sealed.size()
  uint32_t OpenUsed = 0;
  ReadBuffer Buffers[kReadBuffers];
  uint64_t Uses = 0;
  uint64_t Unpacks = 0;
  std::unique_ptr<ZStreams> Streams;
  // Where the sector after the last one copied is packed (sectors never move once stored), when
  // it is in the same run.
  struct NextRead {
    uint64_t sector = UINT64_MAX;
    uint32_t chunk = 0;
    uint32_t offset = 0;
  };
  NextRead Next;
};

// Reads a device with the cache's held sectors taken from memory. Bytes read from the device in
// a good read that the cache wants are offered to it, so a second build reads them no more.
class CExt2CachedTableReader : public IStorageDevice {
 public:
  CExt2CachedTableReader(IStorageDevice* inner, CExt2InodeTableCache* cache) : Inner(inner), Cache(cache) {}
  // A build's reads are over: the chunks unpacked for them are not held through the stream.
  ~CExt2CachedTableReader() override {
    if (Cache) Cache->ReleaseReadBuffers();
  }
  CExt2CachedTableReader(const CExt2CachedTableReader&) = delete;
  CExt2CachedTableReader& operator=(const CExt2CachedTableReader&) = delete;
  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override { return Inner->GetTotalSectors(); }
  int GetSectorSize() override { return Inner->GetSectorSize(); }
  int Open() override { return 1; }
  int Close() override { return 1; }

 private:
  IStorageDevice* Inner;
  CExt2InodeTableCache* Cache;
};
