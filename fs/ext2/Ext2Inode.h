#pragma once
// Inodes of an Ext2/Ext3 file system: the inode image, the walk over every inode number (one
// window of a group's inode table read at a time) and the walk over a file's blocks through its
// direct, single, double and triple indirect pointers.
//
// Inode (only the first 128 bytes are read, whatever the inode size; little-endian):
//     0 u16 i_mode (0x4000 directory, 0x8000 regular file in the top four bits)
//     4 u32 i_size         8 u32 i_atime       12 u32 i_ctime       16 u32 i_mtime
//    20 u32 i_dtime (non-zero: deleted; on the orphan list, the next inode of the list)
//    26 u16 i_links_count                      28 u32 i_blocks (512-byte units)
//    40 15 x u32 i_block (12 direct, single, double, triple indirect)
//   100 u32 i_generation (a new file in the slot gets a new one)
//   104 u32 i_file_acl (the extended-attribute block, counted in i_blocks)
//   108 u32 i_size_high (regular files)

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CExt2BlockBitmap;
class CExt2FileSystem;

class CExt2InodeData {
 public:
  static constexpr size_t kBytes = 128;
  // Zeros when fewer than 128 bytes are given.
  void Parse(const uint8_t* data, size_t size);
  void Clear() { *this = CExt2InodeData(); }

  // Regular files carry 64-bit sizes.
  uint64_t GetFileSize() const;
  bool HasMode() const { return i_mode != 0; }
  bool IsDirectory() const { return (i_mode & 0xF000) == 0x4000; }
  bool IsRegular() const { return (i_mode & 0xF000) == 0x8000; }
  // Every block pointer 0: a kernel's delete leaves it so.
  bool HasNoBlockMap() const;

  uint16_t i_mode = 0;
  uint16_t i_links_count = 0;
  uint32_t i_size = 0;
  uint32_t i_atime = 0;
  uint32_t i_ctime = 0;
  uint32_t i_mtime = 0;
  uint32_t i_dtime = 0;
  uint32_t i_blocks = 0;
  uint32_t i_block[15] = {};
  uint32_t i_file_acl = 0;
  uint32_t i_size_high = 0;
};

class CExt2BlockIterator;

class CExt2Inode {
 public:
  CExt2Inode() = default;
  // Loads the inode; read errors propagate as the reader's exceptions.
  CExt2Inode(CExt2FileSystem* fs, uint32_t n);
  // A group past the table leaves the image zero.
  void Load(uint32_t n);
  void SetImage(CExt2FileSystem* fs, uint32_t n, const CExt2InodeData& data);
  void SetName(const uint8_t* name, size_t length);

  // The file size, or i_blocks x 512 when that is 0.
  uint64_t GetSize() const;
  bool SizeExceedsBlocks() const;
  // Blocks a walk visits: at most what the size covers and the volume holds.
  uint64_t GetBlockCount() const;
  // The bytes the block map can address with the volume's block size (12 direct pointers and
  // the single, double and triple indirect maps): no sound file is larger, though a sparse one
  // may well be larger than its volume. 0 without a file system.
  uint64_t GetMapReachBytes() const;
  bool HasValidBlockPointers() const;
  bool IsDirectory() const { return Data.IsDirectory(); }
  // A deletion time says so; on the orphan list, where i_dtime names the next orphan, no link
  // left does (a file open with no name when the volume went down). An orphan with links left
  // was in the middle of a truncate: a live file.
  bool IsDeleted() const { return Orphan ? Data.i_links_count == 0 : Data.i_dtime != 0; }
  bool IsOrphan() const { return Orphan; }
  // The block map is read as the volume held it at that point of its journal
  // (CExt2FileSystem::LocateAsOf), not as replayed: the map came from an earlier copy of the
  // inode. kReplayed: as the volume is read now.
  static constexpr uint32_t kReplayed = UINT32_MAX;
  void SetMapAsOf(uint32_t order) { MapAsOf = order; }
  uint32_t GetMapAsOf() const { return MapAsOf; }

  // Load could not read the sectors that hold the inode: its image is zeros, not the inode.
  bool IsUnreadable() const { return Unreadable; }
  const std::string& GetName() const { return Name; }
  uint32_t GetNameLength() const { return static_cast<uint32_t>(Name.size()); }
  uint32_t GetInodeNumber() const { return Number; }
  const CExt2InodeData& GetInodeData() const { return Data; }
  CExt2FileSystem* GetFileSystem() const { return Fs; }

 private:
  CExt2FileSystem* Fs = nullptr;
  CExt2InodeData Data;
  std::string Name;
  uint32_t Number = 0;
  uint32_t MapAsOf = kReplayed;
  bool Unreadable = false;
  bool Orphan = false;
};

