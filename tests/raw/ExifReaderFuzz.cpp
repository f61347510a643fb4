// The EXIF reader over the input as a segment, with and without a valid "Exif" header before it.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "raw/ExifReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool header : {false, true}) {
    std::vector<uint8_t> segment;
    if (header) segment = {'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), data, data + size);
    // An exactly-sized block, so that a read past it is a sanitizer report.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[segment.empty() ? 1 : segment.size()]);
    std::copy(segment.begin(), segment.end(), exact.get());
    ExifInfo info{};
    CExifReader reader;
    reader.SetCurrentExifInfo(&info);
    reader.ReadExifBlock(exact.get(), segment.size());
  }
  return 0;
}
