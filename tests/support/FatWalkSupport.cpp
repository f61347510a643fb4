/*
 * Loads FAT images and their expected listings, and turns what a walk found into values that can
 * be compared with them: content read through the data runs, a SHA-256 text and a readable time.
 * Images are cached by the name given, and callers receive copies.
 */
#include "tests/support/FatWalkSupport.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "model/DataRunList.h"
#include "model/FileProperties.h"
#include "storage/StorageDevice.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace fattest {

std::vector<uint8_t> LoadImage(const std::string& name) {
  // Decompressed once per test program; every caller gets its own copy to patch.
  static std::map<std::string, std::vector<uint8_t>> cache;
  auto cached = cache.find(name);
  if (cached != cache.end()) return cached->second;
  // A name containing a slash is used as a path as it stands; a plain name is looked up in the
  // fixture folder. Both get the .img.xz ending.
  const std::string path = name.find('/') != std::string::npos ? name : std::string(FAT_FIXTURE_DIR "/") + name;
  std::vector<uint8_t> bytes = testsupport::ReadXzFile(path + ".img.xz");
  cache[name] = bytes;
  return bytes;
}

std::vector<ListingRow> LoadListing(const std::string& name) {
  std::ifstream in(FAT_FIXTURE_DIR "/" + name + ".listing");
  std::vector<ListingRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) f.push_back(field);
    // Only lines of exactly six tab-separated fields count. An empty last field isn't produced by
    // getline, so a line ending in a tab after five fields is dropped.
    if (f.size() != 6) continue;
    rows.push_back({std::stoi(f[0]), f[1], std::stoull(f[2]), f[3], f[4], f[5] == "1"});
  }
  return rows;
}

std::vector<uint8_t> ReadThroughRuns(IStorageDevice* device, CFileNode* node, int64_t baseSector, int spc) {
  IFileProperties* p = node->GetProperties();
  std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
  std::vector<uint8_t> out;
  if (!runs) return out;
  const uint64_t ss = static_cast<uint64_t>(device->GetSectorSize());
  const uint64_t size = static_cast<uint64_t>(p->GetFileSize());
  for (const CDataRun& r : runs->Runs()) {
    std::vector<uint8_t> buf(static_cast<size_t>(r.Length * spc * ss));
    // Runs count in clusters from baseSector. With base 100 and 4 sectors per cluster, a run of
    // start 5 and length 3 reads 12 sectors from sector 120.
    device->ReadSectors(buf.data(), static_cast<uint64_t>(baseSector + r.Start * spc), static_cast<uint64_t>(r.Length * spc));
    out.insert(out.end(), buf.begin(), buf.end());
    if (out.size() >= size) break;
  }
  // Runs cover whole clusters, so the slack after the file's end is cut off. Runs that end early
  // give a result shorter than the file size.
  if (out.size() > size) out.resize(size);
  return out;
}

std::string Sha256(const std::vector<uint8_t>& bytes) {
  testsupport::TempDir dir;
  std::string path = dir.file("x");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is hashed.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return testsupport::Sha256OfFile(path);
}

std::string FileTimeText(uint64_t ft) {
  if (ft == 0) return "-";
  // FILETIME counts 100-nanosecond steps from 1601, so it is scaled to seconds and moved to 1970:
  // 116444736000000000 gives 0, the start of 1970.
  std::time_t t = static_cast<std::time_t>(ft / 10000000ull - 11644473600ull);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

}  // namespace fattest
