#pragma once
// Writes split, compressed disk images for tests and benchmarks (the product only reads them):
// the main file (header and chunk table), the part list and the parts, each part with 512
// leading bytes the reader skips. Chunks go through CreateCompressor and are stored raw when
// compressing does not help. The knobs make the damaged and hostile cases.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

enum class SplitListStyle { kCrLf, kLfOnly, kNoFinalLineEnd };

struct SplitImageSpec {
  std::string name = "disk";  // main "disk.000", list "disk.kqp", parts "disk.001", ...
  int compression = 0;        // header field; 1 bzip2, 2 zlib, 3 LZMA compress the chunks
  int sectorSize = 512;       // the chunks are cut in 256 sectors of this size
  std::optional<int32_t> headerSectorSize;  // written at 256 instead of sectorSize
  std::vector<int32_t> partChunks;          // chunks of each part; empty: one part with all
  SplitListStyle listStyle = SplitListStyle::kCrLf;
  bool windowsPaths = false;                // list lines "D:\img\<part name>"
  std::vector<std::string> listLines;       // the list's lines as written, instead of the names
  int listLineCount = -1;                   // a short list: only this many lines
  int missingPart = -1;                     // this part file is not written
  int cutPart = -1;                         // this part file loses its last cutBytes bytes
  size_t cutBytes = 0;
  std::set<int64_t> rawChunks;                   // stored raw although the image compresses
  std::map<int64_t, uint32_t> storedLength;      // the table's end says start + this
  std::map<int64_t, std::vector<uint8_t>> storedBytes;  // these bytes stored for the chunk
  std::optional<uint32_t> lzmaHeaderDictionary;  // dictionary written in every LZMA chunk header
  std::optional<int32_t> partCountField;
  std::optional<int32_t> chunkCountField;
  std::map<int, int32_t> partChunksField;        // per-part counts written instead
  // Compressed chunks by index, kept between images of one source, compression and sector
  // size (compressing is the slow part of writing).
  std::map<int64_t, std::vector<uint8_t>>* compressedCache = nullptr;
};

struct SplitImage {
  std::string main;
  std::string list;
  std::vector<std::string> parts;  // paths, also of a part that was not written
  int64_t chunks = 0;
  std::vector<uint8_t> padded;     // the source zero-padded to whole chunks
};

// Writes the image of source into folder (which must exist).
SplitImage WriteSplitImage(const std::string& folder, const std::vector<uint8_t>& source, const SplitImageSpec& spec);

// Compresses one chunk with CreateCompressor(type); empty when the compressor failed.
std::vector<uint8_t> CompressImageChunk(int type, const uint8_t* data, size_t size);

// A main file of the header alone, sparse up to the end of its chunk table: one part holding
// chunkCount chunks, no list, no part. For the sizes past 32 bits.
std::string WriteSparseHeaderOnlyImage(const std::string& folder, const std::string& name, int32_t chunkCount);

}  // namespace testsupport
