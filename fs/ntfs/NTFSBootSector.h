#pragma once
// The NTFS boot sector: the tests that recognise one, the accepted copy with the geometry the
// searches need, and the volume label read from the $Volume record (MFT record 3).
//
// Boot sector fields (little-endian, offsets from the start of the sector):
//   3   8  OEM identifier                "NTFS    ", any case
//   11  2  bytes per sector              a non-zero multiple of 512
//   13  1  sectors per cluster           1, 2, 4, ..., 128
//   14  2  reserved sectors              0
//   16  1  (FAT count)                   0
//   17  2  (root entries)                0
//   19  2  (16-bit sector count)         0
//   21  1  media descriptor              not tested
//   22  2  (sectors per FAT)             0
//   32  4  (32-bit sector count)         0
//   40  8  total sectors of the volume
//   48  8  first cluster of $MFT
//   56  8  first cluster of $MFTMirr
//   64  1  clusters per file record      signed; negative n: 2^-n bytes
//   72  8  volume serial number
//   510 2  0x55 0xAA

#include <cstddef>
#include <cstdint>
#include <string>

class IStorageDevice;

inline constexpr size_t kBootSectorBytes = 512;
// Longest label handed out, in UTF-8 bytes; callers' buffers hold one more for the terminator.
inline constexpr size_t kMaxNtfsLabelBytes = 80;

// The identifier alone (8 bytes at offset 3); false for null or fewer than 11 bytes.
bool HasNTFSSignature(const uint8_t* sector, size_t length = kBootSectorBytes);
// Every rule of the layout above; false for null or fewer than 512 bytes.
bool IsValidNTFSBootSector(const uint8_t* sector, size_t length = kBootSectorBytes);

class CNTFSDBR {
 public:
  CNTFSDBR();
  // Copies the sector in when IsValidNTFSBootSector accepts it; otherwise keeps the old copy.
  bool SetData(const uint8_t* sector, size_t length = kBootSectorBytes);

  uint64_t GetTotalSectors() const;
  uint64_t GetMftCluster() const;
  uint64_t GetMftMirrCluster() const;
  uint8_t GetSectorsPerCluster() const;
  uint64_t GetSerialNumber() const;
  uint16_t GetBytesPerSector() const;
  // From byte 64; defined for every value (0 below -31).
  int64_t GetFileRecordSize() const;
  const uint8_t* Data() const { return data_; }

 private:
  uint8_t data_[kBootSectorBytes];
};

// True when the record size a reader uses is one it can hold: 1024 to 4096 bytes and at least
// one device sector (a smaller record would make "sectors per record" 0).
bool IsUsableRecordSize(int64_t recordSize, int sectorSize);

class CNTFSVolumeLabelReader {
 public:
  explicit CNTFSVolumeLabelReader(IStorageDevice* device) : device_(device) {}
  // Reads MFT record 3 of the volume whose boot sector lies at partitionStart; true when the
  // record was read, whether or not it held a label. The label (UTF-8, at most 80 bytes, not
  // terminated) goes into a caller's zeroed buffer of at least 81 bytes. False, without a
  // read, for a record size the reader cannot hold.
  bool ReadVolumeLabel(uint64_t partitionStart, const CNTFSDBR& bootSector, char* label);

 private:
  IStorageDevice* device_;
};

// The text of $VOLUME_NAME of a $Volume record in memory, as UTF-8 cut to at most 80 bytes on a
// character boundary, written without a terminator. Nothing is written unless the record is a
// valid $Volume record and the value ends before byte 1024. Returns the bytes written.
size_t ReadVolumeName(uint8_t* record, char* label, size_t recordLength);
