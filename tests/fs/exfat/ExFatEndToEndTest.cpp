// Whole deleted-file scans of the exFAT fixture image through the scan driver, the deleted-file
// controller, the exFAT quick search and the tree builder: the tree they make, and the times it
// carries in two zones, from the image as written and from a copy without zone offsets.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/RecoveryGraph.h"
#include "fs/volume/FileSystems.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "storage/ScanTarget.h"
#include "tests/support/ExFatTestImages.h"
#include "tests/support/NodePath.h"
#include "tests/support/PartitionTestKit.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestScanDriver.h"

using testsupport::PathOf;

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

const std::string kImage = std::string(SELVO_FIXTURES_DIR) + "/exfat/exfat512";

// The image read from a file, as a scanned image is: a copy of 64 MiB per scan in memory costs
// more under the sanitizers than the scan itself.
class FileDevice : public IStorageDevice {
 public:
  explicit FileDevice(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0) sectors_ = static_cast<uint64_t>(::lseek(fd_, 0, SEEK_END)) / 512;
  }
  ~FileDevice() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    if (first > sectors_ || count > sectors_ - first) return 0;
    const auto bytes = static_cast<ssize_t>(count * 512);
    return ::pread(fd_, buffer, static_cast<size_t>(bytes), static_cast<off_t>(first * 512)) == bytes;
  }
  uint64_t GetTotalSectors() override { return sectors_; }
  int GetSectorSize() override { return 512; }
  int Open() override { return 1; }
  int Close() override { return 1; }

 private:
  int fd_;
  uint64_t sectors_ = 0;
};

// The image decompressed once for the whole program.
const std::string& ImagePath() {
  static testsupport::TempDir dir;
  static const std::string path = [] {
    const std::string p = dir.file("exfat512.img");
    targetstest::DecompressXzToFile(kImage + ".img.xz", p);
    return p;
  }();
  return path;
}

std::vector<uint8_t> ReadAt(const std::string& path, uint64_t offset, size_t bytes) {
  std::vector<uint8_t> out(bytes);
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(bytes));
  return out;
}

struct Row {
  int status;
  uint64_t size;
  std::string mtime;
  bool folder;
};

