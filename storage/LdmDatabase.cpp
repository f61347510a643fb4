/*
 * Turns the LDM databases of dynamic disks into volume devices. BuildDynamicVolumes drives it: it
 * collects each disk's PRIVHEAD into disks_, reads the database area the header points to, has the
 * VBLK slots joined into records and the records chained by id, then builds a device for each
 * usable volume over extents on the member disks. The chains are raw pointers into one disk's
 * record set, so that set must live until its volumes are built. FindMember and MakeExtents depend
 * on disks_, which is filled before the first volume and cleared at the end. A volume that fails
 * gets its reason as text in the log, and the others go on.
 */
#include "storage/LdmDatabase.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <strings.h>

#include "platform/ByteReader.h"
#include "platform/Log.h"
#include "storage/MountPoints.h"
#include "storage/VolumeAnalysis.h"

namespace {

constexpr size_t kSlotBytes = 128;
constexpr size_t kSlotHeadBytes = 16;     // of a continuation slot
constexpr size_t kRecordHeadBytes = 24;   // 0x00..0x17 of a record
// A record's data fills 104 bytes of its first slot and 112 of each further one: 300 data bytes
// take 104 + 112 + 84, so three slots.
constexpr size_t kFirstSlotData = kSlotBytes - kRecordHeadBytes;  // 104
constexpr size_t kMoreSlotData = kSlotBytes - kSlotHeadBytes;      // 112
// With 512-byte sectors this is exactly 1 MiB; from sectors above 4096 bytes on, the byte limit
// below takes over.
constexpr uint64_t kMaxDatabaseSectors = 2048;
// The database is 1 MiB; even huge sectors never make its read larger than this.
constexpr uint64_t kMaxDatabaseBytes = 8u << 20;
// Stands for a number field that is absent or malformed, so it can be told from a stored zero.
constexpr uint64_t kNone = ~0ull;

// VBLK slot header (big-endian):
//   0x00 "VBLK"  0x04 u32 sequence  0x08 u32 group  0x0C u16 index  0x0E u16 count
//   0x10 u16 status  0x12 u8 flags  0x13 u8 record type  0x14 u32 data length  0x18 data
struct SlotHead {
  uint32_t group = 0;
  uint16_t index = 0;
  uint16_t count = 0;
  // Counts the data of the whole record over all its slots, without the 24-byte record head.
  uint32_t dataLength = 0;
};

// Returns false and leaves h alone when the signature is absent. The slot must have all 128 bytes.
bool ReadSlotHead(const uint8_t* slot, SlotHead& h) {
  if (std::memcmp(slot, "VBLK", 4) != 0) return false;
  ByteReader::PeekBe(slot, kSlotBytes, 0x08, h.group);
  ByteReader::PeekBe(slot, kSlotBytes, 0x0C, h.index);
  ByteReader::PeekBe(slot, kSlotBytes, 0x0E, h.count);
  ByteReader::PeekBe(slot, kSlotBytes, 0x14, h.dataLength);
  return true;
}

// A record's bytes and where its fields end. A fixed field past the end reads zero.
struct RecordCursor {
  const uint8_t* rec;
  size_t end;
  // Starts just behind the 24-byte record head. It may run past end: each reader compares it with
  // end before touching rec, so skipping needs no check of its own.
  size_t pos = 0x18;

  uint8_t Byte() {
    const uint8_t v = pos < end ? rec[pos] : 0;
    ++pos;
    return v;
  }
  // Big-endian. Each byte goes through Byte(), so a field cut by the record's end gets zeros for
  // its low bytes.
  uint64_t U64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | Byte();
    return v;
  }
  void Bytes(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = Byte();
  }
  void Skip(size_t n) { pos += n; }
  uint64_t Number() { return ReadVarNumber(rec, end, pos); }
  void String(char* field, size_t size) { ReadVarString(rec, end, pos, field, size); }
};

