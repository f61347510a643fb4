#include "storage/DiskDevice.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstring>
#include <set>
#include <vector>

#include "platform/ByteReader.h"
#include "platform/Log.h"
#include "storage/ScanSettings.h"

namespace {

// A geometry's bytes per sector as the device uses it: sizes that are no multiple of 512 (and
// sizes beyond what any drive uses) fall back to 512.
int UsableSectorSize(uint32_t bytesPerSector) {
  if (bytesPerSector % 512 != 0 || bytesPerSector > 65536) return 512;
  return static_cast<int>(bytesPerSector);
}

// The LDM partition names of a GPT entry, compared as UTF-16LE bytes.
constexpr char16_t kLdmMetadataName[] = u"LDM metadata partition";
constexpr char16_t kLdmDataName[] = u"LDM data partition";

bool NameMatches(const uint8_t* name, const char16_t* expected, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) {
    char16_t c = expected[i / 2];
    uint8_t b = (i % 2 == 0) ? static_cast<uint8_t>(c & 0xFF) : static_cast<uint8_t>(c >> 8);
    if (name[i] != b) return false;
  }
  return true;
}

}  // namespace

CDiskDevice::CDiskDevice(int index) : m_index(index), m_entry(GetDriveEntry(index)) {
  Open();
}

CDiskDevice::~CDiskDevice() { Close(); }

int CDiskDevice::GetDiskIndex() const { return (m_index >= 0 && m_index <= 20) ? m_index : -1; }

int CDiskDevice::Open() {
  if (m_index < 0 || m_index > kMaxDiskIndex) return 0;
  CCriticalLockGuard guard(&m_readLock);
  return OpenLocked();
}

int CDiskDevice::OpenLocked() {
  SetDrive(nullptr);
  m_open = false;
  std::unique_ptr<IDrive> drive = OpenDrive(m_entry);
  if (!drive) return 0;
  // The sizes cached at the first open belong to what the path named then.
  DriveFileId id = drive->FileId();
  if (m_haveFileId && !(id == m_fileId)) {
    LogInfo("--------------Vmt:Disk Device %d: %s now names another device; not reopened",
            m_index, m_entry.path.c_str());
    return 0;
  }
  if (!m_haveFileId) {
    m_fileId = id;
    m_haveFileId = true;
  }
  SetDrive(std::move(drive));
  m_open = true;
  int sectorSize = GetSectorSize();
  uint64_t total = GetTotalSectors();
  m_dynamic = IsDynamicDisk(total, sectorSize);
  return 1;
}

int CDiskDevice::Close() {
  CCriticalLockGuard guard(&m_readLock);
  SetDrive(nullptr);
  m_open = false;
  return 1;
}

void CDiskDevice::SetDrive(std::shared_ptr<IDrive> drive) {
  std::lock_guard<std::mutex> lock(m_driveMutex);
  m_drive = std::move(drive);
}

int CDiskDevice::GetDriveGeometry(DISK_GEOMETRY* out) {
  std::shared_ptr<IDrive> drive;
  {
    std::lock_guard<std::mutex> lock(m_driveMutex);
    drive = m_drive;
  }
  if (!drive || !out) return 0;
  return drive->GetGeometry(out) ? 1 : 0;
}

int CDiskDevice::GetSectorSize() {
  int cached = m_cachedSectorSize.load();
  if (cached > 0) return cached;
  CCriticalLockGuard guard(&m_readLock);
  if (!m_drive) return 0;
  DISK_GEOMETRY g;
  int size = 512;
  if (m_drive->GetGeometry(&g)) {
    size = g.BytesPerSector % 512 != 0 ? 512 : static_cast<int>(g.BytesPerSector);
    if (g.BytesPerSector > 65536) size = 512;
  }
  m_cachedSectorSize = size;
  return size;
}

