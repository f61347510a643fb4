#include "fs/ext2/Ext2InodeTableCache.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/LargeBuffer.h"
#include "platform/Log.h"

namespace {

// zlib's state (about 100 KiB to compress, 7 KiB to unpack) comes straight from the kernel and
// goes back to it after each tree build: taken from the heap, on whichever thread the stream's
// block is analysed on, it would leave a hole in that thread's heap that the scan's peak keeps
// (measured: over 2 MB more at the peak on the 100,000-file ext2 image with eight threads). It is
// kept between chunks: a new state a chunk costs more in first touches of its pages than
// compressing the chunk does.
constexpr size_t kZlibHeader = 16;

voidpf MapForZlib(voidpf, uInt items, uInt size) {
  const size_t bytes = (static_cast<size_t>(items) * size + kZlibHeader + 4095) / 4096 * 4096;
  auto* pages = static_cast<uint8_t*>(MapAlignedPages(bytes, 4096));
  std::memcpy(pages, &bytes, sizeof bytes);
  return pages + kZlibHeader;
}

void UnmapForZlib(voidpf, voidpf address) {
  if (!address) return;
  uint8_t* pages = static_cast<uint8_t*>(address) - kZlibHeader;
  size_t bytes;
  std::memcpy(&bytes, pages, sizeof bytes);
  UnmapPages(pages, bytes);
}

}  // namespace

// zlib's two streams, made when first needed and kept (a reset costs far less than a new state).
struct CExt2InodeTableCache::ZStreams {
  z_stream deflater{};
  z_stream inflater{};
  bool deflating = false, inflating = false;
  PageBuffer scratch;  // where a chunk is compressed to
  ~ZStreams() {
    if (deflating) deflateEnd(&deflater);
    if (inflating) inflateEnd(&inflater);
  }
  // Raw deflate: a chunk's length is known and its bytes are ours, so no header or checksum.
  z_stream* Deflater() {
    if (!deflating) {
      deflater.zalloc = MapForZlib;
      deflater.zfree = UnmapForZlib;
      deflating = deflateInit2(&deflater, kLevel, Z_DEFLATED, -kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    return deflating ? &deflater : nullptr;
  }
  z_stream* Inflater() {
    if (!inflating) {
      inflater.zalloc = MapForZlib;
      inflater.zfree = UnmapForZlib;
      inflating = inflateInit2(&inflater, -kWindowBits) == Z_OK;
    }
    return inflating ? &inflater : nullptr;
  }
};

namespace {

uint32_t Word(const uint8_t* p, uint32_t i) {
  uint32_t w;
  std::memcpy(&w, p + i * 4, 4);
  return w;
}

}  // namespace

CExt2InodeTableCache::CExt2InodeTableCache(uint64_t budgetBytes)
    : Budget(std::min<uint64_t>(budgetBytes, kMaxBudget)) {}
CExt2InodeTableCache::~CExt2InodeTableCache() = default;
CExt2InodeTableCache::CExt2InodeTableCache(CExt2InodeTableCache&&) noexcept = default;
CExt2InodeTableCache& CExt2InodeTableCache::operator=(CExt2InodeTableCache&&) noexcept = default;

CExt2InodeTableCache::PageBuffer::PageBuffer(size_t bytes)
    : Bytes((bytes + 4095) / 4096 * 4096), Pages(static_cast<uint8_t*>(MapAlignedPages(Bytes, 4096))) {}

CExt2InodeTableCache::PageBuffer::~PageBuffer() { UnmapPages(Pages, Bytes); }

CExt2InodeTableCache::PageBuffer& CExt2InodeTableCache::PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    UnmapPages(Pages, Bytes);
    Bytes = std::exchange(other.Bytes, 0);
    Pages = std::exchange(other.Pages, nullptr);
  }
  return *this;
}

uint32_t CExt2InodeTableCache::MaskOf(const uint8_t* sector, uint8_t* mask) {
  uint32_t words = 0;
  for (uint32_t m = 0; m < kMaskBytes; ++m) {
    uint32_t bits = 0;
    for (uint32_t b = 0; b < 8; ++b) bits |= static_cast<uint32_t>(Word(sector, m * 8 + b) != 0) << b;
    mask[m] = static_cast<uint8_t>(bits);
    words += static_cast<uint32_t>(__builtin_popcount(bits));
  }
  return words;
}

uint64_t CExt2InodeTableCache::StoredCost(const uint8_t* sector) {
  uint8_t mask[kMaskBytes];
  return kMaskBytes + MaskOf(sector, mask) * 4ull;
}

