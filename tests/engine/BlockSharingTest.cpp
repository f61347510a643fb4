// Every real deep search, carving included, over one disk of several file systems and carved
// files, with the searches sharing the blocks through windows of 1, 2 and 8 blocks on 1, 2 and 8
// threads: each run finds the same partitions, the same trees and the same carved files, to the
// byte, as the searches one after the other on one thread, and shows the same files while it
// runs. Also run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "engine/CompleteRecoveryController.h"
#include "engine/RecoveryFilter.h"
#include "fs/volume/FileSystems.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/MappingPairs.h"
#include "model/PackedDataRuns.h"
#include "model/ScanInterfaces.h"
#include "storage/ScanSettings.h"
#include "tests/support/CarveImage.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/RecordingDirectoryTree.h"
#include "tests/support/TempDir.h"

namespace {

class GoOnProgress : public IProgress {
 public:
  int OnProgress(ScanProgressInfo*) override { return 1; }
  int Continued() override { return 1; }
  int GetState() override { return 1; }
};

// NTFS, FAT12, Ext2 and exFAT volumes back to back, each on a 1 MiB boundary.
std::vector<uint8_t> MultiFileSystemDisk() {
  std::vector<uint8_t> disk;
  for (const char* image : {"ntfs/ntfs512.img.xz", "fat/fat12.img.xz", "ext2/disk.img.xz", "exfat/exfat4k.img.xz"}) {
    std::vector<uint8_t> bytes = testsupport::ReadXzFile(SELVO_FIXTURES_DIR "/" + std::string(image));
    disk.insert(disk.end(), bytes.begin(), bytes.end());
    disk.resize((disk.size() + (1u << 20) - 1) & ~size_t{(1u << 20) - 1}, 0);
  }
  return disk;
}

// No file system, only pictures, some across block ends: every carved file goes into one
// tree of the disk.
std::vector<uint8_t> CarvingDisk() {
  testsupport::CarveImage carve(3 * 8192 + 500);
  const std::vector<uint8_t> tiff = testsupport::BuildExifTiff(false, "Camera", "Model A", "2024:01:02 03:04:05");
  for (uint64_t sector : {8u, 3000u, 8150u, 16380u, 24600u})
    carve.Put(sector, testsupport::BuildExifJpeg(tiff, 40000 + static_cast<size_t>(sector)));
  carve.Put(12000, testsupport::BuildPsp({100, 5000, 20}));
  return carve.Bytes();
}

// What a user sees of a node and where its data lies.
std::string Fields(CFileNode* c) {
  std::ostringstream out;
  IFileProperties* p = c->GetProperties();
  uint64_t created = 0, modified = 0, accessed = 0;
  p->GetCreationTime(&created);
  p->GetModificationTime(&modified);
  p->GetAccessTime(&accessed);
  out << p->GetFileSize() << '\t' << p->GetStatusFlags() << '\t' << p->GetAttributes() << '\t' << created << '\t'
      << modified << '\t' << accessed << '\t' << c->GetEntryLocation();
  if (auto* raw = dynamic_cast<CRAWFileProperties*>(p)) {
    if (const CPackedDataRuns* runs = raw->GetPackedRuns()) {
      MappingPairsReader reader(runs->GetMappingPairs(), static_cast<size_t>(runs->GetByteLength()));
      int64_t start = 0, length = 0;
      while (reader.Next(start, length)) out << '\t' << start << '+' << length;
    }
  }
  return out.str();
}

// Each file the scan shows while it runs, noted when shown (the scan's trees of found files go
// when it ends). The searches show theirs side by side: the notes are compared sorted.
class FoundFilesTree : public testsupport::RecordingDirectoryTree {
 public:
  void OnFileFound(CFileNode* node) override {
    IFileProperties* p = node ? node->GetProperties() : nullptr;
    if (p) {
      std::lock_guard<std::mutex> lock(mutex_);
      found_.push_back(std::string("found ") + (p->GetName() ? p->GetName() : "") + '\t' + Fields(node) + '\t' +
                       std::to_string(node->GetNodeId()) + '\t' + std::to_string(node->GetParentId()) + '\n');
    }
    RecordingDirectoryTree::OnFileFound(node);
  }
  std::string Found() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> sorted = found_;
    std::sort(sorted.begin(), sorted.end());
    std::string all;
    for (const std::string& line : sorted) all += line;
    return all;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> found_;
};

// Every node under the roots the scan showed, breadth first in child order, with what a user
// sees of it and where its data lies; then the partitions kept.
std::string Listing(const testsupport::RecordingDirectoryTree& tree, CCompleteRecoveryController& controller) {
  std::ostringstream out;
  std::vector<CFileNode*> roots;
  for (const auto& call : tree.Calls()) {
    if (call.op == "AddFileSystemNode") roots.push_back(call.nodes[0]);
    if (call.op == "RemoveFileSystemNode") std::erase(roots, call.nodes[0]);
  }
  for (size_t r = 0; r < roots.size(); ++r) {
    // Without the number that counts the roots of one name over the whole process.
    IFileProperties* rp = roots[r]->GetProperties();
    std::string rootName = rp && rp->GetName() ? rp->GetName() : "";
    while (!rootName.empty() && (std::isdigit(static_cast<unsigned char>(rootName.back())) || rootName.back() == ' '))
      rootName.pop_back();
    out << "root " << r << ' ' << rootName << '\n';
    std::deque<std::pair<CFileNode*, std::string>> queue{{roots[r], std::to_string(r)}};
    while (!queue.empty()) {
      auto [node, name] = queue.front();
      queue.pop_front();
      for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
        IFileProperties* p = c->GetProperties();
        if (!p) continue;
        const std::string path = name + "/" + (p->GetName() ? p->GetName() : "");
        out << path << '\t' << Fields(c) << '\n';
        queue.push_back({c, path});
      }
    }
  }
  for (const auto& s : controller.GetPartitionSummaries())
    out << "kept " << s.fileSystemType << ' ' << s.startSector << ' ' << s.sectors << ' ' << s.dataStartSector << ' '
        << s.sectorsPerCluster << ' ' << s.evidence << ' ' << (s.root != nullptr) << '\n';
  return out.str();
}

