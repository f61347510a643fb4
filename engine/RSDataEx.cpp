/*
 * Reads and writes a container file: a checksummed file header followed by sections, each with its
 * own header and data. CRSData stores section data as it is; CRSDataEx cuts it into small blocks,
 * each compressed with zlib when that saves space. A writer calls OpenSection, Write and
 * CloseSection in turn, and the section's length reaches the file only at the close. Errors are
 * thrown as CRSException, but a failed flush is first kept as pending and raised by the next Write
 * or CloseSection. Both classes share one buffer, its fill level and the current section header.
 */
#include "engine/RSDataEx.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/ByteReader.h"
#include "platform/SafeFiles.h"
#include "storage/Compressor.h"

namespace {

constexpr unsigned kCompressRoom = 8190;
// A block header is 16 bits: the top bit marks a compressed payload, the low 12 bits hold the
// payload length less 1.
constexpr uint16_t kBlockCompressed = 0x8000;
constexpr uint16_t kBlockLengthMask = 0x0FFF;
// zlib's Z_STREAM_END: the stream ended within the room given.
constexpr int kZlibStreamEnd = 1;
constexpr uint64_t kMaxSectionLength = 0xFFFFFFFFu;
constexpr unsigned kSlicesPerBuffer = CRSData::kBufferBytes / CRSDataEx::kBlockBytes;
// Every stored block of a flush, plus the compressor's room behind the last one.
constexpr size_t kStageBytes = kSlicesPerBuffer * (CRSDataEx::kBlockBytes + 2) + kCompressRoom;

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Each entry is the remainder of one byte, taken top bit first. Entry 1 equals the polynomial
// itself: 0x0100 reaches 0x8000 after seven shifts, and the eighth shifts the bit out and applies
// the polynomial.
std::array<uint16_t, 256> MakeCrc16Table(uint16_t polynomial) {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ polynomial : crc << 1);
    table[i] = crc;
  }
  return table;
}

uint16_t Crc16(const void* data, size_t length, uint16_t polynomial) {
  static const std::array<uint16_t, 256> kDefaultTable = MakeCrc16Table(kRSCrcPolynomial);
  std::array<uint16_t, 256> other;
  const std::array<uint16_t, 256>* table = &kDefaultTable;
  // The table of the default polynomial is built once; any other polynomial has its table built
  // anew on each call.
  if (polynomial != kRSCrcPolynomial) {
    other = MakeCrc16Table(polynomial);
    table = &other;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i)
    crc = static_cast<uint16_t>((crc << 8) ^ (*table)[((crc >> 8) ^ p[i]) & 0xFF]);
  return crc;
}

// The fixed little-endian layout on disk: magic at 0, signature at 16, checksum at 20, version at
// 24, description length at 28, text from 32. DecodeRSFileHeader must read the fields in the same
// order.
void EncodeRSFileHeader(const RSFileHeader& header, uint8_t out[kRSFileHeaderBytes]) {
  StoreGuid(header.magic, out);
  PutU32(out + 16, header.signature);
  PutU32(out + 20, header.checksum);
  PutU32(out + 24, header.version);
  PutU32(out + 28, header.descriptionLength);
  std::memcpy(out + 32, header.description, kRSMaxDescription);
}

RSFileHeader DecodeRSFileHeader(const uint8_t in[kRSFileHeaderBytes]) {
  RSFileHeader h;
  h.magic = LoadGuid(in);
  ByteReader r(in, kRSFileHeaderBytes);
  r.skip(16);  // the magic
  r.u32le(h.signature);
  r.u32le(h.checksum);
  r.u32le(h.version);
  r.u32le(h.descriptionLength);
  r.copy(h.description, kRSMaxDescription);
  return h;
}

uint32_t RSFileHeaderChecksum(const RSFileHeader& header) {
  RSFileHeader copy = header;
  // The checksum field is part of the summed bytes, so it counts as zero both when writing and
  // when checking.
  copy.checksum = 0;
  uint8_t bytes[kRSFileHeaderBytes];
  EncodeRSFileHeader(copy, bytes);
  return Crc16(bytes, sizeof bytes, kRSCrcPolynomial);
}

