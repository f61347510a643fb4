#pragma once
// The facts of one found file or folder, shared by reference between a node and its clones.
// One implementation exists per file system; CRAWFileProperties (carved files and the folders
// that group them) lives here, the others with their searches. Properties of a kind are made
// through the kinds table below, which each file system fills once before any scan or load.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class IDataRunList;
class IRSData;
class CPackedDataRuns;
class CRawFileInfo;

enum EPropertiesType : int {
  PROPERTIES_NTFS = 0,
  PROPERTIES_FAT = 1,
  PROPERTIES_EXT2 = 2,
  PROPERTIES_RAW = 3,
  PROPERTIES_EXFAT = 4,
};
inline constexpr int kPropertiesKindCount = 5;

// Status flags of a found file: twelve bits, of which these nine are taken. Every kind keeps all
// twelve; a saved result stores the low eight in the properties' stored form (the status byte of
// the common head below) and the four above them in the record's kind word (ScanResultContents.h),
// so that results saved before the wider field still load, and a result whose files use none of
// the new bits is stored byte for byte as before.
enum EFileStatusFlags : uint16_t {
  FILE_STATUS_DELETED = 1,
  // A deleted file read where other files lie or lay, with nothing to tell whose those bytes are:
  // its undelete rule's guess met or passed over other files' clusters, or another deleted file
  // records the same clusters and the clocks its driver keeps do not say which came last. It
  // keeps what it reads, never counted whole. Set by the rule for who owns a cluster
  // (ClusterClaims.h).
  FILE_STATUS_UNCERTAIN = 2,
  // A carved file whose own structure a recovery has checked in full (FILE_STATUS_DAMAGED tells
  // the outcome), so that the next recovery or preview need not check it again.
  FILE_STATUS_CONTENT_CHECKED = 4,
  FILE_STATUS_LOST_FOLDER = 8,    // a folder rebuilt for lost entries ("Lost Folders" has 9)
  FILE_STATUS_RAW_GROUP = 16,     // a folder that groups carved files
  // A deleted file some of whose recorded clusters another file took since: a live one (the
  // volume gives them to it now) or a deleted one its driver's clocks put later. Those clusters
  // are holes in its runs, so it can never count as recovered whole. Set by the rule for who owns
  // a cluster (ClusterClaims.h).
  FILE_STATUS_OVERWRITTEN = 32,
  // A carved file that goes on past its length (the device ended, or its end was never found):
  // what is written is its beginning, so it can never count as recovered whole.
  FILE_STATUS_INCOMPLETE = 64,
  // A carved file whose own structure fails its checks (a checksum, a piece not where its
  // directory says, data that breaks off), or a file whose own records are damaged (a cluster
  // chain that breaks off before its size, a torn record): written all the same, never counted
  // whole.
  FILE_STATUS_DAMAGED = 128,
  // Found through a record that fails its own checksum, whose other checks hold (an exFAT deleted
  // entry set whose stream and name entries are whole): offered, and shown as such.
  FILE_STATUS_CHECKSUM_FAILED = 256,
};
inline constexpr int kFileStatusMask = 0x0FFF;  // every status bit a kind keeps

// Bits of GetValidFieldMask: a reader uses a field only when its bit is set.
enum EValidField : int {
  VALID_NAME = 0x01,
  VALID_SIZE = 0x02,
  VALID_ATTRIBUTES = 0x04,
  VALID_CREATION_TIME = 0x08,
  VALID_MODIFICATION_TIME = 0x10,
  VALID_ACCESS_TIME = 0x20,
  VALID_STATUS = 0x40,
};

inline constexpr uint16_t FILE_ATTRIBUTE_FOLDER = 0x10;
inline constexpr uint16_t FILE_ATTRIBUTE_FILE = 0x20;
inline constexpr uint16_t FILE_ATTRIBUTE_COMPRESSED_BIT = 0x800;
inline constexpr uint16_t FILE_ATTRIBUTE_ENCRYPTED_BIT = 0x4000;
// NTFS properties mark an encrypted file with this bit instead; both are kept as stored.
inline constexpr uint16_t FILE_ATTRIBUTE_NTFS_ENCRYPTED_BIT = 0x40;

