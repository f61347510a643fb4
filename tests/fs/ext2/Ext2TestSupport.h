#pragma once
// What the Ext2/Ext3 tests share: the fixture images (decompressed with xz at run time) with
// their truth listings, and a hand-made superblock to corrupt one field at a time.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ext2test {

inline const std::string kFixtures = std::string(SELVO_FIXTURES_DIR) + "/ext2/";

inline const std::vector<uint8_t>& LoadImage(const std::string& name) {
  static std::map<std::string, std::vector<uint8_t>> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  const std::string command = "xz -dc '" + kFixtures + name + ".img.xz'";
  std::vector<uint8_t> bytes;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    uint8_t chunk[1 << 16];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    pclose(pipe);
  }
  return cache[name] = bytes;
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

}  // namespace ext2test
