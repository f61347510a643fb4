/*
 * Recognises an NTFS boot sector, decodes its geometry and fetches the volume label. CNTFSDBR
 * takes in a sector only after IsValidNTFSBootSector passes it, and its getters decode the stored
 * bytes on each call. ReadVolumeLabel combines that geometry with the device's sector size to find
 * MFT record 3, then hands the buffer to ReadVolumeName, which checks the record and writes the
 * label.
 */
#include "fs/ntfs/NTFSBootSector.h"

#include <cstring>
#include <memory>

#include "fs/ntfs/CheckedMath.h"
#include "fs/ntfs/MftRecord.h"
#include "platform/ByteReader.h"
#include "platform/Text.h"
#include "storage/StorageDevice.h"

namespace {
template <typename T>
T Peek(const uint8_t* data, size_t offset) {
  T v = 0;
  // The bound is the full boot sector whatever the caller holds, so data must point to at least
  // 512 bytes.
  ByteReader::PeekLe(data, kBootSectorBytes, offset, v);
  return v;
}
}  // namespace

bool HasNTFSSignature(const uint8_t* sector, size_t length) {
  if (!sector || length < 11) return false;
  static const char kId[] = "NTFS    ";
  for (int i = 0; i < 8; ++i) {
    uint8_t c = sector[3 + i];
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    if (c != static_cast<uint8_t>(kId[i])) return false;
  }
  return true;
}

bool IsValidNTFSBootSector(const uint8_t* sector, size_t length) {
  if (!sector || length < kBootSectorBytes) return false;
  if (!HasNTFSSignature(sector, length)) return false;
  const uint16_t bytesPerSector = Peek<uint16_t>(sector, 11);
  // 512 and 4096 pass; 0 needs its own test because 0 % 512 is also 0.
  if (bytesPerSector == 0 || bytesPerSector % 512 != 0) return false;
  if (Peek<uint16_t>(sector, 14) != 0) return false;
  switch (sector[13]) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 128:
      break;
    default:
      return false;
  }
  for (size_t i : {16, 17, 18, 19, 20, 22, 23, 32, 33, 34, 35})
    if (sector[i] != 0) return false;
  return sector[510] == 0x55 && sector[511] == 0xAA;
}

// Zeroed so that the plain field getters return 0 until SetData has accepted a sector.
CNTFSDBR::CNTFSDBR() { std::memset(data_, 0, sizeof data_); }

bool CNTFSDBR::SetData(const uint8_t* sector, size_t length) {
  if (!IsValidNTFSBootSector(sector, length)) return false;
  std::memcpy(data_, sector, sizeof data_);
  return true;
}

uint64_t CNTFSDBR::GetTotalSectors() const { return Peek<uint64_t>(data_, 40); }
uint64_t CNTFSDBR::GetMftCluster() const { return Peek<uint64_t>(data_, 48); }
uint64_t CNTFSDBR::GetMftMirrCluster() const { return Peek<uint64_t>(data_, 56); }
uint8_t CNTFSDBR::GetSectorsPerCluster() const { return data_[13]; }
uint64_t CNTFSDBR::GetSerialNumber() const { return Peek<uint64_t>(data_, 72); }
uint16_t CNTFSDBR::GetBytesPerSector() const { return Peek<uint16_t>(data_, 11); }
int64_t CNTFSDBR::GetFileRecordSize() const {
  // The byte must be taken as signed: 0xF6 is -10 and means 2^10 = 1024 bytes, where an unsigned
  // reading would give 246 clusters.
  return FileRecordSizeFromByte(static_cast<int8_t>(data_[64]), GetBytesPerSector(), GetSectorsPerCluster());
}

bool IsUsableRecordSize(int64_t recordSize, int sectorSize) {
  return recordSize >= kMinFileRecordSize && recordSize <= kMaxFileRecordSize && sectorSize > 0 &&
         recordSize >= sectorSize;
}

size_t ReadVolumeName(uint8_t* record, char* label, size_t recordLength) {
  if (!record || !label || recordLength < kInterpretedRecordBytes) return 0;
  if (!IsValidFileRecord(record, recordLength)) return 0;
  // The fixups stay applied while the value is read, so a label across byte 510 is whole.
  CNTFSRecordView view(record, kInterpretedRecordBytes, false);
  if (!IsVolumeRecord(view)) return 0;
  const NtfsAttribute value = AttrResidentValue(view.FindAttribute(ATTR_VOLUME_NAME, 0));
  // A value at offset 1000 with 24 bytes ends at 1024 and is refused, since the end must lie below
  // 1024.
  if (!value || value.offset + value.size >= kInterpretedRecordBytes) return 0;
  // The name is stored in two-byte units, so an odd last byte is dropped.
  const std::string text = NtfsNameToUtf8(value.data, value.size / 2);
  const std::string_view cut = TruncateUtf8(text, kMaxNtfsLabelBytes);
  std::memcpy(label, cut.data(), cut.size());
  return cut.size();
}

bool CNTFSVolumeLabelReader::ReadVolumeLabel(uint64_t partitionStart, const CNTFSDBR& bootSector, char* label) {
  if (!device_ || !label) return false;
  const int64_t recordSize = bootSector.GetFileRecordSize();
  const int sectorSize = device_->GetSectorSize();
  // Checked before anything is allocated or divided: the size comes from the disk.
  if (!IsUsableRecordSize(recordSize, sectorSize)) return false;
  const int64_t sectorsPerRecord = recordSize / sectorSize;
  // Larger values would turn negative in the casts below.
  if (partitionStart > static_cast<uint64_t>(INT64_MAX) || bootSector.GetMftCluster() > static_cast<uint64_t>(INT64_MAX))
    return false;
  // Record 3 starts three records into the MFT: with partition start 2048, MFT cluster 4, 8
  // sectors per cluster and 2 per record, that is 2048 + 32 + 6 = 2086.
  const int64_t mft = ClusterToSector(static_cast<int64_t>(partitionStart), static_cast<int64_t>(bootSector.GetMftCluster()),
                                      bootSector.GetSectorsPerCluster(), 3 * sectorsPerRecord);
  if (mft < 0) return false;
  const size_t bytes = 2 * static_cast<size_t>(recordSize);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes]());
  if (!device_->ReadSectors(buffer.get(), static_cast<uint64_t>(mft), static_cast<uint64_t>(sectorsPerRecord)))
    return false;
  // The returned length is not used, because a record without a label still counts as read.
  ReadVolumeName(buffer.get(), label, static_cast<size_t>(recordSize));
  return true;
}
