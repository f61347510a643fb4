// split_image_writer: writes the split, compressed image of a file for scripts.
//
//   split_image_writer SOURCE FOLDER [--name NAME] [--compression none|bzip2|zlib|lzma]
//                      [--sector-size N] [--parts N | --part-chunks A,B,C] [--limit-mib N]
//
// Prints the main file's path. --parts N cuts the chunks into N parts of nearly equal size.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/SplitImageWriter.h"

namespace {

// Returns the exit status as well as printing, so a bad argument can end main with `return
// Usage()`.
int Usage() {
  std::fprintf(stderr,
               "usage: split_image_writer SOURCE FOLDER [--name NAME] [--compression none|bzip2|zlib|lzma]\n"
               "       [--sector-size N] [--parts N | --part-chunks A,B,C] [--limit-mib N]\n");
  return 64;
}

// Takes a name or its digit; -1 marks anything else, which main turns into a usage error.
int CompressionCode(const std::string& v) {
  if (v == "none" || v == "0") return 0;
  if (v == "bzip2" || v == "1") return 1;
  if (v == "zlib" || v == "2") return 2;
  if (v == "lzma" || v == "3") return 3;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string sourcePath = argv[1];
  const std::string folder = argv[2];
  testsupport::SplitImageSpec spec;
  int parts = 1;
  uint64_t limit = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    // Every option takes a value, so an option in last place is an error.
    if (i + 1 >= argc) return Usage();
    const std::string v = argv[++i];
    if (a == "--name") {
      spec.name = v;
    } else if (a == "--compression") {
      spec.compression = CompressionCode(v);
      if (spec.compression < 0) return Usage();
    } else if (a == "--sector-size") {
      spec.sectorSize = std::atoi(v.c_str());
      // atoi gives 0 for text that is no number, and this check rejects that too.
      if (spec.sectorSize != 512 && spec.sectorSize != 1024 && spec.sectorSize != 2048 && spec.sectorSize != 4096)
        return Usage();
    } else if (a == "--parts") {
      parts = std::atoi(v.c_str());
      if (parts < 1 || parts > 58) return Usage();
    } else if (a == "--part-chunks") {
      size_t pos = 0;
      while (pos <= v.size()) {
        const size_t comma = v.find(',', pos);
        // At the last item comma is npos, and the huge length makes substr take the rest: "3,5"
        // gives 3, then 5.
        spec.partChunks.push_back(std::atoi(v.substr(pos, comma - pos).c_str()));
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
    } else if (a == "--limit-mib") {
      // Mebibytes to bytes: 2 becomes 2097152. A result of 0 means no limit.
      limit = std::strtoull(v.c_str(), nullptr, 10) << 20;
    } else {
      return Usage();
    }
  }
  std::ifstream in(sourcePath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "split_image_writer: cannot read %s\n", sourcePath.c_str());
    return 1;
  }
  in.seekg(0, std::ios::end);
  uint64_t size = static_cast<uint64_t>(in.tellg());
  if (limit && size > limit) size = limit;
  in.seekg(0);
  std::vector<uint8_t> source(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(source.data()), static_cast<std::streamsize>(size));
  // A chunk is 256 sectors, 131072 bytes at 512 per sector. The count is rounded up, so 300000
  // bytes make 3 chunks.
  const size_t chunkBytes = 256 * static_cast<size_t>(spec.sectorSize);
  const int64_t chunks = static_cast<int64_t>((source.size() + chunkBytes - 1) / chunkBytes);
  // An explicit --part-chunks list wins over --parts. Taking differences of running totals spreads
  // the remainder without losing a chunk: 10 chunks in 3 parts give 3, 3 and 4.
  if (spec.partChunks.empty() && parts > 1) {
    for (int p = 0; p < parts; ++p)
      spec.partChunks.push_back(static_cast<int32_t>(chunks * (p + 1) / parts - chunks * p / parts));
  }
  try {
    const testsupport::SplitImage image = testsupport::WriteSplitImage(folder, source, spec);
    std::printf("%s\n", image.main.c_str());
  } catch (const std::exception& e) {
    // Errors go to stderr, so a script reading stdout gets the path or nothing.
    std::fprintf(stderr, "split_image_writer: %s\n", e.what());
    return 1;
  }
  return 0;
}