void EncodeRSSectionHeader(const RSSectionHeader& header, uint8_t out[kRSSectionHeaderBytes]) {
  StoreGuid(header.magic, out);
  StoreGuid(header.id, out + 16);
  PutU32(out + 32, header.length);
}

RSSectionHeader DecodeRSSectionHeader(const uint8_t in[kRSSectionHeaderBytes]) {
  RSSectionHeader h;
  h.magic = LoadGuid(in);
  h.id = LoadGuid(in + 16);
  ByteReader::PeekLe(in, kRSSectionHeaderBytes, 32, h.length);
  return h;
}

// ---------------------------------------------------------------------------------------------
// CRSData

CRSData::CRSData(int writer) : writer_(writer != 0), buffer_(new uint8_t[kBufferBytes]) {}

CRSData::~CRSData() = default;

void CRSData::Raise(RSErrorCode code) {
  // The throw itself reports the error; left pending, it would be raised a second time by a later
  // call.
  hasPending_ = false;
  throw CRSException(code);
}

void CRSData::RaisePending() {
  if (hasPending_) Raise(pending_);
}

// Keeps an error found where only false is returned, so that a caller who ignores that answer
// still meets it in RaisePending.
void CRSData::SetPending(RSErrorCode code) {
  hasPending_ = true;
  pending_ = code;
}

void CRSData::RequireWriter() {
  if (!writer_) Raise(RS_ERROR_WRONG_MODE);
}

void CRSData::RequireReader() {
  if (writer_) Raise(RS_ERROR_WRONG_MODE);
}

void CRSData::RequireSection() {
  if (sectionOffset_ < 0) Raise(RS_ERROR_NO_SECTION_OPEN);
}

bool CRSData::GrowSection(uint64_t bytes) {
  // A length past 4 GiB - 1 would wrap in the section header and leave an unreadable file.
  if (section_.length + bytes > kMaxSectionLength) {
    SetPending(RS_ERROR_WRITE_FAILED);
    return false;
  }
  section_.length = static_cast<uint32_t>(section_.length + bytes);
  return true;
}

// Returns the number of bytes read, which is below length at the end of the file or on an error.
// The pieces of at most 1 GiB keep each count within an int.
size_t CRSData::ReadFile(void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    int chunk = static_cast<int>(std::min<size_t>(length - done, 1u << 30));
    int got = file_.Read(p + done, chunk);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
    if (got < chunk) break;
  }
  return done;
}

bool CRSData::WriteFile(const void* buffer, size_t length) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (length > 0) {
    int chunk = static_cast<int>(std::min<size_t>(length, 1u << 30));
    if (!file_.Write(p, chunk)) return false;
    p += chunk;
    length -= static_cast<size_t>(chunk);
  }
  return true;
}

void CRSData::ResetSection() {
  fill_ = 0;
  section_ = RSSectionHeader{};
  section_.magic = GUID{};
  // A negative offset means that no section is open; RequireSection and CloseSection test for it.
  sectionOffset_ = -1;
  consumed_ = 0;
}

// Reads from the current position, so the file must stand at its start. Only magic and version are
// tested here; ReadHeader checks signature and checksum.
bool CRSData::IsValidFile() {
  uint8_t bytes[kRSFileHeaderBytes];
  if (ReadFile(bytes, sizeof bytes) != sizeof bytes) return false;
  RSFileHeader h = DecodeRSFileHeader(bytes);
  return h.magic == RSFileMagic && h.version >= 1 && h.version <= 4;
}

bool CRSData::Open(const char* path, int create) {
  if (path == nullptr || path[0] == '\0') return false;
  ResetSection();
  hasPending_ = false;
  int mode = !writer_ ? 0 : (create ? 3 : 4);
  return file_.Open(path, mode);
}

bool CRSData::Attach(int fd) {
  ResetSection();
  hasPending_ = false;
  return file_.Attach(fd);
}

bool CRSData::SyncAndClose() {
  // The descriptor is detached first, so the Close below has nothing left to close a second time.
  const bool ok = file_.IsOpen() && SyncAndCloseFile(file_.Detach()) == 0;
  Close();
  return ok;
}

