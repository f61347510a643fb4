#pragma once
// The plug-in point of the file systems: one entry per family of EFileSystemType (NTFS; FAT12,
// FAT16 and FAT32; ...) saying how its volumes are recognised, how its deleted files are
// searched and what the recovery writer needs to read their content. The file-system tier fills
// the table once at program start (InstallFileSystemAnalyzers in fs/volume); the engine only
// asks it, so that it names no file system of its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/ClusterClaims.h"
#include "storage/ScanSettings.h"
#include "storage/VolumeAnalysis.h"

class CFileNode;
class CFileSystemNode;
class IDataRunList;
class IFileProperties;
class IQuickFileSystemSearchController;
class ICompleteFileSystemSearchController;
class IStorageDevice;

// ---- What the writer lends a content reader ----

// The answer of a sink or reader whose callback cancelled.
inline constexpr int kContentCancelled = -1;

// Where a recovered file's bytes go.
class IContentSink {
 public:
  // Each answers 0, an errno value, or kContentCancelled.
  virtual int Write(const uint8_t* data, size_t size) = 0;
  virtual int Zeros(uint64_t size) = 0;
  virtual int Finish() = 0;

 protected:
  ~IContentSink() = default;
};

// The clusters of the file's own volume, the progress report and the cancel question.
class IClusterSource {
 public:
  virtual size_t ClusterBytes() const = 0;
  // Fills out with count clusters from lcn (zeros where a read fails); 0, or an errno value when
  // the clusters lie outside the device.
  virtual int ReadClusters(uint8_t* out, int64_t lcn, int64_t count) = 0;
  // 0 or kContentCancelled.
  virtual int Progress(uint64_t bytes) = 0;
  virtual bool Cancelled() = 0;

 protected:
  ~IClusterSource() = default;
};

// Results of a content copier; the writer's own result codes have the same values.
enum EContentCopyResult : int {
  CONTENT_COPY_OK = 0,
  CONTENT_COPY_FAILED = 1,
  CONTENT_COPY_CANCELLED = 2,
};

// The raw stream of an encrypted file (the file's data wrapped with its encryption metadata).
class IEncryptedStream : public IContentSink {
 public:
  virtual ~IEncryptedStream() = default;
  // Reads the file's encryption metadata; false when it is unreadable, and then nothing is to
  // be created.
  virtual bool ReadMetadata(CFileNode* node, IStorageDevice* device) = 0;
  // Writes what precedes the data to out, which then takes the data through this sink; 0 or an
  // errno value.
  virtual int Start(IContentSink& out) = 0;
  // The suffix of the stream's file name (".efs").
  virtual const char* Suffix() const = 0;
};

// ---- Where a file's own record lies ----

// Where found files' own records lie on the scanned device (an MFT record, an inode, a directory
// entry), so that a saved result can tell later whether the disk still holds them as they were.
// One object per found tree, made from its root: a family that needs the volume's geometry reads
// it once.
class IRecordPlaces {
 public:
  virtual ~IRecordPlaces() = default;
  // The record's byte offset on the device and its length; false when it cannot be told.
  virtual bool Place(CFileNode* node, uint64_t* byte, uint32_t* length) = 0;
};

// ---- One file-system family ----

struct FileSystemEntry {
  const char* name = "";                 // for logs: "NTFS", "FAT"
  std::vector<EFileSystemType> types;    // the members of the family
  int propertiesKind = -1;               // the EPropertiesType of its found files

  // The volume test at a sector: true and the facts when the family's boot record is there.
  bool (*analyze)(IStorageDevice* device, uint64_t start, VolumeAnalysis* out) = nullptr;
  // The same through the family's backup boot record (sectors as the analyser list's maker
  // gives it), asked only when no family's own test recognised the volume: the primary record
  // is unreadable or blank. The size it reports covers the backup, so that a window over the
  // volume holds it. Null: the family keeps no backup the test can find.
  bool (*analyzeBackup)(IStorageDevice* device, uint64_t start, uint64_t sectors, VolumeAnalysis* out) = nullptr;
  // The analyser list holds the family's analyser only when it recognised the volume (exFAT);
  // otherwise an unrecognising one stands in the list too.
  bool listedOnlyWhenFound = false;
  // The deleted-file search of one volume (null: the family has none).
  IQuickFileSystemSearchController* (*makeQuickSearch)() = nullptr;
  // The complete search over a whole device; none exists yet.
  ICompleteFileSystemSearchController* (*makeCompleteSearch)() = nullptr;
  // Registers the family's properties kind (and whatever else the found-file model asks of
  // it); idempotent, run when the entry is registered.
  void (*registerModel)() = nullptr;

