/*
 * Turns the drives that open into a disk list, then the disk list into scan targets.
 * CollectAllDisk runs first and fills the list; the combined collector then makes a basic pass and
 * a dynamic pass over it, both appending to the same TargetLists, and sorts the records. A record
 * holds plain pointers to its device and its parent disks, so TargetDevices and the disk list must
 * outlive the records. Sorting reorders Targets alone: a target finds its device by pointer, not
 * by position in TargetDevices.
 */
#include "storage/TargetCollection.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/Clock.h"
#include "platform/DriveTable.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/UsageReporter.h"
#include "storage/LdmDatabase.h"

namespace {

// Both the length of the summaries array and the bound of the drive loop, so one summary per index
// can never overrun the array.
constexpr int kMaxCollectedDisks = 32;
constexpr uint32_t kBusTypeUsb = 7;

// Built on the first call and kept, so the reference stays valid for callers.
const std::string& Separator() {
  static const std::string line(106, '-');
  return line;
}

char LetterOrStar(uint8_t letter) { return letter ? static_cast<char>(letter) : '*'; }

// Clears the whole record first, so whatever the product name does not fill stays zero. strnlen
// bounds the read when the name fills its field without a terminator.
void FillSummary(DiskSummary& s, const CDiskInfo& info, uint64_t total, uint32_t bytesPerSector) {
  std::memset(&s, 0, sizeof s);
  const std::u16string product =
      Utf8ToUtf16(std::string_view(info.Product, strnlen(info.Product, sizeof info.Product)));
  // A longer name is cut to 255 UTF-16 units.
  const size_t n = std::min<size_t>(product.size(), 255);
  std::copy(product.begin(), product.begin() + static_cast<ptrdiff_t>(n), s.Product);
  s.TotalSectors = total;
  s.BytesPerSector = bytesPerSector;
  s.BusType = static_cast<uint32_t>(info.BusType);
}

}  // namespace

std::string DiskTextOf(const CDiskInfo& info) {
  // Taking the field as an array reference makes the compiler reject one of another size, so the
  // strnlen bound always fits the field.
  auto text = [](const char (&field)[kDiskInfoTextSize]) {
    return std::string(field, strnlen(field, kDiskInfoTextSize));
  };
  return BuildDiskText(text(info.Vendor), text(info.Product), text(info.BusTypeName));
}

void CCollectAllDisk::CollectAllDisk(DiskList& disks) {
  LogInfo("%s", Separator().c_str());
  LogInfo("Disk    TotalSectors       Cylinders    Heads    Sectors/Track     DIskInfo");
  // Comes before drives are opened by index; CollectBasicVolume later looks up drive entries by
  // the same numbers.
  RefreshDriveTable();

  DiskSummary summaries[kMaxCollectedDisks];
  std::memset(summaries, 0, sizeof summaries);
  // Counts the open drives apart from the index, so summaries has no gaps: with only drives 0 and
  // 3 open, they fill entries 0 and 1. A position in disks likewise need not equal the drive
  // index.
  int filled = 0;
  for (int index = 0; index < kMaxCollectedDisks; ++index) {
    auto disk = std::make_unique<CDiskDevice>(index);
    if (!disk->IsOpen()) continue;
    // The result of the geometry query is not checked; fields it leaves untouched are logged as 0.
    DISK_GEOMETRY geometry{};
    disk->GetDriveGeometry(&geometry);
    CDiskInfo info;
    disk->GetDiskInfo(&info);
    const std::string text = DiskTextOf(info);
    const uint64_t total = disk->GetTotalSectors();
    LogInfo("%d  %16" PRId64 "  %10" PRId64 "  %10d   %16d   %30s", disk->GetDiskIndex(),
            static_cast<int64_t>(total), geometry.Cylinders,
            static_cast<int>(geometry.TracksPerCylinder),
            static_cast<int>(geometry.SectorsPerTrack), text.c_str());
    FillSummary(summaries[filled++], info, total, geometry.BytesPerSector);
    disks.push_back(std::move(disk));
  }
  if (filled > 0) {
    // Whatever the reporter does must not end the collection.
    try {
      GetUsageReporter().ReportDisks(summaries, filled);
    } catch (...) {
    }
  }
  LogInfo("%s", Separator().c_str());
}

