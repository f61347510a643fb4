#pragma once
// What the FAT walk tests share: the fixture images (decompressed with xz at run time) with
// their listings, and reading a found file's content through its runs.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/FileNode.h"

class IStorageDevice;

namespace fattest {

std::vector<uint8_t> LoadImage(const std::string& name);

struct ListingRow {
  int status;
  std::string path;
  uint64_t size;
  std::string mtime;  // "YYYY-MM-DD HH:MM:SS" UTC or "-"
  std::string sha;    // "-" for folders
  bool contiguous;
};
std::vector<ListingRow> LoadListing(const std::string& name);

// The found file's bytes read through its runs from the device (base = sector of cluster 2).
std::vector<uint8_t> ReadThroughRuns(IStorageDevice* device, CFileNode* node, int64_t baseSector, int sectorsPerCluster);
std::string Sha256(const std::vector<uint8_t>& bytes);
// A FILETIME as "YYYY-MM-DD HH:MM:SS" UTC.
std::string FileTimeText(uint64_t fileTime);

}  // namespace fattest
