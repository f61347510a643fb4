/*
 * Reads the content of NTFS files from the device, either out of the FILE record for resident
 * values or along the run list for the rest. OpenFileRecordOfNode loads the record in which
 * ReadResidentData and ReadLoggedUtilityStream look for their attribute, and ReadAttributeContent
 * copes with both storage forms. The reader class serves byte ranges: Open checks the geometry and
 * allocates a buffer, Read passes data through it, and Close ends its use. Read needs a successful
 * Open, and the device and node given there must stay valid until Close. All reads of one reader
 * share its buffer, so they must not overlap in time.
 */
#include "fs/ntfs/NTFSContentReaders.h"

#include <algorithm>
#include <cstring>

#include "fs/ntfs/NTFSDataRunList.h"
#include "model/FileNode.h"
#include "fs/ntfs/CheckedMath.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "storage/StorageDevice.h"

namespace {

// The record read for a node: 16 sectors, but never more than 64 KiB (records are at
// most 4096 bytes).
constexpr size_t kRecordReadBytes = 65536;
// Largest cluster a reader accepts: NTFS clusters are at most 2 MiB.
constexpr int64_t kMaxClusterBytes = 2 << 20;

// Null for file system nodes, directories and files whose properties are of another class, so
// callers need only this one test.
CNTFSFileProperties* NtfsPropertiesOf(CFileNode* node) {
  if (!node || node->IsFileSystemNode()) return nullptr;
  IFileProperties* p = node->GetProperties();
  if (!p || (p->GetAttributes() & NTFS_ATTR_DIRECTORY)) return nullptr;
  return dynamic_cast<CNTFSFileProperties*>(p);
}

// The first unnamed $DATA of the file.
NtfsAttribute FirstUnnamedData(CNTFSFileRecord& record) {
  NtfsAttribute found;
  // Returning true moves on to the next attribute and false ends the walk. When no unnamed one
  // exists, found stays empty, which callers test for.
  record.ForEachAttributeInFile(ATTR_DATA, [&](const NtfsAttribute& a, int64_t) {
    if (AttrNameLength(a) != 0) return true;
    found = a;
    return false;
  });
  return found;
}

// A value larger than the buffer is refused whole, not cut. A null buffer is accepted only for an
// empty value, and length is set only on success.
bool CopyResidentValue(const NtfsAttribute& a, int64_t* length, uint8_t* buffer, size_t size) {
  const NtfsAttribute value = AttrResidentValue(a);
  if (!value || value.size > size || (!buffer && value.size)) return false;
  if (value.size) std::memcpy(buffer, value.data, value.size);
  if (length) *length = static_cast<int64_t>(value.size);
  return true;
}

}  // namespace

std::unique_ptr<CNTFSFileRecord> OpenFileRecordOfNode(CFileNode* node, IStorageDevice* device) {
  CNTFSFileProperties* properties = NtfsPropertiesOf(node);
  if (!properties || !device) return nullptr;
  const int sectorSize = device->GetSectorSize();
  if (sectorSize <= 0 || properties->GetRecordLocation() < 0) return nullptr;
  // With 512-byte sectors this is 16 sectors (8192 bytes); with 8192-byte sectors the 64 KiB limit
  // makes it 8.
  size_t sectors = std::max<size_t>(1, std::min<size_t>(16, kRecordReadBytes / sectorSize));
  // A record in the volume's last sectors: only what the device holds is asked for, since a read
  // that runs past its end fails whole.
  const uint64_t total = device->GetTotalSectors();
  const uint64_t at = static_cast<uint64_t>(properties->GetRecordLocation());
  if (total && at < total) sectors = static_cast<size_t>(std::min<uint64_t>(sectors, total - at));
  const size_t length = sectors * static_cast<size_t>(sectorSize);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[length]());
  // The buffer is cleared again after a failed read, so partly transferred bytes cannot be taken
  // for a record.
  if (!device->ReadSectors(buffer.get(), static_cast<uint64_t>(properties->GetRecordLocation()), sectors))
    std::memset(buffer.get(), 0, length);
  auto record = std::make_unique<CNTFSFileRecord>(buffer.get(), length, properties->GetRecordLocation(), device,
                                                  properties->GetExtensionRecords());
  if (!record->HasRecord()) return nullptr;
  return record;
}

bool ReadResidentData(CFileNode* node, IStorageDevice* device, int64_t* length, uint8_t* buffer, size_t size) {
  std::unique_ptr<CNTFSFileRecord> record = OpenFileRecordOfNode(node, device);
  if (!record) return false;
  const NtfsAttribute data = FirstUnnamedData(*record);
  if (!data || AttrIsNonResident(data)) return false;
  return CopyResidentValue(data, length, buffer, size);
}

