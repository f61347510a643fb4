// selvo-bench trees: the directory-tree builder at the scale of a large complete scan.
//
//   selvo-bench trees [--files N] [--folders N]     (defaults 3,000,000 and 300,000)
//
// 1. A complete-mode builder is fed <folders> folders and <files> files in shuffled order (each
//    folder under a random earlier folder or the root, each file under a random folder).
//    Figures: ns per entry; the builder's own container bytes beyond nodes and properties, per
//    attached file (target at most 16) and per folder or waiting entry (target at most 64).
// 2. Lost-files folders over chains of 10,000 and 100,000 nested waiting folders whose top never
//    arrives. Figure: the time ratio (near 10 when the work is linear, 100 when quadratic).

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "engine/DirectoryTreeBuilder.h"
#include "engine/FileSystemTree.h"
#include "engine/LostFilesBuilder.h"
#include "engine/TreeMemory.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/IRecoveryFilter.h"
#include "model/ScanInterfaces.h"
#include "storage/StorageDevice.h"

namespace {

struct NullTree : IDirectoryTree {
  int SetRootName(const std::string&) override { return 1; }
  int AddNodes(std::vector<CFileNode*>&, int) override { return 1; }
  int AddFileSystemNode(CFileSystemNode*, int) override { return 1; }
  int RemoveFileSystemNode(CFileSystemNode*) override { return 1; }
};

struct WantAll : IRecoveryFilter {
  int IsEnabled() override { return 1; }
  void SetEnabled(int) override {}
  int IsFileWanted(CFileNode*) override { return 1; }
  void SetFileTypes(int) override {}
  int GetFileTypeMask(CFileNode*) override { return 0x7F; }
  void Reserved() override {}
};

struct BigDevice : IStorageDevice {
  int ReadSectors(void*, uint64_t, uint64_t) override { return 0; }
  uint64_t GetTotalSectors() override { return uint64_t{1} << 40; }
  int GetSectorSize() override { return 512; }
  int Open() override { return 1; }
  int Close() override { return 1; }
};

CFileNode* Node(int64_t id, int64_t parent, bool folder) {
  CRAWFileProperties* p = CreateRawFileProperties();
  if (folder) p->SetAttributes(0x10);
  CFileNode* n = CreateFileNode();
  n->SetProperties(p);
  n->SetNodeId(id);
  n->SetParentId(parent);
  return n;
}

double Seconds(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double LostFilesSeconds(int folders) {
  NodeIdMap waiting, files;
  for (int i = 0; i < folders; ++i) waiting.emplace(static_cast<uint64_t>(1000 + i + 1), Node(1000 + i, 1000 + i + 1, true));
  const auto t = std::chrono::steady_clock::now();
  CFileNode* lost = CLostFilesBuilder(FS_RAW, waiting, files).Build(nullptr);
  const double s = Seconds(t);
  for (auto& e : waiting) DestroyFileNode(e.second);
  DestroyFileNode(lost);
  return s;
}

int RunTreesBench(const std::vector<std::string>& args) {
  const int64_t files = std::stoll(bench::Option(args, "--files", "3000000"));
  const int64_t folders = std::stoll(bench::Option(args, "--folders", "300000"));
  struct Item {
    int64_t id, parent;
    bool folder;
  };
  std::mt19937_64 rng(1);
  std::vector<Item> items;
  items.reserve(static_cast<size_t>(files + folders));
  for (int64_t i = 0; i < folders; ++i) {
    const int64_t id = 100 + i;
    const int64_t parent = i == 0 ? 5 : 100 + static_cast<int64_t>(rng() % static_cast<uint64_t>(i + 1)) - 1;
    items.push_back({id, parent < 100 ? 5 : parent, true});
  }
  for (int64_t i = 0; i < files; ++i) {
    const int64_t parent = folders ? 100 + static_cast<int64_t>(rng() % static_cast<uint64_t>(folders)) : 5;
    items.push_back({100 + folders + i, parent, false});
  }
  std::shuffle(items.begin(), items.end(), rng);

  NullTree receiver;
  WantAll filter;
  BigDevice device;
  auto* builder = static_cast<CDirectoryTreeBuilder*>(CreateDirectoryTreeBuilder());
  builder->Init("bench", &receiver, &filter, 1, &device, 0);
  CFileSystemNode* root = CreateFileSystemNode();
  root->SetFileSystemType(FS_NTFS);
  root->SetNodeId(5);
  builder->AddFileSystemNode(root);
  const int64_t before = TreeContainerBytes();
  const int64_t filesBefore = TreeFileContainerBytes();
  const auto t = std::chrono::steady_clock::now();
  for (const Item& it : items) {
    int error = 0;
    builder->AddFoundFile(Node(it.id, it.parent, it.folder), FS_FAMILY_NTFS, &error);
  }
  const double seconds = Seconds(t);
  CFileSystemTree* tree = builder->GetTrees().front();
  const int64_t total = TreeContainerBytes() - before;
  const auto fileBytes = static_cast<uint64_t>(TreeFileContainerBytes() - filesBefore);
  const uint64_t attached = tree->GetAttachedFileCount();
  const uint64_t entries = tree->GetMapEntryCount();
  const double perFile = attached ? static_cast<double>(fileBytes) / static_cast<double>(attached) : 0.0;
  const double perEntry =
      entries ? static_cast<double>(static_cast<uint64_t>(total) - fileBytes) / static_cast<double>(entries) : 0.0;
  const bool within = perFile <= 16 && perEntry <= 64;
  std::printf(
      "{\"bench\":\"trees_complete\",\"entries\":%zu,\"ns_per_entry\":%.1f,\"attached_files\":%" PRIu64
      ",\"bytes_per_attached_file\":%.1f,\"folder_or_waiting_entries\":%" PRIu64
      ",\"bytes_per_folder_or_waiting\":%.1f,\"targets\":{\"file\":16,\"folder_or_waiting\":64},"
      "\"within_target\":%s}\n",
      items.size(), seconds * 1e9 / static_cast<double>(items.size()), attached, perFile, entries, perEntry,
      within ? "true" : "false");
  builder->Release();

  const double small = LostFilesSeconds(10000);
  const double large = LostFilesSeconds(100000);
  std::printf("{\"bench\":\"trees_lost_files\",\"seconds_10k\":%.4f,\"seconds_100k\":%.4f,\"ratio\":%.1f}\n", small,
              large, small > 0 ? large / small : 0.0);
  return within ? 0 : 1;
}

BenchCommand trees("trees", "[--files N] [--folders N]", &RunTreesBench);

}  // namespace
