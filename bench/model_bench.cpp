// selvo-bench model: memory and time of the found-file model at the scale of a large scan.
//
//   selvo-bench model [files]      (default 10,000,000)
//
// 1. Builds <files> carved-file nodes (carved-file properties, 14-byte names, a packed list of
//    one run) under 10,000 folders of one RAW root, then recounts and destroys the tree.
//    Figure: heap in use per file (glibc mallinfo2: allocated arena bytes plus mapped blocks),
//    node and properties together; target at most 192 bytes, sizeof(CFileNode) at most 80.
// 2. Inserts <files> carved records with empty texts into a CFoundFileIndex and finds each one.
//    Figure: heap in use per record; target at most 160 bytes.

#include <malloc.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/model/FileNode.h"
#include "engine/model/FileProperties.h"
#include "engine/model/FoundFileIndex.h"
#include "engine/model/RawFileInfo.h"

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
  std::printf("model nodes: %" PRIu64 " carved files under %d folders\n", files, kFolders);
  std::printf("  sizeof(CFileNode) = %zu (target <= 80), sizeof(CRAWFileProperties) = %zu\n", sizeof(CFileNode),
              sizeof(CRAWFileProperties));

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
  std::printf("  heap per file: %.1f bytes (target <= 192)\n", perFile);

  t = std::chrono::steady_clock::now();
  root->RecountSelectionStats();
  const double recount = SecondsSince(t);
  CSelectionStats stats;
  root->GetSelectionStats(&stats);

  t = std::chrono::steady_clock::now();
  DeleteFileTree(root);
  const double destroy = SecondsSince(t);
  std::printf("  build %.2f s, recount %.2f s (%u files, %" PRIu64 " bytes), destroy %.2f s\n", build, recount,
              stats.FileCount, stats.TotalSize, destroy);
  const bool ok = perFile <= 192 && sizeof(CFileNode) <= 80 && stats.FileCount == files;
  std::printf("  %s\n", ok ? "within target" : "OVER TARGET");
  return ok ? 0 : 1;
}

int IndexBench(uint64_t files) {
  std::printf("model index: %" PRIu64 " carved records\n", files);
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
  std::printf("  sizeof(CRawFileInfo) = %zu, heap per record: %.1f bytes (target <= 160)\n", sizeof(CRawFileInfo),
              perRecord);

  t = std::chrono::steady_clock::now();
  uint64_t found = 0;
  for (uint64_t i = 0; i < files; ++i) found += index->Find(i * 16 + 2048) != nullptr;
  const double find = SecondsSince(t);
  t = std::chrono::steady_clock::now();
  delete index;
  const double destroy = SecondsSince(t);
  std::printf("  insert %.2f s, %" PRIu64 " finds %.2f s (%.0f ns each), destroy %.2f s\n", insert, found, find,
              files ? find * 1e9 / static_cast<double>(files) : 0.0, destroy);
  const bool ok = perRecord <= 160 && found == files;
  std::printf("  %s\n", ok ? "within target" : "OVER TARGET");
  return ok ? 0 : 1;
}

}  // namespace

// Entry of the "model" subcommand; argv[0] is the subcommand name.
int RunModelBench(int argc, char** argv) {
  uint64_t files = 10000000;
  if (argc > 1) files = std::strtoull(argv[1], nullptr, 10);
  int rc = NodesBench(files);
  rc |= IndexBench(files);
  return rc;
}