// The two forms treat a small buffer differently: a resident value that does not fit fails, while
// a non-resident one is reported cut to size. For a non-resident attribute a null buffer still
// yields the length, and runs that cannot be read become zeros without failing the call.
bool ReadAttributeContent(const NtfsAttribute& a, int64_t* length, uint8_t* buffer, size_t size,
                          int64_t baseSector, int sectorsPerCluster, IStorageDevice* device) {
  if (!AttrIsNonResident(a)) return CopyResidentValue(a, length, buffer, size);
  const NtfsAttribute pairs = AttrMappingPairs(a);
  int64_t initialized = pairs && pairs.size ? AttrInitializedSize(a) : 0;
  if (initialized < 0) initialized = 0;
  size_t filled = 0;  // bytes from the start of buffer that runs covered
  const int sectorSize = device ? device->GetSectorSize() : 0;
  if (buffer && pairs && sectorSize > 0 && sectorsPerCluster > 0) {
    CNoneResidentNTFSDataRunList runs;
    runs.DecodeMappingPairs(pairs.data, pairs.size);
    // Only whole sectors are read: a buffer of 10000 bytes with 512-byte sectors has room for 19.
    const uint64_t capacity = size / static_cast<uint64_t>(sectorSize);
    uint64_t done = 0;
    for (const CDataRun& run : runs.Runs()) {
      const int64_t sectors = CheckedMul(run.Length, sectorsPerCluster);
      // A run is read only when it fits whole, and the first that does not ends the loop. Since
      // done never passes capacity, the subtraction cannot wrap.
      if (sectors < 0 || static_cast<uint64_t>(sectors) > capacity - done) break;
      uint8_t* at = buffer + done * sectorSize;
      const size_t bytes = static_cast<size_t>(sectors) * sectorSize;
      const int64_t first = run.Start < 0 ? -1 : ClusterToSector(baseSector, run.Start, sectorsPerCluster);
      if (bytes && (first < 0 || !device->ReadSectors(at, static_cast<uint64_t>(first), static_cast<uint64_t>(sectors))))
        std::memset(at, 0, bytes);
      done += static_cast<uint64_t>(sectors);
    }
    filled = done * sectorSize;
  }
  const size_t reported = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(initialized), size));
  // Covers the part of the reported length that no run filled, so the caller's old buffer bytes
  // are not returned as content. With 5000 initialized bytes and runs covering 4096, the last 904
  // are zeroed.
  if (buffer && reported > filled) std::memset(buffer + filled, 0, reported - filled);
  if (length) *length = static_cast<int64_t>(reported);
  return true;
}

bool ReadLoggedUtilityStream(CFileNode* node, IStorageDevice* device, int64_t* length, uint8_t* buffer, size_t size) {
  if (!buffer) return false;
  std::unique_ptr<CNTFSFileRecord> record = OpenFileRecordOfNode(node, device);
  if (!record) return false;
  const NtfsAttribute a = record->FindAttributeInFile(ATTR_LOGGED_UTILITY_STREAM, 0);
  if (!a) return false;
  int64_t base = 0;
  int spc = 0;
  if (!node->GetFileSystemInfo(&base, &spc)) return false;
  int64_t content = 0;
  if (!ReadAttributeContent(a, &content, buffer, size, base, spc, device)) return false;
  // The stream is accepted only if its first 8 bytes, read as a little-endian number, equal the
  // attribute's full size. The length test comes first because the header needs 8 bytes of
  // content.
  const uint64_t attributeSize = AttrIsNonResident(a) ? static_cast<uint64_t>(AttrDataSize(a)) : AttrValueLength(a);
  if (content < 8) return false;
  uint64_t header = 0;
  for (int i = 0; i < 8; ++i) header |= static_cast<uint64_t>(buffer[i]) << (8 * i);
  if (header != attributeSize) return false;
  if (length) *length = content;
  return true;
}

// ---------------------------------------------------------------------------------------------

