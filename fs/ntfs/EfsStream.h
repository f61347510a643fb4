#pragma once
// The raw EFS stream of an encrypted NTFS file, the form Windows' raw import takes: the file is
// written as this stream to "<name>.efs", since Linux cannot import it. All numbers are
// little-endian, texts UTF-16LE without terminator.
//
//   EfsStreamHeader (66 bytes)
//     0x00 4  256                 0x04 8  "ROBS"        0x0C 8  0
//     0x14 4  30 (stream header length, 0x14-0x31)      0x18 8  "NTFS"
//     0x20 4  0                   0x24 8  0             0x2C 4  2 (stream name bytes)
//     0x30 2  0x1910 (the name)   0x32 4  metadata length + 16
//     0x36 8  "GURE"              0x3E 4  0
//   the $EFS metadata (the file's logged utility stream)
//   EfsDataStreamHeader (42 bytes)
//     0x00 4  42   0x04 8 "NTFS"   0x0C 12 0   0x18 4 14 (name bytes)   0x1C 14 "::$DATA"
//   per block of up to 65536 data bytes: EfsDataSegmentHeader (512 bytes), then the block
//     0x00 4  block length + 512  0x04 8  "GURE"        0x0C 4  0
//     0x10 8  block number x 65536 (the 16-bit counter in bytes 0x12-0x13)
//     0x18 4  496
//     0x1C 4  bytes of the block within the file size   0x20 4  the same
//     0x24 4  0x10100000          0x28 4  0x0001010B    0x2C 4  block length
//     0x30 464 zeros

#include <cstddef>
#include <cstdint>
#include <memory>

#include "model/FileSystemRegistry.h"

inline constexpr size_t kEfsStreamHeaderBytes = 66;
inline constexpr size_t kEfsDataStreamHeaderBytes = 42;
inline constexpr size_t kEfsSegmentHeaderBytes = 512;
inline constexpr size_t kEfsBlockBytes = 65536;

void BuildEfsStreamHeader(uint8_t out[kEfsStreamHeaderBytes], uint32_t metadataLength);
void BuildEfsDataStreamHeader(uint8_t out[kEfsDataStreamHeaderBytes]);
// blockNumber counts from 0; withinSize is the block's bytes that lie within the file size.
void BuildEfsSegmentHeader(uint8_t out[kEfsSegmentHeaderBytes], uint32_t blockLength, uint64_t blockNumber,
                           uint32_t withinSize);

// The raw EFS stream of one file: Start writes the stream header, the $EFS metadata and the data
// stream header; the data then goes through this sink, a segment header before every block.
class CEfsStreamWriter final : public IEncryptedStream {
 public:
  CEfsStreamWriter(int64_t fileSize, IClusterSource& source);
  bool ReadMetadata(CFileNode* node, IStorageDevice* device) override;
  int Start(IContentSink& out) override;
  const char* Suffix() const override { return ".efs"; }
  int Write(const uint8_t* data, size_t size) override;
  int Zeros(uint64_t size) override;
  int Finish() override;

 private:
  int Flush();

  IContentSink* out_ = nullptr;
  int64_t fileSize_;
  IClusterSource& source_;
  std::unique_ptr<uint8_t[]> metadata_;
  size_t metadataLength_ = 0;
  std::unique_ptr<uint8_t[]> block_;
  size_t filled_ = 0;
  uint64_t done_ = 0;
  uint64_t blockNumber_ = 0;
};

std::unique_ptr<IEncryptedStream> MakeEfsStreamWriter(int64_t fileSize, IClusterSource& source);
