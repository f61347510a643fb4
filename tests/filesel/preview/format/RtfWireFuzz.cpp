// An RTF document as the picture helper answers it: whatever the bytes, a document that decodes
// holds the reader's own invariants and limits, and encodes to the same bytes again.
#include <cstdlib>
#include <string>

#include "filesel/preview/format/RtfWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RtfDocument doc;
  std::string why;
  if (!DecodeRtfDocument(data, size, &doc, &why)) return 0;
  if (!RtfRunsAreSound(doc) || doc.paragraphs.size() > kRtfMaxParagraphs || doc.pictures.size() > kRtfMaxPictures)
    std::abort();
  uint32_t last = 0;
  size_t bytes = 0;
  for (const RtfPicture& p : doc.pictures) {
    if (p.position < last || p.position > doc.text.size()) std::abort();
    last = p.position;
    bytes += p.bytes.size();
  }
  if (bytes > kRtfMaxPictureBytes) std::abort();
  if (EncodeRtfDocument(doc) != std::vector<uint8_t>(data, data + size)) std::abort();
  return 0;
}
