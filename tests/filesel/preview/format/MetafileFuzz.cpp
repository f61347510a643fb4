// Metafile headers and records: the kind by the first bytes, then the facts. A sound file's
// facts must hold together: a size within the limit, a frame the right way round, mapping
// records within their cap and made of whole records.
#include <cstdlib>
#include <string>

#include "filesel/preview/format/Metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const MetafileKind kind = SniffMetafile(data, size);
  MetafileFacts facts;
  std::string why;
  const bool sound = ReadMetafileFacts(data, size, &facts, &why);
  if (!sound && why.empty()) std::abort();  // a refusal says why
  if (!sound) return 0;
  if (kind == MetafileKind::None || facts.kind != kind) std::abort();
  if (facts.width < 0 || facts.height < 0 || facts.width > kMetafileMaxSide || facts.height > kMetafileMaxSide)
    std::abort();
  if ((facts.width == 0) != (facts.height == 0)) std::abort();
  if (facts.frame.right < facts.frame.left || facts.frame.bottom < facts.frame.top) std::abort();
  if (facts.mappingRecords.size() > kMetafileMaxMappingBytes || facts.mappingRecords.size() % 2 != 0) std::abort();
  if (facts.records == 0 || facts.records > size) std::abort();
  return 0;
}
