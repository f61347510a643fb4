// The file-system registry is the engine's only plug-in point: a file system the engine has
// never heard of, registered by a test, is recognised, scanned for deleted files through the
// driver and recovered, with no engine file knowing it.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "engine/FileRecoverer.h"
#include "engine/RecoveryGraph.h"
#include "fs/volume/FileSystems.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/FileSystemRegistry.h"
#include "model/IDirecotryTreeBuilder.h"
#include "model/RawFileInfo.h"
#include "model/ScanInterfaces.h"
#include "model/SearchController.h"
#include "storage/ScanTarget.h"
#include "storage/VolumeAnalysis.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestScanDriver.h"

using testsupport::MemDevice;
using Bytes = std::vector<uint8_t>;

namespace {

// A type no real file system uses.
constexpr auto kToyType = static_cast<EFileSystemType>(42);
constexpr uint64_t kToyRootId = 1;

// The toy volume, 512-byte sectors: sector 0 "TOYFS001" then the label (16 bytes); sector 1 a
// directory of 32-byte entries: name (20 bytes, NUL-padded), first sector (4), size (4),
// deleted (1), 3 spare; an entry whose name starts with NUL ends it.
Bytes ToyVolume(const std::map<std::string, std::pair<Bytes, bool>>& files) {
  Bytes image(64 * 512, 0);
  std::memcpy(image.data(), "TOYFS001TOYLABEL", 16);
  size_t slot = 0;
  uint32_t sector = 4;
  for (const auto& [name, file] : files) {
    uint8_t* e = image.data() + 512 + slot++ * 32;
    std::memcpy(e, name.data(), name.size());
    for (int i = 0; i < 4; ++i) e[20 + i] = static_cast<uint8_t>(sector >> (8 * i));
    const uint32_t size = static_cast<uint32_t>(file.first.size());
    for (int i = 0; i < 4; ++i) e[24 + i] = static_cast<uint8_t>(size >> (8 * i));
    e[28] = file.second ? 1 : 0;
    std::copy(file.first.begin(), file.first.end(), image.begin() + sector * 512);
    sector += (size + 511) / 512 + 1;
  }
  return image;
}

bool AnalyzeToy(IStorageDevice* device, uint64_t start, VolumeAnalysis* out) {
  Bytes sector(512);
  if (device->GetSectorSize() != 512 || !device->ReadSectors(sector.data(), start, 1)) return false;
  if (std::memcmp(sector.data(), "TOYFS001", 8) != 0) return false;
  out->FileSystemType = kToyType;
  out->TotalSectors = device->GetTotalSectors() - start;
  std::memcpy(out->Label, sector.data() + 8, 8);
  return true;
}

class ToyQuickSearch final : public IQuickFileSystemSearchController {
 public:
  void SetTreeBuilder(IDirecotryTreeBuilder* builder) override { builder_ = builder; }
  int GetSearchedPartitions(SearchedPartitionList& partitions) override {
    partitions.push_back(&partition_);
    return 1;
  }
  int Search(IStorageDevice* volume, IProgress*) override {
    Bytes dir(512);
    if (!volume->ReadSectors(dir.data(), 1, 1)) return 1;
    CFileSystemNode* root = NewFileSystemNode();
    root->SetFileSystemType(kToyType);
    root->SetFileSystemInfo(0, 1);
    root->SetNodeId(kToyRootId);
    CRAWFileProperties* rootProperties = CreateRawFileProperties();
    SetRawFolderProperties(rootProperties, "TOY");
    root->SetProperties(rootProperties);
    builder_->AddFileSystemNode(root);
    for (size_t at = 0; at + 32 <= dir.size() && dir[at]; at += 32) {
      const uint8_t* e = dir.data() + at;
      uint32_t sector = 0, size = 0;
      for (int i = 3; i >= 0; --i) {
        sector = (sector << 8) | e[20 + i];
        size = (size << 8) | e[24 + i];
      }
      CRAWFileProperties* p = CreateRawFileProperties();
      p->SetRawFileName(std::string(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 20)).c_str());
      p->SetAttributes(FILE_ATTRIBUTE_FILE);
      p->SetStatusFlags(e[28] ? FILE_STATUS_DELETED : 0);
      CRawFileInfo info;
      info.SetStartSector(sector);
      info.SetLength(size);
      p->SetFromRawFileInfo(info);
      CFileNode* node = NewFileNode();
      node->SetProperties(p);
      node->SetParentId(kToyRootId);
      node->SetNodeId(static_cast<int64_t>(100 + at));
      int error = 0;
      builder_->AddFoundFile(node, 0, &error);
    }
    return 0;
  }