// Drops an open section without flushing it or rewriting its header; a writer must call
// CloseSection before this or SyncAndClose.
int CRSData::Close() {
  file_.Close();
  ResetSection();
  hasPending_ = false;
  return 1;
}

// Leaves the file position behind the file header. Section data is written at the current
// position, so the header must not be changed while a section is open.
bool CRSData::WriteHeader(const RSFileHeader* header) {
  if (!writer_ || header == nullptr) return false;
  RSFileHeader h = *header;
  // The signature is set before the checksum is taken because the checksum covers it.
  h.signature = kRSHeaderSignature;
  h.checksum = RSFileHeaderChecksum(h);
  uint8_t bytes[kRSFileHeaderBytes];
  EncodeRSFileHeader(h, bytes);
  return file_.Seek(0) && WriteFile(bytes, sizeof bytes);
}

bool CRSData::ReadHeader(RSFileHeader* header) {
  if (header == nullptr || !file_.Seek(0)) return false;
  uint8_t bytes[kRSFileHeaderBytes];
  if (ReadFile(bytes, sizeof bytes) != sizeof bytes) return false;
  RSFileHeader h = DecodeRSFileHeader(bytes);
  if (h.checksum != RSFileHeaderChecksum(h) || h.signature != kRSHeaderSignature) return false;
  *header = h;
  return true;
}

// Returns 0 when the header cannot be read or fails its checks, and raises for a valid header of
// version 5 or above.
int CRSData::GetVersion() {
  RequireReader();
  RSFileHeader h;
  if (!ReadHeader(&h)) return 0;
  if (h.version >= 5) Raise(RS_ERROR_BAD_HEADER);
  return static_cast<int>(h.version);
}

bool CRSData::SetVersion(int version) {
  RequireWriter();
  RSFileHeader h;
  // A new file has no header yet, so the first call makes one from the defaults. SetDescription
  // needs a readable header, so on a new file SetVersion goes first.
  if (!ReadHeader(&h)) h = RSFileHeader{};
  h.version = static_cast<uint32_t>(version);
  return WriteHeader(&h);
}

bool CRSData::SetDescription(const char* text) {
  RequireWriter();
  RSFileHeader h;
  if (text == nullptr || !ReadHeader(&h)) return false;
  // The text with its terminator, cut to 100 bytes (a longer text loses its terminator).
  size_t length = std::min<size_t>(std::strlen(text) + 1, kRSMaxDescription);
  std::memset(h.description, 0, sizeof h.description);
  std::memcpy(h.description, text, length);
  h.descriptionLength = static_cast<uint32_t>(length);
  return WriteHeader(&h);
}

bool CRSData::GetDescription(char* buffer, int size) {
  if (buffer == nullptr || size < 1) return false;
  RequireReader();
  RSFileHeader h;
  if (!ReadHeader(&h)) return false;
  if (h.descriptionLength > kRSMaxDescription) Raise(RS_ERROR_BAD_HEADER);
  // The stored length counts the terminator unless the text was cut at 100 bytes, so the copy is
  // always ended here. With size 10 at most 9 bytes are taken.
  size_t n = std::min<size_t>(h.descriptionLength, static_cast<size_t>(size) - 1);
  std::memcpy(buffer, h.description, n);
  buffer[n] = '\0';
  return true;
}

