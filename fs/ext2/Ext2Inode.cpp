#include "fs/ext2/Ext2Inode.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "fs/ext2/Ext2Error.h"
#include "fs/ext2/Ext2FileSystem.h"
#include "platform/ByteReader.h"

void CExt2InodeData::Parse(const uint8_t* data, size_t size) {
  Clear();
  if (!data || size < kBytes) return;
  ByteReader r(data, kBytes);
  r.u16le(i_mode);
  r.seek(4);
  r.u32le(i_size);
  r.u32le(i_atime);
  r.u32le(i_ctime);
  r.u32le(i_mtime);
  r.u32le(i_dtime);
  r.seek(26);
  r.u16le(i_links_count);
  r.u32le(i_blocks);
  r.seek(40);
  for (uint32_t& b : i_block) r.u32le(b);
  r.seek(104);
  r.u32le(i_file_acl);
  r.u32le(i_size_high);
}

uint64_t CExt2InodeData::GetFileSize() const {
  return IsRegular() ? (static_cast<uint64_t>(i_size_high) << 32) | i_size : i_size;
}

CExt2Inode::CExt2Inode(CExt2FileSystem* fs, uint32_t n) : Fs(fs) { Load(n); }

void CExt2Inode::Load(uint32_t n) {
  Number = n;
  Unreadable = false;
  MapAsOf = kReplayed;
  Orphan = Fs && Fs->IsOrphan(n);
  Data.Clear();
  uint64_t block = 0;
  uint32_t offset = 0;
  if (!Fs || !Fs->GetInodeLocation(n, &block, &offset)) return;
  const uint32_t b = Fs->GetSuperBlock().GetBlockSize();
  // The inode is one or two sectors of its table's block: a folder's walk loads one for each of
  // its entries, and reading the whole block for each read the table over and over.
  if (static_cast<size_t>(offset) + CExt2InodeData::kBytes <= b) {
    uint8_t sectors[2 * 512];
    static_assert(CExt2InodeData::kBytes <= 512, "an inode spans at most two sectors");
    if (Fs->ReadBlockSectors(sectors, block, offset, CExt2InodeData::kBytes)) {
      Data.Parse(sectors + offset % 512, CExt2InodeData::kBytes);
      return;
    }
  }
  std::vector<uint8_t> bytes(b);
  uint64_t unread = 0;
  Fs->ReadBlocks(bytes.data(), block, 1, &unread);
  if (static_cast<size_t>(offset) + CExt2InodeData::kBytes <= b) {
    Data.Parse(bytes.data() + offset, CExt2InodeData::kBytes);
    // The inode's own sectors failed just now and the block still lost some: zeros here are
    // those, not a free inode.
    Unreadable = unread > 0 && !Data.HasMode();
  }
}

void CExt2Inode::SetImage(CExt2FileSystem* fs, uint32_t n, const CExt2InodeData& data) {
  Fs = fs;
  Number = n;
  Data = data;
  MapAsOf = kReplayed;
  Orphan = fs && fs->IsOrphan(n);
}

bool CExt2InodeData::HasNoBlockMap() const {
  return std::all_of(std::begin(i_block), std::end(i_block), [](uint32_t b) { return b == 0; });
}