// On overflow the result is false and out holds the wrapped value, which must not be used. The
// operands are passed by value, so out may be one of them.
bool CheckedAdd(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }
bool CheckedMul(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

std::string Format(const char* fmt, ...) SELVO_PRINTF(1, 2);
// Text beyond 511 characters is cut, not refused.
std::string Format(const char* fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// Decodes one joined record by its type byte and appends it to the matching list; other types are
// ignored. Most fields have a variable length, so they must be consumed in exactly this order,
// unused ones included, or all that follow shift. Sizes and starts are stored in 512-byte units
// and divided by unitDivisor to give device sectors.
void ParseRecord(const uint8_t* rec, size_t end, uint64_t unitDivisor, LdmRecordSet& out) {
  const uint8_t flags = end > 0x12 ? rec[0x12] : 0;
  const uint8_t type = end > 0x13 ? rec[0x13] : 0;
  RecordCursor c{rec, end};
  switch (type) {
    case 0x32: {
      auto r = std::make_unique<CLdmComponentInfo>();
      r->ObjectId = c.Number();
      c.String(r->Name, sizeof r->Name);
      c.String(r->State, sizeof r->State);
      r->Layout = c.Byte();
      c.Skip(4);
      r->Children = c.Number();
      c.Skip(16);
      r->ParentId = c.Number();
      c.Skip(1);
      // These two fields follow only when the flags byte equals 0x10; otherwise both members stay
      // as constructed.
      if (flags == 0x10) {
        r->StripeSize = c.Number();
        r->Columns = c.Number();
      }
      out.Components.push_back(std::move(r));
      break;
    }
    case 0x33: {
      auto r = std::make_unique<CLdmPartitionInfo>();
      r->ObjectId = c.Number();
      c.String(r->Name, sizeof r->Name);
      c.Skip(12);
      // With 4096-byte sectors the divisor is 8, so a stored start of 2048 becomes sector 256.
      // Offset is kept in stored units here, and MakeExtents divides it.
      r->Start = c.U64() / unitDivisor;
      r->Offset = c.U64();
      r->Size = c.Number() / unitDivisor;
      r->ParentId = c.Number();
      r->DiskId = c.Number();
      // The column is the last field and present only under these two flag values; a partition
      // without one counts as column 0.
      r->Column = (flags == 0x08 || flags == 0x48) ? c.Number() : 0;
      out.Partitions.push_back(std::move(r));
      break;
    }
    case 0x34: {
      auto r = std::make_unique<CLdmDiskInfo>();
      r->ObjectId = c.Number();
      c.String(r->Name, sizeof r->Name);
      c.String(r->DiskId, sizeof r->DiskId);
      c.String(r->AltName, sizeof r->AltName);
      out.Disks.push_back(std::move(r));
      break;
    }
    case 0x44: {
      auto r = std::make_unique<CLdmDiskInfo>();
      r->ObjectId = c.Number();
      c.String(r->Name, sizeof r->Name);
      c.Bytes(r->Guid, sizeof r->Guid);
      r->RawGuid = true;
      // The raw bytes are also written out as text, so both disk record types can be matched
      // through DiskId. FindMember tries the other byte order from Guid.
      const std::string text = GuidText(r->Guid, false);
      std::memcpy(r->DiskId, text.c_str(), std::min(text.size(), sizeof r->DiskId - 1));
      out.Disks.push_back(std::move(r));
      break;
    }
    case 0x51: {
      auto r = std::make_unique<CLdmVolumeInfo>();
      r->ObjectId = c.Number();
      c.String(r->Name, sizeof r->Name);
      c.String(r->TypeText, sizeof r->TypeText);
      // This string is not kept, but it has to be read to move the cursor to the state bytes; the
      // whole string is consumed however small the buffer is.
      char unused[2];
      c.String(unused, sizeof unused);
      c.Bytes(r->State, sizeof r->State);
      r->VolumeType = c.Byte();
      c.Skip(6);
      r->Children = c.Number();
      c.Skip(16);
      r->Size = c.Number() / unitDivisor;
      c.Skip(4);
      r->PartitionType = c.Byte();
      c.Bytes(r->Guid, sizeof r->Guid);
      if (flags == 0x02) c.String(r->DriveHint, sizeof r->DriveHint);
      out.Volumes.push_back(std::move(r));
      break;
    }
    default:
      break;
  }
}

// Ignores case, since GuidText writes lower-case digits while a stored id may use upper case.
bool GuidTextEquals(const char* a, const char* b) { return strncasecmp(a, b, kLdmMemberNameSize) == 0; }

}  // namespace

// Both orders give 36 characters; mixedEndian reverses the bytes inside the first three groups
// only. Bytes 00 01 02 03 04 05 06 07 start as 03020100-0504-0706 when mixed and as
// 00010203-0405-0607 otherwise.
std::string GuidText(const uint8_t g[16], bool mixedEndian) {
  char buf[40];
  if (mixedEndian)
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", g[3], g[2],
                  g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  else
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", g[0], g[1],
                  g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return buf;
}

// Resets out first, so a refused header leaves no values of an earlier one. The two texts are
// copied one byte short of their fields, whose last byte stays as the reset left it. The numbers
// are big-endian at odd offsets, hence the byte-wise peeks.
bool ParsePrivateHeader(const uint8_t* data, size_t size, LdmPrivateHeader& out) {
  out = LdmPrivateHeader();
  if (!data || size < kPrivHeadBytes || std::memcmp(data, "PRIVHEAD", 8) != 0) return false;
  std::memcpy(out.DiskGuid, data + 0x30, sizeof out.DiskGuid - 1);
  std::memcpy(out.DiskGroupName, data + 0xF0, sizeof out.DiskGroupName - 1);
  ByteReader::PeekBe(data, size, 0x11B, out.LogicalDiskStart);
  ByteReader::PeekBe(data, size, 0x123, out.LogicalDiskSize);
  ByteReader::PeekBe(data, size, 0x12B, out.ConfigStart);
  ByteReader::PeekBe(data, size, 0x133, out.ConfigSize);
  return true;
}

// A number is a length byte L followed by L big-endian bytes: 02 01 00 gives 256 and moves pos by
// 3. With L zero, above 64 or beyond the record, the result is kNone and pos moves by one byte
// only. Of more than eight bytes the last eight count, as the earlier ones are shifted out.
uint64_t ReadVarNumber(const uint8_t* record, size_t end, size_t& pos) {
  const size_t L = pos < end ? record[pos] : 0;
  // The comparison comes before the subtraction because pos may already be past end, where the
  // unsigned difference would wrap.
  const size_t room = end > pos + 1 ? end - pos - 1 : 0;
  if (L == 0 || L > 64 || L > room) {
    ++pos;
    return kNone;
  }
  uint64_t v = 0;
  for (size_t i = 1; i <= L; ++i) v = (v << 8) | record[pos + i];
  pos += 1 + L;
  return v;
}

// Uses the same length byte as ReadVarNumber. The field is cleared first, so an empty or overlong
// string leaves it empty; fieldSize must be at least 1.
void ReadVarString(const uint8_t* record, size_t end, size_t& pos, char* field, size_t fieldSize) {
  std::memset(field, 0, fieldSize);
  const size_t L = pos < end ? record[pos] : 0;
  const size_t room = end > pos + 1 ? end - pos - 1 : 0;
  if (L == 0 || L > room) {
    ++pos;
    return;
  }
  // A string longer than its field is cut; the field stays terminated and the whole string is
  // consumed, so the fields after it still parse.
  std::memcpy(field, record + pos + 1, std::min(L, fieldSize - 1));
  pos += 1 + L;
}

// Works in two passes: the first sorts slots into record starts and continuations, the second
// joins and parses each record in area order. Continuations are indexed beforehand because a
// record's first one may lie anywhere, even before its start slot. Records are added to what out
// already holds, and bytes after the last whole slot are ignored.
void ParseLdmDatabase(const uint8_t* area, size_t size, int sectorSize, LdmRecordSet& out) {
  if (!area) return;
  // Device sectors per 512-byte unit: 1 for 512-byte sectors, 8 for 4096.
  const uint64_t unitDivisor = sectorSize >= 512 ? static_cast<uint64_t>(sectorSize) / 512 : 1;
  const size_t slots = size / kSlotBytes;
  std::vector<size_t> starts;
  // Continuation slots by (group, index), in area order; each joins at most one record.
  std::map<std::pair<uint32_t, uint16_t>, std::set<size_t>> pieces;
  for (size_t i = 0; i < slots; ++i) {
    const uint8_t* slot = area + i * kSlotBytes;
    SlotHead h;
    // Group 0 marks no record here, so such slots are passed over.
    if (!ReadSlotHead(slot, h) || h.group == 0) continue;
    if (h.count != 0 && h.index == 0)
      starts.push_back(i);
    else if (h.count > 1 && h.index != 0)
      pieces[{h.group, h.index}].insert(i);
  }

  std::vector<uint8_t> rec;
  for (size_t i : starts) {
    const uint8_t* slot = area + i * kSlotBytes;
    SlotHead h;
    ReadSlotHead(slot, h);
    // Summed in 64 bits, as a data length near 2^32 plus the head would wrap in 32.
    const uint64_t want = static_cast<uint64_t>(h.dataLength) + kRecordHeadBytes;
    rec.assign(slot, slot + std::min<uint64_t>(want, kSlotBytes));
    // A record whose data fits its first slot is parsed at once, whatever its slot count says.
    if (h.count > 1 && h.dataLength > kFirstSlotData) {
      uint64_t missing = want - kSlotBytes;
      uint32_t expected = 1;
      uint32_t lastTaken = 0;
      size_t after = 0;
      bool first = true;
      while (missing > 0 && expected < h.count) {
        auto it = pieces.find({h.group, static_cast<uint16_t>(expected)});
        if (it == pieces.end()) break;
        // Each further continuation must lie after the one taken before it; only the first is free
        // of that rule. This keeps apart several copies of a group in one area.
        auto at = first ? it->second.begin() : it->second.upper_bound(after);
        if (at == it->second.end()) break;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(missing, kMoreSlotData));
        const uint8_t* piece = area + *at * kSlotBytes + kSlotHeadBytes;
        rec.insert(rec.end(), piece, piece + take);
        missing -= take;
        after = *at;
        first = false;
        // A slot once taken is gone for later records of the same group, even if this record ends
        // up dropped.
        it->second.erase(at);
        lastTaken = expected++;
      }
      // A record counts only when its data is complete and used exactly the announced slots. With
      // 300 data bytes and a count of 3, missing goes 196, 84, 0 and lastTaken ends at 2, so it
      // passes; a count of 4 would drop it, since the loop stops once nothing is missing.
      if (missing > 0 || lastTaken + 1 != h.count) {
        out.Dropped.push_back(Format("VBLK group %" PRIu32 ": %" PRIu64 " of %" PRIu32
                                     " data bytes found in %" PRIu32 " of %u slots",
                                     h.group, want - kRecordHeadBytes - missing, h.dataLength, lastTaken + 1,
                                     static_cast<unsigned>(h.count)));
        continue;
      }
    }
    ParseRecord(rec.data(), rec.size(), unitDivisor, out);
  }
}