bool CRSData::OpenSection(const GUID* id) {
  CloseSection();
  if (id == nullptr) Raise(writer_ ? RS_ERROR_WRITE_FAILED : RS_ERROR_NO_SUCH_SECTION);
  uint8_t bytes[kRSSectionHeaderBytes];
  if (writer_) {
    // Sections are appended. The header written now only holds the place; CloseSection comes back
    // to sectionOffset_ and writes it again with the final length.
    file_.SeekToEnd();
    uint64_t offset = file_.Tell();
    if (offset > static_cast<uint64_t>(INT64_MAX)) Raise(RS_ERROR_WRITE_FAILED);
    RSSectionHeader h;
    h.id = *id;
    EncodeRSSectionHeader(h, bytes);
    if (!WriteFile(bytes, sizeof bytes)) Raise(RS_ERROR_WRITE_FAILED);
    section_ = h;
    sectionOffset_ = static_cast<int64_t>(offset);
    return true;
  }
  // Walk the section headers from the end of the file header; the first match wins. Every step
  // moves at least one header forward, so the walk ends at the end of the file. A section is
  // absent only when the walk lands exactly on the file's end: a file cut inside a header or a
  // section, or a header that is not one, is damaged, so a cut-off optional section never reads
  // as "not saved" and lets a truncated file load.
  file_.SeekToEnd();
  const uint64_t size = file_.Tell();
  uint64_t offset = kRSFileHeaderBytes;
  while (offset < size) {
    if (size - offset < kRSSectionHeaderBytes || !file_.Seek(offset) ||
        ReadFile(bytes, sizeof bytes) != sizeof bytes) {
      ResetSection();
      Raise(RS_ERROR_SHORT_READ);
    }
    RSSectionHeader h = DecodeRSSectionHeader(bytes);
    if (h.magic != RSFileMagic) {
      ResetSection();
      Raise(RS_ERROR_BAD_HEADER);
    }
    // The file position is now just behind the section header, where Read expects the section's
    // data to begin.
    if (h.id == *id) {
      section_ = h;
      sectionOffset_ = static_cast<int64_t>(offset);
      consumed_ = 0;
      return true;
    }
    // Added in 64 bits, so a length near 4 GiB cannot wrap and send the walk backwards.
    offset += kRSSectionHeaderBytes + uint64_t{h.length};
    if (offset > size) {
      ResetSection();
      Raise(RS_ERROR_SHORT_READ);
    }
  }
  ResetSection();
  Raise(RS_ERROR_NO_SUCH_SECTION);
}

int CRSData::CloseSection() {
  if (sectionOffset_ >= 0 && writer_) {
    // The flush must come before the header is encoded, since in CRSDataEx it adds to the length.
    // Its answer is not used because it is false for an empty buffer too; the pending flag tells a
    // real failure.
    Flush();
    if (!hasPending_) {
      uint8_t bytes[kRSSectionHeaderBytes];
      EncodeRSSectionHeader(section_, bytes);
      if (!file_.Seek(static_cast<uint64_t>(sectionOffset_)) || !WriteFile(bytes, sizeof bytes))
        SetPending(RS_ERROR_WRITE_FAILED);
    }
  }
  // Reset before the raise, so no section is left open when the exception goes out. ResetSection
  // keeps the pending error.
  ResetSection();
  // A failed flush or header rewrite must not let the section count as saved.
  RaisePending();
  return 1;
}

uint32_t CRSData::GetSectionLength() {
  RequireSection();
  return section_.length;
}

unsigned CRSData::Read(void* buffer, unsigned length) {
  RequireReader();
  RequireSection();
  // A request past the section's end is cut to what is left, so the answer may be less than
  // length, down to 0. Only a file that ends too early raises.
  unsigned n = std::min(length, section_.length - consumed_);
  size_t got = ReadFile(buffer, n);
  consumed_ += static_cast<uint32_t>(got);
  if (got < n) Raise(RS_ERROR_SHORT_READ);
  return n;
}

unsigned CRSData::Write(const void* data, unsigned length) {
  RequireWriter();
  RequireSection();
  RaisePending();
  if (length == 0) return 0;
  if (section_.length + uint64_t{length} > kMaxSectionLength) Raise(RS_ERROR_WRITE_FAILED);
  if (fill_ + uint64_t{length} <= kBufferBytes) {
    std::memcpy(buffer_.get() + fill_, data, length);
    fill_ += length;
  } else {
    // What is buffered goes out before the new data, or the order in the file would change. The
    // test of fill_ is needed because Flush answers false when there is nothing to write.
    if (fill_ > 0 && !Flush()) Raise(RS_ERROR_WRITE_FAILED);
    if (!WriteFile(data, length)) Raise(RS_ERROR_WRITE_FAILED);
  }
  // Buffered bytes count at once here because they are stored unchanged; CRSDataEx counts stored
  // bytes when it flushes.
  section_.length += length;
  return length;
}

// On failure the buffer keeps its bytes and the error stays pending. False also means there was
// nothing to do.
bool CRSData::Flush() {
  if (!writer_ || sectionOffset_ < 0 || fill_ == 0) return false;
  if (!WriteFile(buffer_.get(), fill_)) {
    SetPending(RS_ERROR_WRITE_FAILED);
    return false;
  }
  fill_ = 0;
  return true;
}

