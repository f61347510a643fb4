#include "storage/DynamicVolumeDevice.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "storage/MountPoints.h"

bool CDynamicVolumeExtent::operator==(const CDynamicVolumeExtent& o) const {
  return SectorCount == o.SectorCount && FirstSector == o.FirstSector && Offset == o.Offset &&
         MemberDisk == o.MemberDisk &&
         std::strncmp(MemberName, o.MemberName, sizeof MemberName) == 0;
}

namespace {

// out ^= in, a word at a time: a rebuild passes every byte of every other member through here.
void XorInto(uint8_t* out, const uint8_t* in, size_t bytes) {
  size_t b = 0;
  for (; b + sizeof(uint64_t) <= bytes; b += sizeof(uint64_t)) {
    uint64_t x, y;
    std::memcpy(&x, out + b, sizeof x);
    std::memcpy(&y, in + b, sizeof y);
    x ^= y;
    std::memcpy(out + b, &x, sizeof x);
  }
  for (; b < bytes; ++b) out[b] ^= in[b];
}

int PresentCount(const DynamicExtentList& extents) {
  return static_cast<int>(std::count_if(extents.begin(), extents.end(),
                                        [](const CDynamicVolumeExtent& e) { return e.MemberDisk != nullptr; }));
}

// What all layouts share: the description, the layout code and their own extent copies.
class CDynamicVolumeBase : public IDynamicDevice {
 public:
  CDynamicVolumeBase(int layoutCode, const CDynamicVolumeDesc& desc, const DynamicExtentList& extents)
      : layoutCode_(layoutCode), desc_(desc), extents_(extents) {
    // The first extent that has a disk tells the sector size: a set missing its first member
    // must not fall back to 512 while its members have 4096-byte sectors.
    for (const CDynamicVolumeExtent& e : extents_) {
      if (!e.MemberDisk) continue;
      const int s = e.MemberDisk->GetSectorSize();
      if (s >= 512 && s <= 65536) sectorSize_ = s;
      break;
    }
  }

  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    if (!buffer && count) return 0;
    const uint64_t total = desc_.TotalSectors;
    if (buffer) std::memset(buffer, 0, static_cast<size_t>(count) * static_cast<size_t>(sectorSize_));
    if (static_cast<int64_t>(first) < 0 || first > total || count > total) return 0;
    const uint64_t n = std::min(count, total - first);
    if (n == 0) return count == 0 ? 1 : 0;
    // Sectors past the volume's end are not its own: zeros, and the read fails.
    return ReadMapped(static_cast<uint8_t*>(buffer), first, n) && n == count ? 1 : 0;
  }
  uint64_t GetTotalSectors() override { return desc_.TotalSectors; }
  int GetSectorSize() override { return sectorSize_; }
  int Open() override { return 1; }
  int Close() override { return 1; }

  // What the member disks could not read, asked of each in its own sectors: a volume whose
  // sectors lie one to one on its members says which of its sectors are lost, so a failed read
  // costs no read again to learn it, and what a member skipped is read back on that member.
  uint64_t CountUnreadSectors(uint64_t first, uint64_t count) override {
    return SumOverMembers(first, count, [](IStorageDevice* d, uint64_t at, uint64_t n) { return d->CountUnreadSectors(at, n); });
  }
  uint64_t CountSkippedSectors(uint64_t first, uint64_t count) override {
    return SumOverMembers(first, count, [](IStorageDevice* d, uint64_t at, uint64_t n) { return d->CountSkippedSectors(at, n); });
  }
  uint64_t ReadBackSkipped(uint64_t first, uint64_t count, bool endOfPass, const std::function<bool()>& stop) override {
    return SumOverMembers(first, count, [&](IStorageDevice* d, uint64_t at, uint64_t n) {
      return stop && stop() ? 0 : d->ReadBackSkipped(at, n, endOfPass, stop);
    });
  }
  // A volume without redundancy is gone when any member it has is: its data lies on all of them.
  bool IsGone() override {
    return std::any_of(extents_.begin(), extents_.end(),
                       [](const CDynamicVolumeExtent& e) { return e.MemberDisk && e.MemberDisk->IsGone(); });
  }

