// selvo-bench model: memory and time of the found-file model at the scale of a large scan.
//
//   selvo-bench model [--files N]      (default 10,000,000)
//
// 1. Builds <files> carved-file nodes (carved-file properties, 14-byte names, a packed list of
//    one run) under 10,000 folders of one RAW root, then recounts and destroys the tree.
//    Figure: heap in use per file (glibc mallinfo2: allocated arena bytes plus mapped blocks),
//    node, properties, name and runs together; target at most 150 bytes (what a quick scan may
//    spend per found file), sizeof(CFileNode) at most 80.
// 2. Inserts <files> carved records with empty texts into a CFoundFileIndex and finds each one.
//    Figure: heap in use per record; target at most 160 bytes.

#include <malloc.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/FoundFileIndex.h"
#include "model/RawFileInfo.h"

namespace {

size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int NodesBench(uint64_t files) {
  constexpr int kFolders = 10000;
  constexpr int kTargetBytesPerFile = 150;

  const size_t before = HeapInUse();
  auto t = std::chrono::steady_clock::now();
  CFileSystemNode* root = CreateFileSystemNode();
  root->SetFileSystemType(FS_RAW);
  root->SetFileSystemInfo(0, 1);
  root->SetProperties(root->CreateFileSystemProperties());
  std::vector<CFileNode*> folders;
  folders.reserve(kFolders);
  char name[32];
  for (int f = 0; f < kFolders; ++f) {
    CFileNode* folder = CreateFileNode();
    CRAWFileProperties* p = CreateRawFileProperties();
    std::snprintf(name, sizeof name, "Folder %05d", f);
    SetRawFolderProperties(p, name);
    p->SetStatusFlags(FILE_STATUS_RAW_GROUP);
    folder->SetProperties(p);
    folders.push_back(root->AddChild(folder));
  }
  for (uint64_t i = 0; i < files; ++i) {
    CRawFileInfo record;
    record.SetStartSector(static_cast<int64_t>(i * 16 + 2048));
    record.SetLength(4096 + i % 50000);
    CRAWFileProperties* p = CreateRawFileProperties();
    p->SetFromRawFileInfo(record);
    std::snprintf(name, sizeof name, "f%09" PRIu64 ".jpg", i % 1000000000);  // 14 bytes
    p->SetRawFileName(name);
    p->SetAttributes(FILE_ATTRIBUTE_FILE);
    CFileNode* node = CreateFileNode();
    node->SetNodeId(static_cast<int64_t>(i));
    node->SetProperties(p);
    folders[i % kFolders]->AddChild(node);
  }
  const double build = SecondsSince(t);
  folders = {};
  const size_t after = HeapInUse();
  const double perFile = files ? static_cast<double>(after - before) / static_cast<double>(files) : 0;

  t = std::chrono::steady_clock::now();
  root->RecountSelectionStats();
  const double recount = SecondsSince(t);
  CSelectionStats stats;
  root->GetSelectionStats(&stats);

  t = std::chrono::steady_clock::now();
  DeleteFileTree(root);
  const double destroy = SecondsSince(t);
  const bool ok = perFile <= kTargetBytesPerFile && sizeof(CFileNode) <= 80 && stats.FileCount == files;
  std::printf("{\"bench\":\"model.nodes\",\"files\":%" PRIu64 ",\"folders\":%d,\"heap_bytes_per_file\":%.1f,"
              "\"target_bytes_per_file\":%d,\"sizeof_node\":%zu,\"sizeof_raw_properties\":%zu,\"build_s\":%.3f,"
              "\"recount_s\":%.3f,\"destroy_s\":%.3f,\"within_target\":%s}\n",
              files, kFolders, perFile, kTargetBytesPerFile, sizeof(CFileNode), sizeof(CRAWFileProperties), build, recount, destroy,
              ok ? "true" : "false");
  return ok ? 0 : 1;
}

int IndexBench(uint64_t files) {
  const size_t before = HeapInUse();
  auto t = std::chrono::steady_clock::now();
  auto* index = new CFoundFileIndex;
  for (uint64_t i = 0; i < files; ++i) {
    auto* r = new CRawFileInfo;
    r->SetStartSector(static_cast<int64_t>(i * 16 + 2048));
    r->SetFileTypeId(static_cast<int>(1 + i % 73));
    index->Insert(r);
  }
  const double insert = SecondsSince(t);
  const size_t after = HeapInUse();
  const double perRecord = files ? static_cast<double>(after - before) / static_cast<double>(files) : 0;

  t = std::chrono::steady_clock::now();
  uint64_t found = 0;
  for (uint64_t i = 0; i < files; ++i) found += index->Find(i * 16 + 2048) != nullptr;
  const double find = SecondsSince(t);
  t = std::chrono::steady_clock::now();
  delete index;
  const double destroy = SecondsSince(t);
  const bool ok = perRecord <= 160 && found == files;
  std::printf("{\"bench\":\"model.index\",\"records\":%" PRIu64 ",\"heap_bytes_per_record\":%.1f,"
              "\"target_bytes_per_record\":160,\"sizeof_record\":%zu,\"insert_s\":%.3f,\"finds\":%" PRIu64
              ",\"find_s\":%.3f,\"destroy_s\":%.3f,\"within_target\":%s}\n",
              files, perRecord, sizeof(CRawFileInfo), insert, found, find, destroy, ok ? "true" : "false");
  return ok ? 0 : 1;
}

int RunModelBench(const std::vector<std::string>& args) {
  const uint64_t files = std::strtoull(bench::Option(args, "--files", "10000000").c_str(), nullptr, 10);
  int rc = NodesBench(files);
  rc |= IndexBench(files);
  return rc;
}

}  // namespace

BenchCommand g_model("model",
                     "[--files N]   found-file model: heap per carved node and per index record, "
                     "build/recount/destroy and find times",
                     &RunModelBench);
