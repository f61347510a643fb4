#include "fs/ext2/Ext2Journal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

#include "fs/ext2/Ext2FileSystem.h"
#include "fs/ext2/Ext2Inode.h"

namespace {

constexpr uint32_t kMagic = 0xC03B3998u;
constexpr uint32_t kDescriptor = 1, kCommit = 2, kSuperV1 = 3, kSuperV2 = 4, kRevoke = 5;
constexpr uint32_t kIncompatRevoke = 0x1, kIncompat64Bit = 0x2, kIncompatAsyncCommit = 0x4, kIncompatCsumV2 = 0x8,
                   kIncompatCsumV3 = 0x10;
constexpr uint32_t kKnownIncompat =
    kIncompatRevoke | kIncompat64Bit | kIncompatAsyncCommit | kIncompatCsumV2 | kIncompatCsumV3;
constexpr uint32_t kFlagEscape = 1, kFlagSameUuid = 2, kFlagLastTag = 8;
constexpr uint8_t kCrc32cType = 4;
// The superblock flag of a journal that still needs recovery.
constexpr uint32_t kNeedsRecovery = 0x4;

uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

class JournalLog {
 public:
  JournalLog(CExt2FileSystem& fs, const CExt2Inode& inode) : Fs(fs), Map(&inode, 0) {}

  bool Open(Ext2JournalReplay& out) {
    BlockSize = Fs.GetSuperBlock().GetBlockSize();
    Buffer.assign(BlockSize, 0);
    Data.assign(BlockSize, 0);
    if (!ReadLog(0, Buffer.data())) return Fail(out, "its superblock cannot be read");
    const uint8_t* sb = Buffer.data();
    const uint32_t type = Be32(sb + 4);
    if (Be32(sb) != kMagic || (type != kSuperV1 && type != kSuperV2)) return Fail(out, "it has no journal superblock");
    if (Be32(sb + 12) != BlockSize) return Fail(out, "its block size is not the volume's");
    MaxLen = Be32(sb + 16);
    First = Be32(sb + 20);
    Sequence = Be32(sb + 24);
    Start = Be32(sb + 28);
    if (type == kSuperV2) {
      Incompat = Be32(sb + 40);
      if (Incompat & ~kKnownIncompat) return Fail(out, "it uses features this reader does not know");
      if (Incompat & (kIncompatCsumV2 | kIncompatCsumV3)) {
        if (sb[80] != kCrc32cType) return Fail(out, "its checksum type is not crc32c");
        std::vector<uint8_t> copy(sb, sb + 1024);
        std::memset(copy.data() + 252, 0, 4);
        if (JournalCrc32c(0xFFFFFFFFu, copy.data(), copy.size()) != Be32(sb + 252))
          return Fail(out, "its superblock fails its checksum");
        Seed = JournalCrc32c(0xFFFFFFFFu, sb + 48, 16);
        Checksums = true;
      }
    }
    if (First == 0 || First >= MaxLen || MaxLen > JournalBlocks) return Fail(out, "its length is impossible");
    if (Start == 0) return false;  // clean: nothing to replay
    if (Start < First || Start >= MaxLen) return Fail(out, "its log starts outside it");
    TagBytes = (Incompat & kIncompatCsumV3) ? 16 : 8 + ((Incompat & kIncompatCsumV2) ? 2 : 0) + ((Incompat & kIncompat64Bit) ? 4 : 0);
    return true;
  }

  void SetJournalBlocks(uint64_t n) { JournalBlocks = n; }

  // The log from its start, transaction by transaction, until one is not whole; then its revokes.
  void Read(Ext2JournalReplay& out) {
    std::vector<Copy> copies;
    std::vector<RevokeAt> revokes;
    Scan(out, copies, revokes);
    Revoke(out, copies, revokes);
    Replay(out, copies);
  }

