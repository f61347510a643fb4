#pragma once
// The saved scan-result container (".rsf"): a 132-byte checksummed header, then sections named
// by GUID, each a 36-byte header and its data.
//
// File header, little-endian:
//   offset size
//     0     16  RSFileMagic
//    16      4  8000
//    20      4  checksum: CRC-16/UMTS of the 132 bytes with this field 0; upper 16 bits 0
//    24      4  version, 1 to 4 accepted, written as 1
//    28      4  description length, terminator included, at most 100
//    32    100  description, zero-padded
// Section header: RSFileMagic (16), section id (16), u32 length of the data that follows.
// Sections follow the file header and each other with no gap.
//
// CRSDataEx stores a section's data as blocks: a u16 header (bits 0-11 payload length - 1,
// bit 15 the payload is one complete zlib stream of at most 4096 bytes of data), then the
// payload. A writer cuts its data into 4096-byte slices and keeps a slice compressed only when
// that is strictly shorter.
//
// One object is either a writer or a reader for its whole life; it lives in one thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "model/RSData.h"
#include "platform/FileHandle.h"

class ICompressor;
class IDecompressor;

// Unreflected CRC-16, initial value 0, no final XOR; with polynomial 0x8005 the check value of
// "123456789" is 0xFEE8 (CRC-16/UMTS).
std::array<uint16_t, 256> MakeCrc16Table(uint16_t polynomial);
uint16_t Crc16(const void* data, size_t length, uint16_t polynomial);

inline constexpr uint16_t kRSCrcPolynomial = 0x8005;

struct RSSectionHeader {
  GUID magic = RSFileMagic;
  GUID id = {};
  uint32_t length = 0;
};

// Byte coding of the two headers. Encoding a file header writes its checksum field as given.
void EncodeRSFileHeader(const RSFileHeader& header, uint8_t out[kRSFileHeaderBytes]);
RSFileHeader DecodeRSFileHeader(const uint8_t in[kRSFileHeaderBytes]);
// The checksum of a header: its CRC-16 with the checksum field taken as 0.
uint32_t RSFileHeaderChecksum(const RSFileHeader& header);
void EncodeRSSectionHeader(const RSSectionHeader& header, uint8_t out[kRSSectionHeaderBytes]);
RSSectionHeader DecodeRSSectionHeader(const uint8_t in[kRSSectionHeaderBytes]);

// Section data stored as it is.
class CRSData : public IRSData {
 public:
  static constexpr uint32_t kBufferBytes = 524288;

  // 1 makes a writer, 0 a reader.
  explicit CRSData(int writer);
  ~CRSData() override;
  CRSData(const CRSData&) = delete;
  CRSData& operator=(const CRSData&) = delete;

  bool IsValidFile() override;
  bool Open(const char* path, int create) override;
  // Works over a descriptor opened by the caller (a file created O_EXCL|O_NOFOLLOW); the object
  // owns it from then on. False for a negative descriptor.
  bool Attach(int fd);
  // Syncs and closes the file; false when either failed (the file is closed all the same).
  // Buffered data is not flushed, as with Close.
  bool SyncAndClose();
  int Close() override;
  bool WriteHeader(const RSFileHeader* header) override;
  bool ReadHeader(RSFileHeader* header) override;
  int GetVersion() override;
  bool SetVersion(int version) override;
  bool SetDescription(const char* text) override;
  bool GetDescription(char* buffer, int size) override;
  bool OpenSection(const GUID* id) override;
  int CloseSection() override;
  uint32_t GetSectionLength() override;
  unsigned Read(void* buffer, unsigned length) override;
  unsigned Write(const void* data, unsigned length) override;
  // Writes the buffered bytes of the open section; never throws: a failure leaves error 6
  // pending for the next Write or CloseSection. False when there was nothing to write.
  virtual bool Flush();

 protected:
  [[noreturn]] void Raise(RSErrorCode code);
  void RaisePending();
  void SetPending(RSErrorCode code);
  void RequireWriter();
  void RequireReader();
  void RequireSection();
  // Grows the open section's length, or leaves error 6 pending when it would pass 4 GiB - 1.
  bool GrowSection(uint64_t bytes);
  // Reads exactly length bytes from the file position (fewer at the end of the file).
  size_t ReadFile(void* buffer, size_t length);
  bool WriteFile(const void* buffer, size_t length);
  void ResetSection();

  bool writer_;
  CFileHandle file_;
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t fill_ = 0;
  RSSectionHeader section_;
  int64_t sectionOffset_ = -1;
  uint32_t consumed_ = 0;  // section bytes the reader has taken from the file

 private:
  bool hasPending_ = false;
  RSErrorCode pending_ = RS_ERROR_CANCELLED;
};

// Section data as zlib-compressed blocks of at most 4096 data bytes.
class CRSDataEx final : public CRSData {
 public:
  static constexpr unsigned kBlockBytes = 4096;

  explicit CRSDataEx(int writer);
  ~CRSDataEx() override;

  int CloseSection() override;
  unsigned Read(void* buffer, unsigned length) override;
  unsigned Write(const void* data, unsigned length) override;
  bool Flush() override;

 private:
  void LoadBlock();
  void Refill();
  // Length of slice compressed at out (room 8190), or the slice's length when compressing
  // fails or does not help.
  unsigned CompressSlice(const uint8_t* slice, unsigned length, uint8_t* out);

  std::unique_ptr<ICompressor> compressor_;
  std::unique_ptr<IDecompressor> decompressor_;
  std::unique_ptr<uint8_t[]> stage_;  // the blocks of one flush, written at once
  uint8_t block_[kBlockBytes] = {};
  unsigned blockLength_ = 0;
  unsigned blockPos_ = 0;
  uint32_t next_ = 0;  // the next stored block in the buffer
};
