// libwmf's entry as the picture helper calls it: a sound WMF's facts, then libwmf's scan of the
// frame and of the file and its SVG. The SVG it gives must be text of its own length.
#include <cstdlib>
#include <cstring>
#include <string>

#include "filesel/preview/decode/MetafileSvg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MetafileFacts facts;
  std::string why;
  if (!ReadMetafileFacts(data, size, &facts, &why)) return 0;
  if (facts.kind == MetafileKind::Emf) return 0;
  int width = facts.width, height = facts.height;
  std::string svg;
  if (WmfToSvg(data, size, facts, &width, &height, &svg, &why)) {
    if (svg.empty() || width <= 0 || height <= 0 || width > kMetafileMaxSide || height > kMetafileMaxSide) std::abort();
    if (std::memchr(svg.data(), 0, svg.size())) std::abort();
  }
  return 0;
}