// Chains components to volumes and partitions to components by parent id, and points partitions at
// their disk record. New entries go to the head, so chains run in reverse record order, and
// MakeExtents sorts later. Run it once per record set: the Linked marks are not cleared, so a
// second run would empty the volumes' chains.
void LinkLdmRecords(LdmRecordSet& r) {
  for (auto& volume : r.Volumes) {
    volume->FirstComponent = nullptr;
    for (auto& component : r.Components) {
      // The mark lets a component join one volume only, the first with a matching id, so a Next
      // pointer is never rewritten into a second chain.
      if (component->Linked || component->ParentId != volume->ObjectId) continue;
      component->Linked = true;
      component->Next = volume->FirstComponent;
      volume->FirstComponent = component.get();
      component->FirstPartition = nullptr;
      for (auto& partition : r.Partitions) {
        if (partition->Linked || partition->ParentId != component->ObjectId) continue;
        partition->Linked = true;
        partition->Next = component->FirstPartition;
        component->FirstPartition = partition.get();
        partition->Disk = nullptr;
        // Disks carry no mark, since many partitions may share one; with duplicate ids the first
        // record wins.
        for (auto& disk : r.Disks)
          if (disk->ObjectId == partition->DiskId) {
            partition->Disk = disk.get();
            break;
          }
      }
    }
  }
}

