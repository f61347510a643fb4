#pragma once
// Runs the NTFS deep search over a device the way the deep scan does (BeginSearch, every block
// in order, EndSearch), and loads the committed deep-scan images.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fs/ntfs/NTFSSearchController.h"
#include "storage/StorageDevice.h"

namespace ntfsdeep {

inline std::vector<uint8_t> XzBytes(const std::string& path) {
  const std::string command = "xz -dc '" + path + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::vector<uint8_t> bytes;
  uint8_t chunk[1 << 16];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  if (bytes.empty()) throw std::runtime_error("no image from " + command);
  return bytes;
}

// The deep-scan image whose partition table was wiped (NTFS at 2048, FAT32, FAT16).
inline const std::vector<uint8_t>& LostTableImage() {
  static const std::vector<uint8_t> bytes = XzBytes(SELVO_FIXTURES_DIR "/deep/lost-table.img.xz");
  return bytes;
}

// Every block of `blockSectors` sectors of the device, in order, then EndSearch.
inline void Scan(CNTFSSearchController& search, IStorageDevice* device, IDirecotryTreeBuilder* builder,
                 uint64_t blockSectors) {
  search.SetDevice(device);
  search.SetBlockSectors(static_cast<int>(blockSectors));
  search.SetTreeBuilder(builder);
  search.BeginSearch();
  const uint64_t total = device->GetTotalSectors();
  for (uint64_t first = 0; first < total; first += blockSectors)
    search.AnalyzeSectors(first, std::min(blockSectors, total - first));
}

}  // namespace ntfsdeep