  int IsSameVolume(IDynamicDevice* other) override {
    if (!other || other->GetVolumeType() != layoutCode_) return 0;
    std::vector<const CDynamicVolumeExtent*> theirs;
    other->GetMemberExtents(theirs);
    std::vector<const CDynamicVolumeExtent*> mine;
    GetMemberExtents(mine);
    for (const CDynamicVolumeExtent* e : mine) {
      const bool found = std::any_of(theirs.begin(), theirs.end(),
                                     [e](const CDynamicVolumeExtent* t) { return *t == *e; });
      if (!found) return 0;
    }
    return 1;
  }
  int GetVolumeType() override { return layoutCode_; }
  int GetFileSystemType() override { return desc_.FileSystemType; }
  void GetMemberExtents(std::vector<const CDynamicVolumeExtent*>& out) override {
    for (const CDynamicVolumeExtent& e : extents_) out.push_back(&e);
  }
  char GetDriveLetter() override { return GetDmVolumeDriveLetter(desc_.VolumeName, desc_.DiskGroupName); }

 protected:
  // Reads n (> 0) sectors of the volume from first, already clamped to the volume; the buffer
  // is zeroed.
  virtual int ReadMapped(uint8_t* buffer, uint64_t first, uint64_t n) = 0;
  // Calls piece(extent, sector in the extent, sectors) for the pieces of the n sectors from
  // first, already clamped to the volume, that lie on an extent; false for a layout whose
  // sectors are not each on one member (RAID-5 rebuilds them from all others).
  using Piece = std::function<void(const CDynamicVolumeExtent&, uint64_t rel, uint64_t chunk)>;
  virtual bool MapPieces(uint64_t /*first*/, uint64_t /*n*/, const Piece& /*piece*/) { return false; }

  template <class Ask>
  uint64_t SumOverMembers(uint64_t first, uint64_t count, Ask&& ask) {
    const uint64_t total = desc_.TotalSectors;
    if (first >= total || count == 0) return 0;
    const uint64_t n = std::min(count, total - first);
    uint64_t sum = 0;
    MapPieces(first, n, [&](const CDynamicVolumeExtent& e, uint64_t rel, uint64_t chunk) {
      if (e.MemberDisk && rel <= e.SectorCount && chunk <= e.SectorCount - rel && e.FirstSector <= UINT64_MAX - rel)
        sum += ask(e.MemberDisk, e.FirstSector + rel, chunk);
    });
    return std::min(sum, n);
  }

  // Reads count sectors at `rel` sectors into extent e, never past the extent's own count;
  // false when the extent has no disk, the range leaves the extent, or the disk read fails.
  bool ReadInExtent(const CDynamicVolumeExtent& e, uint64_t rel, uint64_t count, uint8_t* out) const {
    if (!e.MemberDisk || rel > e.SectorCount || count > e.SectorCount - rel) return false;
    if (e.FirstSector > UINT64_MAX - rel) return false;
    return e.MemberDisk->ReadSectors(out, e.FirstSector + rel, count) != 0;
  }

  size_t Bytes(uint64_t sectors) const { return static_cast<size_t>(sectors) * static_cast<size_t>(sectorSize_); }

  int layoutCode_;
  CDynamicVolumeDesc desc_;
  DynamicExtentList extents_;
  int sectorSize_ = 512;
};

class CSimpleVolumeDevice final : public CDynamicVolumeBase {
 public:
  using CDynamicVolumeBase::CDynamicVolumeBase;

 protected:
  int ReadMapped(uint8_t* buffer, uint64_t first, uint64_t n) override {
    if (extents_.empty()) return 0;
    const CDynamicVolumeExtent& e = extents_.front();
    // The volume may claim more than its extent holds: what lies beyond stays zero.
    if (first >= e.SectorCount) return 0;
    const uint64_t inside = std::min(n, e.SectorCount - first);
    return ReadInExtent(e, first, inside, buffer) && inside == n ? 1 : 0;
  }
  bool MapPieces(uint64_t first, uint64_t n, const Piece& piece) override {
    if (extents_.empty() || first >= extents_.front().SectorCount) return true;
    piece(extents_.front(), first, std::min(n, extents_.front().SectorCount - first));
    return true;
  }
};