bool CNTFSFileDataReader::Open(IStorageDevice* device, CFileNode* node) {
  // Closing first means that a failed Open leaves the reader closed and not on its former file.
  Close();
  if (!device || !node) return false;
  int64_t base = 0;
  int spc = 0;
  if (!node->GetFileSystemInfo(&base, &spc)) return false;
  const int sectorSize = device->GetSectorSize();
  const int64_t clusterBytes = CheckedMul(sectorSize, spc);
  if (clusterBytes <= 0 || clusterBytes > kMaxClusterBytes) return false;
  IFileProperties* properties = node->GetProperties();
  if (!properties || properties->GetFileSize() == 0) return false;
  // This list only proves that one can be made; Read creates its own on each call.
  std::unique_ptr<IDataRunList> runs(properties->CreateDataRunList());
  if (!runs) return false;
  device_ = device;
  node_ = node;
  clusterBytes_ = clusterBytes;
  sectorsPerCluster_ = spc;
  baseSector_ = base;
  fileSize_ = properties->GetFileSize();
  // Run-based reads use just the first cluster of the buffer, but a resident value must fit in it
  // whole. Even 512-byte clusters give 4096 bytes, the largest record size.
  bufferSize_ = static_cast<size_t>(clusterBytes) * 8;
  buffer_.reset(new uint8_t[bufferSize_]());
  return true;
}

// The sizes keep their old values; it is the null node that makes Read refuse afterwards.
void CNTFSFileDataReader::Close() {
  buffer_.reset();
  bufferSize_ = 0;
  device_ = nullptr;
  node_ = nullptr;
}

// Loads the whole value and copies the wanted slice. The offset is tested again because the value
// in the record can be shorter than the file size the properties gave.
bool CNTFSFileDataReader::ReadResident(int64_t offset, uint8_t* buffer, size_t length, size_t* out) {
  int64_t valueLength = 0;
  if (!ReadResidentData(node_, device_, &valueLength, buffer_.get(), bufferSize_)) return false;
  if (offset >= valueLength) return false;
  const size_t n = static_cast<size_t>(std::min<int64_t>(valueLength - offset, static_cast<int64_t>(length)));
  std::memcpy(buffer, buffer_.get() + offset, n);
  if (out) *out = n;
  return true;
}

// Returns true even when the run list ends before the range does, so out must be checked for the
// bytes delivered. If a device read fails midway, out holds what was copied before it.
bool CNTFSFileDataReader::Read(int64_t offset, uint8_t* buffer, size_t length, size_t* out) {
  if (!node_ || !buffer || offset < 0 || offset >= fileSize_) return false;
  if (static_cast<uint64_t>(length) > static_cast<uint64_t>(fileSize_ - offset))
    length = static_cast<size_t>(fileSize_ - offset);
  if (out) *out = 0;
  std::unique_ptr<IDataRunList> runs(node_->GetProperties()->CreateDataRunList());
  if (!runs) return false;
  if (runs->IsResident()) {
    runs.reset();
    return ReadResident(offset, buffer, length, out);
  }
  size_t remaining = length;
  int64_t vcn = 0;
  for (const CDataRun& run : runs->Runs()) {
    if (remaining == 0) break;
    // Offset grows as remaining shrinks, so this stays the last cluster of the request for every
    // run.
    const int64_t lastCluster = (offset + static_cast<int64_t>(remaining) - 1) / clusterBytes_;
    if (vcn > lastCluster || run.Length < 0) break;
    int64_t runEnd;
    if (__builtin_add_overflow(vcn, run.Length, &runEnd)) break;
    while (remaining > 0) {
      const int64_t cluster = offset / clusterBytes_;
      // Passes over runs that end before the offset, and leaves a run once its clusters are used
      // up.
      if (cluster >= runEnd) break;
      if (run.Start < 0) {
        std::memset(buffer_.get(), 0, static_cast<size_t>(clusterBytes_));
      } else {
        // The last argument is the distance into the run in sectors: for cluster 12 in a run that
        // begins at vcn 10, with 8 sectors per cluster, it is 16.
        const int64_t sector = ClusterToSector(baseSector_, run.Start, sectorsPerCluster_,
                                               CheckedMul(cluster - vcn, sectorsPerCluster_));
        if (sector < 0 || !device_->ReadSectors(buffer_.get(), static_cast<uint64_t>(sector),
                                                static_cast<uint64_t>(sectorsPerCluster_)))
          return false;
      }
      // Only the first cluster can start partway in: with 4096-byte clusters, offset 5000 gives at
      // 904 and up to 3192 bytes, after which at is 0.
      const size_t at = static_cast<size_t>(offset % clusterBytes_);
      const size_t n = std::min(static_cast<size_t>(clusterBytes_) - at, remaining);
      std::memcpy(buffer, buffer_.get() + at, n);
      buffer += n;
      offset += static_cast<int64_t>(n);
      remaining -= n;
      if (out) *out += n;
    }
    vcn = runEnd;
  }
  return true;
}