 private:
  IDirecotryTreeBuilder* builder_ = nullptr;
  CSearchedPartitionInfo partition_{512};
};

IQuickFileSystemSearchController* MakeToySearch() { return new ToyQuickSearch(); }

struct Quiet : IFileRecoverCallback {
  int files = 0;
  int Start(int, int64_t) override { return 0; }
  int AddFileCount(int count) override {
    files += count;
    return 0;
  }
  int AddBytes(int64_t) override { return 0; }
  int OnFileDone(int32_t) override { return 0; }
  int SetCurrentFile(const char*) override { return 0; }
  int IsCancelled() override { return 0; }
};

}  // namespace

TEST(FileSystemRegistry, AToyFileSystemPlugsInThroughItsEntryAlone) {
  InstallFileSystemAnalyzers();
  FileSystemEntry toy;
  toy.name = "TOY";
  toy.types = {kToyType};
  toy.analyze = &AnalyzeToy;
  toy.makeQuickSearch = &MakeToySearch;
  RegisterFileSystem(toy);
  struct Unregister {
    ~Unregister() { UnregisterFileSystem("TOY"); }
  } unregister;

  const Bytes gone = testsupport::StampedBytes(1300), alsoGone = testsupport::StampedBytes(77, 7);
  MemDevice device(ToyVolume({{"gone.txt", {gone, true}}, {"also gone.bin", {alsoGone, true}},
                              {"live.txt", {Bytes(10, 'x'), false}}}));

  // The analysers of the storage layer see it, after the real ones said no.
  const VolumeAnalysis found = AnalyzeVolumeAt(&device, 0);
  EXPECT_EQ(found.FileSystemType, kToyType);
  EXPECT_STREQ(found.Label, "TOYLABEL");

  // A deleted-file scan through the driver finds its deleted files.
  testsupport::TestScanDriver driver(nullptr);
  CDiskVolumeInfo target;
  target.Device = &device;
  target.FileSystemType = found.FileSystemType;
  driver.graph.SelectPartition(&target);
  ASSERT_TRUE(driver.ScanToTheEnd(0));
  const testsupport::RecordingResultTree& tree = driver.tree;
  ASSERT_EQ(tree.Roots().size(), 1u);
  std::map<std::string, int64_t> names;
  for (CFileNode* n : tree.ReceivedNodes()) names[n->GetProperties()->GetName()] = n->GetProperties()->GetFileSize();
  EXPECT_EQ(names, (std::map<std::string, int64_t>{{"gone.txt", 1300}, {"also gone.bin", 77}}));

  // And the writer copies them with the geometry the toy root carries.
  testsupport::TempDir dest;
  Quiet quiet;
  CFileRecoverer writer;
  char out[600] = {};
  ASSERT_EQ(writer.RecoverTree(&quiet, &device, tree.Roots()[0], dest.path().c_str(), out, sizeof out), RECOVER_OK);
  EXPECT_EQ(quiet.files, 2);
  EXPECT_EQ(testsupport::ReadFileBytes(std::string(out) + "/gone.txt"), gone);
  EXPECT_EQ(testsupport::ReadFileBytes(std::string(out) + "/also gone.bin"), alsoGone);
}

// The selection statistics count a file as encrypted whether its properties mark it the NTFS
// way (0x40) or the generic way (0x4000).
TEST(FileSystemRegistry, SelectionStatisticsCountEitherEncryptedBit) {
  CFileSystemNode* root = NewFileSystemNode();
  struct Row {
    uint16_t attributes;
    bool encrypted;
  } rows[] = {{0x20, false}, {0x20 | 0x40, true}, {0x20 | 0x4000, true}, {0x20 | 0x40 | 0x4000, true}};
  uint32_t expected = 0;
  for (const Row& r : rows) {
    CRAWFileProperties* p = CreateRawFileProperties();
    p->SetRawFileName("f.bin");
    p->SetAttributes(r.attributes);
    CFileNode* n = NewFileNode();
    n->SetProperties(p);
    n->SetCheckState(CHECK_CHECKED);
    root->AddChild(n);
    expected += r.encrypted;
  }
  ASSERT_EQ(root->RecountSelectionStats(), 1);
  CSelectionStats stats;
  root->GetSelectionStats(&stats);
  EXPECT_EQ(stats.FileCount, 4u);
  EXPECT_EQ(stats.EncryptedCount, expected);
  EXPECT_EQ(stats.CheckedEncryptedCount, expected);
  // The stored attribute values stay as they were.
  EXPECT_EQ(root->GetFirstChild()->GetProperties()->GetAttributes(), 0x20 | 0x40 | 0x4000);
  DeleteFileTree(root);
}
