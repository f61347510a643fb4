// Fuzz entry: the input is a PRIVHEAD sector (512 bytes) followed by a database area. The area
// is parsed directly, and as the database of a one-disk group (header at sector 6, database
// from sector 8), through linking, descriptions and devices; each device built is read.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "storage/LdmDatabase.h"
#include "tests/support/MemDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kPrivHeadBytes) return 0;
  LdmPrivateHeader header;
  ParsePrivateHeader(data, size, header);
  for (int sectorSize : {512, 4096}) {
    LdmRecordSet records;
    ParseLdmDatabase(data + kPrivHeadBytes, size - kPrivHeadBytes, sectorSize, records);
    LinkLdmRecords(records);
    for (const auto& v : records.Volumes) WhyUnusable(*v);
  }

  const size_t areaSectors = (size - kPrivHeadBytes + 511) / 512;
  std::vector<uint8_t> disk((8 + areaSectors + 4) * 512, 0);
  std::memcpy(disk.data() + 6 * 512, data, kPrivHeadBytes);
  for (int i = 0; i < 8; ++i) disk[6 * 512 + 0x12B + i] = i == 7 ? 8 : 0;
  std::memcpy(disk.data() + 8 * 512, data + kPrivHeadBytes, size - kPrivHeadBytes);
  testsupport::MemDevice device(std::move(disk));
  std::vector<CDynamicVolumeInfo> out;
  std::vector<std::unique_ptr<IDynamicDevice>> devices;
  CLdmDatabase().BuildDynamicVolumes({{&device, true, 0}}, out, devices);
  std::vector<uint8_t> buffer(16 * 4096);
  for (const auto& d : devices) {
    const uint64_t total = d->GetTotalSectors();
    const uint64_t count = static_cast<uint64_t>(buffer.size()) / static_cast<uint64_t>(d->GetSectorSize());
    d->ReadSectors(buffer.data(), 0, std::min(count, total));
    if (total > count) d->ReadSectors(buffer.data(), total - count, count);
  }
  return 0;
}