bool FindEarlierInodeCopy(CExt2FileSystem& fs, uint32_t n, const CExt2InodeData& now, CExt2InodeData* earlier,
                          uint32_t* order) {
  // The newest copies first, then the disk's own block. A block the journal holds more often
  // than this is held by a forged journal, or by one whose older copies say less than the newer.
  constexpr size_t kMostCopies = 256;
  uint64_t block = 0;
  uint32_t offset = 0;
  if (!fs.IsJournalApplied() || !now.HasMode() || !fs.GetInodeLocation(n, &block, &offset)) return false;
  const uint32_t size = fs.GetSuperBlock().GetBlockSize();
  if (static_cast<uint64_t>(offset) + CExt2InodeData::kBytes > size || !fs.GetJournalCopy(block)) return false;
  std::vector<uint8_t> bytes(size);
  uint32_t generation = 0;
  try {
    fs.ReadBlocks(bytes.data(), block, 1);
  } catch (const std::exception&) {
    return false;
  }
  ByteReader::PeekLe(bytes.data(), bytes.size(), offset + 100, generation);
  std::vector<uint32_t> orders = fs.GetCopyOrders(block);
  if (orders.size() > kMostCopies) orders.erase(orders.begin(), orders.end() - kMostCopies);
  orders.insert(orders.begin(), 0);
  for (auto it = orders.rbegin(); it != orders.rend(); ++it) {
    uint64_t unread = 0;
    if (!fs.ReadBlockAsOf(bytes.data(), block, *it, &unread) || unread) continue;
    CExt2InodeData d;
    d.Parse(bytes.data() + offset, CExt2InodeData::kBytes);
    uint32_t g = 0;
    ByteReader::PeekLe(bytes.data(), bytes.size(), offset + 100, g);
    if ((d.i_mode & 0xF000) != (now.i_mode & 0xF000) || g != generation || d.HasNoBlockMap()) continue;
    d.i_dtime = now.i_dtime;
    d.i_links_count = now.i_links_count;
    *earlier = d;
    *order = *it;
    return true;
  }
  return false;
}

void CExt2Inode::SetName(const uint8_t* name, size_t length) {
  Name.assign(reinterpret_cast<const char*>(name), std::min<size_t>(length, 255));
}

uint64_t CExt2Inode::GetSize() const {
  const uint64_t size = Data.GetFileSize();
  return size ? size : static_cast<uint64_t>(Data.i_blocks) * 512;
}

bool CExt2Inode::SizeExceedsBlocks() const { return Data.GetFileSize() / 512 > Data.i_blocks; }

uint64_t CExt2Inode::GetBlockCount() const {
  if (!Fs) return 0;
  const CExt2SuperBlock& sb = Fs->GetSuperBlock();
  const uint64_t b = sb.GetBlockSize();
  uint64_t count = SizeExceedsBlocks() ? Data.GetFileSize() / b : Data.i_blocks / (b / 512);
  // i_blocks counts the indirect blocks too; the size says how far the data goes.
  const uint64_t covered = (GetSize() + b - 1) / b;
  count = std::min(count, covered);
  return std::min<uint64_t>(count, sb.s_blocks_count);
}

