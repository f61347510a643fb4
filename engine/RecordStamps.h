#pragma once
// Whether a file of a loaded scan result still stands where the scan found it. A save stores
// beside the trees, for each file whose family can tell where its own record lies (an NTFS MFT
// record, an Ext2/Ext3 inode, a FAT or exFAT directory entry), a stamp of that record as the
// disk held it; before a file of a loaded result is written, its record is read again and must
// still say the same. A record that says something else means the disk was written since: a new
// file may have taken the record, and its clusters with it, and the bytes there are no longer
// the saved file's.
//
// A stamp: where the record lies (byte offset on the scanned device, length) and a 64-bit
// FNV-1a digest of its bytes. The stamps of a loaded result are kept per root, from the load
// until the driver lets the loaded trees go: only loaded files are ever checked, since a fresh
// scan's records are what the disk says now.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class CFileNode;
class CFileSystemNode;
class IStorageDevice;

struct RecordStamp {
  uint64_t Byte = 0;
  uint32_t Length = 0;  // 0: no stamp
  uint64_t Digest = 0;
  bool operator==(const RecordStamp&) const = default;
};

// Longest record a stamp covers; a stored stamp that claims more is damage.
inline constexpr uint32_t kMaxRecordStampBytes = 65536;

uint64_t DigestRecordBytes(const uint8_t* data, size_t size);
// Reads length bytes at byte of the device (whole sectors around them) and stamps them; false
// when they cannot be read or the length is 0 or above kMaxRecordStampBytes. blank (may be
// null) clears what a read of the file changes before the digest; unblanked (may be null) gets
// the digest of the bytes as read.
using BlankRecordFn = void (*)(uint8_t* record, size_t length);
bool StampRecordAt(IStorageDevice* device, uint64_t byte, uint32_t length, RecordStamp* out,
                   BlankRecordFn blank = nullptr, uint64_t* unblanked = nullptr);

// Stamps the records of the nodes of one found tree, as a save reads them: the family of the
// tree's root says where each record lies. Nodes of a loaded tree keep the stamp they were
// loaded with (the disk may have changed since), and get none when they had none.
class CRecordStamper {
 public:
  CRecordStamper(CFileSystemNode* root, IStorageDevice* device);
  ~CRecordStamper();
  CRecordStamper(const CRecordStamper&) = delete;
  CRecordStamper& operator=(const CRecordStamper&) = delete;
  // False when the node has no stamp.
  bool Stamp(CFileNode* node, RecordStamp* out);

 private:
  struct Impl;
  Impl* impl_;
};

// The stamps of a loaded tree: (node, stamp) for the nodes that have one. Registered once the
// driver has taken the root; forgotten before the tree is deleted.
using LoadedRecordStamps = std::vector<std::pair<const CFileNode*, RecordStamp>>;
void RegisterLoadedRecordStamps(const CFileSystemNode* root, LoadedRecordStamps stamps);
void ForgetLoadedRecordStamps(const CFileSystemNode* root);
// The stamp a node of a registered tree was loaded with; false for any other node.
bool FindLoadedRecordStamp(CFileNode* node, RecordStamp* out);
// Whether the node's tree is a registered loaded tree.
bool IsLoadedRecordTree(CFileNode* node);

enum class RecordCheck {
  NotChecked,  // a fresh scan's file, one saved without a stamp, or a record that cannot be read
  Unchanged,
  Changed,     // the record says something else now
};
// The check before a loaded file is written: its record read again through device (any view
// of the scanned device: the stamp counts bytes). Logs what changed.
RecordCheck CheckLoadedRecord(CFileNode* node, IStorageDevice* device);