// An empty result means usable. This checks the records alone: a disk record must exist for each
// partition, but whether that disk is attached shows only in MakeExtents.
std::string WhyUnusable(const CLdmVolumeInfo& v) {
  if (v.VolumeType != 3 && v.VolumeType != 4) return Format("volume type %u", static_cast<unsigned>(v.VolumeType));
  if (!v.FirstComponent) return "no component";
  for (const CLdmComponentInfo* c = v.FirstComponent; c; c = c->Next) {
    if (c->Layout < 1 || c->Layout > 3)
      return Format("component %" PRIu64 " has layout %u", c->ObjectId, static_cast<unsigned>(c->Layout));
    if (!c->FirstPartition) return Format("component %" PRIu64 " has no partition", c->ObjectId);
    for (const CLdmPartitionInfo* p = c->FirstPartition; p; p = p->Next)
      if (!p->Disk) return Format("partition %" PRIu64 " names no disk record (%" PRIu64 ")", p->ObjectId, p->DiskId);
  }
  return {};
}

// Finds the GPT partition named "LDM metadata partition" and gives its last sector; lastLba is
// written only on success. A missing disk counts as sector size 0 and is refused by the range
// check.
bool CLdmDatabase::FindGptMetadataEnd(IStorageDevice* disk, uint64_t& lastLba) {
  const int ss = disk ? disk->GetSectorSize() : 0;
  if (ss < 512 || ss > 65536) return false;
  std::vector<uint8_t> sector(static_cast<size_t>(ss), 0);
  if (!disk->ReadSectors(sector.data(), 1, 1) || std::memcmp(sector.data(), "EFI PART", 8) != 0) return false;
  uint64_t entryLba = 0;
  uint32_t count = 0, entrySize = 0;
  ByteReader::PeekLe(sector.data(), sector.size(), 0x48, entryLba);
  ByteReader::PeekLe(sector.data(), sector.size(), 0x50, count);
  ByteReader::PeekLe(sector.data(), sector.size(), 0x54, entrySize);
  // An entry smaller than its name field, or one larger than a sector, ends the search.
  if (count > 128 || entrySize < 128 || entrySize > static_cast<uint32_t>(ss)) return false;
  static const char kName[] = "LDM metadata partition";
  // The 22 characters are widened to UTF-16LE. 43 bytes reach the low byte of the last one (2 * 21
  // = 42), and since 56 + 43 is below the minimum entry size of 128, the comparison stays inside
  // the entry.
  uint8_t name[43] = {};
  for (size_t i = 0; i + 1 < sizeof kName && 2 * i < sizeof name; ++i) name[2 * i] = static_cast<uint8_t>(kName[i]);
  // At least 1, because an entry larger than a sector was refused above. 128 entries of 128 bytes
  // in 512-byte sectors come four at a time, over 32 sectors.
  const uint32_t perSector = static_cast<uint32_t>(ss) / entrySize;
  uint32_t left = count;
  for (uint64_t lba = entryLba; left >= 1 && left <= 128; ++lba) {
    if (!disk->ReadSectors(sector.data(), lba, 1)) return false;
    const uint32_t here = std::min(perSector, left);
    for (uint32_t e = 0; e < here; ++e) {
      const uint8_t* entry = sector.data() + static_cast<size_t>(e) * entrySize;
      uint64_t first = 0, last = 0;
      ByteReader::PeekLe(entry, entrySize, 32, first);
      ByteReader::PeekLe(entry, entrySize, 40, last);
      if (first != 0 && std::memcmp(entry + 56, name, sizeof name) == 0) {
        lastLba = last;
        return true;
      }
    }
    left -= here;
    // Stops before the increment would wrap to sector 0.
    if (lba == UINT64_MAX) break;
  }
  return false;
}

