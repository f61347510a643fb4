/*
 * Builds a split image from a byte vector. WriteSplitImage pads the source to whole chunks, fills
 * the header, then appends the chunks part by part while noting where each one ends. The main file
 * is written only after that loop, because its table is complete only then, and the list comes
 * last. Overrides such as chunkCountField and storedLength change what the main file says but not
 * the parts, so the files can be made to disagree.
 */
#include "tests/support/SplitImageWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "storage/Compressor.h"

namespace testsupport {

namespace {

// Stores v little-endian, so 512 becomes 00 02 00 00. b must already hold at + 4 bytes.
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

std::string Ext(int i) {
  char b[16];
  std::snprintf(b, sizeof b, ".%03d", i);
  return b;
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::vector<uint8_t> CompressImageChunk(int type, const uint8_t* data, size_t size) {
  std::unique_ptr<ICompressor> c(CreateCompressor(type));
  if (!c) return {};
  const int level = type == kCompressorZlib ? 6 : 9;
  // A chunk's matches never reach before its start: a dictionary of the chunk's size loses
  // nothing, and a larger one only costs set-up time for every chunk.
  const int dictionary = static_cast<int>(std::max<size_t>(size, 4096));
  if (c->Init(level, dictionary) < 0) return {};
  // Leaves room for data that grows: a chunk of 131072 bytes gets a buffer of 327680.
  std::vector<uint8_t> out(size * 2 + 65536);
  c->SetInput(data, static_cast<int>(size));
  c->SetOutput(out.data(), static_cast<int>(out.size()));
  int status = 0;
  // Status 0 means more steps are needed; the bound ends the loop if the compressor never
  // finishes.
  for (int steps = 0; steps < 1000; ++steps) {
    status = c->Compress(true);
    if (status != 0) break;
  }
  const size_t made = out.size() - static_cast<size_t>(c->GetAvailOut());
  c->End();
  // Only status 1 counts as complete. The empty result makes WriteSplitImage store the chunk raw.
  if (status != 1) return {};
  out.resize(made);
  return out;
}

SplitImage WriteSplitImage(const std::string& folder, const std::vector<uint8_t>& source, const SplitImageSpec& spec) {
  SplitImage image;
  const size_t chunkBytes = 256 * static_cast<size_t>(spec.sectorSize);
  // Rounds up: with 512-byte sectors a chunk is 131072 bytes, so a source of 131073 bytes makes 2
  // chunks and an empty one makes 0.
  image.chunks = static_cast<int64_t>((source.size() + chunkBytes - 1) / chunkBytes);
  image.padded.reserve(static_cast<size_t>(image.chunks) * chunkBytes);
  image.padded.assign(source.begin(), source.end());
  image.padded.resize(static_cast<size_t>(image.chunks) * chunkBytes, 0);

  std::vector<int32_t> partChunks = spec.partChunks;
  if (partChunks.empty()) partChunks.push_back(static_cast<int32_t>(image.chunks));
  const std::string base = folder + "/" + spec.name;
  image.main = base + ".000";
  image.list = base + ".kqp";

  // The table starts at 512 with four bytes per chunk, sized by the real count even when
  // chunkCountField says otherwise.
  std::vector<uint8_t> main(512 + 4 * static_cast<size_t>(image.chunks), 0);
  std::snprintf(reinterpret_cast<char*>(main.data()), 255, "%s", "test source");
  PutU32(main, 256, static_cast<uint32_t>(spec.headerSectorSize.value_or(spec.sectorSize)));
  PutU32(main, 260, static_cast<uint32_t>(spec.compression));
  PutU32(main, 268, static_cast<uint32_t>(spec.partCountField.value_or(static_cast<int32_t>(partChunks.size()))));
  PutU32(main, 272, static_cast<uint32_t>(spec.chunkCountField.value_or(static_cast<int32_t>(image.chunks))));
  // The counts fill offsets 276 to 507, which is room for 58 parts. Further parts still get their
  // files and list lines.
  for (size_t p = 0; p < partChunks.size() && 276 + 4 * p < 508; ++p) PutU32(main, 276 + 4 * p, static_cast<uint32_t>(partChunks[p]));
  for (const auto& [p, v] : spec.partChunksField) PutU32(main, 276 + 4 * static_cast<size_t>(p), static_cast<uint32_t>(v));

  int64_t chunk = 0;
  std::vector<std::string> names;
  for (size_t p = 0; p < partChunks.size(); ++p) {
    // Parts count from 1 because ".000" is the main file.
    const std::string partName = spec.name + Ext(static_cast<int>(p) + 1);
    names.push_back(partName);
    image.parts.push_back(folder + "/" + partName);
    // Streamed to the file: a part of a large source never sits in memory whole.
    const bool write = static_cast<int>(p) != spec.missingPart;
    std::ofstream part;
    if (write) {
      part.open(image.parts.back(), std::ios::binary | std::ios::trunc);
      const std::vector<uint8_t> skipped(512, 0xEE);
      part.write(reinterpret_cast<const char*>(skipped.data()), 512);
    }
    uint64_t partSize = 512;
    uint32_t end = 0;
    // chunk runs on across parts, and a part stops early when the image has no more: counts {2, 5}
    // with 3 chunks put chunks 0 and 1 in the first part and chunk 2 in the second.
    for (int32_t k = 0; k < partChunks[p] && chunk < image.chunks; ++k, ++chunk) {
      const uint8_t* data = image.padded.data() + static_cast<size_t>(chunk) * chunkBytes;
      std::vector<uint8_t> stored;
      // Given bytes go in untouched, skipping compression, the raw fallback and the dictionary
      // patch.
      if (auto it = spec.storedBytes.find(chunk); it != spec.storedBytes.end()) {
        stored = it->second;
      } else {
        if (spec.compression >= 1 && spec.compression <= 3 && !spec.rawChunks.count(chunk)) {
          if (spec.compressedCache && spec.compressedCache->count(chunk)) {
            stored = spec.compressedCache->at(chunk);
          } else {
            stored = CompressImageChunk(spec.compression, data, chunkBytes);
            // A failed compression is cached as an empty vector, so it is not tried again.
            if (spec.compressedCache) (*spec.compressedCache)[chunk] = stored;
          }
        }
        // Compressed data must be shorter than the chunk to be kept. The dictionary patch below
        // touches this copy, at bytes 1 to 4 of the LZMA header, and leaves the cache as it was.
        if (stored.empty() || stored.size() >= chunkBytes) stored.assign(data, data + chunkBytes);
        else if (spec.compression == 3 && spec.lzmaHeaderDictionary) PutU32(stored, 1, *spec.lzmaHeaderDictionary);
      }
      if (write) part.write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
      partSize += stored.size();
      const uint32_t start = end;
      end += static_cast<uint32_t>(stored.size());
      uint32_t tableEnd = end;
      // Only this entry changes. With start 1000, a real end of 1700 and a length of 50, the table
      // says 1050, while the next chunk still starts at 1700. Offsets restart at 0 in each part
      // and leave out its 512 leading bytes.
      if (auto it = spec.storedLength.find(chunk); it != spec.storedLength.end()) tableEnd = start + it->second;
      PutU32(main, 512 + 4 * static_cast<size_t>(chunk), tableEnd);
    }
    if (write) {
      // Closing flushes the stream, so a late write error shows in the check below and the file
      // has its full size before it is cut.
      part.close();
      if (!part) throw std::runtime_error("cannot write " + image.parts.back());
      if (static_cast<int>(p) == spec.cutPart)
        std::filesystem::resize_file(image.parts.back(), partSize - std::min<uint64_t>(spec.cutBytes, partSize));
    }
  }
  WriteAll(image.main, main);

  std::vector<std::string> lines = spec.listLines;
  if (lines.empty()) {
    for (const std::string& n : names) lines.push_back(spec.windowsPaths ? "D:\\img\\" + n : n);
  }
  if (spec.listLineCount >= 0 && static_cast<size_t>(spec.listLineCount) < lines.size()) lines.resize(static_cast<size_t>(spec.listLineCount));
  std::string list;
  for (size_t i = 0; i < lines.size(); ++i) {
    list += lines[i];
    // kNoFinalLineEnd still puts CRLF between lines and leaves it off only after the last.
    const bool last = i + 1 == lines.size();
    if (spec.listStyle == SplitListStyle::kLfOnly) list += "\n";
    else if (spec.listStyle == SplitListStyle::kCrLf || !last) list += "\r\n";
  }
  WriteAll(image.list, std::vector<uint8_t>(list.begin(), list.end()));
  return image;
}

std::string WriteSparseHeaderOnlyImage(const std::string& folder, const std::string& name, int32_t chunkCount) {
  std::vector<uint8_t> header(512, 0);
  PutU32(header, 256, 512);
  PutU32(header, 268, 1);
  PutU32(header, 272, static_cast<uint32_t>(chunkCount));
  PutU32(header, 276, static_cast<uint32_t>(chunkCount));
  const std::string path = folder + "/" + name + ".000";
  WriteAll(path, header);
  // Extend with a hole up to the end of the table: the entries read as zeros.
  const uint64_t size = 512 + 4 * static_cast<uint64_t>(static_cast<uint32_t>(chunkCount));
  std::FILE* fp = std::fopen(path.c_str(), "r+b");
  if (!fp) throw std::runtime_error("cannot reopen " + path);
  // Writing one zero at the last offset extends the file without storing the gap. The "r+b" mode
  // matters, as "wb" would empty the header just written.
  std::fseek(fp, static_cast<long>(size - 1), SEEK_SET);
  std::fputc(0, fp);
  std::fclose(fp);
  return path;
}

}  // namespace testsupport
