#pragma once
// Readers of a found NTFS file's content that need its MFT record or a byte-level view: the
// resident value of $DATA, the $EFS stream in $LOGGED_UTILITY_STREAM, and any byte range of a
// file through its data runs. Sparse runs read as zeros without a device read.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fs/ntfs/AttributeList.h"

class CFileNode;
class IStorageDevice;

// The node's base MFT record with its extension records, or null for a file-system node, a
// folder, a node without NTFS properties, or a record that is not valid.
std::unique_ptr<CNTFSFileRecord> OpenFileRecordOfNode(CFileNode* node, IStorageDevice* device);

// The value of the first unnamed resident $DATA, copied into buffer; false (length untouched)
// when there is none or it does not fit.
bool ReadResidentData(CFileNode* node, IStorageDevice* device, int64_t* length, uint8_t* buffer, size_t size);

// The first $LOGGED_UTILITY_STREAM, when its first 8 bytes (the $EFS length field and the
// word after it) equal the attribute's size.
bool ReadLoggedUtilityStream(CFileNode* node, IStorageDevice* device, int64_t* length, uint8_t* buffer, size_t size);

// The content of one attribute. Resident: as ReadResidentData. Non-resident: its runs read in
// order until the buffer is full, length = min(initialized size, buffer size); every reported
// byte that no read filled is zero. False only for a resident value that does not fit.
bool ReadAttributeContent(const NtfsAttribute& attribute, int64_t* length, uint8_t* buffer, size_t size,
                          int64_t baseSector, int sectorsPerCluster, IStorageDevice* device);

// Reads byte ranges of one found file through its data runs, one cluster per device read.
class CNTFSFileDataReader {
 public:
  CNTFSFileDataReader() = default;
  ~CNTFSFileDataReader() { Close(); }
  CNTFSFileDataReader(const CNTFSFileDataReader&) = delete;
  CNTFSFileDataReader& operator=(const CNTFSFileDataReader&) = delete;

  bool Open(IStorageDevice* device, CFileNode* node);
  // Up to length bytes from offset, cut at the end of the file; out receives the bytes copied
  // (also when a cluster read fails, which answers false).
  bool Read(int64_t offset, uint8_t* buffer, size_t length, size_t* out);
  void Close();

 private:
  bool ReadResident(int64_t offset, uint8_t* buffer, size_t length, size_t* out);

  IStorageDevice* device_ = nullptr;
  CFileNode* node_ = nullptr;
  int64_t clusterBytes_ = 0;
  int sectorsPerCluster_ = 0;
  int64_t baseSector_ = 0;
  int64_t fileSize_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;  // 8 clusters
  size_t bufferSize_ = 0;
};