// Tries the last sector, then sectors 6 and 2081, and last the end of the GPT metadata partition;
// the first one with the signature wins. On failure the header is all zeros.
bool CLdmDatabase::FindPrivateHeader(IStorageDevice* disk, uint8_t (&header)[kPrivHeadBytes]) {
  std::memset(header, 0, sizeof header);
  if (!disk) return false;
  const int ss = disk->GetSectorSize();
  if (ss < 512 || ss > 65536) return false;
  const uint64_t total = disk->GetTotalSectors();
  std::vector<uint64_t> candidates;
  if (total >= 1) candidates.push_back(total - 1);
  candidates.push_back(6);
  candidates.push_back(2081);
  std::vector<uint8_t> buffer(std::max<size_t>(4096, static_cast<size_t>(ss)));
  auto tryAt = [&](uint64_t lba) {
    std::fill(buffer.begin(), buffer.end(), 0);
    // The bound is tested here so that it also covers the sector number taken from the GPT, which
    // comes straight from the disk.
    if (lba >= total || !disk->ReadSectors(buffer.data(), lba, 1)) return false;
    if (std::memcmp(buffer.data(), "PRIVHEAD", 8) != 0) return false;
    std::memcpy(header, buffer.data(), sizeof header);
    return true;
  };
  for (uint64_t lba : candidates)
    if (tryAt(lba)) return true;
  uint64_t last = 0;
  return FindGptMetadataEnd(disk, last) && tryAt(last);
}

// The device's own letter goes first, then the one found through the volume's GUID; 0 means none.
void CLdmDatabase::GetDynamicVolumeDriveLetter(IDynamicDevice* device, const CLdmVolumeInfo& volume,
                                               CDynamicVolumeInfo& out) {
  out.DriveLetter = 0;
  if (!device) return;
  char letter = device->GetDriveLetter();
  if (!letter) letter = GetVolumeGuidDriveLetter(volume.Guid);
  out.DriveLetter = letter;
}

// Matches a disk record to an attached disk by the GUID text in its PRIVHEAD; only disks flagged
// dynamic take part. The result points into disks_ and is valid until that list changes.
const CLdmDatabase::DiskEntry* CLdmDatabase::FindMember(const CLdmDiskInfo& disk) const {
  const std::string mixed = disk.RawGuid ? GuidText(disk.Guid, true) : std::string();
  for (const DiskEntry& d : disks_) {
    if (!d.Dynamic || !d.HasHeader) continue;
    if (GuidTextEquals(d.Header.DiskGuid, disk.DiskId)) return &d;
    if (disk.RawGuid && GuidTextEquals(d.Header.DiskGuid, mixed.c_str())) return &d;
  }
  return nullptr;
}

// Makes one extent per partition, at most as many as the component announces. An absent disk still
// gives an extent, with its name but no device, so later steps can see what is missing. Failure
// shows as a non-empty why, not as the empty list.
DynamicExtentList CLdmDatabase::MakeExtents(const CLdmComponentInfo& component, int sectorSize, std::string& why) {
  DynamicExtentList list;
  const uint64_t divisor = sectorSize >= 512 ? static_cast<uint64_t>(sectorSize) / 512 : 1;
  uint64_t taken = 0;
  for (const CLdmPartitionInfo* p = component.FirstPartition; p && taken < component.Children; p = p->Next, ++taken) {
    CDynamicVolumeExtent e;
    // An absent column (kNone, all ones) becomes -1 through the 32-bit cut.
    e.Column = static_cast<int32_t>(static_cast<uint32_t>(p->Column));
    if (p->Disk) std::memcpy(e.MemberName, p->Disk->DiskId, sizeof e.MemberName - 1);
    const DiskEntry* member = p->Disk ? FindMember(*p->Disk) : nullptr;
    if (member) {
      e.MemberDisk = member->Disk;
      if (!CheckedAdd(p->Start, member->Header.LogicalDiskStart, e.FirstSector)) {
        why = Format("partition %" PRIu64 ": start %" PRIu64 " + logical disk start %" PRIu64 " passes 2^64",
                     p->ObjectId, p->Start, member->Header.LogicalDiskStart);
        return {};
      }
    }
    e.Offset = p->Offset / divisor;
    e.SectorCount = p->Size;
    list.push_back(e);
  }
  // Spanned pieces fall into volume order by offset, and pieces of equal offset into column order.
  // CompleteDescription relies on this, since it looks for the boot sector at the front extent.
  std::stable_sort(list.begin(), list.end(), [](const CDynamicVolumeExtent& a, const CDynamicVolumeExtent& b) {
    if (a.Offset != b.Offset) return a.Offset < b.Offset;
    return a.Column < b.Column;
  });
  return list;
}