CDiskVolumeInfo MakeBasicTarget(const CBasicPartitionInfo& partition, CDiskDevice& disk,
                                const CDiskInfo& info) {
  CDiskVolumeInfo r;
  r.Kind = 0;
  // Borrowed: the partition still owns the device until the caller moves it to TargetDevices.
  r.Device = partition.Device.get();
  r.VolumeClass = 0;
  r.FileSystemType = partition.FileSystemType;
  r.DriveLetter = static_cast<uint8_t>(partition.DriveLetter);
  std::memcpy(r.Label, partition.Label, sizeof r.Label);
  r.Label[sizeof r.Label - 1] = '\0';
  r.UsbFlag = static_cast<uint32_t>(info.BusType) == kBusTypeUsb ? 1 : 0;
  // Without a device there is no start sector or length to take, and the record gets no extent
  // from here.
  if (partition.Device)
    r.SetExtent(0, partition.Device->GetStartSector(), partition.Device->GetParentSectorCount(), &disk,
                disk.GetDiskIndex());
  const std::string text = DiskTextOf(info);
  // Cuts the text to leave the last byte of DiskText alone; no terminator is written here.
  std::memcpy(r.DiskText, text.data(), std::min(text.size(), sizeof r.DiskText - 1));
  return r;
}

void CCollectBasicVolume::CollectBasicVolume(const DiskList& disks, TargetLists& out) {
  LogInfo("-----------------------------begin collect basic volume-----------------------------------");
  LogInfo("DriverLetter   FileSystem  StartSector     TotalSectors     ParentDisk: Disk      VolumeLabel");
  for (const auto& disk : disks) {
    PartitionList partitions;
    EnumeratePartitions(disk.get(), partitions);
    if (partitions.empty()) continue;
    const DriveEntry entry = GetDriveEntry(disk->GetDiskIndex());
    // Letters go to the disk's whole partition list before any target is made, because
    // MakeBasicTarget copies the letter. A drive that is not a block device passes an empty name.
    AssignBasicDriveLetters(entry.kind == DriveKind::Block ? entry.sysName : std::string(),
                            disk->GetSectorSize(), partitions);
    CDiskInfo info;
    disk->GetDiskInfo(&info);
    for (auto& p : partitions) {
      // Past this check MakeBasicTarget has set extent 0, which the log line and the mount key
      // below read.
      if (!p->Device) continue;
      CDiskVolumeInfo r = MakeBasicTarget(*p, *disk, info);
      std::string fsName;
      GetFileSystemName(r.FileSystemType, fsName);
      LogInfo("%c  %16s  %16" PRId64 "  %16" PRId64 "  %16d  %20s", LetterOrStar(r.DriveLetter),
              fsName.c_str(), static_cast<int64_t>(r.Extents[0].StartSector),
              static_cast<int64_t>(r.Extents[0].SectorCount), disk->GetDiskIndex(),
              r.LabelText().c_str());
      // Keyed by disk and start sector, so the entry is still found after the targets are sorted;
      // a second partition with the same key would replace the first.
      out.Mounts[{disk->GetDiskIndex(), r.Extents[0].StartSector}] =
          TargetMountInfo{p->MountPoint, p->DevicePath, p->MountFsType, r.UsbFlag};
      out.Targets.push_back(r);
      // Last, as it empties p->Device. The device object itself does not move, so r.Device in the
      // record just stored still points to it.
      out.TargetDevices.push_back(std::move(p->Device));
    }
  }
  LogInfo("-----------------------------end collect basic volume-----------------------------------");
}

CDiskVolumeInfo MakeDynamicTarget(const CDynamicVolumeInfo& volume, const DiskList& disks,
                                  const std::vector<std::string>& diskTexts) {
  CDiskVolumeInfo r;
  r.Kind = 0;
  r.Device = volume.Device;
  r.VolumeClass = 1;
  r.FileSystemType = volume.FileSystemType;
  r.DriveLetter = static_cast<uint8_t>(volume.DriveLetter);
  std::memcpy(r.Label, volume.Label, sizeof r.Label);
  r.Label[sizeof r.Label - 1] = '\0';
  r.UsbFlag = 0;
  std::vector<const CDynamicVolumeExtent*> extents;
  // A device that is not an IDynamicDevice leaves the list empty, and the target is returned
  // without extents.
  if (auto* dynamic = dynamic_cast<IDynamicDevice*>(volume.Device)) dynamic->GetMemberExtents(extents);
  int next = 0;
  for (const CDynamicVolumeExtent* e : extents) {
    // next counts the extents stored, not those seen: with member disks A, none, B, the extents of
    // A and B take slots 0 and 1. A member disk that is not in disks takes no slot either.
    if (!e->MemberDisk || next >= kMaxVolumeExtents) continue;
    for (size_t d = 0; d < disks.size(); ++d) {
      if (disks[d].get() != e->MemberDisk) continue;
      r.SetExtent(next++, e->FirstSector, e->SectorCount, e->MemberDisk, disks[d]->GetDiskIndex());
      AppendDiskText(r.DiskText, diskTexts[d]);
      break;
    }
  }
  return r;
}

