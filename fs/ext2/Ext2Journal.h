#pragma once
// The journal of an ext3 volume that still needs recovery (a crash or a pulled disk after a
// commit, before the checkpoint): the blocks its committed transactions hold are what the volume
// holds once the driver has replayed it. They are read where they lie in the journal and stand in
// for the disk's blocks in memory; nothing is ever written.
//
// The journal (its own inode, big-endian fields) starts with its superblock:
//     0 u32 magic 0xC03B3998   4 u32 block type (3 v1, 4 v2)   12 u32 block size
//    16 u32 blocks in the journal   20 u32 first log block   24 u32 first transaction's sequence
//    28 u32 first block of the log (0: nothing to replay)   36/40/44 compat, incompat, ro features
//    48 16 uuid   80 u8 checksum type   252 u32 checksum (crc32c over the 1024 bytes, v2 and v3)
// The log from there: descriptor blocks (type 1) whose tags name the volume's blocks that the
// blocks after them hold, revoke blocks (type 5) that cancel earlier copies, and a commit block
// (type 2) that makes a transaction whole. Each block header carries the magic, its type and
// its transaction's sequence.
//
// Everything here is hostile input: every loop is bounded by the journal's length, every block
// number is checked against the volume, and a transaction that fails a check (a checksum, a
// block number, a broken header) ends the log there: it and every one after it are ignored, as
// a transaction that never committed is. The log is read in two passes, as the driver's own
// recovery reads it: the first finds its committed transactions and the copies they hold, the
// second reads their revoke blocks again and keeps only the revokes of blocks some copy holds,
// so that what is kept never outgrows the journal, whatever its revoke blocks list. A journal
// block that cannot be read is not taken for zeros: its transaction is not applied (and, for a
// block that tells the log's shape, nor is any after it).

#include <cstdint>
#include <string>
#include <vector>

class CExt2FileSystem;

// A volume block the journal holds: where its newest committed copy lies.
struct Ext2JournalBlock {
  uint64_t Block = 0;    // the volume's block
  uint64_t Copy = 0;     // the volume block of the journal that holds its bytes
  bool Escaped = false;  // its first four bytes were the journal's magic, stored as zeros
};

// A committed copy of a volume block, revoked or not: what the volume held at that point of the
// log. The replay keeps the newest of each block; the older ones are evidence of what a block
// held before (an inode before its delete cleared it).
struct Ext2JournalCopy {
  uint64_t Block = 0;
  uint64_t Copy = 0;
  uint32_t Order = 0;  // its transaction's place among the applied ones, from 1 (oldest)
  bool Escaped = false;
};

struct Ext2JournalReplay {
  // Sorted by Block, one each.
  std::vector<Ext2JournalBlock> Blocks;
  // Every copy of the applied transactions, sorted by Block, then Order.
  std::vector<Ext2JournalCopy> Copies;
  uint32_t Transactions = 0;  // committed transactions applied
  uint32_t Skipped = 0;       // committed transactions not applied: a block of theirs was unread
  uint64_t UnreadBlocks = 0;  // journal blocks that could not be read
  // Why the journal was not read, or where the log ended early; empty when read whole.
  std::string Note;
};

// The committed transactions of fs's journal, when the superblock says it needs recovery; no
// blocks otherwise (a clean journal, an external one, features this reader does not know).
// Reads through fs before any replay is applied; never throws.
Ext2JournalReplay ReadExt2Journal(CExt2FileSystem& fs);

// crc32c (Castagnoli), without the final inversion, as the journal's checksums use it.
uint32_t JournalCrc32c(uint32_t crc, const uint8_t* data, size_t bytes);