uint32_t CExt2InodeTableCache::PackedBytes(const uint8_t* packed) {
  // Walking a run counts the bits of every mask before the sector asked for: a table, as the
  // build targets processors without a popcount instruction.
  static constexpr auto kBits = [] {
    std::array<uint8_t, 256> bits{};
    for (uint32_t i = 1; i < 256; ++i) bits[i] = static_cast<uint8_t>(bits[i / 2] + (i & 1));
    return bits;
  }();
  uint32_t words = 0;
  for (uint32_t m = 0; m < kMaskBytes; ++m) words += kBits[packed[m]];
  return kMaskBytes + words * 4;
}

void CExt2InodeTableCache::Unpack(uint8_t* out, const uint8_t* packed) {
  const uint8_t* words = packed + kMaskBytes;
  std::memset(out, 0, kSector);
  for (uint32_t m = 0; m < kMaskBytes; ++m)
    for (uint32_t bits = packed[m]; bits != 0; bits &= bits - 1) {
      std::memcpy(out + (m * 8 + static_cast<uint32_t>(__builtin_ctz(bits))) * 4, words, 4);
      words += 4;
    }
}

void CExt2InodeTableCache::Seal() {
  if (OpenUsed == 0) return;
  SealedChunk chunk;
  chunk.unpacked = OpenUsed;
  if (!Streams) Streams = std::make_unique<ZStreams>();
  uint32_t size = 0;
  if (z_stream* z = Streams->Deflater()) {
    // Bytes that would not fit the scratch buffer would not have shrunk either.
    if (!Streams->scratch) Streams->scratch = PageBuffer(kChunkBytes);
    z->next_in = Open.get();
    z->avail_in = OpenUsed;
    z->next_out = Streams->scratch.get();
    z->avail_out = kChunkBytes;
    if (deflate(z, Z_FINISH) == Z_STREAM_END) size = static_cast<uint32_t>(z->total_out);
    deflateReset(z);
  }
  if (size > 0 && size < OpenUsed) {
    chunk.bytes = std::make_unique<uint8_t[]>(size);
    std::memcpy(chunk.bytes.get(), Streams->scratch.get(), size);
    chunk.size = size;
    chunk.compressed = true;
  } else {
    // Bytes that do not shrink (or no memory for zlib's state) are kept as they are.
    chunk.bytes = std::make_unique<uint8_t[]>(OpenUsed);
    std::memcpy(chunk.bytes.get(), Open.get(), OpenUsed);
    chunk.size = OpenUsed;
  }
  Stored = Stored - OpenUsed + chunk.size;
  Sealed.push_back(std::move(chunk));
  OpenUsed = 0;
}

const uint8_t* CExt2InodeTableCache::ChunkBytes(uint32_t chunk, const ReadBuffer** unpacked) {
  *unpacked = nullptr;
  if (chunk == Sealed.size()) return Open.get();
  if (chunk > Sealed.size()) return nullptr;
  const SealedChunk& sealed = Sealed[chunk];
  if (sealed.size == 0) return nullptr;
  if (!sealed.compressed) return sealed.bytes.get();
  ReadBuffer* buffer = &Buffers[0];
  for (ReadBuffer& b : Buffers) {
    if (b.chunk == chunk) {
      b.lastUse = ++Uses;
      *unpacked = &b;
      return b.bytes.get();
    }
    if (b.lastUse < buffer->lastUse) buffer = &b;
  }
  // The least recently used buffer takes it: a build reads the tables in ascending order (going
  // back and forth between two chunks where a run inserted out of order sits in a later one),
  // and the inodes its folders name here and there, mostly near one another.
  if (!buffer->bytes) buffer->bytes = PageBuffer(kChunkBytes);
  buffer->chunk = UINT32_MAX;
  if (!Streams) Streams = std::make_unique<ZStreams>();
  z_stream* z = Streams->Inflater();
  if (!z) return nullptr;
  z->next_in = sealed.bytes.get();
  z->avail_in = sealed.size;
  z->next_out = buffer->bytes.get();
  z->avail_out = kChunkBytes;
  const int result = inflate(z, Z_FINISH);
  const uLong size = z->total_out;
  inflateReset(z);
  if (result != Z_STREAM_END || size != sealed.unpacked) return nullptr;
  // A sector read alone is then found without walking the masks before it in its run.
  buffer->places.clear();
  for (uint32_t at = 0; at < sealed.unpacked; at += PackedBytes(buffer->bytes.get() + at))
    buffer->places.push_back(static_cast<uint16_t>(at));
  buffer->chunk = chunk;
  buffer->lastUse = ++Uses;
  ++Unpacks;
  *unpacked = buffer;
  return buffer->bytes.get();
}

