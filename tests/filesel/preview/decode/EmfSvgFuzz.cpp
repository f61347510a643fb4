// libemf2svg's entry as the picture helper calls it: a sound EMF's facts, then its SVG of the
// frame.
#include <cstdlib>
#include <string>

#include "filesel/preview/decode/MetafileSvg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MetafileFacts facts;
  std::string why;
  if (!ReadMetafileFacts(data, size, &facts, &why)) return 0;
  if (facts.kind != MetafileKind::Emf) return 0;
  std::string svg;
  if (EmfToSvg(data, size, facts, &svg, &why) && svg.empty()) std::abort();
  return 0;
}