// For a deleted inode whose newest copy lost its block map (a driver's delete clears the size
// and the pointers in the transaction that the journal holds, while the disk's own inode table
// block, and older copies in the journal, still hold them): the newest earlier copy of the same
// file (same mode, same generation) that still has a map. Its order (0: the disk's own block)
// goes to `order`; its deletion time and links are the newest copy's. False when the volume is
// not read through its journal, the inode's table block has no earlier copy, or none has a map.
bool FindEarlierInodeCopy(CExt2FileSystem& fs, uint32_t n, const CExt2InodeData& now, CExt2InodeData* earlier,
                          uint32_t* order);

// Every inode number from a start; dereferencing reads the inode from a buffered window of
// its group's inode table (at most kWindowBytes of it).
class CExt2InodeIterator {
 public:
  static constexpr size_t kWindowBytes = 1u << 20;

  CExt2InodeIterator(CExt2FileSystem* fs, uint32_t n) : Fs(fs), Number(n) {}
  // The walk over every inode of fs, from the first one the superblock names.
  static CExt2InodeIterator Begin(CExt2FileSystem* fs);
  static CExt2InodeIterator End(CExt2FileSystem* fs);
  CExt2InodeIterator& operator++() {
    ++Number;
    return *this;
  }
  bool operator!=(const CExt2InodeIterator& o) const { return Number != o.Number; }
  uint32_t GetNumber() const { return Number; }
  void SetNumber(uint32_t n) { Number = n; }
  // Throws what the reader throws (CExt2BadGroupDescriptor without a table).
  CExt2Inode operator*();

 private:
  CExt2FileSystem* Fs;
  uint32_t Number;
  std::vector<uint8_t> Window;
  uint32_t WindowGroup = UINT32_MAX;
  uint64_t WindowFirstByte = 0;
};

struct Ext2BlockData {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t block = 0;
};

class CExt2BlockIterator {
 public:
  CExt2BlockIterator(const CExt2Inode* inode, uint64_t index);
  CExt2BlockIterator(const CExt2BlockIterator& o);
  CExt2BlockIterator& operator=(const CExt2BlockIterator&) = delete;

  bool operator==(const CExt2BlockIterator& o) const { return Inode == o.Inode && Index == o.Index; }
  bool operator!=(const CExt2BlockIterator& o) const { return !(*this == o); }
  CExt2BlockIterator& operator++() {
    ++Index;
    return *this;
  }
  uint64_t GetIndex() const { return Index; }
  void Seek(uint64_t index) { Index = index; }
  // The block of the current index; 0 when it has none or it lies outside the volume.
  uint32_t GetBlockNumber();
  // After GetBlockNumber answered 0: how many indices from the current one answer 0 for the same
  // reason, a pointer of 0 on the way (a hole: those indices have no block) or a map in use now
  // (IsBehindTakenMap). 0 when the answer came from a pointer that cannot be followed (outside
  // the volume, naming a map on its own path, past the triple indirect tree): the map ends there.
  uint64_t GetZeroSpan() const { return ZeroSpan; }
  // Map blocks read so far: each indirect block the walk loaded (a sequential walk loads each of
  // the file's maps once).
  uint64_t GetMapBlocksRead() const { return MapsRead; }
  // For a deleted file: map blocks a file holds now hold that file's bytes, not pointers, and
  // are not followed. Empty follows every map.
  void SkipMapsInUse(std::function<bool(uint64_t)> held) { TakenMaps = std::move(held); }
  // The last GetBlockNumber answered 0 because a map on the way is in use now.
  bool IsBehindTakenMap() const { return BehindTakenMap; }
  // A map block, or a block ReadCurrentBlock read, had a sector that could not be read: what
  // lay there is missing from the walk.
  bool MetUnreadSectors() const { return UnreadMet; }
  // The current block's bytes (the last block only as far as the file goes); (null, 0, b) when
  // it cannot be read.
  Ext2BlockData ReadCurrentBlock();

 private:
  struct Slot {
    std::vector<uint8_t> bytes;
    uint32_t block = 0;
  };
  bool LoadSlot(int level, uint32_t block);
  // One block of the file, as the volume is read now or as its map's copy saw it (SetMapAsOf).
  void ReadBlock(uint8_t* buffer, uint32_t block, uint64_t* unread) const;
  uint32_t Entry(int level, uint64_t i) const;
  // Entries of 0 in the slot from i on (i included), up to the map's end.
  uint64_t ZerosFrom(int level, uint64_t i) const;

  const CExt2Inode* Inode;
  uint64_t Index;
  std::vector<uint8_t> Block;
  Slot Slots[3];
  std::function<bool(uint64_t)> TakenMaps;
  bool BehindTakenMap = false;
  bool UnreadMet = false;
  uint64_t ZeroSpan = 0;
  uint64_t MapsRead = 0;
};

// Seconds since 1970 (UTC) as a FILETIME value; before 1970 counts as 1970.
uint64_t InodeTimeToFileTime(int32_t t);
