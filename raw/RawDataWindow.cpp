/*
 * Turns byte offsets in a carved file into pointers to device data, and builds a footer search and
 * a running CRC on top of that. Requests end in GetData, which answers from the sectors held or
 * has Load replace them; GetSpan and the integer readers are thin layers over it. Because a later
 * call may refill the one buffer, callers must finish with a pointer, or turn it into an offset,
 * before asking again. A read that fails shows as null or false, and the walks stop on it.
 */
#include "raw/RawDataWindow.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "model/RawFileInfo.h"
#include "storage/ScanSettings.h"
#include "storage/StorageDevice.h"

namespace {

constexpr uint32_t kMaxSectorSize = 65536;
// Buffers kept per thread: a walk holds at most three windows (TIFF's directories and the two
// lists of its strips' offsets and sizes).
constexpr size_t kKeptBuffers = 4;

// Entries are pairs of size and pointer. The destructor frees what is left when the thread ends.
struct FreeList {
  std::vector<std::pair<size_t, uint8_t*>> buffers;
  ~FreeList() {
    for (auto& b : buffers) delete[] b.second;
  }
};

FreeList& ThreadFreeList() {
  thread_local FreeList list;
  return list;
}

// Only an exact size matches, since a buffer's size follows from the device's sector size: 129 *
// 512 = 66048 bytes is no use to a window of 4096-byte sectors. Null when the allocation fails,
// which Load turns into a failed read.
uint8_t* TakeBuffer(size_t bytes) {
  auto& list = ThreadFreeList().buffers;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].first == bytes) {
      uint8_t* p = list[i].second;
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      return p;
    }
  }
  return new (std::nothrow) uint8_t[bytes];
}

void GiveBackBuffer(uint8_t* p, size_t bytes) {
  if (!p) return;
  auto& list = ThreadFreeList().buffers;
  // The oldest buffer goes first, so after a change of sector size the old sizes are pushed out by
  // the new ones.
  if (list.size() >= kKeptBuffers) {
    delete[] list.front().second;
    list.erase(list.begin());
  }
  list.emplace_back(bytes, p);
}

// A missing device or a size not above zero falls back to 512, while a size that is present but
// unusable gives 0, on which GetData and Load refuse to work. So 4096 is kept and 520 becomes 0,
// as it is not a power of two.
uint32_t UsableSectorSize(IStorageDevice* device) {
  if (!device) return 512;
  const int s = device->GetSectorSize();
  if (s <= 0) return 512;
  const auto u = static_cast<uint32_t>(s);
  if (u < 512 || u > kMaxSectorSize || (u & (u - 1)) != 0) return 0;
  return u;
}

uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

}  // namespace

uint64_t MaxRawFileSize() {
  const int64_t v = GetScanSettings().i64MaxRawFileSize;
  return v > 0 ? static_cast<uint64_t>(v) : 0;
}

CRawDataWindow::CRawDataWindow(IStorageDevice* device, uint64_t fileStartSector)
    : device_(device), fileStartSector_(fileStartSector), sectorSize_(UsableSectorSize(device)) {}

CRawDataWindow::~CRawDataWindow() { GiveBackBuffer(buffer_, bufferBytes_); }

