// The quick search over the input as a volume image (512-byte sectors), into a recording builder.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/exfat/ExFatQuickSearch.h"
#include "tests/support/MemDevice.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/ScriptedProgress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(data, data + size);
  image.resize((image.size() + 511) / 512 * 512 + 512);
  testsupport::MemDevice dev(image);
  testsupport::RecordingTreeBuilder builder;
  testsupport::ScriptedProgress progress;
  CExFatQuickSearch* search = CreateExFatQuickSearch();
  search->SetTreeBuilder(&builder);
  search->Search(&dev, &progress);
  delete search;
  return 0;
}
