/*
 * Steps through a directory's live entries and gathers names that deleted ones left behind. The
 * constructor and Advance both rely on Settle, which loads further blocks, passes over unused
 * records and stops on an entry or at the end. Slack behind the current block's entries is scanned
 * first, its earlier copies when the cursor leaves it. Both go through ScanSlack into
 * DeletedEntryNames, where the first name waiting for an inode is kept, so this order lets newer
 * names beat older ones.
 */
#include "fs/ext2/Ext2DirEntry.h"

#include <cstring>

#include "fs/ext2/Ext2FileSystem.h"
#include "platform/ByteReader.h"

bool ParseDirEntry(const uint8_t* block, size_t length, size_t offset, Ext2DirEntryView* out) {
  ByteReader r(block, length);
  if (!r.seek(offset) || !r.u32le(out->inode) || !r.u16le(out->rec_len) || !r.u8(out->name_len) ||
      !r.u8(out->file_type))
    return false;
  out->name = r.bytes(out->name_len);
  return out->name != nullptr;
}

bool IsValidEntry(const Ext2DirEntryView& e) {
  // The minimum is the 8-byte header plus the name, rounded up to 4: a 5-byte name needs (5 + 11)
  // & ~3 = 16. An empty name still needs 8, so a rec_len of 0 fails and Settle cannot stay on one
  // spot.
  return e.rec_len % 4 == 0 && e.rec_len >= ((static_cast<unsigned>(e.name_len) + 11) & ~3u);
}

void DeletedEntryNames::Add(uint32_t inode, std::string_view name, uint32_t folder) {
  if (inode <= Walked && Behind) {
    Behind(inode, name, folder);
    return;
  }
  if (Map.count(inode)) return;
  Map.emplace(inode, Name{std::string(name), folder});
}

bool DeletedEntryNames::TakeThrough(uint32_t inode, Name* out) {
  if (inode > Walked) Walked = inode;
  bool found = false;
  // With 10, 12 and 15 waiting, a call for 12 drops 10, hands out 12 and leaves 15.
  while (!Map.empty() && Map.begin()->first <= inode) {
    if (Map.begin()->first == inode) {
      *out = std::move(Map.begin()->second);
      found = true;
    }
    Map.erase(Map.begin());
  }
  return found;
}

void ScanSlack(const uint8_t* block, size_t blockLength, size_t start, size_t length, uint32_t folder,
               DeletedEntryNames* names) {
  if (!names || start > blockLength) return;
  const size_t end = std::min(blockLength, start + length);
  size_t at = (start + 3) & ~size_t{3};
  while (at + 8 <= end) {
    Ext2DirEntryView e;
    // The whole name must lie in the slack: beyond it are the live entries.
    if (ParseDirEntry(block, end, at, &e) && IsValidEntry(e) && e.name_len > 0 && e.inode != 0 &&
        e.inode <= names->Limit) {
      size_t n = 0;
      while (n < e.name_len && e.name[n]) ++n;
      const std::string_view name(reinterpret_cast<const char*>(e.name), n);
      if (n && name != "." && name != "..") names->Add(e.inode, name, folder);
      // Steps by the size the name needs, not by rec_len, which may span further deleted entries
      // merged into this one: a 5-byte name moves on 16 bytes even when rec_len says 40.
      at += (static_cast<size_t>(e.name_len) + 11) & ~size_t{3};
    } else {
      at += 4;
    }
  }
}

CExt2DirEntry::CExt2DirEntry(const CExt2Inode* directory, DeletedEntryNames* names)
    : Directory(directory), Names(names), Blocks(directory, 0) {
  Size = directory->GetSize();
  BlockCount = directory->GetBlockCount();
  if (!LoadBlock()) {
    Finish();
    return;
  }
  Settle();
}

void CExt2DirEntry::Finish() {
  End = true;
  NameFromEarlierCopies();
}

