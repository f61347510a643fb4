#include "storage/ImageFileDevice.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <set>
#include <string>

#include "platform/ByteReader.h"
#include "platform/Log.h"
#include "storage/Compressor.h"

namespace {

// An LZMA stream starts with 5 property bytes: lc/lp/pb, then the dictionary size (u32).
constexpr int kLzmaHeaderSize = 5;

bool TryDecompress(IDecompressor* decompressor, const void* source, int sourceLength, void* destination,
                   int room, int* produced) {
  if (!decompressor) return false;
  if (decompressor->Init() < 0) return false;
  decompressor->SetInput(source, sourceLength);
  decompressor->SetOutput(destination, room);
  const int status = decompressor->Decompress();
  if (status >= 0) *produced = room - decompressor->GetAvailOut();
  decompressor->End();
  return status >= 0;
}

}  // namespace

IDecompressor* CreateImageDecompressor(int compressionType) { return CreateDecompressor(compressionType); }

bool DecompressChunk(IDecompressor* decompressor, const void* source, int sourceLength, void* destination,
                     int* destinationSize) {
  const int room = std::max(*destinationSize, 0);
  int produced = 0;
  if (TryDecompress(decompressor, source, sourceLength, destination, room, &produced)) {
    *destinationSize = produced;
    return true;
  }
  // Stored raw: a chunk that does not compress is kept as it stands.
  const int n = std::clamp(sourceLength, 0, room);
  if (n > 0) std::memcpy(destination, source, static_cast<size_t>(n));
  *destinationSize = n;
  return false;
}

CImageFileDeviceWithDecompress::CImageFileDeviceWithDecompress(const char* path) { Init(path, nullptr); }

CImageFileDeviceWithDecompress::CImageFileDeviceWithDecompress(const char* path,
                                                               std::unique_ptr<IImageFileSource> source) {
  Init(path, std::move(source));
}

CImageFileDeviceWithDecompress::~CImageFileDeviceWithDecompress() = default;

void CImageFileDeviceWithDecompress::Init(const char* path, std::unique_ptr<IImageFileSource> source) {
  const size_t length = path ? std::strlen(path) : 0;
  // A cut path would name another file: a path that does not fit is refused whole.
  if (length == 0 || length > kImageMaxPath) {
    LogInfo("image path of %zu bytes refused: 1 to %zu bytes are taken", length, kImageMaxPath);
    return;
  }
  std::memcpy(m_path, path, length);
  m_imageFile = std::make_unique<CImageFile>(m_path, length, std::move(source));
  if (!m_imageFile->OpenMainFile(0)) return;
  sectorSize_ = m_imageFile->GetSectorSize();
  chunkBytes_ = static_cast<size_t>(kImageSectorsPerChunk) * static_cast<size_t>(sectorSize_);
  storedCapacity_ = chunkBytes_ + chunkBytes_ * 2 / 1000;
  compressionType_ = m_imageFile->GetCompressionType();
  m_decompressor.reset(CreateImageDecompressor(compressionType_));

  const int32_t parts = m_imageFile->GetPartCount();
  const int32_t chunks = m_imageFile->GetChunkCount();
  if (parts < 0 || parts > kImageMaxParts) {
    LogInfo("image %s: part count %" PRId32 " outside 0 to %d", m_path, parts, kImageMaxParts);
    return;
  }
  if (chunks < 0) {
    LogInfo("image %s: chunk count %" PRId32 " is negative", m_path, chunks);
    return;
  }
  m_chunksPerPart.assign(static_cast<size_t>(parts), 0);
  m_imageFile->GetPartChunkCounts(m_chunksPerPart.data(), parts);
  int64_t sum = 0;
  for (int p = 0; p < parts; ++p) {
    if (m_chunksPerPart[static_cast<size_t>(p)] < 0) {
      LogInfo("image %s: part %d holds %" PRId32 " chunks", m_path, p, m_chunksPerPart[static_cast<size_t>(p)]);
      m_chunksPerPart.clear();
      return;
    }
    sum += m_chunksPerPart[static_cast<size_t>(p)];
    partEnds_.push_back(sum);
  }
  // A main file cut inside its chunk table has lost where the chunks after the cut lie: the
  // image is refused whole rather than read with holes that pass for zeros.
  uint64_t mainBytes = 0;
  const uint64_t tableEnd = kImageHeaderSize + 4 * static_cast<uint64_t>(chunks);
  if (!m_imageFile->GetMainSize(&mainBytes) || mainBytes < tableEnd) {
    LogInfo("image %s: the main file holds %" PRIu64 " bytes, but its chunk table for %" PRId32
            " chunks ends at byte %" PRIu64 ": the image is cut short",
            m_path, mainBytes, chunks, tableEnd);
    m_chunksPerPart.clear();
    partEnds_.clear();
    return;
  }
  m_partCount = parts;
  m_totalSectors = static_cast<uint64_t>(chunks) * kImageSectorsPerChunk;
  valid_ = true;
}