void CExt2InodeTableCache::DropChunk(uint32_t chunk) {
  LogInfo("%s: inode-table chunk %u could not be unpacked; its sectors are read from the drive", __func__, chunk);
  size_t kept = 0;
  for (const Run& r : Runs) {
    if (r.chunk != chunk) {
      Runs[kept++] = r;
      continue;
    }
    RemoveInterval(Held, r.first, r.first + r.count);
    Stored -= kRunIndexBytes;
  }
  Runs.resize(kept);
  Next = NextRead();
  if (chunk < Sealed.size()) {
    Stored -= Sealed[chunk].size;
    Sealed[chunk] = SealedChunk();
  }
}

void CExt2InodeTableCache::InsertRuns(std::vector<Run>& runs) {
  if (runs.empty()) return;
  const auto at = std::lower_bound(Runs.begin(), Runs.end(), runs.front().first,
                                   [](const Run& r, uint64_t s) { return r.first < s; });
  Runs.insert(at, runs.begin(), runs.end());
  runs.clear();
}

void CExt2InodeTableCache::AddInterval(std::map<uint64_t, uint64_t>& set, uint64_t first, uint64_t end) {
  if (first >= end) return;
  auto it = set.upper_bound(first);
  if (it != set.begin()) {
    auto prev = std::prev(it);
    if (prev->second >= first) {
      first = prev->first;
      end = std::max(end, prev->second);
      it = set.erase(prev);
    }
  }
  while (it != set.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = set.erase(it);
  }
  set.emplace(first, end);
}

void CExt2InodeTableCache::RemoveInterval(std::map<uint64_t, uint64_t>& set, uint64_t first, uint64_t end) {
  if (first >= end) return;
  auto it = set.upper_bound(first);
  if (it != set.begin()) --it;
  while (it != set.end() && it->first < end) {
    const uint64_t from = it->first, to = it->second;
    if (to <= first) {
      ++it;
      continue;
    }
    it = set.erase(it);
    if (from < first) set.emplace(from, first);
    if (end < to) set.emplace(end, to);
  }
}

uint64_t CExt2InodeTableCache::EndOfIntervalAt(const std::map<uint64_t, uint64_t>& set, uint64_t s) {
  auto it = set.upper_bound(s);
  if (it == set.begin()) return 0;
  --it;
  return s < it->second ? it->second : 0;
}

uint64_t CExt2InodeTableCache::NextIntervalAfter(const std::map<uint64_t, uint64_t>& set, uint64_t s) {
  auto it = set.upper_bound(s);
  return it == set.end() ? UINT64_MAX : it->first;
}

void CExt2InodeTableCache::Want(uint64_t first, uint64_t end) { AddInterval(Wanted, first, end); }

void CExt2InodeTableCache::Offer(const uint8_t* data, uint64_t first, uint64_t count) {
  if (!data || count == 0 || Full || Wanted.empty() || first > UINT64_MAX - count) return;
  const uint64_t end = first + count;
  uint64_t s = first;
  // Runs stored between two held sectors go into the index in one insert, where they keep it
  // ascending.
  std::vector<Run> runs;
  bool inRun = false;  // the last of `runs` goes on with the next sector stored
  while (s < end) {
    uint64_t wantedEnd = EndOfIntervalAt(Wanted, s);
    if (!wantedEnd) {
      s = std::min(end, NextIntervalAfter(Wanted, s));
      inRun = false;
      continue;
    }
    wantedEnd = std::min(wantedEnd, end);
    const uint64_t runFirst = s;
    for (; s < wantedEnd; ++s) {
      if (EndOfIntervalAt(Held, s)) {  // a sector already held keeps its first bytes
        InsertRuns(runs);
        inRun = false;
        continue;
      }
      const uint8_t* p = data + (s - first) * kSector;
      // One look at the sector's words gives both what it costs and how it packs.
      uint8_t mask[kMaskBytes];
      const uint32_t words = MaskOf(p, mask);
      if (words == 0) {  // all zeros: held for nothing
        inRun = false;
        continue;
      }
      const uint32_t packed = kMaskBytes + words * 4;
      if (kChunkBytes - OpenUsed < packed) {
        Seal();
        inRun = false;
      }
      const uint64_t cost = packed + (inRun ? 0 : kRunIndexBytes);
      if (Stored + cost > Budget) {
        // Out of room: what was taken so far stays held, nothing more is.
        InsertRuns(runs);
        AddInterval(Held, runFirst, s);
        Full = true;
        return;
      }
      if (!Open) Open = PageBuffer(kChunkBytes);
      if (!inRun) runs.push_back({s, static_cast<uint32_t>(Sealed.size()), OpenUsed, 0});
      inRun = true;
      ++runs.back().count;
      uint8_t* to = Open.get() + OpenUsed;
      std::memcpy(to, mask, kMaskBytes);
      uint8_t* w = to + kMaskBytes;
      for (uint32_t m = 0; m < kMaskBytes; ++m)
        for (uint32_t bits = mask[m]; bits != 0; bits &= bits - 1) {
          std::memcpy(w, p + (m * 8 + static_cast<uint32_t>(__builtin_ctz(bits))) * 4, 4);
          w += 4;
        }
      OpenUsed += packed;
      Stored += cost;
    }
    AddInterval(Held, runFirst, wantedEnd);
  }
  InsertRuns(runs);
}