class CSpannedVolumeDevice final : public CDynamicVolumeBase {
 public:
  using CDynamicVolumeBase::CDynamicVolumeBase;

 protected:
  int ReadMapped(uint8_t* buffer, uint64_t first, uint64_t n) override {
    uint64_t cur = first;
    uint64_t remaining = n;
    bool whole = true;
    for (const CDynamicVolumeExtent& e : extents_) {
      if (cur < e.Offset || cur - e.Offset >= e.SectorCount) continue;
      const uint64_t rel = cur - e.Offset;
      const uint64_t chunk = std::min(remaining, e.SectorCount - rel);
      // A member that is missing or fails leaves zeros, and the read says so; the rest of the
      // volume still reads.
      if (!ReadInExtent(e, rel, chunk, buffer + Bytes(cur - first))) whole = false;
      cur += chunk;
      remaining -= chunk;
      if (remaining == 0) return whole ? 1 : 0;
    }
    return 0;
  }
  bool MapPieces(uint64_t first, uint64_t n, const Piece& piece) override {
    uint64_t cur = first;
    uint64_t remaining = n;
    for (const CDynamicVolumeExtent& e : extents_) {
      if (remaining == 0) break;
      if (cur < e.Offset || cur - e.Offset >= e.SectorCount) continue;
      const uint64_t rel = cur - e.Offset;
      const uint64_t chunk = std::min(remaining, e.SectorCount - rel);
      piece(e, rel, chunk);
      cur += chunk;
      remaining -= chunk;
    }
    return true;
  }
};

class CStripedVolumeDevice final : public CDynamicVolumeBase {
 public:
  CStripedVolumeDevice(int layoutCode, const CDynamicVolumeDesc& desc, const DynamicExtentList& extents)
      : CDynamicVolumeBase(layoutCode, desc, extents), stripe_(std::max<uint64_t>(1, kDynamicStripeBytes / static_cast<uint64_t>(sectorSize_))) {}
  uint64_t Stripe() const { return stripe_; }

 protected:
  int ReadMapped(uint8_t* buffer, uint64_t first, uint64_t n) override {
    const uint64_t m = extents_.size();
    if (m == 0) return 0;
    uint64_t cur = first;
    uint64_t remaining = n;
    bool whole = true;
    while (remaining > 0) {
      const uint64_t member = (cur / stripe_) % m;
      const uint64_t row = cur / (stripe_ * m);
      const uint64_t chunk = std::min(remaining, stripe_ - cur % stripe_);
      const CDynamicVolumeExtent& e = extents_[member];
      const uint64_t pos = row * stripe_ + cur % stripe_;
      // An extent shorter than its rows gives zeros where it ends; a member that fails, zeros
      // for its chunk. Either way the read says so.
      const uint64_t rel = pos >= e.Offset ? pos - e.Offset : e.SectorCount;
      if (rel >= e.SectorCount || chunk > e.SectorCount - rel ||
          !ReadInExtent(e, rel, chunk, buffer + Bytes(cur - first))) {
        whole = false;
        if (rel < e.SectorCount)
          ReadInExtent(e, rel, std::min(chunk, e.SectorCount - rel), buffer + Bytes(cur - first));
      }
      cur += chunk;
      remaining -= chunk;
    }
    return whole ? 1 : 0;
  }
  bool MapPieces(uint64_t first, uint64_t n, const Piece& piece) override {
    const uint64_t m = extents_.size();
    if (m == 0) return true;
    for (uint64_t cur = first, end = first + n; cur < end;) {
      const uint64_t chunk = std::min(end - cur, stripe_ - cur % stripe_);
      const CDynamicVolumeExtent& e = extents_[(cur / stripe_) % m];
      const uint64_t pos = (cur / (stripe_ * m)) * stripe_ + cur % stripe_;
      if (pos >= e.Offset && pos - e.Offset < e.SectorCount)
        piece(e, pos - e.Offset, std::min(chunk, e.SectorCount - (pos - e.Offset)));
      cur += chunk;
    }
    return true;
  }

 private:
  uint64_t stripe_;
};