void CCollectDynamicVolume::CollectDynamicVolume(const DiskList& disks, TargetLists& out) {
  LogInfo("-----------------------------begin collect dynamic volume-----------------------------------");
  LogInfo("DriverLetter   FileSystem   DynamicVolumeType   TotalSectors       VolumeLabel      ParentDiskInfo");
  std::vector<LdmDisk> ldmDisks;
  std::vector<std::string> texts;
  // Every disk is passed on, dynamic or not, with a flag telling which. texts grows in step with
  // disks, as MakeDynamicTarget uses one index for both.
  for (const auto& disk : disks) {
    ldmDisks.push_back(LdmDisk{disk.get(), disk->IsDynamic() != 0, disk->GetDiskIndex()});
    CDiskInfo info;
    disk->GetDiskInfo(&info);
    texts.push_back(DiskTextOf(info));
  }
  std::vector<CDynamicVolumeInfo> volumes;
  std::vector<std::unique_ptr<IDynamicDevice>> devices;
  CLdmDatabase().BuildDynamicVolumes(ldmDisks, volumes, devices);
  for (const CDynamicVolumeInfo& volume : volumes) {
    if (!volume.Device) continue;
    CDiskVolumeInfo r = MakeDynamicTarget(volume, disks, texts);
    std::string fsName;
    GetFileSystemName(r.FileSystemType, fsName);
    LogInfo("%c  %16s  %16s  %16" PRId64 "  %20s  %50s", LetterOrStar(r.DriveLetter), fsName.c_str(),
            volume.VolumeTypeName, static_cast<int64_t>(volume.Device->GetTotalSectors()), r.LabelText().c_str(),
            r.DiskTextString().c_str());
    out.Targets.push_back(r);
  }
  // Ownership passes on only after the loop has used the volumes' device pointers; moving the
  // unique_ptrs leaves the devices at their addresses, so the targets stay valid.
  for (auto& device : devices) out.TargetDevices.push_back(std::move(device));
  LogInfo("-----------------------------end collect dynamic volume-------------------------------------");
}

void CCollectAllBasicPartitionandDynamicVolume::CollectAllBasicPartitionandDynamicVolume(
    const DiskList& disks, TargetLists& out) {
  if (disks.empty()) return;
  CElapsedTimeTracer tracer(
      "CCollectAllBasicPartitionandDynamicVolume::CollectAllBasicPartitionandDynamicVolume");
  // Basic before dynamic decides ties: the sort is stable, so a basic target precedes a dynamic
  // one with the same letter, and likewise among those without one.
  CCollectBasicVolume().CollectBasicVolume(disks, out);
  CCollectDynamicVolume().CollectDynamicVolume(disks, out);
  CElapsedTimeTracer sortTracer("CCollectAllBasicPartitionandDynamicVolume::sort");
  sort(out.Targets);
}

// No letter is 0 and so sorts to the front; each rotation then moves one such target to the end.
// Letters 0, D, 0, C sort to 0, 0, C, D, and two rotations give C, D, 0, 0. The limit on moves
// ends the loop when no target has a letter; a full round of rotations restores their order.
void CCollectAllBasicPartitionandDynamicVolume::sort(std::vector<CDiskVolumeInfo>& targets) {
  std::stable_sort(targets.begin(), targets.end(),
                   [](const CDiskVolumeInfo& a, const CDiskVolumeInfo& b) {
                     return static_cast<int8_t>(a.DriveLetter) < static_cast<int8_t>(b.DriveLetter);
                   });
  // Targets without a letter sorted first; move them behind the lettered ones, keeping order.
  for (size_t moves = 0; moves < targets.size() && targets.front().DriveLetter == 0; ++moves)
    std::rotate(targets.begin(), targets.begin() + 1, targets.end());
}
