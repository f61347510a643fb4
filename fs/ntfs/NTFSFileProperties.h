#pragma once
// The properties of a file or folder found by an NTFS search, the summary a search fills before
// it makes them, and the builder that makes them from the file's MFT record.
//
// Stored form (little-endian): name length n (2), name (n, UTF-8, no terminator), size (8),
// attributes (2), creation, modification, access time (8 each), status (1), record location (8),
// runs flags (4: bit 0 packed runs follow, bit 1 a valid length follows them), the packed runs
// when present, the valid length (8) when present, extension-record count c (8), c x {sector
// (8), record number (8)}. The recover-state byte is not stored.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "model/ClusterClaims.h"
#include "model/FileProperties.h"
#include "fs/ntfs/MftRecord.h"

class CNTFSRunList;
class IDataRunList;
class CNoneResidentNTFSDataRunList;
class CResidentNTFSDataRunList;

// Attribute bits the NTFS properties set.
inline constexpr uint16_t NTFS_ATTR_READONLY = 0x01;
inline constexpr uint16_t NTFS_ATTR_HIDDEN = 0x02;
inline constexpr uint16_t NTFS_ATTR_SYSTEM = 0x04;
inline constexpr uint16_t NTFS_ATTR_DIRECTORY = 0x10;
inline constexpr uint16_t NTFS_ATTR_ARCHIVE = 0x20;
inline constexpr uint16_t NTFS_ATTR_ENCRYPTED = 0x40;
inline constexpr uint16_t NTFS_ATTR_COMPRESSED = 0x800;

// Longest name the properties keep, in UTF-8 bytes: 255 UTF-16 units of at most 3 bytes each.
inline constexpr size_t kMaxNtfsNameBytes = 765;
// More extension records than this in a stored form is damage: the load fails.
inline constexpr uint64_t kMaxStoredExtensionRecords = 1u << 20;

// What a search gathers about a file before it makes its properties; the name and the packed
// runs are handed over to the properties.
struct CNTFSFileInfo {
  char* Name = nullptr;  // UTF-8, terminated; allocated with new[]
  uint16_t NameLength = 0;
  int64_t Size = 0;
  uint16_t Attributes = 0;
  uint64_t CreationTime = 0, ModificationTime = 0, AccessTime = 0;
  uint16_t Status = 0;
  int64_t RecordLocation = 0;
  CPackedDataRuns* PackedRuns = nullptr;
  // The initialized size of a non-resident $DATA below its size: past it the file reads as
  // zeros. -1: the whole size is data.
  int64_t ValidLength = -1;
};

// What a properties' tail holds (NTFSFileProperties.cpp).
struct NtfsTailParts;

class CNTFSFileProperties final : public IFileProperties {
 public:
  CNTFSFileProperties() = default;
  CNTFSFileProperties(const CNTFSFileProperties&) = delete;
  CNTFSFileProperties& operator=(const CNTFSFileProperties&) = delete;

  int GetNameLength() override;
  void SetName(const char* name) override;
  const char* GetName() override;
  int64_t GetFileSize() override { return GetNumbers().Size; }
  uint16_t GetAttributes() override { return Attributes; }
  std::string GetAltName() override { return {}; }
  uint64_t* GetCreationTime(uint64_t* out) override { return Put(out, GetNumbers().CreationTime); }
  uint64_t* GetModificationTime(uint64_t* out) override { return Put(out, GetNumbers().ModificationTime); }
  uint64_t* GetAccessTime(uint64_t* out) override { return Put(out, GetNumbers().AccessTime); }
  uint16_t GetStatusFlags() override { return static_cast<uint16_t>(StatusWord & kFileStatusMask); }
  void SetStatusFlags(int flags) override {
    StatusWord = static_cast<uint16_t>((StatusWord & ~kFileStatusMask) | (flags & kFileStatusMask));
  }
  IDataRunList* CreateDataRunList() override;
  int GetValidFieldMask() override { return 255; }
  int GetRecoverState() override { return StatusWord >> kRecoverStateShift; }
  int SetRecoverState(int state) override;
  int Save(IRSData* stream) override;
  EPropertiesType GetPropertiesType() override { return PROPERTIES_NTFS; }
  // Reads the stored form; a failing stream throws its exception. A count of extension records
  // above kMaxStoredExtensionRecords throws CRSException 5.
  int Load(IRSData* stream) override;
  ~CNTFSFileProperties() override;

  // Takes every field over; the name and packed runs change owner (the summary's pointers are
  // cleared).
  void InitFromRecord(CNTFSFileInfo& info);
  void SetAttributes(uint16_t attributes) { Attributes = attributes; }
  void SetFileSize(int64_t size);
  // The device sector of the file's MFT record.
  void SetRecordLocation(int64_t location);
  int64_t GetRecordLocation() const { return GetNumbers().RecordLocation; }
  // The properties own the list set here (null: none).
  void SetExtensionRecords(ExtensionRecordList* list);
  // Replaces the runs with the list's (null: no runs); everything else stays.
  void SetDataRuns(IDataRunList* list);
  // The bytes of the file that hold data (its initialized size, set from the record or a load),
  // or -1 when all of its size does.
  int64_t GetValidLength() const;
  const ExtensionRecordList* GetExtensionRecords() const;

