// Boot sector: the test under every sector size, its geometry, and the volume analyser (label
// walk along the root's FAT chain) over a device holding the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/exfat/ExFatBootSector.h"
#include "fs/exfat/ExFatVolumeLabel.h"
#include "tests/support/MemDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CExFatBootSector view(data, size);
  for (uint32_t ss : {512u, 1024u, 2048u, 4096u}) (void)view.IsValid(ss);
  (void)view.GetSectorsPerCluster();
  (void)view.GetVolumeLength();
  std::vector<uint8_t> image(data, data + size);
  image.resize((image.size() + 511) / 512 * 512 + 512);
  testsupport::MemDevice dev(image);
  ExFatVolumeFacts facts;
  if (AnalyzeExFatVolume(&dev, 0, &facts)) {
    char label[100];
    GetExFatVolumeLabel(facts.Label, label, sizeof label);
  }
  return 0;
}
