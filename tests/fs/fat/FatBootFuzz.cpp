// Boot sector: the view under every sector size and both FAT12 modes, its geometry, and the
// label reader and volume analyser over a device holding the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/fat/FATDBR.h"
#include "fs/fat/FATVolumeLabel.h"
#include "tests/support/MemDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  if (bytes.size() < 512) bytes.resize(512, 0);
  for (int ss : {512, 4096}) {
    for (bool fat12 : {false, true}) {
      CFATDBR dbr(bytes.data(), ss, fat12);
      (void)dbr.GetTotalSectors();
      (void)dbr.GetDataStartOffset();
      (void)HasBootSignature(bytes.data());
    }
  }
  std::vector<uint8_t> image = bytes;
  image.resize((image.size() + 511) / 512 * 512);
  testsupport::MemDevice dev(image);
  CFATDBR dbr(image.data(), 512, true);
  char label[100] = {};
  CFATVolumeLabelReader(&dev).ReadVolumeLabel(0, dbr, label);
  return 0;
}