  // Properties of the summary's file (see InitFromRecord) in one block with room for all that
  // their tail holds, so that a found file's name and runs cost no block of their own.
  static CNTFSFileProperties* FromRecord(CNTFSFileInfo& info);

  // From the small-block pools (model/SmallBlocks.h): one exists per found file. A block made
  // by FromRecord is larger than the object: it is freed with the size it was made with.
  static void* operator new(size_t size);
  static void operator delete(CNTFSFileProperties* properties, std::destroying_delete_t);
  // Only for a constructor that throws, which none does: a delete expression takes the one above.
  static void operator delete(void* block, size_t size);

 private:
  static uint64_t* Put(uint64_t* out, uint64_t v) {
    if (out) *out = v;
    return out;
  }
  // The five 64-bit numbers of a file, kept in four words (below) or whole in the tail.
  struct Numbers {
    int64_t Size = 0;
    uint64_t CreationTime = 0, ModificationTime = 0, AccessTime = 0;
    int64_t RecordLocation = 0;
  };
  static_assert(sizeof(Numbers) == 5 * sizeof(int64_t));
  // The words: word 0 holds the size in its low 48 bits and the record location's low 16 bits
  // above them; words 1-3 hold the creation, modification and access time in their low 57 bits
  // and 7 more bits of the record location each above them. A size field of all ones marks
  // numbers that do not fit, kept whole in the tail instead.
  static constexpr int kSizeBits = 48, kTimeBits = 57;
  static constexpr uint64_t kSizeMask = (uint64_t{1} << kSizeBits) - 1;
  static constexpr uint64_t kTimeMask = (uint64_t{1} << kTimeBits) - 1;
  static constexpr int kLocationBits = (64 - kSizeBits) + 3 * (64 - kTimeBits);

  Numbers GetNumbers() const { return InWords() ? FromWords() : WideNumbers(); }
  void SetNumbers(const Numbers& numbers);
  // A new tail of the parts, with the numbers in it when they do not fit the words, and the words.
  void StoreNumbers(const Numbers& numbers, NtfsTailParts& parts);
  bool InWords() const { return (Words[0] & kSizeMask) != kSizeMask; }
  Numbers FromWords() const {
    Numbers n;
    n.Size = static_cast<int64_t>(Words[0] & kSizeMask);
    n.CreationTime = Words[1] & kTimeMask;
    n.ModificationTime = Words[2] & kTimeMask;
    n.AccessTime = Words[3] & kTimeMask;
    constexpr int first = 64 - kSizeBits, step = 64 - kTimeBits;
    n.RecordLocation = static_cast<int64_t>((Words[0] >> kSizeBits) | (Words[1] >> kTimeBits) << first |
                                            (Words[2] >> kTimeBits) << (first + step) |
                                            (Words[3] >> kTimeBits) << (first + 2 * step));
    return n;
  }
  Numbers WideNumbers() const;
  // The words of the numbers; false (and words untouched) when they do not fit.
  static bool ToWords(const Numbers& numbers, uint64_t* words);
  // The words after a new tail is in place: the numbers' words, or the mark of numbers kept in
  // the tail (words null).
  void SetWords(const uint64_t* words);
  // Size, attributes, times and status from a summary or a stored head (both name them alike),
  // with the record location, and the tail made with whatever else it keeps.
  template <class Fields>
  void TakeFields(const Fields& fields, int64_t recordLocation, NtfsTailParts& parts);
  // Puts a tail of the parts in place of the present one; the parts may point into it. Runs
  // of one sector at the record's location (location: the one the tail goes with) keep only
  // their resident offset.
  void ReplaceTail(NtfsTailParts parts, int64_t location);
  // Where the tail's bytes are: the object's own room or a block of their own (null: no tail).
  const unsigned char* TailData() const;
  // The block of their own the tail's bytes have, or null when they have none.
  unsigned char* OwnTailBlock() const;
  // The bytes of the object's room for its tail, 8 in a plain object; and of its whole block.
  size_t RoomBytes() const;
  size_t BlockBytes() const { return sizeof(CNTFSFileProperties) - sizeof Room + RoomBytes(); }
  unsigned char* RoomStart() { return reinterpret_cast<unsigned char*>(this) + (sizeof(*this) - sizeof Room); }
  const unsigned char* RoomStart() const {
    return reinterpret_cast<const unsigned char*>(this) + (sizeof(*this) - sizeof Room);
  }
  struct ExtraRoom {
    size_t bytes;
  };
  static void* operator new(size_t size, ExtraRoom extra);
  static void operator delete(void* block, ExtraRoom extra);