std::map<std::string, Row> Listing() {
  std::map<std::string, Row> rows;
  std::ifstream in(kImage + ".listing");
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    for (size_t at = 0;;) {
      const size_t tab = line.find('\t', at);
      f.push_back(line.substr(at, tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (f.size() >= 6) rows[f[1]] = {std::stoi(f[0]), std::stoull(f[2]), f[3], f[4] == "-"};
  }
  return rows;
}

struct Seen {
  int status;
  int64_t size;
  bool folder;
  uint64_t created, modified, accessed;
  int64_t id;
};

struct ScanResult {
  std::string rootName;
  int64_t rootId = -1;
  std::map<std::string, Seen> nodes;
};

// Scans the image as one exFAT volume under the zone and lists what reached the result tree.
ScanResult Scan(const std::string& image, const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
  testsupport::TestScanDriver driver;
  FileDevice device(image);
  CDiskVolumeInfo target;
  target.Device = &device;
  target.FileSystemType = FS_EXFAT;
  driver.graph.SelectPartition(&target);
  ScanResult result;
  EXPECT_TRUE(driver.ScanToTheEnd(0));
  const testsupport::RecordingResultTree& tree = driver.tree;
  if (tree.Roots().size() == 1) {
    result.rootName = tree.Roots()[0]->GetProperties()->GetName();
    result.rootId = tree.Roots()[0]->GetNodeId();
  }
  for (CFileNode* n : tree.ReceivedNodes()) {
    IFileProperties* p = n->GetProperties();
    Seen s{p->GetStatusFlags(), p->GetFileSize(), (p->GetAttributes() & 0x10) != 0, 0, 0, 0, n->GetNodeId()};
    p->GetCreationTime(&s.created);
    p->GetModificationTime(&s.modified);
    p->GetAccessTime(&s.accessed);
    result.nodes[PathOf(n)] = s;
  }
  setenv("TZ", "UTC", 1);
  tzset();
  return result;
}

uint64_t FileTime(const std::string& utc) {
  std::tm tm{};
  strptime(utc.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  return static_cast<uint64_t>(timegm(&tm)) * 10000000 + 116444736000000000ull;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

// Deleted entries with their sizes and times, the files of a deleted folder marked deleted, and
// of the live entries only the folders that lead to a deleted one.
TEST(ExFatEndToEnd, TreeHoldsTheDeletedEntriesAndTheFoldersLeadingToThem) {
  const ScanResult scan = Scan(ImagePath(), "UTC");
  EXPECT_EQ(scan.rootName, "Données 21") << "the volume's label";
  const std::vector<uint8_t> boot = ReadAt(ImagePath(), 0, 512);
  const uint32_t heap = Le32(boot, 88), root = Le32(boot, 96);
  EXPECT_EQ(scan.rootId, static_cast<int64_t>(heap + ((uint64_t{root} - 2) << boot[109])))
      << "the root cluster's first sector";

  const std::map<std::string, Row> rows = Listing();
  std::set<std::string> deleted, liveFolders;
  for (const auto& [path, row] : rows)
    if (row.status == 1) deleted.insert(path);
  for (const std::string& path : deleted)
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      if (!deleted.count(path.substr(0, slash))) liveFolders.insert(path.substr(0, slash));
  std::set<std::string> want = deleted, have;
  want.insert(liveFolders.begin(), liveFolders.end());
  for (const auto& [path, seen] : scan.nodes) have.insert(path);
  EXPECT_EQ(have, want);
  // The planted cases the rules turn on, so that a listing that lost them fails here.
  for (const char* path : {"Unlinked", "Unlinked/still here.txt", "Unlinked/Sub/deep.txt", "empty.txt", "Grown/g043.txt",
                           "frag2/E.txt", "Many/file099.txt"})
    EXPECT_TRUE(deleted.count(path)) << path;

  const uint64_t madeAfter = FileTime("2025-01-01 00:00:00");
  for (const auto& [path, seen] : scan.nodes) {
    SCOPED_TRACE(path);
    if (liveFolders.count(path)) {
      EXPECT_EQ(seen.status, 0);
      EXPECT_TRUE(seen.folder);
      continue;
    }
    if (!rows.count(path)) continue;
    const Row& row = rows.at(path);
    // frag/D.txt is read past the live frag/C.txt that lies between its pieces: its bytes come
    // back, but nothing tells they are its own.
    EXPECT_EQ(seen.status, path == "frag/D.txt" ? FILE_STATUS_DELETED | FILE_STATUS_UNCERTAIN : FILE_STATUS_DELETED);
    EXPECT_EQ(seen.folder, row.folder);
    if (row.folder) {
      EXPECT_TRUE(seen.size > 0 && seen.size % 4096 == 0) << seen.size;  // its clusters
    } else {
      EXPECT_EQ(static_cast<uint64_t>(seen.size), row.size);
    }
    EXPECT_EQ(seen.modified, FileTime(row.mtime));
    // Created when the script ran; last read then or set with the modification time (to 2 s).
    EXPECT_GT(seen.created, madeAfter);
    EXPECT_TRUE(seen.accessed > madeAfter || (FileTime(row.mtime) - seen.accessed) / 10000000 < 2) << seen.accessed;
  }
}

// The volume was written in Tokyo (+09:00 recorded with every time); the files touched to
// 10:20:31 UTC read so in any zone. Without the recorded offsets the wall-clock time 19:20:31
// is read in the machine's zone.
TEST(ExFatEndToEnd, TimesFollowTheirRecordedZoneElseTheMachines) {
  const char* const files[] = {"Docs/report.txt", "Docs/abcdefghijklmn\xF0\x9F\x98\x80 end.txt"};
  const char* const cet = "CET-1CEST,M3.5.0,M10.5.0/3";
  uint64_t folderSector = 0;
  for (const char* tz : {"UTC", cet}) {
    const ScanResult scan = Scan(ImagePath(), tz);
    for (const char* f : files) {
      ASSERT_TRUE(scan.nodes.count(f)) << f;
      EXPECT_EQ(scan.nodes.at(f).modified, FileTime("2024-05-17 10:20:31")) << f << " " << tz;
    }
    folderSector = static_cast<uint64_t>(scan.nodes.at("Docs").id);
  }

  // A copy whose file entries in the folder holding these files record no offset (bit 7 of the
  // three offset bytes clear); the sets keep consistent checksums.
  const size_t clusterBytes = size_t{512} << ReadAt(ImagePath(), 0, 512)[109];
  std::vector<uint8_t> cluster = ReadAt(ImagePath(), folderSector * 512, clusterBytes);
  size_t patched = 0;
  for (size_t at = 0; at + 32 <= clusterBytes; at += 32) {
    if ((cluster[at] & 0x7F) != 0x05) continue;
    const size_t setBytes = (1 + size_t{cluster[at + 1]}) * 32;
    ASSERT_LE(at + setBytes, clusterBytes);
    for (size_t b = 22; b <= 24; ++b) cluster[at + b] &= 0x7F;
    exfattest::Bytes set(cluster.begin() + static_cast<ptrdiff_t>(at), cluster.begin() + static_cast<ptrdiff_t>(at + setBytes));
    for (size_t e = 0; e < setBytes; e += 32) set[e] |= 0x80;  // the sum a set has while in use
    const uint16_t sum = exfattest::SetChecksum(set);
    cluster[at + 2] = static_cast<uint8_t>(sum);
    cluster[at + 3] = static_cast<uint8_t>(sum >> 8);
    ++patched;
  }
  ASSERT_GE(patched, 2u);
  testsupport::TempDir dir;
  const std::string copy = dir.file("no-offsets.img");
  std::filesystem::copy_file(ImagePath(), copy);
  {
    std::fstream out(copy, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(folderSector * 512));
    out.write(reinterpret_cast<const char*>(cluster.data()), static_cast<std::streamsize>(clusterBytes));
    ASSERT_TRUE(out.good());
  }
  for (const auto& [tz, utc] : {std::pair{"UTC", "2024-05-17 19:20:31"}, std::pair{cet, "2024-05-17 17:20:31"}}) {
    const ScanResult scan = Scan(copy, tz);
    for (const char* f : files) {
      ASSERT_TRUE(scan.nodes.count(f)) << f;
      EXPECT_EQ(scan.nodes.at(f).modified, FileTime(utc)) << f << " " << tz;
    }
  }
}