// ---------------------------------------------------------------------------------------------
// CRSDataEx

CRSDataEx::CRSDataEx(int writer) : CRSData(writer) {}

CRSDataEx::~CRSDataEx() = default;

int CRSDataEx::CloseSection() {
  blockLength_ = 0;
  blockPos_ = 0;
  next_ = 0;
  return CRSData::CloseSection();
}

// All data passes through the buffer, however long it is, because the blocks are cut from it in
// Flush. A full buffer is flushed at once, and the rest waits for CloseSection.
unsigned CRSDataEx::Write(const void* data, unsigned length) {
  RequireWriter();
  RequireSection();
  RaisePending();
  const auto* p = static_cast<const uint8_t*>(data);
  unsigned left = length;
  while (left > 0) {
    unsigned n = std::min(left, kBufferBytes - fill_);
    std::memcpy(buffer_.get() + fill_, p, n);
    fill_ += n;
    p += n;
    left -= n;
    if (fill_ == kBufferBytes && !Flush()) Raise(RS_ERROR_WRITE_FAILED);
  }
  return length;
}

// Returns the compressed size, or length when the slice has to be stored as it is: no compressor,
// a failed start or an unfinished stream. The caller takes any result not below length as stored,
// so failures need no code of their own.
unsigned CRSDataEx::CompressSlice(const uint8_t* slice, unsigned length, uint8_t* out) {
  if (!compressor_) {
    compressor_.reset(CreateCompressor(kCompressorZlib));
    if (!compressor_) return length;
  }
  ICompressor& z = *compressor_;
  if (z.Init(5, 0x800000) < 0) return length;
  z.SetInput(slice, static_cast<int>(length));
  uint8_t* next = out;
  int room = static_cast<int>(kCompressRoom);
  int status = 0;
  // The input may take several calls; the output pointer and the room left are carried from one
  // call to the next, then the final call ends the stream.
  while (z.GetAvailIn() > 0) {
    z.SetOutput(next, room);
    status = z.Compress(false);
    if (status < 0) break;
    next = static_cast<uint8_t*>(z.GetNextOut());
    room = z.GetAvailOut();
  }
  if (status >= 0) {
    z.SetOutput(next, room);
    status = z.Compress(true);
    room = z.GetAvailOut();
  }
  z.End();
  // Only a complete stream is stored: a block the reader cannot inflate would be taken as data.
  if (status != kZlibStreamEnd) return length;
  // The room left over gives the size: 7190 of 8190 left means 1000 bytes written.
  return kCompressRoom - static_cast<unsigned>(room);
}

// Builds all blocks of the buffer in stage_ and writes them in one go. Each block takes at most
// its slice plus 2 bytes there, so the compressor has its full room even behind the last one.
bool CRSDataEx::Flush() {
  if (!writer_ || sectionOffset_ < 0 || fill_ == 0) return false;
  if (!stage_) stage_.reset(new uint8_t[kStageBytes]);
  size_t staged = 0;
  for (uint32_t pos = 0; pos < fill_; pos += kBlockBytes) {
    unsigned length = std::min<unsigned>(kBlockBytes, fill_ - pos);
    const uint8_t* slice = buffer_.get() + pos;
    uint8_t* block = stage_.get() + staged;
    unsigned stored = CompressSlice(slice, length, block + 2);
    uint16_t header;
    if (stored < length) {
      // A slice packed to 1000 bytes gets the header 0x83E7 (999 with the top bit set); 4096 bytes
      // stored as they are get 0x0FFF.
      header = static_cast<uint16_t>((stored - 1) | kBlockCompressed);
    } else {
      stored = length;
      header = static_cast<uint16_t>(length - 1);
      std::memcpy(block + 2, slice, length);
    }
    block[0] = static_cast<uint8_t>(header);
    block[1] = static_cast<uint8_t>(header >> 8);
    staged += 2 + stored;
  }
  // Tested before anything is written, so a section that would grow too long gets no part of this
  // flush. The GrowSection call below therefore cannot fail.
  if (section_.length + uint64_t{staged} > kMaxSectionLength) {
    SetPending(RS_ERROR_WRITE_FAILED);
    return false;
  }
  if (!WriteFile(stage_.get(), staged)) {
    SetPending(RS_ERROR_WRITE_FAILED);
    return false;
  }
  GrowSection(staged);
  fill_ = 0;
  return true;
}