  // One exists per found file: the small fields sit in what the base leaves after its count;
  // the size, the times and the record location share four words while they are in the ranges
  // real disks give, and stay whole in the tail otherwise; what varies in length (the name,
  // the packed runs) makes the tail with the rare extension records' list, kept in the
  // object's room when it fits and in a small block of its own otherwise (see
  // NTFSFileProperties.cpp).
  // The status flags in the low twelve bits of the status word, the recovery state (0-15) above.
  static constexpr int kRecoverStateShift = 12;
  uint16_t Attributes = 0;
  uint16_t StatusWord = 0;
  uint64_t Words[4] = {};  // all zero: size, times and record location 0
  // The last member: the room for the tail, which goes on past the object in a block made with
  // more. All zero: no tail (no name, no runs, no extension records, numbers in Words).
  unsigned char Room[8] = {};
};

// A new object, all fields zero, reference count 1.
CNTFSFileProperties* CreateNTFSFileProperties();
// Names the properties and marks them as a folder; nothing for null.
void SetNtfsFolderProperties(CNTFSFileProperties* properties, const char* name);

class CNtfsVolumeBitmap;

// What a search knows, beyond the record, of where a file's data lies now.
struct NtfsDataPlacement {
  // The clusters the volume's files hold now, which the rule for who owns a cluster
  // (model/ClusterClaims.h) settles a deleted file's runs against: those it loses become sparse
  // (zeros, never another file's bytes) and it is marked FILE_STATUS_OVERWRITTEN; one that
  // loses all of them keeps no runs. Null: not known.
  CNtfsVolumeBitmap* inUse = nullptr;
  // The clusters records in use name (their runs), once every record was read: then they say
  // what files hold now, and inUse only seconds them. A cluster $Bitmap alone gives to a file (a
  // crash between the writes, a driver's fault) is read, doubted (FILE_STATUS_UNCERTAIN); one a
  // record names is taken whatever its bit says. Null: inUse says.
  const ClusterStretch* named = nullptr;
  // The record belongs to a volume that was formatted over: it is a deleted file whatever its
  // own volume said.
  bool formattedOver = false;
  // The record's clusters lie where no geometry at hand places them (a volume formatted over
  // this one whose MFT was not found): it keeps no runs, so its copy fails rather than read
  // another file's bytes.
  bool unplaced = false;
  // Unplaced too when the record's own allocation (ExtentClusterBytes) counts clusters of
  // another size than the volume's; that size is then left in otherClusterBytes.
  bool unplacedWhenClustersDiffer = false;
  int64_t otherClusterBytes = -1;
  // The record lies in an MFT of the volume, whose geometry placed it: with an attribute list
  // whose extents fall short of the allocation it is partial; elsewhere it keeps no runs.
  bool inOwnMft = false;
  // Set when the runs were dropped because no geometry at hand confirms them.
  bool unconfirmed = false;
  // The name of a deleted file whose records lost every $FILE_NAME, as its folder's index kept
  // it; used only when the records give none. Null: none known.
  const FileNameInfo* indexName = nullptr;
  // Set when a deleted file with an attribute list was passed over for want of any name.
  bool nameless = false;
  // The record number such a file is called by once nothing else names it, "File-<number>", in
  // no folder (it is filed with the lost files); -1: it is passed over.
  int64_t madeUpFor = -1;
  // Set when a file with an attribute list has extents short of its allocation.
  bool extentsShort = false;
};

// The properties of the file in the record, or null when the record is missing, has no usable
// $FILE_NAME, or its name is empty. A deleted file with an attribute list whose unlink removed
// the $FILE_NAME is named by the copy left past the end of its records, else by
// placement->indexName, else by placement->madeUpFor. parent receives the parent record number unless it is -1.
CNTFSFileProperties* BuildNtfsFileProperties(int64_t recordLocation, CNTFSFileRecord& record, int64_t clusterSize,
                                             int64_t* parent, NtfsDataPlacement* placement = nullptr);

// Whether inUse alone would change a deleted file's runs or state (it holds some of its
// clusters): what settling with inUse and no named stretch would do, nothing written.
bool NtfsDeletedRunsMeetBitmap(CNTFSFileProperties* properties, int64_t clusterSize, CNtfsVolumeBitmap* inUse);

// A deleted file's runs settled as BuildNtfsFileProperties settles them with inUse and named
// (nothing without inUse): for a file read before every record was.
void SettleNtfsDeletedRuns(CNTFSFileProperties* properties, int64_t clusterSize, CNtfsVolumeBitmap* inUse,
                           const ClusterStretch* named);

// One run {the record's sector, 1} whose resident offset is the value's place in the record.
CResidentNTFSDataRunList* MakeResidentRunList(const NtfsAttribute& attribute, int64_t recordSector,
                                              size_t offsetInRecord, int64_t* valueLength);
// One run per run of the list (sparse runs keep start -1); null for an empty list.
CNoneResidentNTFSDataRunList* MakeNonResidentRunList(const CNTFSRunList& runs, int64_t* totalClusters);
// A negative size becomes the clusters of a non-resident run list x spc x 512.
void FixSizeFromRuns(CNTFSFileProperties* properties, int sectorsPerCluster);
// A size below deviceBytes passes. A larger one is sound only where the file's runs address it
// (a sparse file may be far larger than its volume) and the clusters that hold data fit in the
// device: anything else is a broken record.
bool NtfsSizeWithinReach(CNTFSFileProperties* properties, int64_t clusterBytes, int64_t deviceBytes);