// Settles the file system type and the size before any device is created from desc. On entry
// FileSystemType still holds the raw partition type byte, so it is converted first, and this must
// run only once per description. It fails only when a size overflows.
bool CLdmDatabase::CompleteDescription(int layoutCode, CDynamicVolumeDesc& desc, const DynamicExtentList& list,
                                       std::string& why) {
  desc.FileSystemType = GetFileSystemTypeFromPartitionType(static_cast<uint8_t>(desc.FileSystemType));
  std::vector<uint8_t> sector;
  auto readFirst = [&]() {
    if (list.empty() || !list.front().MemberDisk) return false;
    IStorageDevice* disk = list.front().MemberDisk;
    const int ss = disk->GetSectorSize();
    if (ss < 512 || ss > 65536) return false;
    sector.assign(std::max<size_t>(4096, static_cast<size_t>(ss)), 0);
    return disk->ReadSectors(sector.data(), list.front().FirstSector, 1) != 0;
  };
  if (readFirst()) {
    const int32_t type = GetFileSystemTypeFromBootSector(sector.data(), static_cast<size_t>(list.front().MemberDisk->GetSectorSize()));
    // What the boot sector shows outranks the partition type, which stays only when nothing is
    // recognised.
    if (type != FS_UNKNOWN) desc.FileSystemType = type;
  }
  const bool allThere = !list.empty() && std::all_of(list.begin(), list.end(), [](const CDynamicVolumeExtent& e) {
    return e.MemberDisk && e.MemberDisk->GetTotalSectors() >= e.SectorCount;
  });
  if (allThere) {
    uint64_t sum = 0;
    for (const CDynamicVolumeExtent& e : list)
      if (!CheckedAdd(sum, e.SectorCount, sum)) {
        why = "the extents' sizes add up past 2^64";
        return false;
      }
    if (layoutCode == DVT_RAID5) {
      const uint64_t n = list.size();
      // One extent's worth of n holds parity: three extents of 1000 sectors give 3000 * 2 / 3 =
      // 2000. Multiplying first avoids a rounding loss, at the price of the overflow check.
      if (!CheckedMul(sum, n - 1, sum)) {
        why = "the RAID-5 size passes 2^64";
        return false;
      }
      sum /= n;
    }
    desc.TotalSectors = sum;
    return true;
  }
  // A member is missing: the boot sector tells the size, else the database's size stands.
  if (readFirst()) {
    const uint64_t size = GetVolumeSizeFromBootSector(sector.data(), static_cast<size_t>(list.front().MemberDisk->GetSectorSize()),
                                                      desc.FileSystemType);
    if (size) desc.TotalSectors = size;
  }
  return true;
}