uint64_t CDiskDevice::GetTotalSectors() {
  uint64_t cached = m_cachedTotal.load();
  if (cached > 0) return cached;
  CCriticalLockGuard guard(&m_readLock);
  if (!m_drive) return 0;
  DISK_GEOMETRY g;
  if (!m_drive->GetGeometry(&g)) return 0;

  const int sectorSize = UsableSectorSize(g.BytesPerSector);
  m_cachedSectorSize = sectorSize;
  m_badSectors.SetSectorSize(sectorSize);

  const uint64_t track = uint64_t{g.TracksPerCylinder} * g.SectorsPerTrack;
  const uint64_t geometryTotal = static_cast<uint64_t>(g.Cylinders) * track;
  uint64_t total = geometryTotal;
  uint64_t length = 0;
  if (m_drive->GetLengthBytes(&length) && length / static_cast<uint64_t>(sectorSize) >= geometryTotal) {
    total = length / static_cast<uint64_t>(sectorSize);
  } else {
    // The length is missing or short of the geometry: ask the drive for its capacity, and
    // believe it only within one cylinder above the geometry.
    for (int target = 0; target <= 1; ++target) {
      uint64_t capacity = 0;
      if (!m_drive->ReadCapacity(target, &capacity)) capacity = 0;
      if (capacity != 0 && capacity > geometryTotal && capacity < geometryTotal + track) {
        total = capacity;
        break;
      }
    }
  }
  m_cachedTotal = total;
  m_badSectors.SetTotalSectors(total);
  return total;
}

int CDiskDevice::GetNotReadyCount() {
  CCriticalLockGuard guard(&m_readLock);
  return m_notReadyCount;
}

int CDiskDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  // A drive reads at a position of its own for each read, so reads on several threads go side
  // by side (the read-ahead of a deep scan reads two blocks at once); the bad-sector map locks
  // its own ranges. Only a drive that is not ready takes the read lock, to be reopened there.
  int result = 0;
  bool notReady = false;
  if (!m_reopening.load()) {
    std::shared_ptr<IDrive> drive;
    {
      std::lock_guard<std::mutex> lock(m_driveMutex);
      drive = m_drive;
    }
    uint32_t error = 0;
    result = m_badSectors.ReadSector(drive.get(), buffer, first, count, GetScanSettings().bSkipBadSectors, &error);
    if (error == kDriveErrorReadFault) CheckStillThere(drive.get());
    if (drive && error != kDriveErrorNotReady) {
      m_notReadyCount = 0;
      return result;
    }
    notReady = drive != nullptr;
  }

  CCriticalLockGuard guard(&m_readLock);
  // Reads made by the dynamic-disk test of a not-ready reopen are single attempts: a drive that
  // stays not ready would otherwise reopen inside the reopen without end.
  const bool nested = m_reopening;
  for (int attempt = 0; attempt < kMaxNotReadyRetries; ++attempt) {
    uint32_t error = kDriveErrorNotReady;
    // The read above counts as the first attempt: it found the drive not ready.
    if (!notReady || attempt > 0)
      result = m_badSectors.ReadSector(m_drive.get(), buffer, first, count, GetScanSettings().bSkipBadSectors,
                                       &error);
    if (nested) break;
    if (error == kDriveErrorNotReady && m_notReadyCount < kMaxNotReadyRetries) {
      ++m_notReadyCount;
      LogInfo("--------------Vmt:Disk Device 0x%x not ready ,we will try to read again",
              static_cast<unsigned>(m_drive ? m_drive->HandleValue() : 0));
      m_reopening = true;
      OpenLocked();  // closes the old drive first
      m_reopening = false;
      if (!m_drive) {
        // Its node is gone, or names another device now: nothing will be read from it again.
        m_badSectors.SetGone();
        break;
      }
      LogInfo("--------------Vmt:Disk Device handle = 0x%x",
              static_cast<unsigned>(m_drive ? m_drive->HandleValue() : 0));
      continue;
    }
    m_notReadyCount = 0;
    break;
  }
  return result;
}

void CDiskDevice::CheckStillThere(IDrive* drive) {
  if (!drive || m_badSectors.IsGone()) return;
  uint64_t length = 0;
  DISK_GEOMETRY g;
  const bool sized = drive->GetLengthBytes(&length) ? length > 0 : drive->GetGeometry(&g) && g.Cylinders > 0;
  bool nodeThere = true;
  if (m_entry.kind == DriveKind::Block || m_entry.kind == DriveKind::File) {
    struct stat st;
    nodeThere = ::stat(m_entry.path.c_str(), &st) == 0;
  }
  if (sized && nodeThere) return;
  LogInfo("%s: disk %d (%s): %s", __func__, m_index, m_entry.path.c_str(),
          nodeThere ? "its size became 0" : "its node is gone");
  m_badSectors.SetGone();
}

