// The deleted-file search over a device holding the input as a volume image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/fat/FATQuickSearch.h"
#include "tests/support/FatWalkSupport.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/MemDevice.h"
#include "tests/support/ScriptedProgress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(data, data + size);
  image.resize((image.size() + 511) / 512 * 512);
  if (image.empty()) image.resize(512);
  testsupport::MemDevice dev(image);
  testsupport::ScriptedProgress progress;
  testsupport::RecordingTreeBuilder builder;
  CFATQuickSearch* search = CreateFATQuickSearch();
  search->SetTreeBuilder(&builder);
  search->Search(&dev, &progress);
  delete search;
  return 0;
}