int CImageFileDeviceWithDecompress::PartOfChunk(int64_t chunk) const {
  const auto it = std::upper_bound(partEnds_.begin(), partEnds_.end(), chunk);
  return it == partEnds_.end() ? -1 : static_cast<int>(it - partEnds_.begin());
}

int CImageFileDeviceWithDecompress::ReadImageSectors(void* buffer, uint64_t first, uint64_t count) {
  CCriticalLockGuard guard(&m_readLock);
  if (first > m_totalSectors || count > m_totalSectors) return 0;
  const size_t s = static_cast<size_t>(sectorSize_);
  const uint64_t available = std::min(count, m_totalSectors - first);
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t sector = first;
  uint64_t remaining = available;
  bool whole = true;
  while (remaining > 0) {
    const int64_t chunk = static_cast<int64_t>(sector / kImageSectorsPerChunk);
    const size_t within = static_cast<size_t>(sector % kImageSectorsPerChunk);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kImageSectorsPerChunk - within, remaining));
    if (PartOfChunk(chunk) < 0) {
      // Missing sectors read as zeros, never as whatever the caller's buffer held, and the read
      // fails: zeros that passed for the disk's bytes would be recovered as a file's data.
      LogInfo("image chunk %" PRId64 ": held by no part", chunk);
      std::memset(out, 0, static_cast<size_t>(remaining) * s);
      m_unread.AddBadRange(CBadSectorRange{sector, sector + remaining - 1});
      out += static_cast<size_t>(remaining) * s;
      whole = false;
      break;
    }
    bool chunkWhole = false;
    if (n == static_cast<size_t>(kImageSectorsPerChunk) && chunk != cachedChunk_) {
      chunkWhole = LoadChunk(chunk, out);
    } else {
      if (chunk != cachedChunk_) {
        if (chunkBuffer_.size() != chunkBytes_) chunkBuffer_.assign(chunkBytes_, 0);
        cachedChunk_ = -1;
        cachedChunkWhole_ = LoadChunk(chunk, chunkBuffer_.data());
        cachedChunk_ = chunk;
      }
      std::memcpy(out, chunkBuffer_.data() + within * s, n * s);
      chunkWhole = cachedChunkWhole_;
    }
    if (!chunkWhole) {
      whole = false;
      m_unread.AddBadRange(CBadSectorRange{sector, sector + n - 1});
    }
    out += n * s;
    sector += n;
    remaining -= n;
  }
  std::memset(out, 0, static_cast<size_t>(count - available) * s);
  return whole && available == count ? 1 : 0;
}

bool CImageFileDeviceWithDecompress::LoadChunk(int64_t chunk, uint8_t* destination) {
  ++decodes_;
  bool whole = false;
  if (!ReadImageChunk(PartOfChunk(chunk), chunk, destination, static_cast<int>(chunkBytes_), &whole)) {
    std::memset(destination, 0, chunkBytes_);
    return false;
  }
  return whole;
}