uint64_t CExt2InodeTableCache::HeldRun(uint64_t first, uint64_t count) const {
  const uint64_t end = EndOfIntervalAt(Held, first);
  if (!end) return 0;
  return std::min(count, end - first);
}

uint64_t CExt2InodeTableCache::Copy(uint8_t* out, uint64_t first, uint64_t count) {
  // The first run that ends past `first`.
  auto it = std::upper_bound(Runs.begin(), Runs.end(), first, [](uint64_t s, const Run& r) { return s < r.first; });
  if (it != Runs.begin() && std::prev(it)->first + std::prev(it)->count > first) --it;
  uint64_t i = 0;
  while (i < count) {
    const uint64_t s = first + i;
    if (it == Runs.end() || s < it->first) {
      // Up to the next run: sectors held as zeros.
      const uint64_t zeros = it == Runs.end() ? count - i : std::min(count - i, it->first - s);
      std::memset(out + i * kSector, 0, zeros * kSector);
      i += zeros;
      continue;
    }
    const Run run = *it;
    const ReadBuffer* unpacked = nullptr;
    const uint8_t* bytes = ChunkBytes(run.chunk, &unpacked);
    if (!bytes) {
      DropChunk(run.chunk);
      return i;
    }
    const uint8_t* packed = bytes + run.offset;
    // A build reads on from where its last read ended, or a little further on in the same run:
    // the walk starts from the place known. In an unpacked chunk every sector's place is known.
    uint64_t k = run.first;
    if (Next.chunk == run.chunk && run.first <= Next.sector && Next.sector <= s) {
      packed = bytes + Next.offset;
      k = Next.sector;
    } else if (unpacked) {
      const std::vector<uint16_t>& places = unpacked->places;
      const auto at = std::lower_bound(places.begin(), places.end(), run.offset);
      const auto nth = static_cast<size_t>(at - places.begin()) + (s - run.first);
      if (at != places.end() && *at == run.offset && nth < places.size()) {
        packed = bytes + places[nth];
        k = s;
      }
    }
    for (; k < s; ++k) packed += PackedBytes(packed);
    const uint64_t n = std::min(count - i, run.first + run.count - s);
    for (uint64_t k = 0; k < n; ++k) {
      Unpack(out + (i + k) * kSector, packed);
      packed += PackedBytes(packed);
    }
    // Only within the run: the next run may lie anywhere in its chunk.
    Next = s + n < run.first + run.count ? NextRead{s + n, run.chunk, static_cast<uint32_t>(packed - bytes)} : NextRead();
    i += n;
    ++it;
  }
  return count;
}

void CExt2InodeTableCache::ReleaseReadBuffers() {
  for (ReadBuffer& b : Buffers) b = ReadBuffer();
  Streams.reset();
}

void CExt2InodeTableCache::CorruptChunkForTesting(size_t chunk) {
  if (chunk >= Sealed.size() || Sealed[chunk].size == 0) return;
  std::memset(Sealed[chunk].bytes.get(), 0x5A, Sealed[chunk].size);
  for (ReadBuffer& b : Buffers)
    if (b.chunk == chunk) b = ReadBuffer();
}

void CExt2InodeTableCache::Clear() {
  Wanted.clear();
  Held.clear();
  Runs.clear();
  Sealed.clear();
  Open = PageBuffer();
  OpenUsed = 0;
  ReleaseReadBuffers();
  Next = NextRead();
  Stored = 0;
  Full = false;
}

int CExt2CachedTableReader::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (!Cache || Inner->GetSectorSize() != static_cast<int>(CExt2InodeTableCache::kSector))
    return Inner->ReadSectors(buffer, first, count);
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t end = first + count;
  uint64_t s = first;
  while (s < end) {
    const uint64_t held = Cache->HeldRun(s, end - s);
    if (held) {
      // A chunk that could not be unpacked is held no more: the loop reads it from the device.
      s += Cache->Copy(out + (s - first) * CExt2InodeTableCache::kSector, s, held);
      continue;
    }
    // The sectors up to the next held one come from the device, in one read.
    uint64_t n = 1;
    while (s + n < end && !Cache->HeldRun(s + n, 1)) ++n;
    uint8_t* at = out + (s - first) * CExt2InodeTableCache::kSector;
    if (!Inner->ReadSectors(at, s, n)) return 0;
    Cache->Offer(at, s, n);
    s += n;
  }
  return 1;
}