void CExt2DirEntry::NameFromEarlierCopies() {
  const uint32_t block = ReplacedBlock;
  // Cleared first, so that Finish, which calls this again after Settle has, does not scan the same
  // copies twice.
  ReplacedBlock = 0;
  CExt2FileSystem* fs = Directory->GetFileSystem();
  const Ext2JournalBlock* now = block ? fs->GetJournalCopy(block) : nullptr;
  if (!now) return;
  // Newest first, the disk's own last; as many as an inode's earlier copies are looked at.
  constexpr size_t kMostCopies = 256;
  std::vector<uint32_t> orders = fs->GetCopyOrders(block);
  if (orders.size() > kMostCopies) orders.erase(orders.begin(), orders.end() - kMostCopies);
  // Order 0 stands for the disk's own copy and comes last in the backward loop. With 300 orders
  // the 44 at the front are dropped, which leaves 257 copies to look at.
  orders.insert(orders.begin(), 0);
  std::vector<uint8_t> bytes(fs->GetSuperBlock().GetBlockSize());
  for (auto it = orders.rbegin(); it != orders.rend(); ++it) {
    if (*it != 0 && fs->LocateAsOf(block, *it, nullptr).Copy == now->Copy) continue;  // the copy read
    uint64_t unread = 0;
    if (!fs->ReadBlockAsOf(bytes.data(), block, *it, &unread)) continue;
    ScanSlack(bytes.data(), bytes.size(), 0, bytes.size(), Directory->GetInodeNumber(), Names);
  }
}

bool CExt2DirEntry::LoadBlock() {
  if (Blocks.GetIndex() >= BlockCount || Position >= Size) return false;
  const Ext2BlockData d = Blocks.ReadCurrentBlock();
  if (!d.data || d.length == 0) return false;
  if (Names && Directory->GetMapAsOf() == CExt2Inode::kReplayed &&
      Directory->GetFileSystem()->GetJournalCopy(d.block))
    ReplacedBlock = d.block;
  Bytes.assign(d.data, d.data + d.length);
  Length = d.length;
  Offset = 0;
  return true;
}

void CExt2DirEntry::Settle() {
  for (;;) {
    if (Offset + 8 > Length) {
      // The block is used up; its last entry ended exactly at its end.
      NameFromEarlierCopies();
      ++Blocks;
      Position = Blocks.GetIndex() * Directory->GetFileSystem()->GetSuperBlock().GetBlockSize();
      if (!LoadBlock()) {
        Finish();
        return;
      }
      continue;
    }
    if (!ParseDirEntry(Bytes.data(), Length, Offset, &Entry) || !IsValidEntry(Entry) ||
        static_cast<size_t>(Offset) + Entry.rec_len > Length) {
      Finish();
      return;
    }
    // True when more than 8 bytes follow the name: a 5-byte name with a rec_len of 40 leaves 27,
    // starting 13 bytes into the entry, which ScanSlack rounds up to 16.
    if (Names && static_cast<unsigned>(Entry.name_len) + 16 < Entry.rec_len) {
      const size_t slack = 8u + Entry.name_len;
      ScanSlack(Bytes.data(), Length, Offset + slack, Entry.rec_len - slack, Directory->GetInodeNumber(), Names);
    }
    // An unused record (no inode, no name) only holds space: the next record follows it.
    if (Entry.inode == 0 && Entry.name_len == 0) {
      // An entry with inode 0 that still has a name is not skipped: it becomes the current one.
      Offset += Entry.rec_len;
      Position += Entry.rec_len;
      continue;
    }
    return;
  }
}

void CExt2DirEntry::Advance() {
  if (End) return;
  Offset += Entry.rec_len;
  Position += Entry.rec_len;
  if (Position >= Size) {
    Finish();
    return;
  }
  Settle();
}

CExt2Inode CExt2DirEntry::ReadInode() const {
  CExt2Inode inode;
  CExt2FileSystem* fs = Directory->GetFileSystem();
  // The zero image comes first, so that inode 0, for which nothing is loaded, still gives a
  // defined inode to carry the entry's name.
  inode.SetImage(fs, Entry.inode, CExt2InodeData());
  if (Entry.inode) inode.Load(Entry.inode);
  inode.SetName(Entry.name, Entry.name_len);
  return inode;
}
