/*
 * Turns the data of one encrypted file into its raw EFS stream. Three builders zero a fixed-size
 * header and fill in its fields; the writer sends these to the sink around the metadata and the
 * data. The calls must come in the order ReadMetadata, Start, Write and Zeros in data order, then
 * Finish. Write and Zeros gather bytes in one 64 KiB buffer, and Flush sends it behind a segment
 * header when it is full.
 */
#include "fs/ntfs/EfsStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs/ntfs/NTFSContentReaders.h"

namespace {

// Shifting the bytes out one at a time gives little-endian fields on a host of either byte order.
void Put(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutText(uint8_t* p, const char* ascii) {
  for (; *ascii; ++ascii, p += 2) {
    p[0] = static_cast<uint8_t>(*ascii);
    p[1] = 0;
  }
}

}  // namespace

void BuildEfsStreamHeader(uint8_t out[kEfsStreamHeaderBytes], uint32_t metadataLength) {
  std::memset(out, 0, kEfsStreamHeaderBytes);
  Put(out + 0x00, 256, 4);
  PutText(out + 0x04, "ROBS");
  Put(out + 0x14, 30, 4);
  PutText(out + 0x18, "NTFS");
  Put(out + 0x2C, 2, 4);
  Put(out + 0x30, 0x1910, 2);
  // The field counts 16 bytes besides the metadata: 600 bytes of metadata give 616.
  Put(out + 0x32, static_cast<uint64_t>(metadataLength) + 16, 4);
  PutText(out + 0x36, "GURE");
}

void BuildEfsDataStreamHeader(uint8_t out[kEfsDataStreamHeaderBytes]) {
  std::memset(out, 0, kEfsDataStreamHeaderBytes);
  Put(out + 0x00, 42, 4);
  PutText(out + 0x04, "NTFS");
  Put(out + 0x18, 14, 4);
  PutText(out + 0x1C, "::$DATA");
}

void BuildEfsSegmentHeader(uint8_t out[kEfsSegmentHeaderBytes], uint32_t blockLength, uint64_t blockNumber,
                           uint32_t withinSize) {
  std::memset(out, 0, kEfsSegmentHeaderBytes);
  Put(out + 0x00, static_cast<uint64_t>(blockLength) + 512, 4);
  PutText(out + 0x04, "GURE");
  // Files of more than 65536 blocks (4 GiB) carry the counter on into the higher bytes instead
  // of wrapping it.
  Put(out + 0x10, blockNumber * kEfsBlockBytes, 8);
  Put(out + 0x18, 496, 4);
  Put(out + 0x1C, withinSize, 4);
  Put(out + 0x20, withinSize, 4);
  Put(out + 0x24, 0x10100000, 4);
  Put(out + 0x28, 0x0001010B, 4);
  Put(out + 0x2C, blockLength, 4);
}

namespace {
constexpr size_t kEfsMetadataBufferBytes = 65536;
}  // namespace

CEfsStreamWriter::CEfsStreamWriter(int64_t fileSize, IClusterSource& source)
    : fileSize_(fileSize), source_(source), block_(new uint8_t[kEfsBlockBytes]) {}

bool CEfsStreamWriter::ReadMetadata(CFileNode* node, IStorageDevice* device) {
  metadata_.reset(new uint8_t[kEfsMetadataBufferBytes]);
  int64_t length = 0;
  if (!ReadLoggedUtilityStream(node, device, &length, metadata_.get(), kEfsMetadataBufferBytes) || length < 0 ||
      length > static_cast<int64_t>(kEfsMetadataBufferBytes))
    return false;
  // Stored only once it is known to lie within the buffer, so that Start cannot write past its
  // end.
  metadataLength_ = static_cast<size_t>(length);
  return true;
}

int CEfsStreamWriter::Start(IContentSink& out) {
  if (!metadata_) return EINVAL;
  out_ = &out;
  uint8_t header[kEfsStreamHeaderBytes];
  BuildEfsStreamHeader(header, static_cast<uint32_t>(metadataLength_));
  uint8_t streamHeader[kEfsDataStreamHeaderBytes];
  BuildEfsDataStreamHeader(streamHeader);
  if (const int err = out.Write(header, sizeof header)) return err;
  if (const int err = out.Write(metadata_.get(), metadataLength_)) return err;
  return out.Write(streamHeader, sizeof streamHeader);
}

// Cuts the input at block borders, whatever sizes the caller uses: with 60000 bytes waiting, a
// write of 10000 copies 5536, flushes the full block and leaves 4464 for the next one.
int CEfsStreamWriter::Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t n = std::min(size, kEfsBlockBytes - filled_);
    std::memcpy(block_.get() + filled_, data, n);
    filled_ += n;
    data += n;
    size -= n;
    if (filled_ == kEfsBlockBytes) {
      if (const int err = Flush()) return err;
    }
  }
  return 0;
}

int CEfsStreamWriter::Zeros(uint64_t size) {
  while (size > 0) {
    // The minimum is taken in 64 bits before the cast, since size may exceed what a 32-bit size_t
    // holds.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, kEfsBlockBytes - filled_));
    std::memset(block_.get() + filled_, 0, n);
    filled_ += n;
    size -= n;
    if (filled_ == kEfsBlockBytes) {
      if (const int err = Flush()) return err;
    }
  }
  return 0;
}

int CEfsStreamWriter::Finish() {
  // The last block goes out at its own length, without padding; a file without data gets no
  // segment.
  if (filled_ > 0) {
    if (const int err = Flush()) return err;
  }
  return out_ ? out_->Finish() : EINVAL;
}

int CEfsStreamWriter::Flush() {
  // Data may run past the file size, up to the end of a cluster. With a file of 70000 bytes and a
  // second block of 8192, 4464 bytes are left, so the header says 4464 within the size and 8192 in
  // the block.
  const int64_t left = std::max<int64_t>(0, fileSize_ - static_cast<int64_t>(std::min<uint64_t>(done_, INT64_MAX)));
  const uint32_t within = static_cast<uint32_t>(std::min<int64_t>(static_cast<int64_t>(filled_), left));
  uint8_t header[kEfsSegmentHeaderBytes];
  BuildEfsSegmentHeader(header, static_cast<uint32_t>(filled_), blockNumber_, within);
  if (!out_) return EINVAL;
  if (const int err = out_->Write(header, sizeof header)) return err;
  if (const int err = out_->Write(block_.get(), filled_)) return err;
  done_ += filled_;
  filled_ = 0;
  ++blockNumber_;
  // Cancel is asked after every block written.
  return source_.Cancelled() ? kContentCancelled : 0;
}

std::unique_ptr<IEncryptedStream> MakeEfsStreamWriter(int64_t fileSize, IClusterSource& source) {
  return std::make_unique<CEfsStreamWriter>(fileSize, source);
}
