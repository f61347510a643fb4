// Compound files: the open and the three names.
#include <memory>

#include "filesel/preview/format/CompoundFile.h"
#include "filesel/preview/format/PreviewSource.h"

// Opens the same bytes once as a CompoundFile, asking it for names only after a successful open,
// and once through the one-call Office test; the answers are discarded, since only a crash counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CompoundFile file;
  if (file.Open(std::make_unique<MemoryPreviewSource>(data, size))) {
    (void)HasWordStream(&file);
    (void)HasExcelStream(&file);
    (void)file.HasRootStream({"WordDocument", "Book", "Workbook"});
  }
  (void)IsOfficeCompoundSource(std::make_unique<MemoryPreviewSource>(data, size));
  return 0;
}