int CImageFileDeviceWithDecompress::ReadImageChunk(int part, int64_t chunk, void* output, int outputSize,
                                                   bool* whole) {
  if (whole) *whole = false;
  CCriticalLockGuard guard(&m_readLock);
  if (!m_imageFile || !valid_ || part < 0 || part >= m_partCount || outputSize <= 0) return 0;
  if (!m_imageFile->OpenImagePart(part)) return 0;
  auto* out = static_cast<uint8_t*>(output);
  const size_t room = std::min(static_cast<size_t>(outputSize), chunkBytes_);
  const int64_t firstOfPart = part == 0 ? 0 : partEnds_[static_cast<size_t>(part) - 1];
  uint64_t offset = 0;
  uint32_t length = 0;
  size_t produced = 0;
  bool good = false;
  if (!m_imageFile->GetChunkExtent(chunk, chunk == firstOfPart, &offset, &length)) {
    // Logged by the image file.
  } else if (length > storedCapacity_) {
    LogInfo("image chunk %" PRId64 ": stored length %" PRIu32 " exceeds %zu", chunk, length, storedCapacity_);
  } else if (length == 0) {
    LogInfo("image chunk %" PRId64 ": no stored bytes", chunk);
  } else {
    if (storedBuffer_.size() != storedCapacity_) storedBuffer_.assign(storedCapacity_, 0);
    uint8_t* stored = storedBuffer_.data();
    const int got = m_imageFile->ReadFromFile(stored, offset, static_cast<int>(length), 1);
    if (got != static_cast<int>(length)) {
      // Half-read bytes would fail to decompress and then pass for raw sector data.
      LogInfo("image chunk %" PRId64 ": %d of %" PRIu32 " stored bytes read", chunk, got, length);
    } else {
      // A chunk's matches never reach before its start, so no chunk needs a dictionary larger
      // than itself; a damaged header must not make the decoder allocate up to a gigabyte.
      uint8_t savedDictionary[4] = {};
      const bool lzma = compressionType_ == kCompressorLzma && m_decompressor && length >= kLzmaHeaderSize;
      if (lzma) {
        std::memcpy(savedDictionary, stored + 1, 4);
        ByteReader r(stored + 1, 4);
        uint32_t dictionary = 0;
        r.u32le(dictionary);
        const uint32_t cap = static_cast<uint32_t>(chunkBytes_);
        if (dictionary > cap) {
          for (int i = 0; i < 4; ++i) stored[1 + i] = static_cast<uint8_t>(cap >> (8 * i));
        }
      }
      int made = 0;
      if (TryDecompress(m_decompressor.get(), stored, static_cast<int>(length), out, static_cast<int>(room), &made)) {
        produced = static_cast<size_t>(made);
        good = produced == room;
        if (!good) LogInfo("image chunk %" PRId64 ": decompressed to %zu of %zu bytes", chunk, produced, room);
      } else if (length == chunkBytes_) {
        // A chunk that did not compress is stored as it stands: exactly a chunk's bytes.
        if (lzma) std::memcpy(stored + 1, savedDictionary, 4);
        produced = std::min(static_cast<size_t>(length), room);
        std::memcpy(out, stored, produced);
        good = true;
      } else {
        // Neither compressed data nor a stored chunk: damaged bytes, never sectors.
        LogInfo("image chunk %" PRId64 ": %" PRIu32 " stored bytes neither decompress nor make a chunk", chunk,
                length);
      }
    }
  }
  if (!good) produced = 0;
  std::memset(out + produced, 0, room - produced);
  if (whole) *whole = good;
  return 1;
}

bool CImageFileDeviceWithDecompress::IsImageComplete() {
  if (!m_imageFile || !valid_ || ImageListName(m_path).empty()) return false;
  IImageFileSource* source = m_imageFile->Source();
  if (!source->MainExists() || !source->ListExists()) return false;
  CFileHandle list;
  if (!source->OpenList(&list)) return false;
  std::string name;
  std::set<std::string> names;
  for (int i = 0; i < m_partCount; ++i) {
    if (ReadImageListLine(list, &name) != ImageListLine::kName) return false;
    if (!source->PartExists(i, name.c_str())) return false;
    // Two parts are two files: one file named twice would serve the first part's bytes for the
    // chunks of the second.
    if (!names.insert(name).second) {
      LogInfo("image %s: the part list names %s twice", m_path, name.c_str());
      return false;
    }
  }
  return true;
}