 private:
  struct Copy {
    uint64_t block, copy;
    uint32_t order;
    bool escaped;
  };
  // A revoke block of an applied transaction, read again once every copy is known.
  struct RevokeAt {
    uint64_t logBlock;
    uint32_t order;
  };

  // The first pass: the committed transactions, each copy they hold (read, and checked against
  // its checksum where the journal keeps them) and where their revoke blocks lie.
  void Scan(Ext2JournalReplay& out, std::vector<Copy>& copies, std::vector<RevokeAt>& revokes) {
    std::vector<Copy> pending;
    std::vector<uint64_t> pendingRevokes;
    uint64_t pendingUnread = 0;
    const uint64_t logLength = MaxLen - First;
    uint64_t at = Start, visited = 0;
    const auto step = [&] {
      ++visited;
      at = at + 1 >= MaxLen ? First : at + 1;
    };
    const auto damaged = [&](const char* why) { out.Note = std::string("transaction ") + std::to_string(Sequence) + " " + why; };
    while (visited < logLength) {
      if (!ReadLog(at, Buffer.data())) {
        // What follows cannot be told from what is not there: the log ends here.
        ++out.UnreadBlocks;
        damaged("cannot be read");
        break;
      }
      const uint8_t* b = Buffer.data();
      if (Be32(b) != kMagic || Be32(b + 8) != Sequence) break;  // the end of the log
      const uint32_t type = Be32(b + 4);
      if (type == kDescriptor) {
        if (!TailMatches()) {
          damaged("has a descriptor that fails its checksum");
          break;
        }
        // The tags, each naming the block that follows in the log.
        const size_t end = BlockSize - (Checksums ? 4 : 0);
        bool bad = false;
        const std::vector<uint8_t> descriptor = Buffer;
        for (size_t t = 12; t + TagBytes <= end && !bad;) {
          const uint8_t* tag = descriptor.data() + t;
          const bool v3 = (Incompat & kIncompatCsumV3) != 0;
          const uint32_t flags = v3 ? Be32(tag + 4) : Be16(tag + 6);
          uint64_t block = Be32(tag);
          if (Incompat & kIncompat64Bit) block |= static_cast<uint64_t>(Be32(tag + 8)) << 32;
          step();
          if (visited >= logLength) {
            damaged("runs past the journal's end");
            bad = true;
            break;
          }
          if (!Fs.IsValidBlockNumber(block)) {
            damaged("names a block outside the volume");
            bad = true;
            break;
          }
          const uint64_t copy = Physical(at);
          if (copy == 0) {
            damaged("lies where the journal has no block");
            bad = true;
            break;
          }
          if (!ReadLog(at, Data.data())) {
            // Its place is known: the log goes on, but this transaction is not whole.
            ++out.UnreadBlocks;
            ++pendingUnread;
          } else if (Checksums) {
            uint8_t seq[4] = {static_cast<uint8_t>(Sequence >> 24), static_cast<uint8_t>(Sequence >> 16),
                              static_cast<uint8_t>(Sequence >> 8), static_cast<uint8_t>(Sequence)};
            const uint32_t crc = JournalCrc32c(JournalCrc32c(Seed, seq, 4), Data.data(), Data.size());
            const bool ok = v3 ? Be32(tag + 12) == crc : Be16(tag + 4) == (crc & 0xFFFF);
            if (!ok) {
              damaged("holds a block that fails its checksum");
              bad = true;
              break;
            }
          }
          pending.push_back({block, copy, 0, (flags & kFlagEscape) != 0});
          t += TagBytes + ((flags & kFlagSameUuid) ? 0 : 16);
          if (flags & kFlagLastTag) break;
        }
        if (bad) break;
      } else if (type == kRevoke) {
        if (!RevokeRecords(nullptr)) {
          damaged("has a revoke block that fails its checksum or is of impossible length");
          break;
        }
        pendingRevokes.push_back(at);
      } else if (type == kCommit) {
        if (Checksums) {
          std::vector<uint8_t> copy = Buffer;
          std::memset(copy.data() + 16, 0, 4);
          if (JournalCrc32c(Seed, copy.data(), copy.size()) != Be32(b + 16)) {
            damaged("has a commit block that fails its checksum");
            break;
          }
        }
        if (pendingUnread) {
          ++out.Skipped;
          out.Note = "transaction " + std::to_string(Sequence) + " is not applied: " + std::to_string(pendingUnread) +
                     " of its blocks cannot be read";
        } else {
          const uint32_t order = ++out.Transactions;
          for (Copy& c : pending) c.order = order;
          copies.insert(copies.end(), pending.begin(), pending.end());
          for (uint64_t r : pendingRevokes) revokes.push_back({r, order});
        }
        pending.clear();
        pendingRevokes.clear();
        pendingUnread = 0;
        ++Sequence;
      } else {
        break;  // no block of a log: its end
      }
      step();
    }
  }