bool CRawDataWindow::Load(uint64_t first) {
  // Cleared before anything can fail, because the read may overwrite part of the buffer: after a
  // false return no old bytes may be served.
  held_ = false;
  heldBytes_ = 0;
  if (!device_ || sectorSize_ == 0) return false;
  // Keeps fileStartSector_ + first + kReadSectors from wrapping; offsets taken from damaged
  // headers can be huge.
  const uint64_t room = std::numeric_limits<uint64_t>::max() - kReadSectors;
  if (fileStartSector_ > room || first > room - fileStartSector_) return false;
  if (!buffer_) {
    bufferBytes_ = static_cast<size_t>(kReadSectors) * sectorSize_;
    buffer_ = TakeBuffer(bufferBytes_);
    if (!buffer_) {
      bufferBytes_ = 0;
      return false;
    }
  }
  const uint64_t sector = fileStartSector_ + first;
  // Never a sector past the device's end: a disk takes a read there for a failing one and keeps
  // the sectors it asked for as bad, which every later reader (the recovery too) then gets as
  // zeros.
  const uint64_t total = device_->GetTotalSectors();
  uint64_t count = kReadSectors;
  if (total > 0) {
    if (sector >= total) return false;
    // A device of 1000 sectors read from sector 950 gives count 50, so heldBytes_ becomes 25600 at
    // 512 bytes a sector and GetData refuses what lies beyond. A total of 0 sets no bound.
    count = std::min<uint64_t>(count, total - sector);
  }
  // A failed read is tried once more.
  if (!device_->ReadSectors(buffer_, sector, count) && !device_->ReadSectors(buffer_, sector, count)) return false;
  held_ = true;
  heldFirst_ = first;
  heldBytes_ = count * sectorSize_;
  return true;
}

// Tries the bytes held, then the window aligned to 128 sectors, then one that starts at the
// offset's own sector. With 512-byte sectors, 100 bytes at 65530 fit the window at 0, which holds
// 66048 bytes. 1000 bytes there do not, so sector 127 (byte 65024) is loaded and they are served
// from 506 bytes into it.
const uint8_t* CRawDataWindow::GetData(uint64_t offset, size_t length) {
  if (sectorSize_ == 0 || length == 0 || length > static_cast<size_t>(kReadSectors) * sectorSize_) return nullptr;
  auto served = [&]() -> const uint8_t* {
    if (!held_) return nullptr;
    const uint64_t base = heldFirst_ * sectorSize_;
    if (offset < base) return nullptr;
    const uint64_t into = offset - base;
    // A span starts in the window proper; the overlap sector only lets it run on.
    if (into >= GetWindowBytes() || into >= heldBytes_ || length > heldBytes_ - into) return nullptr;
    return buffer_ + into;
  };
  if (const uint8_t* p = served()) return p;
  const uint64_t aligned = offset / GetWindowBytes() * kWindowSectors;
  if (!held_ || heldFirst_ != aligned) {
    if (!Load(aligned)) return nullptr;
    if (const uint8_t* p = served()) return p;
  }
  // The span runs past the aligned window's overlap: read from its own sector on.
  const uint64_t own = offset / sectorSize_;
  // When the own sector is the aligned one, a second read would bring the same bytes, so the
  // request fails at once.
  if (own == aligned || !Load(own)) return nullptr;
  return served();
}

const uint8_t* CRawDataWindow::GetSpan(uint64_t offset, size_t* available) {
  // Asking for one byte is enough to bring in its window; the rest of the held bytes, overlap
  // included, are then free to use. With 512-byte sectors a walk from 0 gets 66048 bytes first,
  // then 65536 at a time, as long as the device goes on.
  const uint8_t* p = GetData(offset, 1);
  if (!p) {
    *available = 0;
    return nullptr;
  }
  *available = static_cast<size_t>(heldFirst_ * sectorSize_ + heldBytes_ - offset);
  return p;
}

bool CRawDataWindow::U8(uint64_t offset, uint8_t& v) {
  const uint8_t* p = GetData(offset, 1);
  if (!p) return false;
  v = p[0];
  return true;
}

// Built from single bytes, so neither the pointer's alignment nor the host's byte order matters.
// On failure v keeps its old value, as in the other readers.
bool CRawDataWindow::U16LE(uint64_t offset, uint16_t& v) {
  const uint8_t* p = GetData(offset, 2);
  if (!p) return false;
  v = static_cast<uint16_t>(p[0] | (p[1] << 8));
  return true;
}

bool CRawDataWindow::U16BE(uint64_t offset, uint16_t& v) {
  const uint8_t* p = GetData(offset, 2);
  if (!p) return false;
  v = static_cast<uint16_t>((p[0] << 8) | p[1]);
  return true;
}

