// RTF: the file test over the input's head and tail, and the reader from memory and through a
// chunked source; a broken run invariant or two different readings abort.
#include <cstdlib>

#include "filesel/preview/format/PreviewSource.h"
#include "filesel/preview/format/RtfFile.h"
#include "filesel/preview/format/RtfReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t tail = size > kRtfProbeBytes ? kRtfProbeBytes : size;
  (void)IsRtfProbe(data, size, data + size - tail, tail, size);
  MemoryPreviewSource probe(data, size);
  (void)IsRtfSource(probe);

  const RtfDocument doc = ParseRtf(data, size);
  if (!RtfRunsAreSound(doc)) std::abort();
  MemoryPreviewSource source(data, size);
  const RtfDocument again = ParseRtf(source);
  if (again.text != doc.text || again.runs.size() != doc.runs.size()) std::abort();
  return 0;
}