// Returns null with the reason in why. Pass why empty: after MakeExtents any text in it is taken
// as a failure.
std::unique_ptr<IDynamicDevice> CLdmDatabase::BuildVolume(const CLdmVolumeInfo& volume, int sectorSize,
                                                          const char* diskGroupName, std::string& why) {
  CDynamicVolumeDesc desc;
  desc.FileSystemType = volume.PartitionType;
  desc.TotalSectors = volume.Size;
  std::memcpy(desc.VolumeName, volume.Name, sizeof desc.VolumeName - 1);
  if (diskGroupName) std::strncpy(desc.DiskGroupName, diskGroupName, sizeof desc.DiskGroupName - 1);

  const CLdmComponentInfo* c1 = volume.FirstComponent;
  const CLdmComponentInfo* c2 = c1 ? c1->Next : nullptr;
  if (!c1) {
    why = "no component";
    return nullptr;
  }
  DynamicExtentList list1 = MakeExtents(*c1, sectorSize, why);
  if (!why.empty()) return nullptr;
  DynamicExtentList list2;
  if (c2) {
    list2 = MakeExtents(*c2, sectorSize, why);
    if (!why.empty()) return nullptr;
  }

  int code = 0;
  // The order of these tests matters. A mirror's components have layouts of their own, so the
  // number of components must decide before the first one's layout does.
  if (volume.VolumeType == 4) {
    code = DVT_RAID5;
  } else if (volume.Children > 1) {
    code = DVT_MIRROR;
  } else if (c1->Layout == 1) {
    code = DVT_STRIPPED;
  } else if (c1->Layout == 2) {
    code = c1->Children > 1 ? DVT_SPANNED : DVT_SIMPLE;
  } else if (c1->Layout == 3) {
    code = DVT_RAID5;
  }
  if (!code) {
    why = "no layout";
    return nullptr;
  }
  if (!CompleteDescription(code, desc, list1, why)) return nullptr;

  std::unique_ptr<IDynamicDevice> device;
  switch (code) {
    case DVT_MIRROR: {
      // Builds one side of the mirror from its component's own layout. It gives null for an absent
      // component or a layout that is neither 1 nor 2, and the mirror is then created with that
      // side null.
      auto plex = [&](const CLdmComponentInfo* c, const DynamicExtentList& list) -> std::unique_ptr<IDynamicDevice> {
        if (!c) return nullptr;
        if (c->Layout == 1) return CreateStripedVolumeDevice(DVT_MIRROR, desc, list);
        if (c->Layout == 2)
          return c->Children < 2 ? CreateSimpleVolumeDevice(DVT_MIRROR, desc, list)
                                 : CreateSpannedVolumeDevice(DVT_MIRROR, desc, list);
        return nullptr;
      };
      device = CreateMirrorVolumeDevice(DVT_MIRROR, desc, plex(c1, list1), plex(c2, list2));
      break;
    }
    case DVT_STRIPPED: device = CreateStripedVolumeDevice(code, desc, list1); break;
    case DVT_SPANNED: device = CreateSpannedVolumeDevice(code, desc, list1); break;
    case DVT_SIMPLE: device = CreateSimpleVolumeDevice(code, desc, list1); break;
    case DVT_RAID5: device = CreateRaid5VolumeDevice(code, desc, list1); break;
    default: break;
  }
  if (!device) {
    const size_t present = std::count_if(list1.begin(), list1.end(), [](const CDynamicVolumeExtent& e) { return e.MemberDisk; });
    why = Format("too few member disks (%zu of %zu)", present, list1.size());
  }
  return device;
}

// Stores only a plain pointer to the device; the caller keeps ownership. The analysis of the
// contents may replace the file system type, so it must come before the label is read with that
// type.
void CLdmDatabase::AddDynamicVolumeInfo(IDynamicDevice* device, const CLdmVolumeInfo& volume,
                                        std::vector<CDynamicVolumeInfo>& out) {
  CDynamicVolumeInfo info;
  info.Device = device;
  info.TotalSectors = device->GetTotalSectors();
  GetDynamicVolumeDriveLetter(device, volume, info);
  info.FileSystemType = device->GetFileSystemType();
  const VolumeAnalysis analysis = AnalyzeVolumeAt(device, 0, info.TotalSectors);
  if (analysis.Recognised()) info.FileSystemType = analysis.FileSystemType;
  ReadDynamicVolumeLabel(device, info.FileSystemType, info.Label);
  std::string name;
  GetDynamicVolumeTypeName(device->GetVolumeType(), name);
  std::strncpy(info.VolumeTypeName, name.c_str(), sizeof info.VolumeTypeName - 1);
  out.push_back(info);
}

namespace {

// Whether an extent of one volume covers a sector of an extent of the other on the same disk.
bool SharesSectors(IDynamicDevice* a, IDynamicDevice* b) {
  if (!a || !b) return false;
  std::vector<const CDynamicVolumeExtent*> mine, theirs;
  a->GetMemberExtents(mine);
  b->GetMemberExtents(theirs);
  for (const CDynamicVolumeExtent* e : mine) {
    for (const CDynamicVolumeExtent* t : theirs) {
      // Without a device the extents can be compared by member name only, so volumes on an absent
      // disk are still checked against each other.
      const bool sameDisk = e->MemberDisk ? e->MemberDisk == t->MemberDisk
                                          : std::strncmp(e->MemberName, t->MemberName, sizeof e->MemberName) == 0;
      if (!sameDisk || e->SectorCount == 0 || t->SectorCount == 0) continue;
      // Both hold the later start (no sum that could wrap on hostile numbers).
      const uint64_t later = std::max(e->FirstSector, t->FirstSector);
      // Extents 100..149 and 140..159 meet: the later start is 140, 40 is below 50 and 0 below 20.
      // Were the second to start at 150, 50 would not be below 50, so neighbours do not count as
      // sharing.
      if (later - e->FirstSector < e->SectorCount && later - t->FirstSector < t->SectorCount) return true;
    }
  }
  return false;
}

}  // namespace