class CRaid5VolumeDevice final : public CDynamicVolumeBase {
 public:
  CRaid5VolumeDevice(int layoutCode, const CDynamicVolumeDesc& desc, const DynamicExtentList& extents)
      : CDynamicVolumeBase(layoutCode, desc, extents), stripe_(std::max<uint64_t>(1, kDynamicStripeBytes / static_cast<uint64_t>(sectorSize_))) {}

 protected:
  int ReadMapped(uint8_t* buffer, uint64_t first, uint64_t n) override {
    const uint64_t members = extents_.size();
    if (members < 2) return 0;
    const uint64_t S = stripe_;
    const uint64_t dataPerRow = (members - 1) * S;
    std::vector<uint8_t> scratch;  // one member's chunk during a rebuild, reused
    uint64_t cur = first;
    uint64_t remaining = n;
    while (remaining > 0) {
      const uint64_t row = cur / dataPerRow;
      const uint64_t parity = (members - 1) - (row % members);
      const uint64_t column = (cur / S) % (members - 1);
      const uint64_t dataMember = (parity + 1 + column) % members;
      const uint64_t chunk = std::min(remaining, S - cur % S);
      const uint64_t pos = row * S + cur % S;
      uint8_t* out = buffer + Bytes(cur - first);
      if (!ReadMember(dataMember, pos, chunk, out)) {
        // The data member is missing or unreadable: XOR of every other member at the same
        // place, parity included. The first of them is read straight into place.
        scratch.resize(Bytes(chunk));
        bool first = true;
        for (uint64_t k = 0; k < members; ++k) {
          if (k == dataMember) continue;
          if (!ReadMember(k, pos, chunk, first ? out : scratch.data())) {
            std::memset(out, 0, Bytes(chunk));
            return 0;
          }
          if (!first) XorInto(out, scratch.data(), Bytes(chunk));
          first = false;
        }
      }
      cur += chunk;
      remaining -= chunk;
    }
    return 1;
  }
  // One member missing or gone is rebuilt from the others; a second one leaves nothing whole.
  bool IsGone() override {
    return std::count_if(extents_.begin(), extents_.end(), [](const CDynamicVolumeExtent& e) {
             return !e.MemberDisk || e.MemberDisk->IsGone();
           }) > 1;
  }

 private:
  bool ReadMember(uint64_t member, uint64_t pos, uint64_t chunk, uint8_t* out) const {
    const CDynamicVolumeExtent& e = extents_[member];
    if (pos < e.Offset) return false;
    return ReadInExtent(e, pos - e.Offset, chunk, out);
  }

  uint64_t stripe_;
};