uint64_t CExt2Inode::GetMapReachBytes() const {
  if (!Fs) return 0;
  const uint64_t b = Fs->GetSuperBlock().GetBlockSize();
  const uint64_t k = b / 4;
  // Wide enough for any block size a superblock can state; the result saturates.
  const __int128 blocks = 12 + static_cast<__int128>(k) + static_cast<__int128>(k) * k + static_cast<__int128>(k) * k * k;
  const __int128 bytes = blocks * b;
  return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

bool CExt2Inode::HasValidBlockPointers() const {
  if (!Data.HasMode() || !Fs) return false;
  const uint64_t n = std::min<uint64_t>(Data.GetFileSize() / Fs->GetSuperBlock().GetBlockSize(), 13);
  for (uint64_t i = 0; i < n; ++i)
    if (!Fs->IsValidBlockNumber(Data.i_block[i])) return false;
  return true;
}

CExt2InodeIterator CExt2InodeIterator::Begin(CExt2FileSystem* fs) {
  return CExt2InodeIterator(fs, fs->GetSuperBlock().GetFirstInode());
}

CExt2InodeIterator CExt2InodeIterator::End(CExt2FileSystem* fs) {
  const uint64_t past = fs->GetSuperBlock().s_inodes_count + 1ull;
  return CExt2InodeIterator(fs, static_cast<uint32_t>(std::min<uint64_t>(past, UINT32_MAX)));
}

CExt2Inode CExt2InodeIterator::operator*() {
  const CExt2SuperBlock& sb = Fs->GetSuperBlock();
  CExt2Inode inode;
  uint64_t ignoredBlock = 0;
  uint32_t ignoredOffset = 0;
  // Also refuses a reader without a descriptor table.
  if (!Fs->GetInodeLocation(Number, &ignoredBlock, &ignoredOffset)) {
    inode.SetImage(Fs, Number, CExt2InodeData());
    return inode;
  }
  const uint32_t group = sb.GetGroupOfInode(Number);
  const uint32_t blockSize = sb.GetBlockSize();
  const uint64_t byte = static_cast<uint64_t>((Number - 1) % sb.s_inodes_per_group) * sb.GetInodeSize();
  const uint64_t windowBytes = std::max<uint64_t>(kWindowBytes / blockSize, 1) * blockSize;
  const uint64_t first = byte / windowBytes * windowBytes;
  if (WindowGroup != group || WindowFirstByte != first || Window.empty()) {
    const uint64_t tableBytes = static_cast<uint64_t>(sb.GetInodeTableBlocks()) * blockSize;
    const uint64_t bytes = std::min(windowBytes, tableBytes - first);
    const Ext2GroupDescriptor d = GetGroupDescriptor(Fs->GetGroupDescriptors().data(), Fs->GetGroupDescriptors().size(), group);
    Window.assign(bytes, 0);
    WindowGroup = UINT32_MAX;
    Fs->ReadBlocks(Window.data(), d.InodeTable + first / blockSize, static_cast<uint32_t>(bytes / blockSize));
    WindowGroup = group;
    WindowFirstByte = first;
  }
  CExt2InodeData data;
  const uint64_t at = byte - first;
  if (at + CExt2InodeData::kBytes <= Window.size()) data.Parse(Window.data() + at, CExt2InodeData::kBytes);
  inode.SetImage(Fs, Number, data);
  return inode;
}

CExt2BlockIterator::CExt2BlockIterator(const CExt2Inode* inode, uint64_t index) : Inode(inode), Index(index) {}

CExt2BlockIterator::CExt2BlockIterator(const CExt2BlockIterator& o)
    : Inode(o.Inode), Index(o.Index), Block(o.Block), TakenMaps(o.TakenMaps) {}

bool CExt2BlockIterator::LoadSlot(int level, uint32_t block) {
  CExt2FileSystem* fs = Inode->GetFileSystem();
  if (block == 0 || !fs->IsValidBlockNumber(block)) return false;
  if (TakenMaps && TakenMaps(block)) {
    BehindTakenMap = true;
    return false;
  }
  Slot& slot = Slots[level];
  if (!slot.bytes.empty() && slot.block == block) return true;
  slot.bytes.assign(fs->GetSuperBlock().GetBlockSize(), 0);
  slot.block = block;
  ++MapsRead;
  uint64_t unread = 0;
  try {
    ReadBlock(slot.bytes.data(), block, &unread);
  } catch (const std::exception&) {
    // An unreadable pointer block reads as zeros: its files end there.
    std::fill(slot.bytes.begin(), slot.bytes.end(), 0);
    unread = 1;
  }
  if (unread > 0) UnreadMet = true;
  return true;
}

void CExt2BlockIterator::ReadBlock(uint8_t* buffer, uint32_t block, uint64_t* unread) const {
  CExt2FileSystem* fs = Inode->GetFileSystem();
  const uint32_t asOf = Inode->GetMapAsOf();
  if (asOf == CExt2Inode::kReplayed) {
    fs->ReadBlocks(buffer, block, 1, unread);
  } else if (!fs->ReadBlockAsOf(buffer, block, asOf, unread)) {
    throw CExt2ReadSectorError("block " + std::to_string(block) + " cannot be read");
  }
}

uint32_t CExt2BlockIterator::Entry(int level, uint64_t i) const {
  uint32_t v = 0;
  ByteReader::PeekLe(Slots[level].bytes.data(), Slots[level].bytes.size(), static_cast<size_t>(i) * 4, v);
  return v;
}

uint64_t CExt2BlockIterator::ZerosFrom(int level, uint64_t i) const {
  const uint64_t k = Slots[level].bytes.size() / 4;
  uint64_t n = 0;
  while (i + n < k && Entry(level, i + n) == 0) ++n;
  return n;
}

uint32_t CExt2BlockIterator::GetBlockNumber() {
  BehindTakenMap = false;
  ZeroSpan = 0;
  CExt2FileSystem* fs = Inode ? Inode->GetFileSystem() : nullptr;
  if (!fs) return 0;
  const uint32_t* direct = Inode->GetInodeData().i_block;
  const uint64_t k = fs->GetSuperBlock().GetBlockSize() / 4;
  // The map blocks on the way to this index: a pointer to one of them (an indirect block that
  // lists itself, a double one naming itself as its first single one) would hand out the map's
  // own bytes as the file's. Such a map is broken there, and the file ends before it.
  uint32_t path[5] = {direct[12], direct[13], direct[14], 0, 0};
  const auto isMap = [&path](uint32_t block) {
    return block != 0 && std::find(std::begin(path), std::end(path), block) != std::end(path);
  };
  // A map that cannot be read on is a hole (pointer 0) or taken for the indices below it, from
  // `at` within the `reach` that one of its pointers covers; anything else ends the map.
  const auto load = [&](int level, uint32_t block, uint64_t at, uint64_t reach) {
    if (block == 0) {
      ZeroSpan = reach - at;
      return false;
    }
    if (LoadSlot(level, block)) return true;
    if (BehindTakenMap) ZeroSpan = reach - at;
    return false;
  };
  // The span of the zero pointers from entry e of a loaded map, each covering `each` indices,
  // of which the first `skip` lie before this index.
  const auto zeros = [&](int level, uint64_t e, uint64_t each, uint64_t skip) {
    ZeroSpan = ZerosFrom(level, e) * each - skip;
  };
  uint64_t i = Index;
  uint32_t b = 0;
  if (i < 12) {
    b = direct[i];
    const auto nonZero = [](uint32_t x) { return x != 0; };
    if (b == 0) ZeroSpan = static_cast<uint64_t>(std::find_if(direct + i, direct + 12, nonZero) - (direct + i));
  } else if ((i -= 12) < k) {
    if (!load(0, direct[12], i, k)) return 0;
    b = Entry(0, i);
    if (b == 0) zeros(0, i, 1, 0);
  } else if ((i -= k) < k * k) {
    if (!load(0, direct[13], i, k * k)) return 0;
    const uint32_t single = Entry(0, i / k);
    if (single == 0) {
      zeros(0, i / k, k, i % k);
      return 0;
    }
    if (isMap(single) || !load(1, single, i % k, k)) return 0;
    path[3] = single;
    b = Entry(1, i % k);
    if (b == 0) zeros(1, i % k, 1, 0);
  } else {
    i -= k * k;
    if (i / (k * k) >= k) return 0;
    if (!load(0, direct[14], i, k * k * k)) return 0;
    const uint32_t second = Entry(0, i / (k * k));
    if (second == 0) {
      zeros(0, i / (k * k), k * k, i % (k * k));
      return 0;
    }
    if (isMap(second) || !load(1, second, i % (k * k), k * k)) return 0;
    path[3] = second;
    const uint32_t third = Entry(1, (i % (k * k)) / k);
    if (third == 0) {
      zeros(1, (i % (k * k)) / k, k, i % k);
      return 0;
    }
    if (isMap(third) || !load(2, third, i % k, k)) return 0;
    path[4] = third;
    b = Entry(2, i % k);
    if (b == 0) zeros(2, i % k, 1, 0);
  }
  if (b == 0) return 0;
  if (isMap(b)) return 0;
  return fs->IsValidBlockNumber(b) ? b : 0;
}

Ext2BlockData CExt2BlockIterator::ReadCurrentBlock() {
  Ext2BlockData out;
  const uint32_t b = GetBlockNumber();
  out.block = b;
  if (b == 0) return out;
  CExt2FileSystem* fs = Inode->GetFileSystem();
  const uint32_t size = fs->GetSuperBlock().GetBlockSize();
  if (Block.size() != size) Block.assign(size, 0);
  uint64_t unread = 0;
  try {
    ReadBlock(Block.data(), b, &unread);
  } catch (const std::exception&) {
    UnreadMet = true;
    return out;
  }
  if (unread > 0) UnreadMet = true;
  out.data = Block.data();
  out.length = size;
  const uint64_t fileSize = Inode->GetInodeData().GetFileSize();
  if (Inode->GetSize() < static_cast<uint64_t>(size) * (Index + 1) && fileSize % size) out.length = fileSize % size;
  return out;
}

uint64_t InodeTimeToFileTime(int32_t t) {
  const int64_t seconds = t < 0 ? 0 : t;
  return static_cast<uint64_t>(seconds) * 10000000ull + 116444736000000000ull;
}