  // The second pass: the revoke blocks again, keeping for each block some copy holds the newest
  // transaction that revoked it; any other revoke (of a block no copy holds, or outside the
  // volume) cancels nothing and is not kept.
  void Revoke(Ext2JournalReplay& out, std::vector<Copy>& copies, const std::vector<RevokeAt>& revokes) {
    if (revokes.empty()) return;
    Named.clear();
    Named.reserve(copies.size());
    for (const Copy& c : copies) Named.push_back(c.block);
    std::sort(Named.begin(), Named.end());
    Named.erase(std::unique(Named.begin(), Named.end()), Named.end());
    RevokedIn.assign(Named.size(), 0);
    for (const RevokeAt& r : revokes) {
      if (!ReadLog(r.logBlock, Buffer.data()) || !RevokeRecords(&r.order)) {
        // Its revokes are not known now: neither it nor any later transaction is applied.
        ++out.UnreadBlocks;
        out.Note = "the revoke block at journal block " + std::to_string(r.logBlock) +
                   " cannot be read again: the transactions from it on are not applied";
        std::erase_if(copies, [&](const Copy& c) { return c.order >= r.order; });
        out.Transactions = r.order - 1;
        return;
      }
    }
  }

  // A copy counts unless a transaction as new as its own, or newer, revoked its block; of the
  // copies that count, the newest stands.
  void Replay(Ext2JournalReplay& out, const std::vector<Copy>& copies) {
    std::vector<Ext2JournalBlock> blocks;
    blocks.reserve(copies.size());
    out.Copies.reserve(copies.size());
    for (const Copy& c : copies) {
      out.Copies.push_back({c.block, c.copy, c.order, c.escaped});
      if (!RevokedIn.empty()) {
        const auto n = std::lower_bound(Named.begin(), Named.end(), c.block);
        if (RevokedIn[static_cast<size_t>(n - Named.begin())] >= c.order) continue;
      }
      blocks.push_back({c.block, c.copy, c.escaped});
    }
    // Copies lie in log order: a stable sort keeps the newest of equal blocks last.
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const Ext2JournalBlock& a, const Ext2JournalBlock& b) { return a.Block < b.Block; });
    std::vector<Ext2JournalBlock> newest;
    for (size_t i = 0; i < blocks.size(); ++i)
      if (i + 1 == blocks.size() || blocks[i + 1].Block != blocks[i].Block) newest.push_back(blocks[i]);
    out.Blocks = std::move(newest);
    std::stable_sort(out.Copies.begin(), out.Copies.end(),
                     [](const Ext2JournalCopy& a, const Ext2JournalCopy& b) { return a.Block < b.Block; });
    Named = {};
    RevokedIn = {};
  }

  // Checks the revoke block in Buffer (its checksum, its length); with `order`, marks the blocks
  // it lists that some copy holds as revoked by that transaction.
  bool RevokeRecords(const uint32_t* order) {
    if (!TailMatches()) return false;
    const uint8_t* b = Buffer.data();
    if (Be32(b) != kMagic || Be32(b + 4) != kRevoke) return false;
    const uint32_t used = Be32(b + 12);
    const size_t each = (Incompat & kIncompat64Bit) ? 8 : 4;
    if (used < 16 || used > BlockSize - (Checksums ? 4 : 0)) return false;
    if (!order) return true;
    for (size_t r = 16; r + each <= used; r += each) {
      uint64_t block = Be32(b + r);
      if (each == 8) block = (block << 32) | Be32(b + r + 4);
      const auto n = std::lower_bound(Named.begin(), Named.end(), block);
      if (n == Named.end() || *n != block) continue;
      uint32_t& in = RevokedIn[static_cast<size_t>(n - Named.begin())];
      in = std::max(in, *order);
    }
    return true;
  }

  bool Fail(Ext2JournalReplay& out, const char* why) {
    out.Note = std::string("the journal is not read: ") + why;
    return false;
  }

  uint64_t Physical(uint64_t logBlock) {
    if (logBlock >= JournalBlocks) return 0;
    Map.Seek(logBlock);
    return Map.GetBlockNumber();
  }

  bool ReadLog(uint64_t logBlock, uint8_t* to) {
    const uint64_t b = Physical(logBlock);
    if (b == 0) return false;
    // A block with a sector that could not be read is not the block: zeros stand where it lost them.
    uint64_t unread = 0;
    try {
      Fs.ReadBlocks(to, b, 1, &unread);
    } catch (const std::exception&) {
      return false;
    }
    return unread == 0;
  }

  // The checksum at the end of a descriptor or revoke block (v2 and v3).
  bool TailMatches() const {
    if (!Checksums) return true;
    std::vector<uint8_t> copy = Buffer;
    std::memset(copy.data() + BlockSize - 4, 0, 4);
    return JournalCrc32c(Seed, copy.data(), copy.size()) == Be32(Buffer.data() + BlockSize - 4);
  }

  CExt2FileSystem& Fs;
  CExt2BlockIterator Map;
  uint32_t BlockSize = 0;
  std::vector<uint8_t> Buffer, Data;
  uint64_t JournalBlocks = 0;
  uint32_t MaxLen = 0, First = 0, Sequence = 0, Start = 0, Incompat = 0, Seed = 0;
  size_t TagBytes = 8;
  bool Checksums = false;
  // The second pass's blocks that some copy holds (sorted) and the newest transaction that
  // revoked each (0: none).
  std::vector<uint64_t> Named;
  std::vector<uint32_t> RevokedIn;
};

}  // namespace