class CMirrorVolumeDevice final : public IDynamicDevice {
 public:
  CMirrorVolumeDevice(int layoutCode, const CDynamicVolumeDesc& desc, std::vector<std::unique_ptr<IDynamicDevice>> plexes)
      : layoutCode_(layoutCode), desc_(desc), plexes_(std::move(plexes)) {}

  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    if (!buffer && count) return 0;
    const int ss = GetSectorSize();
    const uint64_t total = desc_.TotalSectors;
    if (buffer) std::memset(buffer, 0, static_cast<size_t>(count) * static_cast<size_t>(ss));
    if (static_cast<int64_t>(first) < 0 || first > total || count > total) return 0;
    const uint64_t n = std::min(count, total - first);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // Whole from the first plex when it reads in one go: the pieces would all come from it, in
    // one request each 63 sectors. When it fails, piece by piece, each from a plex that answers.
    if (n && n == count && !plexes_.empty() && plexes_.front()->ReadSectors(out, first, n)) return 1;
    bool whole = true;
    for (uint64_t done = 0; done < n;) {
      const uint64_t chunk = std::min(n - done, kMirrorChunkSectors);
      uint8_t* at = out + static_cast<size_t>(done) * static_cast<size_t>(ss);
      bool read = false;
      for (auto& plex : plexes_)
        if (plex->ReadSectors(at, first + done, chunk)) {
          read = true;
          break;
        }
      if (!read) {
        // Sector by sector: each from the first plex that has it; none leaves zeros, and the
        // read says so.
        for (uint64_t s = 0; s < chunk; ++s) {
          uint8_t* one = at + static_cast<size_t>(s) * static_cast<size_t>(ss);
          bool got = false;
          for (auto& plex : plexes_)
            if (plex->ReadSectors(one, first + done + s, 1)) {
              got = true;
              break;
            }
          if (!got) {
            std::memset(one, 0, static_cast<size_t>(ss));
            whole = false;
          }
        }
      }
      done += chunk;
    }
    return whole && n == count ? 1 : 0;
  }
  uint64_t GetTotalSectors() override { return desc_.TotalSectors; }
  int GetSectorSize() override { return plexes_.empty() ? 512 : plexes_.front()->GetSectorSize(); }
  // Either plex gives every sector: the volume is gone only when both are.
  bool IsGone() override {
    return !plexes_.empty() && std::all_of(plexes_.begin(), plexes_.end(), [](auto& p) { return p->IsGone(); });
  }
  int Open() override { return 1; }
  int Close() override { return 1; }

  int IsSameVolume(IDynamicDevice* other) override {
    if (!other || other->GetVolumeType() != layoutCode_) return 0;
    std::vector<const CDynamicVolumeExtent*> theirs, mine;
    other->GetMemberExtents(theirs);
    GetMemberExtents(mine);
    for (const CDynamicVolumeExtent* e : mine)
      if (std::none_of(theirs.begin(), theirs.end(), [e](const CDynamicVolumeExtent* t) { return *t == *e; }))
        return 0;
    return 1;
  }
  int GetVolumeType() override { return layoutCode_; }
  int GetFileSystemType() override { return desc_.FileSystemType; }
  void GetMemberExtents(std::vector<const CDynamicVolumeExtent*>& out) override {
    for (auto& plex : plexes_) plex->GetMemberExtents(out);
  }
  char GetDriveLetter() override { return GetDmVolumeDriveLetter(desc_.VolumeName, desc_.DiskGroupName); }

 private:
  int layoutCode_;
  CDynamicVolumeDesc desc_;
  std::vector<std::unique_ptr<IDynamicDevice>> plexes_;
};

}  // namespace

std::unique_ptr<IDynamicDevice> CreateSimpleVolumeDevice(int layoutCode, const CDynamicVolumeDesc& desc,
                                                         const DynamicExtentList& extents) {
  if (PresentCount(extents) != 1) return nullptr;
  return std::make_unique<CSimpleVolumeDevice>(layoutCode, desc, extents);
}

std::unique_ptr<IDynamicDevice> CreateSpannedVolumeDevice(int layoutCode, const CDynamicVolumeDesc& desc,
                                                          const DynamicExtentList& extents) {
  if (PresentCount(extents) < 1) return nullptr;
  return std::make_unique<CSpannedVolumeDevice>(layoutCode, desc, extents);
}

std::unique_ptr<IDynamicDevice> CreateStripedVolumeDevice(int layoutCode, const CDynamicVolumeDesc& desc,
                                                          const DynamicExtentList& extents) {
  if (PresentCount(extents) < 1) return nullptr;
  return std::make_unique<CStripedVolumeDevice>(layoutCode, desc, extents);
}

std::unique_ptr<IDynamicDevice> CreateRaid5VolumeDevice(int layoutCode, const CDynamicVolumeDesc& desc,
                                                        const DynamicExtentList& extents) {
  const int present = PresentCount(extents);
  const int n = static_cast<int>(extents.size());
  if (n != present && n != present + 1) return nullptr;
  return std::make_unique<CRaid5VolumeDevice>(layoutCode, desc, extents);
}

std::unique_ptr<IDynamicDevice> CreateMirrorVolumeDevice(int layoutCode, const CDynamicVolumeDesc& desc,
                                                         std::unique_ptr<IDynamicDevice> plex1,
                                                         std::unique_ptr<IDynamicDevice> plex2) {
  std::vector<std::unique_ptr<IDynamicDevice>> plexes;
  if (plex1) plexes.push_back(std::move(plex1));
  if (plex2) plexes.push_back(std::move(plex2));
  if (plexes.empty()) return nullptr;
  return std::make_unique<CMirrorVolumeDevice>(layoutCode, desc, std::move(plexes));
}
