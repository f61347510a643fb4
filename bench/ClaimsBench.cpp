// selvo-bench claims: the rule for deleted files that claim the same clusters, over a found tree
// at the scale of a large scan.
//
//   selvo-bench claims [--files N] [--shape chain|staggered]      (default 1,000,000, chain)
//
// Builds N deleted exFAT files of one extent each (no FAT chain: all of it recorded) under 1,000
// folders. chain: every tenth was created a minute after the file before it over that file's last
// cluster, every hundredth at the same time (a tie). staggered: file i starts a cluster after
// file i - 1 and every file runs to the same last cluster, so that the claims open at a cluster
// grow with N (an old camera card's folder of overlapping deleted entries), and the weighing
// runs past its budget. Then times ResolveTreeClaims over the tree.
// Figures: its seconds, the files it changed, and the peak resident memory while it ran above
// what the tree held before it (the peak is reset first through /proc/self/clear_refs), in bytes
// per file; then the seconds of the pass that marks files short of their size, which every scan
// runs over its trees next (none is short here: the whole walk, one run list read a file).

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "engine/TreeClaims.h"
#include "fs/exfat/ExFatDataRunList.h"
#include "fs/exfat/ExFatFileProperties.h"
#include "fs/volume/FileSystems.h"
#include "model/FileNode.h"
#include "tests/support/MemDevice.h"

namespace {

// VmRSS or VmHWM of this process, in KiB.
uint64_t StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(line.find(':') + 1));
  return 0;
}

int RunClaimsBench(const std::vector<std::string>& args) {
  const uint64_t files = std::stoull(bench::Option(args, "--files", "1000000"));
  const bool staggered = bench::Option(args, "--shape", "chain") == "staggered";
  InstallFileSystemAnalyzers();
  CFileSystemNode* root = CreateFileSystemNode();
  root->SetFileSystemType(FS_EXFAT);
  root->SetFileSystemInfo(0, 8);
  testsupport::MemDevice device(std::vector<uint8_t>(512, 0));
  std::vector<CFileNode*> folders;
  for (int f = 0; f < 1000; ++f) {
    CExFatFileProperties* p = CreateExFatFileProperties();
    SetExFatFolderProperties(p, "folder");
    CFileNode* folder = CreateFileNode();
    folder->SetProperties(p);
    folders.push_back(root->AddChild(folder));
  }
  int64_t next = 100;
  for (uint64_t i = 0; i < files; ++i) {
    const bool over = i % 10 == 9, tie = i % 100 == 99;
    const int64_t start = over ? next - 1 : next;
    CExFatFileProperties* p = CreateExFatFileProperties();
    p->SetName("deleted.bin");
    const int64_t clusters = staggered ? static_cast<int64_t>(files - i) : 4;
    p->SetFileSize(static_cast<uint64_t>(clusters) * 4096);
    p->SetStatusFlags(FILE_STATUS_DELETED);
    p->SetFollowFatChain(0);
    p->SetCreationTime(133000000000000000ull + (over && !tie ? 600000000ull : 0));
    auto* runs = new CExFatDataRunList();
    runs->AddRun(staggered ? CDataRun(100 + static_cast<int64_t>(i), clusters) : CDataRun(start, 4));
    p->SetDataRuns(runs);
    next = start + 4;
    CFileNode* node = CreateFileNode();
    node->SetProperties(p);
    folders[i % folders.size()]->AddChild(node);
  }
  const uint64_t treeKb = StatusKb("VmRSS:");
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  std::vector<IFileProperties*> retired;
  const double t = bench::SecondsNow();
  const size_t changed = ResolveTreeClaims(root, nullptr, retired);
  const double seconds = bench::SecondsNow() - t;
  const uint64_t peakKb = StatusKb("VmHWM:");
  const double perFile = files ? (static_cast<double>(peakKb > treeKb ? peakKb - treeKb : 0) * 1024.0) / files : 0;
  const double s = bench::SecondsNow();
  const size_t cut = MarkFilesShortOfTheirSize(root, &device, retired);
  const double shortSeconds = bench::SecondsNow() - s;
  std::printf("{\"bench\":\"claims\",\"shape\":\"%s\",\"files\":%" PRIu64 ",\"changed\":%zu,\"seconds\":%.3f,"
              "\"tree_rss_kb\":%" PRIu64 ",\"peak_rss_kb\":%" PRIu64 ",\"peak_bytes_per_file\":%.1f,"
              "\"short_seconds\":%.3f,\"short\":%zu}\n",
              staggered ? "staggered" : "chain", files, changed, seconds, treeKb, peakKb, perFile, shortSeconds, cut);
  DeleteFileTree(root);
  for (IFileProperties* p : retired) p->Release();
  return 0;
}

BenchCommand claimsCommand("claims", "[--files N] [--shape chain|staggered]", &RunClaimsBench);

}  // namespace
