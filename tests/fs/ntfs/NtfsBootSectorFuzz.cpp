// Fuzz entry point: a boot sector, and the label read of a volume made of the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/ntfs/NTFSBootSector.h"
#include "tests/support/MemDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HasNTFSSignature(data, size);
  if (!IsValidNTFSBootSector(data, size)) return 0;
  CNTFSDBR dbr;
  if (!dbr.SetData(data, size)) return 0;
  (void)dbr.GetTotalSectors();
  (void)dbr.GetMftMirrCluster();
  (void)dbr.GetSerialNumber();
  (void)dbr.GetFileRecordSize();
  for (int sectorSize : {512, 4096}) {
    testsupport::MemDevice device(std::vector<uint8_t>(data, data + size), sectorSize);
    char label[81] = {};
    CNTFSVolumeLabelReader(&device).ReadVolumeLabel(0, dbr, label);
  }
  return 0;
}
