// The RAW search over the input as a device of 8-sector blocks, every built-in analyser
// selected; the input is repeated to four blocks more than the ring holds, so that records are
// sized from the ring as well as by the carved-file tree's later walk.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/FoundFileIndex.h"
#include "model/RawFileInfo.h"
#include "raw/RAWSearchController.h"
#include "raw/RawFileAnalysers.h"
#include "storage/ScanSettings.h"
#include "tests/support/MemDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const bool installed = (InstallRawFileAnalysers(), true);
  (void)installed;
  GetScanSettings().i64MaxRawFileSize = 1 << 20;
  GetScanSettings().RawFileTypes.clear();
  for (int id = 1; id <= kBuiltInRawFileTypes; ++id) GetScanSettings().RawFileTypes.push_back(id);
  constexpr uint64_t kBlock = 8, kBlocks = CRAWSearchController::kRingBlocks + 4;
  std::vector<uint8_t> bytes(kBlock * kBlocks * 512);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = data[i % size];
  testsupport::MemDevice device(bytes);
  CFoundFileIndex index;
  CRAWSearchController search;
  search.SetDevice(&device);
  search.SetBlockSectors(static_cast<int>(kBlock));
  search.BeginSearch();
  search.SetFoundFileIndex(&index);
  for (uint64_t b = 0; b < kBlocks; ++b) search.AnalyzeSectors(b * kBlock, kBlock);
  search.EndSearch();
  return 0;
}