TEST(BlockSharing, EveryWindowAndThreadCountFindsWhatOneThreadFinds) {
  testsupport::ProgramDirOverride program;
  InstallFileSystemAnalyzers();
  const int savedRaw = GetScanSettings().bScanRaw.load();
  GetScanSettings().bScanRaw = 1;
  struct Disk {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<const char*> expected;  // in the one-thread listing
  };
  // Kept NTFS and Ext2 partitions (the FAT12 and exFAT volumes lose the evaluation, but their
  // searches read every block all the same); carved pictures.
  const Disk disks[] = {{"file systems", MultiFileSystemDisk(), {"kept 3 ", "kept 4 ", "/small.txt\t", "found small.txt\t"}},
                        {"carving", CarvingDisk(), {"More Lost Files", ".JPG\t", ".PSP\t"}}};
  for (const Disk& disk : disks) {
    SCOPED_TRACE(disk.name);
    auto scan = [&](int window, int threads) {
      testsupport::MemDevice device(disk.bytes);
      CRecoveryFilter filter("/nonexistent/FileFilter.xml");
      auto* controller = new CCompleteRecoveryController();  // Release deletes it
      EXPECT_EQ(controller->Init(&filter), 1);
      controller->SetBlockSharing(window, threads);
      GoOnProgress progress;
      FoundFilesTree tree;
      EXPECT_EQ(controller->Scan(&device, &progress, &tree, "Disk", 1), 0);
      std::string listing = Listing(tree, *controller) + tree.Found();
      controller->Release();
      return listing;
    };
    const std::string alone = scan(1, 1);
    for (const char* expected : disk.expected)
      EXPECT_NE(alone.find(expected), std::string::npos) << expected << "\n" << alone.substr(0, 4000);
    for (const int window : {1, 2, 8}) {
      for (const int threads : {1, 2, 8}) {
        if (window == 1 && threads == 1) continue;
        SCOPED_TRACE("window " + std::to_string(window) + ", threads " + std::to_string(threads));
        const std::string shared = scan(window, threads);
        EXPECT_TRUE(shared == alone) << "listings differ:\n" << shared.substr(0, 2000) << "\nand alone:\n" << alone.substr(0, 2000);
      }
    }
  }
  GetScanSettings().bScanRaw = savedRaw;
}

// A deep scan that keeps partitions still shows the carved files that lie outside all of them,
// under a folder of their own: they were left out before, though nothing else finds them.
TEST(BlockSharing, CarvedFilesOutsideTheKeptPartitionsAreShownUnderTheirOwnFolder) {
  testsupport::ProgramDirOverride program;
  InstallFileSystemAnalyzers();
  const int savedRaw = GetScanSettings().bScanRaw.load();
  GetScanSettings().bScanRaw = 1;
  std::vector<uint8_t> disk = MultiFileSystemDisk();
  const uint64_t pictureSector = disk.size() / 512;
  const std::vector<uint8_t> tiff = testsupport::BuildExifTiff(false, "Camera", "Model B", "2024:05:06 07:08:09");
  const std::vector<uint8_t> jpeg = testsupport::BuildExifJpeg(tiff, 30000);
  disk.insert(disk.end(), jpeg.begin(), jpeg.end());
  disk.resize(disk.size() + (1u << 20), 0);

  testsupport::MemDevice device(disk);
  CRecoveryFilter filter("/nonexistent/FileFilter.xml");
  auto* controller = new CCompleteRecoveryController();  // Release deletes it
  ASSERT_EQ(controller->Init(&filter), 1);
  GoOnProgress progress;
  FoundFilesTree tree;
  ASSERT_EQ(controller->Scan(&device, &progress, &tree, "Disk", 1), 0);
  const std::string listing = Listing(tree, *controller);
  controller->Release();
  GetScanSettings().bScanRaw = savedRaw;

  for (const char* kept : {"kept 3 ", "kept 4 ", "/small.txt\t"}) EXPECT_NE(listing.find(kept), std::string::npos) << kept << "\n" << listing;
  // The picture, at its own sector, under a root of carved files.
  const std::string run = '\t' + std::to_string(pictureSector) + '+';
  size_t at = std::string::npos;
  std::istringstream lines(listing);
  std::string root, line;
  while (std::getline(lines, line)) {
    if (line.rfind("root ", 0) == 0) root = line;
    if (line.find(".JPG\t") != std::string::npos && line.find(run) != std::string::npos) at = 0;
    if (at == 0) break;
  }
  ASSERT_EQ(at, 0u) << "no carved picture at sector " << pictureSector << "\n" << listing;
  EXPECT_NE(root.find("More Lost Files"), std::string::npos) << root;
}

}  // namespace
