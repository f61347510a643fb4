#pragma once
// What the Ext2/Ext3 tests share: the fixture images (decompressed with xz at run time) with
// their truth listings, and a hand-made superblock to corrupt one field at a time.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "storage/StorageDevice.h"

namespace ext2test {

inline const std::string kFixtures = std::string(SELVO_FIXTURES_DIR) + "/ext2/";

inline const std::vector<uint8_t>& LoadImage(const std::string& name) {
  static std::map<std::string, std::vector<uint8_t>> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  const std::string command = "xz -dc '" + kFixtures + name + ".img.xz'";
  // Read straight into a buffer of the image's size (xz knows it): no growing copies.
  size_t size = 0;
  if (FILE* list = popen(("xz --robot -l '" + kFixtures + name + ".img.xz'").c_str(), "r")) {
    char line[256];
    while (fgets(line, sizeof line, list))
      if (std::strncmp(line, "totals\t", 7) == 0) std::sscanf(line, "totals\t%*s\t%*s\t%*s\t%zu", &size);
    pclose(list);
  }
  std::vector<uint8_t> bytes(size);
  size_t used = 0;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    size_t n;
    while (used < bytes.size() && (n = fread(bytes.data() + used, 1, bytes.size() - used, pipe)) > 0) used += n;
    pclose(pipe);
  }
  bytes.resize(used);
  return cache[name] = std::move(bytes);
}

struct TruthRow {
  std::string path;
  uint32_t inode = 0;
  int64_t size = -1;   // -1 for folders
  int64_t mtime = -1;  // -1 for folders
  bool deleted = false;
  bool recoverable = false;
  std::string sha;  // "-" for folders
  bool IsFolder() const { return sha == "-"; }
};

inline std::vector<TruthRow> LoadTruth(const std::string& name) {
  std::vector<TruthRow> rows;
  std::ifstream in(kFixtures + name + ".truth");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, '\t')) f.push_back(field);
    if (f.size() < 7) continue;
    TruthRow r;
    r.path = f[0];
    r.inode = static_cast<uint32_t>(std::stoul(f[1]));
    r.size = f[2] == "-" ? -1 : std::stoll(f[2]);
    r.mtime = f[3] == "-" ? -1 : std::stoll(f[3]);
    r.deleted = f[4] == "1";
    r.recoverable = f[5] == "1";
    r.sha = f[6];
    rows.push_back(r);
  }
  return rows;
}

inline void PutLe(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t GetLe32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b.at(at + i)) << (8 * i);
  return v;
}

// A sound revision-1 superblock: 8192 blocks of 1 KiB, 8192 per group (one group), 2048 inodes
// of 128 bytes, file-type entries.
inline std::vector<uint8_t> SuperBlock() {
  std::vector<uint8_t> b(1024, 0);
  PutLe(b, 0, 2048, 4);   // s_inodes_count
  PutLe(b, 4, 8192, 4);   // s_blocks_count
  PutLe(b, 20, 1, 4);     // s_first_data_block
  PutLe(b, 24, 0, 4);     // s_log_block_size: 1 KiB
  PutLe(b, 32, 8192, 4);  // s_blocks_per_group
  PutLe(b, 40, 2048, 4);  // s_inodes_per_group
  PutLe(b, 56, 0xEF53, 2);
  PutLe(b, 76, 1, 4);     // s_rev_level
  PutLe(b, 84, 11, 4);    // s_first_ino
  PutLe(b, 88, 128, 2);   // s_inode_size
  PutLe(b, 96, 0x2, 4);   // s_feature_incompat: filetype
  std::memcpy(b.data() + 120, "VOLUME", 6);
  return b;
}

// A device over a fixture image shared by the tests, with bytes patched on top: a damaged copy
// of a 40 MiB image without copying it. A read past the end fails.
class ImageDevice : public IStorageDevice {
 public:
  explicit ImageDevice(const std::vector<uint8_t>& base, int sectorSize = 512)
      : base_(base), sectorSize_(sectorSize), total_(base.size() / sectorSize) {}
  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    if (first > total_ || count > total_ - first) return 0;
    const size_t from = first * sectorSize_, bytes = count * sectorSize_;
    auto* out = static_cast<uint8_t*>(buffer);
    const size_t real = from < base_.size() ? std::min(bytes, base_.size() - from) : 0;
    std::memcpy(out, base_.data() + from, real);
    std::memset(out + real, 0, bytes - real);
    for (auto it = patches_.lower_bound(from); it != patches_.end() && it->first < from + bytes; ++it)
      out[it->first - from] = it->second;
    ++reads;
    return 1;
  }
  uint64_t GetTotalSectors() override { return total_; }
  int GetSectorSize() override { return sectorSize_; }
  int Open() override { return 1; }
  int Close() override { return 1; }

  void Put(size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) patches_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  uint32_t Get32(size_t at) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      auto it = patches_.find(at + i);
      v |= static_cast<uint32_t>(it != patches_.end() ? it->second : base_.at(at + i)) << (8 * i);
    }
    return v;
  }
  void SetTotalSectors(uint64_t total) { total_ = total; }
  size_t reads = 0;

 private:
  const std::vector<uint8_t>& base_;
  int sectorSize_;
  uint64_t total_;
  std::map<size_t, uint8_t> patches_;
};

}  // namespace ext2test
