// Directory-sector analysis over the input as a run of 512-byte sectors, numbered from a
// sector the first byte picks, and the lost-folder rebuild over every candidate it hands out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fs/exfat/ExFatDirSectorAnalyzer.h"
#include "fs/exfat/ExFatLostFolderBuilder.h"
#include "model/FileNode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t first = static_cast<uint64_t>(data[0]) * 7;
  std::vector<uint8_t> bytes(data + 1, data + size);
  const size_t sectors = (bytes.size() + 511) / 512;
  // Two sectors must follow every analysed one: zeros, as at the end of a device.
  bytes.resize((sectors + 2) * 512, 0);
  const uint64_t total = first + sectors + 64;
  CExFatDirSectorAnalyzer analyzer;
  analyzer.SetGeometry(9, 25, total);
  CExFatLostFolderBuilder builder;
  builder.SetGeometry(512, total);
  for (size_t i = 0; i <= sectors; ++i) {
    const uint8_t* p = bytes.data() + i * 512;
    std::unique_ptr<CExFatFolderCandidate> c;
    if (p[0] == 0 || analyzer.AnalyzeSector(first + i, p)) c = analyzer.TakeFinishedCandidate();
    if (!c) continue;
    const uint64_t next = c->EndsWithSplitSet() ? analyzer.FindNextFragment(c->FirstSector) : ~0ull;
    const uint64_t prev = c->StartsWithContinuation() ? analyzer.FindPrevFragment(c->FirstSector) : ~0ull;
    builder.AddCandidate(std::move(c), prev, next);
    builder.MaybeStep(first + i);
  }
  analyzer.Clear();
  std::vector<CExFatPartitionEx*> kept;
  builder.Finish(kept);
  for (CExFatPartitionEx* p : kept) {
    p->PrepareClusterUseMap();
    std::vector<CFileNode*> nodes;
    builder.BuildTreeNodes(*p, nodes);
    for (CFileNode* n : nodes) DeleteFileNode(n);
    delete p;
  }
  return 0;
}