// Appends to out and devices, and returns the size of out, earlier entries included. Entries of
// out point to objects owned by devices, so devices must live as long as out is used.
int CLdmDatabase::BuildDynamicVolumes(const std::vector<LdmDisk>& disks, std::vector<CDynamicVolumeInfo>& out,
                                      std::vector<std::unique_ptr<IDynamicDevice>>& devices) {
  // One PRIVHEAD read per disk: the member search and each disk's own database use it.
  disks_.clear();
  for (const LdmDisk& d : disks) {
    DiskEntry e;
    e.Disk = d.Device;
    e.Dynamic = d.Dynamic;
    e.Index = d.Index;
    uint8_t header[kPrivHeadBytes];
    // The order of the conditions keeps a null device from being searched; such a disk stays in
    // the list without a header.
    e.HasHeader = d.Device && FindPrivateHeader(d.Device, header) && ParsePrivateHeader(header, sizeof header, e.Header);
    disks_.push_back(e);
  }

  for (const DiskEntry& current : disks_) {
    if (!current.HasHeader) continue;
    IStorageDevice* disk = current.Disk;
    const int ss = disk->GetSectorSize();
    const uint64_t total = disk->GetTotalSectors();
    const uint64_t start = current.Header.ConfigStart;
    // The test for fewer than 3 sectors comes before total - 2, which would wrap otherwise. Past
    // this check at least one sector remains to read.
    if (ss < 512 || ss > 65536 || total < 3 || start >= total - 2) {
      LogInfo("LDM: disk %d: database start %" PRIu64 " leaves no database on %" PRIu64 " sectors", current.Index, start,
              total);
      continue;
    }
    uint64_t length = std::min<uint64_t>(total - start - 2, kMaxDatabaseSectors);
    length = std::min<uint64_t>(length, kMaxDatabaseBytes / static_cast<uint64_t>(ss));
    std::vector<uint8_t> area(static_cast<size_t>(length) * static_cast<size_t>(ss));
    if (!disk->ReadSectors(area.data(), start, length)) {
      LogInfo("LDM: disk %d: database at sector %" PRIu64 " (%" PRIu64 " sectors) cannot be read", current.Index, start,
              length);
      continue;
    }
    LdmRecordSet records;
    ParseLdmDatabase(area.data(), area.size(), ss, records);
    // The records hold copies, so the raw area, up to 8 MiB, is released before the volumes are
    // built and analysed.
    area = std::vector<uint8_t>();
    for (const std::string& line : records.Dropped) LogInfo("LDM: disk %d: %s", current.Index, line.c_str());
    LinkLdmRecords(records);

    // A named volume of more components goes first: a record that only repeats a piece of a
    // volume (nameless, one component over some of its partitions) then finds its extents taken.
    std::vector<const CLdmVolumeInfo*> order;
    for (const auto& volume : records.Volumes) order.push_back(volume.get());
    std::stable_sort(order.begin(), order.end(), [](const CLdmVolumeInfo* a, const CLdmVolumeInfo* b) {
      const bool namedA = a->Name[0] != 0, namedB = b->Name[0] != 0;
      if (namedA != namedB) return namedA;
      return a->Children > b->Children;
    });
    for (const CLdmVolumeInfo* volume : order) {
      // Filled by whichever step fails first, this text becomes the reason in the log line below.
      std::string why = WhyUnusable(*volume);
      std::unique_ptr<IDynamicDevice> device;
      if (why.empty()) device = BuildVolume(*volume, ss, current.Header.DiskGroupName, why);
      if (!device) {
        LogInfo("LDM: disk %d: volume %" PRIu64 " \"%.128s\" dropped: %s", current.Index, volume->ObjectId,
                volume->Name, why.c_str());
        continue;
      }
      // Every disk of a group carries the same database: keep each volume from its first disk.
      const bool known = std::any_of(out.begin(), out.end(), [&](const CDynamicVolumeInfo& v) {
        auto* other = static_cast<IDynamicDevice*>(v.Device);
        return other == device.get() || device->IsSameVolume(other);
      });
      if (known) continue;
      // Sectors of a disk belong to one volume: a component or extent of a volume already
      // assembled makes no target of its own, whose search would only fail.
      const auto taken = std::find_if(out.begin(), out.end(), [&](const CDynamicVolumeInfo& v) {
        return SharesSectors(device.get(), static_cast<IDynamicDevice*>(v.Device));
      });
      if (taken != out.end()) {
        LogInfo("LDM: disk %d: volume %" PRIu64 " \"%.128s\" dropped: its sectors belong to \"%.128s\"", current.Index,
                volume->ObjectId, volume->Name, taken->Label);
        continue;
      }
      // The entry is made while device still owns the object; moving the unique_ptr afterwards
      // does not change the object's address, so the stored pointer stays good.
      AddDynamicVolumeInfo(device.get(), *volume, out);
      devices.push_back(std::move(device));
    }
  }
  // The entries borrow the caller's disk pointers, so none are kept beyond this call.
  disks_.clear();
  return static_cast<int>(out.size());
}
