#pragma once
// A cursor over the entries of an Ext2/Ext3 directory, block by block. While it moves it also
// collects the names of deleted entries that survive in the slack behind live entries (an
// unlinked entry is merged into the rec_len of the one before it, its bytes stay), and, for a
// block the volume's journal replaced, every name the block's earlier copies hold (the disk's
// own, and older ones in the journal): a kernel's delete may wipe the entry it removes, and
// the name lives on only there.
//
// Directory entry (little-endian):
//   0 u32 inode   4 u16 rec_len (distance to the next entry)   6 u8 name_len   7 u8 file type
//   8 name_len bytes of name (UTF-8 by convention, not terminated)
// An entry never crosses its block; one whose header, name or rec_len would is damage and ends
// the directory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fs/ext2/Ext2Inode.h"

struct Ext2DirEntryView {
  uint32_t inode = 0;
  uint16_t rec_len = 0;
  uint8_t name_len = 0;
  uint8_t file_type = 0;
  const uint8_t* name = nullptr;
};

// Parses the entry at offset of a block of length bytes; false when its header or name does
// not fit.
bool ParseDirEntry(const uint8_t* block, size_t length, size_t offset, Ext2DirEntryView* out);
// rec_len a multiple of 4 and at least 8 + name_len rounded up to 4.
bool IsValidEntry(const Ext2DirEntryView& e);

// Names of deleted entries found in directory slack, with the folder whose block held them,
// for a walk of the inodes in ascending order. Only names of inodes the walk has not reached
// wait here (a folder is mostly walked before its files); a name of an inode already walked
// (up to Walked) goes straight to Behind, so the table never holds a name per deleted file.
// The first name found for an inode stays. Entries naming an inode above Limit are taken for
// garbage.
struct DeletedEntryNames {
  struct Name {
    std::string name;
    uint32_t folder = 0;
  };
  std::map<uint32_t, Name> Map;
  uint32_t Limit = 0;
  uint32_t Walked = 0;
  // Gets the entries of inodes up to Walked; without it they wait in the map as well.
  std::function<void(uint32_t inode, std::string_view name, uint32_t folder)> Behind;
  void Reset(uint32_t limit) {
    Map.clear();
    Limit = limit;
    Walked = 0;
  }
  const Name* Find(uint32_t inode) const {
    auto it = Map.find(inode);
    return it == Map.end() ? nullptr : &it->second;
  }
  void Add(uint32_t inode, std::string_view name, uint32_t folder);
  // The walk is at inode: the name waiting for it moves to out (false when none), those of the
  // inodes before it are dropped (the walk passed them), and later ones go to Behind.
  bool TakeThrough(uint32_t inode, Name* out);
};

// Looks for deleted entries in [start, start + length) of a block (offsets 4-aligned within the
// block) and records them for the folder. A folder's links to itself and its parent name no
// file.
void ScanSlack(const uint8_t* block, size_t blockLength, size_t start, size_t length, uint32_t folder,
               DeletedEntryNames* names);

class CExt2DirEntry {
 public:
  // At the directory's first entry; names may be null (no slack scan). The directory inode
  // must outlive the cursor.
  CExt2DirEntry(const CExt2Inode* directory, DeletedEntryNames* names);
  bool AtEnd() const { return End; }
  // The current entry (valid while not AtEnd).
  const Ext2DirEntryView& Current() const { return Entry; }
  uint64_t GetPosition() const { return Position; }
  void Advance();
  // The inode the current entry names, with the entry's name. Read errors propagate; an
  // entry naming inode 0 or one past the table gives a zero image.
  CExt2Inode ReadInode() const;
  // A block of the directory, or a map block naming them, had a sector that could not be read:
  // the entries it held are missing (the walk ends at it).
  bool MetUnreadSectors() const { return Blocks.MetUnreadSectors(); }

 private:
  bool LoadBlock();
  // Parses the entry at Offset; ends the walk when it is damaged.
  void Settle();
  // The walk leaves the block it read (or ends): its earlier copies' names go to Names, after
  // the newer ones the block itself gave.
  void NameFromEarlierCopies();
  void Finish();

  const CExt2Inode* Directory;
  DeletedEntryNames* Names;
  CExt2BlockIterator Blocks;
  uint64_t BlockCount = 0;
  uint64_t Size = 0;
  std::vector<uint8_t> Bytes;
  uint32_t Length = 0;
  uint32_t Offset = 0;
  uint64_t Position = 0;
  Ext2DirEntryView Entry;
  uint32_t ReplacedBlock = 0;  // the block read, when the journal replaced it
  bool End = false;
};