class IFileProperties {
 public:
  virtual int GetNameLength() = 0;
  virtual void SetName(const char* name) = 0;
  virtual const char* GetName() = 0;
  virtual int64_t GetFileSize() = 0;
  virtual uint16_t GetAttributes() = 0;
  virtual std::string GetAltName() = 0;
  // Times are Windows FILETIME values (100 ns since 1601 UTC).
  virtual uint64_t* GetCreationTime(uint64_t* out) = 0;
  virtual uint64_t* GetModificationTime(uint64_t* out) = 0;
  virtual uint64_t* GetAccessTime(uint64_t* out) = 0;
  virtual uint16_t GetStatusFlags() = 0;
  virtual void SetStatusFlags(int flags) = 0;
  // A new list rebuilt from the packed runs, or null; the caller deletes it.
  virtual IDataRunList* CreateDataRunList() = 0;
  virtual int GetValidFieldMask() = 0;
  virtual int GetRecoverState() = 0;
  virtual int SetRecoverState(int state) = 0;
  virtual int Save(IRSData* stream) = 0;
  virtual EPropertiesType GetPropertiesType() = 0;
  virtual int Load(IRSData* stream) = 0;
  virtual ~IFileProperties() = default;

  // The creator holds the first reference. The count is atomic: the scan, browser and recovery
  // threads all hold properties.
  void AddRef() { refCount_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  uint32_t GetRefCount() const { return refCount_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> refCount_{1};
};

// ---- The kinds table ----
using CreatePropertiesFn = IFileProperties* (*)();
// Names the properties and marks them as a folder (attribute 0x10).
using SetFolderPropertiesFn = void (*)(IFileProperties* properties, const char* name);

// Fills the row of a kind; called once per file system before any scan or load.
void RegisterPropertiesKind(EPropertiesType kind, CreatePropertiesFn create, SetFolderPropertiesFn setFolder);
// The row of a kind whose class is Props, made by Create and named as a folder by SetFolder: the
// folder setter leaves properties of any other kind alone.
template <class Props, EPropertiesType Kind, Props* (*Create)(), void (*SetFolder)(Props*, const char*)>
struct PropertiesKindOf {
  static IFileProperties* Make() { return Create(); }
  static void MakeFolder(IFileProperties* properties, const char* name) {
    if (properties && properties->GetPropertiesType() == Kind) SetFolder(static_cast<Props*>(properties), name);
  }
  static void Register() { RegisterPropertiesKind(Kind, &Make, &MakeFolder); }
};
// An empty object of the kind (count 1), or null when the kind is unknown or not registered.
IFileProperties* CreatePropertiesOfKind(int kind);
// Folder properties of the kind with the name, or null as above.
IFileProperties* CreateFolderPropertiesOfKind(int kind, const char* name);
// A new object of the same kind holding the same stored fields (what Save writes) and status
// flags, with a reference count of 1; null when the kind is not registered or its stored form does not read
// back. What a kind keeps only while a scan runs is not copied.
IFileProperties* CopyProperties(IFileProperties* properties);

// ---- The stored form's common head ----
// Every file system's properties begin their stored form with the same fields, in this order:
//    u16  name length in bytes        n    name, UTF-8, no terminator
//    i64  size                        u16  attributes
//    u64  creation time               u64  modification time
//    u64  access time                 u8   status (its low eight bits)
// Each kind follows them with its own fields.
struct CommonStoredFields {
  const char* Name = nullptr;  // on save: the name to write (null with length 0)
  uint16_t NameLength = 0;
  int64_t Size = 0;
  uint16_t Attributes = 0;
  uint64_t CreationTime = 0;
  uint64_t ModificationTime = 0;
  uint64_t AccessTime = 0;
  uint8_t Status = 0;
};

void SaveCommonFields(IRSData* stream, const CommonStoredFields& fields);
// Reads the head into fields (Name left null) and returns the name as a terminated new[] block
// of NameLength + 1 bytes. A stream that ends early throws CRSException, as every stored read
// does; nothing is returned then, so a failed load leaves the caller's object as it was.
std::unique_ptr<char[]> LoadCommonFields(IRSData* stream, CommonStoredFields& fields);

// ---- Carved files ----

// Longest carved name in bytes, without its terminator.
inline constexpr size_t kMaxRawFileNameBytes = 254;

class CRAWFileProperties final : public IFileProperties {
 public:
  CRAWFileProperties() = default;
  CRAWFileProperties(const CRAWFileProperties&) = delete;
  CRAWFileProperties& operator=(const CRAWFileProperties&) = delete;

  int GetNameLength() override;
  void SetName(const char*) override {}  // carved names are set with SetRawFileName
  const char* GetName() override { return Name; }
  int64_t GetFileSize() override { return FileSize; }
  uint16_t GetAttributes() override { return Attributes; }
  std::string GetAltName() override { return {}; }
  uint64_t* GetCreationTime(uint64_t* out) override { return ZeroTime(out); }
  uint64_t* GetModificationTime(uint64_t* out) override { return ZeroTime(out); }
  uint64_t* GetAccessTime(uint64_t* out) override { return ZeroTime(out); }
  // A recovery's check may mark the file damaged while the browser reads its state.
  uint16_t GetStatusFlags() override {
    return static_cast<uint16_t>(StatusWord.load(std::memory_order_relaxed) & kFileStatusMask);
  }
  void SetStatusFlags(int flags) override { Replace(kFileStatusMask, flags); }
  IDataRunList* CreateDataRunList() override;
  int GetValidFieldMask() override { return 0x1CF; }
  int GetRecoverState() override { return StatusWord.load(std::memory_order_relaxed) >> kRecoverStateShift; }
  int SetRecoverState(int state) override {
    Replace(0xF << kRecoverStateShift, state << kRecoverStateShift);
    return 1;
  }
  int Save(IRSData* stream) override;
  EPropertiesType GetPropertiesType() override { return PROPERTIES_RAW; }
  int Load(IRSData* stream) override;
  ~CRAWFileProperties() override;

  // The name is cut to kMaxRawFileNameBytes on a character boundary, keeping its extension;
  // null or "" removes it.
  void SetRawFileName(const char* name);
  void SetAttributes(uint16_t attributes) { Attributes = attributes; }
  // Size and one run of 512-byte sectors from the carved record.
  int SetFromRawFileInfo(const CRawFileInfo& record);
  // Takes over the record (null: no runs).
  void SetPackedRuns(CPackedDataRuns* runs);
  const CPackedDataRuns* GetPackedRuns() const { return PackedRuns; }

  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

 private:
  static uint64_t* ZeroTime(uint64_t* out) {
    if (out) *out = 0;
    return out;
  }
  void FreeName();
  // The bits of mask in the status word made those of bits.
  void Replace(int mask, int bits) {
    uint16_t old = StatusWord.load(std::memory_order_relaxed);
    while (!StatusWord.compare_exchange_weak(old, static_cast<uint16_t>((old & ~mask) | (bits & mask)),
                                             std::memory_order_relaxed)) {
    }
  }

  // Packed beside the reference count: the attributes, and the status flags in the low twelve
  // bits of the status word with the recovery state (0-15) above them. The name's length
  // (terminator counted) is kept in the byte before the name, in the name's own block.
  static constexpr int kRecoverStateShift = 12;
  uint16_t Attributes = 0;
  std::atomic<uint16_t> StatusWord{0};
  char* Name = nullptr;
  int64_t FileSize = 0;
  CPackedDataRuns* PackedRuns = nullptr;
};

// A new carved-file object: count 1, no name, no runs, all fields 0.
CRAWFileProperties* CreateRawFileProperties();
// Names the properties and marks them as a folder; nothing for null.
void SetRawFolderProperties(CRAWFileProperties* properties, const char* name);
// The name cut as SetRawFileName cuts it (exposed for the tests of the rule).
std::string CutRawFileName(const std::string& name);
