// The sector window and the end-marker search over a memory device of the input: the first
// bytes pick offsets, lengths, the marker and the limit.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "model/RawFileInfo.h"
#include "platform/ByteReader.h"
#include "raw/RawDataWindow.h"
#include "tests/support/MemDevice.h"

// Reads the same input twice: once as a header that shapes an end-marker search, then from its
// first byte again as six-byte pairs of offset and length for window reads. Both halves run over
// one device holding the input, zero-padded to whole 512-byte sectors, so 513 bytes become 1024.
// Inputs too short for the six-byte header are dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  uint8_t markerLength = 0, start = 0;
  uint32_t limit = 0;
  if (!r.u8(markerLength) || !r.u8(start) || !r.u32le(limit)) return 0;
  FileFooterSpec spec;
  markerLength %= 65;
  const size_t take = std::min<size_t>(markerLength, r.remaining());
  if (const uint8_t* marker = r.bytes(take)) std::memcpy(spec.marker, marker, take);
  spec.markerLength = markerLength;
  spec.sizeLimit = limit % (1 << 20);
  std::vector<uint8_t> bytes(data, data + size);
  bytes.resize((bytes.size() + 511) / 512 * 512, 0);
  testsupport::MemDevice dev(bytes);
  CRawFileInfo record;
  record.SetStartSector(start % 4);
  CFileFooterFinder().FindFileFooter(&record, &dev, spec);

  CRawDataWindow w(&dev, start % 4);
  ByteReader ops(data, size);
  uint32_t offset = 0;
  uint16_t length = 0;
  while (ops.u32le(offset) && ops.u16le(length)) {
    // The extra 70000 lets offsets land past the device's end as well as inside it.
    const uint8_t* p = w.GetData(offset % (size + 70000), length);
    if (p && length) {
      // Touching the last byte makes a memory checker catch a span shorter than the length asked
      // for.
      volatile uint8_t sink = p[length - 1];
      (void)sink;
    }
  }
  return 0;
}
