/*
 * Moves a scan target between its in-memory record and its 1277 stored bytes, and composes the
 * texts that go with it. SetExtent gives present extents a non-zero token, PackDiskVolumeInfo
 * writes tokens in place of pointers, and UnpackDiskVolumeInfo restores the tokens with null
 * devices. GetExtentCount looks at tokens alone, so it works on fresh and reloaded records alike.
 */
#include "storage/ScanTarget.h"

#include <cstring>

#include "platform/ByteReader.h"
#include "platform/Text.h"

namespace {

// The fields before it take 17 + 100 + 4 + 4 = 125 bytes; 32 extents of 20 bytes then end at 765,
// and 512 bytes of disk text end at 1277. Changing one size moves everything after it.
constexpr size_t kExtentsOffset = 125;
constexpr size_t kExtentSize = 20;
constexpr size_t kDiskTextOffset = 765;

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void CDiskVolumeInfo::SetExtent(int i, uint64_t start, uint64_t count, IStorageDevice* disk,
                                int driveIndex) {
  if (i < 0 || i >= kMaxVolumeExtents) return;
  CDiskVolumeExtent& e = Extents[i];
  e.StartSector = start;
  e.SectorCount = count;
  e.Disk = disk;
  // Never 0 for a present extent: the loader counts extents by their non-zero disk fields.
  e.DiskToken = driveIndex >= 0 ? static_cast<uint32_t>(driveIndex) + 1 : 0xFFFFFFFFu;
  if (i == 0) DeviceToken = e.DiskToken;
}

std::string CDiskVolumeInfo::LabelText() const {
  return std::string(Label, strnlen(Label, sizeof Label));
}

void CDiskVolumeInfo::SetLabel(const std::string& text) {
  // Clearing first keeps the tail of a longer earlier label out of the stored bytes.
  std::memset(Label, 0, sizeof Label);
  const std::string_view cut = TruncateUtf8(text, sizeof Label - 1);
  std::memcpy(Label, cut.data(), cut.size());
}

std::string CDiskVolumeInfo::DiskTextString() const {
  return std::string(DiskText, strnlen(DiskText, sizeof DiskText));
}

// Extents must be filled without gaps: with 0 and 2 set but not 1, the count is 1.
int GetExtentCount(const CDiskVolumeInfo& record) {
  int n = 0;
  while (n < kMaxVolumeExtents && record.Extents[n].DiskToken != 0) ++n;
  return n;
}

void PackDiskVolumeInfo(const CDiskVolumeInfo& r, uint8_t out[kDiskVolumeInfoSize]) {
  std::memset(out, 0, kDiskVolumeInfoSize);
  PutU32(out + 0, r.Kind);
  PutU32(out + 4, r.DeviceToken);
  PutU32(out + 8, r.VolumeClass);
  PutU32(out + 12, static_cast<uint32_t>(r.FileSystemType));
  out[16] = r.DriveLetter;
  std::memcpy(out + 17, r.Label, kVolumeLabelSize);
  std::memcpy(out + 117, r.Reserved, sizeof r.Reserved);
  PutU32(out + 121, r.UsbFlag);
  // Absent extents are written too, because an image path may lie in them: byte 280 is 155 bytes
  // into this area, so byte 15 of extent 7, the top byte of its SectorCount.
  for (int i = 0; i < kMaxVolumeExtents; ++i) {
    uint8_t* p = out + kExtentsOffset + static_cast<size_t>(i) * kExtentSize;
    PutU64(p, r.Extents[i].StartSector);
    PutU64(p + 8, r.Extents[i].SectorCount);
    PutU32(p + 16, r.Extents[i].DiskToken);
  }
  std::memcpy(out + kDiskTextOffset, r.DiskText, kDiskTextSize);
}

bool UnpackDiskVolumeInfo(const uint8_t* data, size_t size, CDiskVolumeInfo& out) {
  if (!data || size < kDiskVolumeInfoSize) return false;
  out = CDiskVolumeInfo{};
  // The fields are read strictly in sequence, so order and widths must match PackDiskVolumeInfo.
  // The size check above covers them all, so the single reads are not tested.
  ByteReader r(data, kDiskVolumeInfoSize);
  uint32_t fsType = 0;
  r.u32le(out.Kind);
  r.u32le(out.DeviceToken);
  r.u32le(out.VolumeClass);
  r.u32le(fsType);
  out.FileSystemType = static_cast<int32_t>(fsType);
  r.u8(out.DriveLetter);
  r.copy(out.Label, kVolumeLabelSize);
  r.copy(out.Reserved, sizeof out.Reserved);
  r.u32le(out.UsbFlag);
  for (CDiskVolumeExtent& e : out.Extents) {
    r.u64le(e.StartSector);
    r.u64le(e.SectorCount);
    r.u32le(e.DiskToken);
  }
  r.copy(out.DiskText, kDiskTextSize);
  return true;
}

std::string BuildDiskText(const std::string& vendor, const std::string& product,
                          const std::string& busTypeName) {
  const bool hasVendor = !vendor.empty() && vendor[0] != '(';
  std::string text = hasVendor ? vendor + "  " + product + "  " + busTypeName
                               : product + "  " + busTypeName;
  return std::string(TruncateUtf8(text, kMaxOneDiskTextBytes));
}

bool AppendDiskText(char (&field)[kDiskTextSize], const std::string& text) {
  const size_t used = strnlen(field, kDiskTextSize);
  const bool first = used == 0;
  const size_t need = (first ? 0 : 1) + text.size();
  // One byte stays for the terminator. Ten texts of 49 bytes with nine newlines use 499; an
  // eleventh would make 549, over 511, and leaves the field unchanged.
  if (used + need > kDiskTextSize - 1) return false;
  size_t at = used;
  if (!first) field[at++] = '\n';
  std::memcpy(field + at, text.data(), text.size());
  field[at + text.size()] = '\0';
  return true;
}

std::string& GetDynamicVolumeTypeName(int32_t code, std::string& out) {
  switch (code) {
    case DVT_SIMPLE: out = "SIMPLE"; break;
    case DVT_MIRROR: out = "MIRROR"; break;
    case DVT_SPANNED: out = "SPANNED"; break;
    case DVT_STRIPPED: out = "STRIPPED"; break;
    case DVT_RAID5: out = "RAID5"; break;
    default: out = "UNKNOWN"; break;
  }
  return out;
}

std::string& GetFileSystemName(int32_t type, std::string& out) {
  // The position is the code: partition type 0x0B maps to 2, "FAT32" here, while 8 falls outside
  // and gives "UNKNOWN".
  static const char* const kNames[] = {"FAT12", "FAT16", "FAT32", "NTFS", "EXT2", "EXT3"};
  out = type >= 0 && type <= 5 ? kNames[type] : "UNKNOWN";
  return out;
}

int32_t GetFileSystemTypeFromPartitionType(uint8_t t) {
  switch (t) {
    case 0x01: case 0x11:
      return 0;
    case 0x04: case 0x06: case 0x0E: case 0x14: case 0x16: case 0x1E:
      return 1;
    case 0x0B: case 0x0C: case 0x1B:
      return 2;
    case 0x07: case 0x17:
      return 3;
    case 0x82: case 0x83: case 0x85: case 0x8E: case 0x92: case 0x93:
      return 4;
    default:
      return 8;
  }
}