bool CRawDataWindow::U32LE(uint64_t offset, uint32_t& v) {
  const uint8_t* p = GetData(offset, 4);
  if (!p) return false;
  // Each byte is widened before the shift: as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
      (static_cast<uint32_t>(p[3]) << 24);
  return true;
}

bool CRawDataWindow::U32BE(uint64_t offset, uint32_t& v) {
  const uint8_t* p = GetData(offset, 4);
  if (!p) return false;
  v = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) |
      static_cast<uint32_t>(p[3]);
  return true;
}

// Looks for the marker's first byte in either case with memchr, then compares the rest at each
// hit. A marker may start at the limit itself: with a limit of 100 the first scan covers offsets 0
// to 100, and a miss leaves offset at 101, which becomes the length.
int CFileFooterFinder::FindFileFooter(CRawFileInfo* record, IStorageDevice* device, const FileFooterSpec& spec) {
  if (!record) return 0;
  const uint64_t limit = spec.sizeLimit ? spec.sizeLimit : MaxRawFileSize();
  const size_t m = std::min<uint32_t>(spec.markerLength, sizeof spec.marker);
  CRawDataWindow window(device, static_cast<uint64_t>(record->GetStartSector()));
  const uint8_t lower = m ? static_cast<uint8_t>(spec.marker[0] >= 'A' && spec.marker[0] <= 'Z' ? spec.marker[0] + 32
                                                                                                : spec.marker[0])
                          : 0;
  const uint8_t upper = m ? Upper(spec.marker[0]) : 0;
  uint64_t offset = 0;
  for (;;) {
    if (offset > limit) {
      record->SetLength(offset);
      return 1;
    }
    size_t available = 0;
    const uint8_t* p = window.GetSpan(offset, &available);
    if (!p) return 0;
    if (m == 0) {  // an empty marker matches at once
      record->SetLength(offset);
      return 1;
    }
    const size_t scan = static_cast<size_t>(std::min<uint64_t>(available, limit - offset + 1));
    const void* a = std::memchr(p, lower, scan);
    const void* b = upper != lower ? std::memchr(p, upper, scan) : nullptr;
    const uint8_t* hit = static_cast<const uint8_t*>(a);
    // The earlier of the two hits must win, or a marker in the other case could be passed over.
    if (b && (!hit || b < a)) hit = static_cast<const uint8_t*>(b);
    if (!hit) {
      offset += scan;
      continue;
    }
    // Worked out before GetData, which may refill the window for a marker that crosses its end and
    // so make p and hit stale.
    const uint64_t at = offset + static_cast<uint64_t>(hit - p);
    const uint8_t* q = window.GetData(at, m);
    bool same = q != nullptr;
    for (size_t k = 1; same && k < m; ++k) same = Upper(q[k]) == Upper(spec.marker[k]);
    if (same) {
      record->SetLength(at + m);
      return 1;
    }
    // Goes on one byte after the failed hit, not after the compared bytes, so in "<</html>" the
    // marker "</html>" is still found at 1 and the length is 8.
    offset = at + 1;
  }
}

// Feeds zlib span by span, passing the sum so far into the next call. *crc is written on success
// alone; a length of 0 succeeds without reading.
bool WindowCrc32(CRawDataWindow& window, uint64_t offset, uint64_t length, uint32_t* crc) {
  uLong sum = crc32(0L, Z_NULL, 0);
  while (length > 0) {
    size_t available = 0;
    const uint8_t* p = window.GetSpan(offset, &available);
    if (!p) return false;
    // The cap keeps the count within zlib's uInt before the cast. GetSpan gives at least one byte,
    // so each round moves on.
    const auto n = static_cast<uInt>(std::min<uint64_t>({available, length, uint64_t{1} << 30}));
    sum = crc32(sum, p, n);
    offset += n;
    length -= n;
  }
  *crc = static_cast<uint32_t>(sum);
  return true;
}