// Moves the unread bytes to the front and fills up behind them, so a block cut by the buffer's end
// comes to lie in one piece.
void CRSDataEx::Refill() {
  uint32_t unread = fill_ - next_;
  if (unread && next_) std::memmove(buffer_.get(), buffer_.get() + next_, unread);
  fill_ = unread;
  next_ = 0;
  // Never past the section's data: the next section's header follows it.
  uint32_t want = std::min<uint32_t>(kBufferBytes - fill_, section_.length - consumed_);
  size_t got = ReadFile(buffer_.get() + fill_, want);
  consumed_ += static_cast<uint32_t>(got);
  fill_ += static_cast<uint32_t>(got);
}

void CRSDataEx::LoadBlock() {
  // A block has at least 3 bytes, two of header and one of payload, so 2 or fewer cannot hold one.
  if (fill_ - next_ <= 2) Refill();
  if (fill_ - next_ < 2) Raise(RS_ERROR_SHORT_READ);
  const uint8_t* p = buffer_.get() + next_;
  uint16_t header = 0;
  ByteReader::PeekLe(p, fill_ - next_, 0, header);
  // The field is the payload length less 1 and the header adds 2, hence 3: header 0x83E7 needs 999
  // + 3 = 1002 bytes, 1000 of them payload.
  uint32_t need = (header & kBlockLengthMask) + 3u;
  if (fill_ - next_ < need) {
    Refill();
    if (fill_ - next_ < need) Raise(RS_ERROR_SHORT_READ);
    // Refill moved the bytes, so the old pointer no longer points at the block.
    p = buffer_.get() + next_;
  }
  const uint8_t* payload = p + 2;
  unsigned payloadLength = need - 2;
  // The block counts as taken before it is unpacked. The payload stays valid in the buffer because
  // nothing refills it until the next LoadBlock.
  next_ += need;
  blockPos_ = 0;
  if (header & kBlockCompressed) {
    if (!decompressor_) decompressor_.reset(CreateDecompressor(kCompressorZlib));
    int status = -1;
    bool full = false;
    if (decompressor_) {
      IDecompressor& z = *decompressor_;
      z.Init();
      z.SetInput(payload, static_cast<int>(payloadLength));
      z.SetOutput(block_, kBlockBytes);
      status = z.Decompress();
      full = z.GetAvailOut() == 0;
      blockLength_ = kBlockBytes - static_cast<unsigned>(z.GetAvailOut());
      z.End();
    }
    // A stream that still has data once the block's 4096 bytes are out is no block a writer
    // made: taking its first 4096 bytes would shift every later field, or (in a section's first
    // block) read as an empty result.
    if (status >= 0 && status != kZlibStreamEnd && full) {
      blockLength_ = 0;
      Raise(RS_ERROR_SHORT_READ);
    }
    // A payload that does not inflate is taken as stored data; the contents layer bounds
    // every field it reads.
    if (status >= 0) return;
  }
  std::memcpy(block_, payload, payloadLength);
  blockLength_ = payloadLength;
}

// Gives exactly length bytes or raises; unlike CRSData::Read it does not stop short at the
// section's end, so callers must know how much was written.
unsigned CRSDataEx::Read(void* buffer, unsigned length) {
  RequireReader();
  RequireSection();
  auto* out = static_cast<uint8_t*>(buffer);
  unsigned copied = 0;
  while (copied < length) {
    // Goes round again after loading because a block may unpack to nothing. Each LoadBlock uses up
    // at least 3 bytes or raises, so the loop ends.
    if (blockPos_ == blockLength_) {
      LoadBlock();
      continue;
    }
    unsigned n = std::min(length - copied, blockLength_ - blockPos_);
    std::memcpy(out + copied, block_ + blockPos_, n);
    blockPos_ += n;
    copied += n;
  }
  return copied;
}
