// Writes the fuzz corpus of the split-image reader into the folder given: small images of every
// compression and a few damaged ones, through the test writer. Deterministic.
//
//   build-test/bin/image_corpus_gen tests/storage/corpus/image

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/storage/ImageFileFuzz.h"
#include "tests/support/SplitImageWriter.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A source of mostly repeating sectors (small compressed chunks), with a short noisy stretch.
std::vector<uint8_t> Source(size_t bytes) {
  std::vector<uint8_t> b(bytes);
  uint32_t x = 12345;
  for (size_t i = 0; i < bytes; ++i) {
    // The first eight bytes of each sector hold its number, low byte first: sector 256 begins 0,
    // 1, 0. The stamp is tested before the noise, so bytes 1024 to 1031 stay a stamp inside the
    // noisy stretch. The fixed seed makes each run give the same bytes.
    if (i % 512 < 8) b[i] = static_cast<uint8_t>(i / 512 >> (8 * (i % 8)));
    else if (i > 1000 && i < 1400) b[i] = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  }
  return b;
}

// Writes the image as separate files into a scratch folder, then joins them into one corpus file
// in a fixed order: main file, list, parts. The pieces must be in memory before the scratch folder
// is removed.
void Emit(const std::string& out, const std::string& name, testsupport::SplitImageSpec spec, size_t bytes) {
  const std::string tmp = out + "/.tmp";
  std::filesystem::create_directories(tmp);
  const testsupport::SplitImage image = testsupport::WriteSplitImage(tmp, Source(bytes), spec);
  std::vector<std::string> pieces = {ReadAll(image.main), ReadAll(image.list)};
  for (const std::string& p : image.parts) pieces.push_back(ReadAll(p));
  std::ofstream(out + "/" + name, std::ios::binary) << imagefuzz::JoinPieces(pieces);
  std::filesystem::remove_all(tmp);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: image_corpus_gen FOLDER\n");
    return 64;
  }
  const std::string out = argv[1];
  std::filesystem::create_directories(out);
  const size_t chunk = 256 * 512;
  for (int c = 1; c <= 3; ++c) {
    testsupport::SplitImageSpec s;
    s.compression = c;
    s.partChunks = {1, 2};
    Emit(out, "c" + std::to_string(c) + "-two-parts", s, 3 * chunk);
  }
  {
    testsupport::SplitImageSpec s;
    s.compression = 3;
    s.lzmaHeaderDictionary = 1u << 30;
    Emit(out, "lzma-huge-dictionary", s, chunk);
  }
  {
    testsupport::SplitImageSpec s;
    s.compression = 2;
    s.sectorSize = 4096;
    s.listStyle = testsupport::SplitListStyle::kLfOnly;
    // One chunk is 256 sectors, so 4096-byte sectors need 1 MiB to fill it; `chunk` would fill an
    // eighth.
    Emit(out, "zlib-4096-lf", s, 256 * 4096);
  }
  {
    testsupport::SplitImageSpec s;
    s.compression = 2;
    s.partChunks = {1, 1};
    // With one chunk per part, chunk 1 starts its part at offset 0, so this value, 16 below 2^32,
    // is also its end.
    s.storedLength = {{1, 0xFFFFFFF0u}};
    s.windowsPaths = true;
    Emit(out, "zlib-stored-length", s, 2 * chunk);
  }
  {
    testsupport::SplitImageSpec s;
    s.compression = 1;
    // One above the highest part count the reader accepts, 58.
    s.partCountField = 59;
    Emit(out, "bzip2-59-parts", s, chunk);
  }
  {
    testsupport::SplitImageSpec s;
    s.compression = 0;
    s.headerSectorSize = 1536;
    // Chunk 0 keeps 3000 stored bytes where an uncompressed chunk needs 131072.
    s.storedBytes = {{0, std::vector<uint8_t>(3000, 0x5A)}};
    s.listLines = {"..", "disk.001"};
    Emit(out, "raw-short-chunk", s, chunk);
  }
  return 0;
}
