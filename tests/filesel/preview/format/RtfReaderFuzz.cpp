// RTF: the file test over the input's head and tail, and the reader from memory and through a
// chunked source; a broken run invariant, paragraphs or pictures out of order or past their
// limits, or two different readings abort.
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
  // Paragraphs and pictures in the order of the text, within it and within their limits.
  uint32_t last = 0;
  for (const RtfParagraph& p : doc.paragraphs) {
    if (p.start < last || p.start > doc.text.size()) std::abort();
    last = p.start;
  }
  size_t bytes = 0;
  last = 0;
  for (const RtfPicture& p : doc.pictures) {
    if (p.position < last || p.position > doc.text.size() || p.bytes.empty()) std::abort();
    last = p.position;
    bytes += p.bytes.size();
  }
  if (doc.paragraphs.size() > kRtfMaxParagraphs || doc.pictures.size() > kRtfMaxPictures ||
      bytes > kRtfMaxPictureBytes)
    std::abort();
  MemoryPreviewSource source(data, size);
  const RtfDocument again = ParseRtf(source);
  if (again.text != doc.text || again.runs.size() != doc.runs.size() ||
      again.paragraphs.size() != doc.paragraphs.size() || again.pictures.size() != doc.pictures.size())
    std::abort();
  return 0;
}