uint32_t JournalCrc32c(uint32_t crc, const uint8_t* data, size_t bytes) {
  const std::array<uint32_t, 256>& t = CrcTable();
  for (size_t i = 0; i < bytes; ++i) crc = t[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

Ext2JournalReplay ReadExt2Journal(CExt2FileSystem& fs) {
  Ext2JournalReplay out;
  const CExt2SuperBlock& sb = fs.GetSuperBlock();
  if (!(sb.s_feature_incompat & kNeedsRecovery) || sb.s_journal_inum == 0 || !fs.HasGroupDescriptors()) return out;
  try {
    CExt2Inode inode(&fs, sb.s_journal_inum);
    const CExt2InodeData& d = inode.GetInodeData();
    if (!d.IsRegular() || inode.IsDeleted()) {
      out.Note = "the journal is not read: its inode is no journal (an external journal is not read)";
      return out;
    }
    JournalLog log(fs, inode);
    log.SetJournalBlocks(std::min<uint64_t>(d.GetFileSize() / sb.GetBlockSize(), sb.s_blocks_count));
    if (log.Open(out)) log.Read(out);
  } catch (const std::exception& e) {
    out.Blocks.clear();
    out.Transactions = 0;
    out.Note = std::string("the journal is not read: ") + e.what();
  }
  return out;
}