  // ---- What the recovery writer needs ----
  // The value of a file whose data lives in its record; false when there is none or it does not
  // fit in size bytes.
  bool (*readResident)(CFileNode* node, IStorageDevice* device, int64_t* length, uint8_t* buffer,
                       size_t size) = nullptr;
  // Whether the file's runs hold compressed units, and the largest cluster the copier handles.
  bool (*isCompressed)(IFileProperties* properties) = nullptr;
  size_t maxCompressedClusterBytes = 0;
  // Copies bytes of a compressed file along its runs; an EContentCopyResult.
  int (*copyCompressed)(IDataRunList& list, uint64_t bytes, IClusterSource& source, IContentSink& sink) = nullptr;
  // Whether the file is encrypted, and the writer of its raw stream.
  bool (*isEncrypted)(IFileProperties* properties) = nullptr;
  std::unique_ptr<IEncryptedStream> (*makeEncryptedStream)(int64_t fileSize, IClusterSource& source) = nullptr;
  // How many of the file's bytes hold data: past them it reads as zeros, whatever its clusters
  // hold (an NTFS initialized size, an exFAT valid data length); -1 when all of its size does.
  // Null: all of it, always.
  int64_t (*validLength)(IFileProperties* properties) = nullptr;

  // ---- What the rule for who owns a cluster needs (model/ClusterClaims.h) ----
  // Replaces a found file's runs (the list is taken; null: none left). Null: the family's
  // files are not weighed.
  void (*setDataRuns)(IFileProperties* properties, IDataRunList* list) = nullptr;
  // How many of a deleted file's first clusters (by offset in the file) its own metadata
  // records; the rest of its runs are the undelete rule's guess. Null: all are recorded.
  int64_t (*recordedClusters)(IFileProperties* properties) = nullptr;
  // The clusters of a deleted file decoded together (an NTFS compression unit): one of them lost
  // loses the unit. Null: 1, always.
  int64_t (*claimUnit)(IFileProperties* properties) = nullptr;
  // The clocks the family's driver kept for each of count deleted files (into out), read through
  // the scanned device where only their records hold them, in an order that suits the device.
  // Null: the family keeps none.
  void (*claimClocks)(IFileProperties* const* files, size_t count, IStorageDevice* device, ClaimClock* out) = nullptr;
  // When the volume holding node lived, as its own records tell (made, last written or mounted),
  // in the units of the clocks above: a clock outside it orders nothing. Null: not known.
  VolumeLife (*volumeLife)(CFileNode* node, IStorageDevice* device) = nullptr;
  // The deletion time the driver kept for each of count deleted files of node's volume (into
  // out, 0 where none), in the units of the clocks above: a clock after it was wrong. Null: the
  // family keeps none.
  void (*deletionTimes)(CFileNode* node, IFileProperties* const* files, size_t count, IStorageDevice* device,
                        uint64_t* out) = nullptr;

  // ---- What a saved result's record check needs ----
  // The record places of a found tree (root and the device its scan read); null when the
  // family cannot tell them, or null function: its files are saved without stamps.
  std::unique_ptr<IRecordPlaces> (*makeRecordPlaces)(CFileSystemNode* root, IStorageDevice* device) = nullptr;
  // Blanks, in a copy of one of those records, what reading the file alone changes (its access
  // time, and a checksum over it): a file only read since the save is not a changed one. Null:
  // every byte of the record counts.
  void (*blankReadTimes)(uint8_t* record, size_t length) = nullptr;
  // What holds the clusters of the volume of a found tree (root, and the device its scan read)
  // now, read again from the volume's live records and its allocation bits, in the numbering of
  // the family's runs: a live record's, the bits' alone, or nothing (HeldNow). A loaded result's
  // deleted files are settled against it before they are recovered, since files written after
  // the save may have taken their clusters, and a crash since may have set bits no record backs.
  // Empty (or a null function) when the volume cannot tell.
  HeldNowStretch (*heldNow)(CFileSystemNode* root, IStorageDevice* device) = nullptr;
};

// Adds the entry (after the others: analysers are asked in registration order), or replaces the
// entry of the same name in its place; runs its registerModel.
void RegisterFileSystem(const FileSystemEntry& entry);
// Removes the entry of the name (tests); entries looked up before must not be used after.
void UnregisterFileSystem(const char* name);
// The entry whose family holds the type, or null.
const FileSystemEntry* FindFileSystemOfType(int type);
// The entry whose files have the properties kind, or null.
const FileSystemEntry* FindFileSystemOfPropertiesKind(int kind);
// Every entry in registration order.
std::vector<const FileSystemEntry*> RegisteredFileSystems();