uint64_t CDiskDevice::ReadBackSkipped(uint64_t first, uint64_t count, bool endOfPass, const std::function<bool()>& stop) {
  if (m_reopening.load()) return 0;
  std::shared_ptr<IDrive> drive;
  {
    std::lock_guard<std::mutex> lock(m_driveMutex);
    drive = m_drive;
  }
  if (!drive || !GetScanSettings().bSkipBadSectors) return 0;
  const uint64_t back = m_badSectors.ReadBack(drive.get(), first, count, stop, endOfPass);
  if (!m_badSectors.IsGone() && m_badSectors.CountSkippedSectors(first, count) > 0) CheckStillThere(drive.get());
  return back;
}

int CDiskDevice::IsDynamicDisk(uint64_t totalSectors, int sectorSize) {
  if (sectorSize < 512 || totalSectors < 7) return 0;
  std::vector<uint8_t> sector(static_cast<size_t>(sectorSize));
  uint8_t* buf = sector.data();

  // Walk the MBR and the chain of extended boot records. A chain that loops or runs on is
  // damage: no table is read twice and at most kMaxTables are read.
  constexpr int kMaxTables = 256;
  bool foundLdmType = false;
  uint64_t current = 0;
  uint64_t extendedBase = 0;
  bool haveBase = false;
  std::set<uint64_t> visited;
  while (static_cast<int>(visited.size()) < kMaxTables && visited.insert(current).second) {
    if (!ReadSectors(buf, current, 1)) break;
    bool chained = false;
    uint64_t next = 0;
    // Four 16-byte entries from 446: type byte at 4, first sector (u32) at 8.
    for (int e = 0; e < 4; ++e) {
      const size_t entry = 446 + 16 * static_cast<size_t>(e);
      uint8_t type = 0;
      uint32_t start = 0;
      if (!ByteReader::PeekLe(buf, sector.size(), entry + 4, type) ||
          !ByteReader::PeekLe(buf, sector.size(), entry + 8, start))
        break;
      if (type == 0x42) {
        foundLdmType = true;
        break;
      }
      if (type == 0x05 || type == 0x0F || type == 0x85) {
        next = extendedBase + start;
        if (!haveBase) {
          extendedBase = start;
          haveBase = true;
        }
        chained = true;
      }
    }
    if (foundLdmType || !chained) break;
    current = next;
  }

  if (!ReadSectors(buf, 6, 1)) return foundLdmType ? 1 : 0;
  if (foundLdmType) return 1;

  if (!ReadSectors(buf, 0, 1)) return 0;
  if (buf[450] != 0xEE) return 0;
  if (!ReadSectors(buf, 2, 1)) return 0;
  bool metadata = false;
  bool data = false;
  for (int e = 0; e < 4; ++e) {
    const uint8_t* name = buf + 128 * e + 56;
    if (NameMatches(name, kLdmMetadataName, 43)) metadata = true;
    if (NameMatches(name, kLdmDataName, 35)) data = true;
  }
  return (metadata && data) ? 1 : 0;
}

int CDiskDevice::GetDiskInfo(CDiskInfo* out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  // Asked of the drive separately from the device's own handle, as a closed device can be.
  std::unique_ptr<IDrive> probe = OpenDrive(m_entry);
  if (!probe) return 0;
  DriveIdentity id;
  if (!QueryDriveIdentity(m_entry, &id)) return 0;
  out->BusType = id.busType;
  GetBusTypeName(id.busType, out->BusTypeName, kDiskInfoTextSize);
  CopyDiskInfoText(out->Product, TrimDescriptorText(id.product));
  CopyDiskInfoText(out->ProductRevision, TrimDescriptorText(id.revision));
  CopyDiskInfoText(out->Vendor, TrimDescriptorText(id.vendor));
  CopyDiskInfoText(out->SerialNumber, TrimDescriptorText(id.serial));
  return 1;
}
