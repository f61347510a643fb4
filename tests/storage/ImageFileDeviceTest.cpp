// The split, compressed image device: round trips through every compression, the chunk and
// part arithmetic, damaged and hostile headers, tables, lists and chunks, and the folder the
// image's files are confined to.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storage/Compressor.h"
#include "storage/ImageFileDevice.h"
#include "storage/StorageDeviceWithCache.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/SplitImageWriter.h"
#include "tests/support/TempDir.h"

using namespace testsupport;

// Image specs name only the knobs a case turns; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

constexpr size_t kChunk512 = 256 * 512;

// Stamped sectors (compress well), one chunk of noise (stored raw even in a compressed image)
// and a zero stretch; the last chunk is partial.
std::vector<uint8_t> MakeSource(size_t chunkBytes, double chunks) {
  const size_t size = static_cast<size_t>(chunkBytes * chunks);
  std::vector<uint8_t> bytes = StampedBytes(size, 512);
  std::mt19937 rng(7);
  for (size_t i = chunkBytes; i < 2 * chunkBytes && i < size; ++i) bytes[i] = static_cast<uint8_t>(rng());
  for (size_t i = 4 * chunkBytes; i < 4 * chunkBytes + chunkBytes / 2 && i < size; ++i) bytes[i] = 0;
  return bytes;
}

// The whole device, read in requests of varying sizes; each read succeeds unless the image is
// known to be damaged.
std::vector<uint8_t> ReadWhole(IStorageDevice& device, bool sound = true) {
  const uint64_t total = device.GetTotalSectors();
  const size_t s = static_cast<size_t>(device.GetSectorSize());
  std::vector<uint8_t> out(static_cast<size_t>(total) * s);
  static const uint64_t kSizes[] = {1, 7, 256, 300, 8192, 3};
  uint64_t at = 0;
  for (size_t i = 0; at < total; ++i) {
    const uint64_t n = std::min(kSizes[i % std::size(kSizes)], total - at);
    const int result = device.ReadSectors(out.data() + at * s, at, n);
    if (sound) {
      EXPECT_EQ(result, 1) << "at " << at;
    }
    at += n;
  }
  return out;
}

class ImageTest : public ::testing::Test {
 protected:
  std::string Log() { return ReadFileText(program_.file("Kestrix.log")); }
  std::string Folder() const { return dir_.path(); }

  ProgramDirOverride program_;
  TempDir dir_;
};

// Sector s of a device into a buffer prefilled with 0xAA.
std::vector<uint8_t> ReadPrefilled(IStorageDevice& device, uint64_t first, uint64_t count, int* result) {
  std::vector<uint8_t> out(static_cast<size_t>(count) * static_cast<size_t>(device.GetSectorSize()), 0xAA);
  *result = device.ReadSectors(out.data(), first, count);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Round trips

struct RoundTripCase {
  int compression;
  int sectorSize;
  std::vector<int32_t> parts;  // empty: one part
};

TEST_F(ImageTest, RoundTripsEveryCompressionSectorSizeAndPartLayout) {
  const std::vector<std::vector<int32_t>> layouts = {{}, {3, 5, 2}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
  for (int sectorSize : {512, 4096}) {
    const size_t chunkBytes = 256 * static_cast<size_t>(sectorSize);
    const std::vector<uint8_t> source = MakeSource(chunkBytes, 9.5);
    for (int compression : {0, 1, 2, 3}) {
      std::map<int64_t, std::vector<uint8_t>> compressed;
      for (size_t l = 0; l < layouts.size(); ++l) {
        SCOPED_TRACE("compression " + std::to_string(compression) + " sector " + std::to_string(sectorSize) +
                     " layout " + std::to_string(l));
        TempDir folder;
        SplitImageSpec spec;
        spec.compression = compression;
        spec.sectorSize = sectorSize;
        spec.partChunks = layouts[l];
        spec.compressedCache = &compressed;
        const SplitImage image = WriteSplitImage(folder.path(), source, spec);
        CImageFileDeviceWithDecompress device(image.main.c_str());
        ASSERT_EQ(device.GetSectorSize(), sectorSize);
        ASSERT_EQ(device.GetTotalSectors(), 10u * 256);
        EXPECT_TRUE(device.IsImageComplete());
        const std::vector<uint8_t> read = ReadWhole(device);
        // The device's bytes are the source's, zero-padded to whole chunks (compared whole:
        // stronger than a digest, and quicker in a sanitized build).
        EXPECT_TRUE(read == image.padded);
      }
    }
  }
}

TEST_F(ImageTest, HeaderSectorSizesOutsidePowersOfTwoGive512) {
  const std::vector<uint8_t> source = MakeSource(kChunk512, 2);
  for (int32_t field : {1000, 1536, 3072, 8192, 0, -512}) {
    SCOPED_TRACE(field);
    TempDir folder;
    SplitImageSpec spec;
    spec.compression = 2;
    spec.headerSectorSize = field;
    const SplitImage image = WriteSplitImage(folder.path(), source, spec);
    CImageFileDeviceWithDecompress device(image.main.c_str());
    EXPECT_EQ(device.GetSectorSize(), 512);
    EXPECT_EQ(ReadWhole(device), image.padded);
  }
  for (int32_t field : {1024, 2048}) {
    TempDir folder;
    SplitImageSpec spec;
    spec.sectorSize = field;
    const SplitImage image = WriteSplitImage(folder.path(), StampedBytes(256 * static_cast<size_t>(field)), spec);
    CImageFileDeviceWithDecompress device(image.main.c_str());
    EXPECT_EQ(device.GetSectorSize(), field);
  }
}

// ---------------------------------------------------------------------------------------------
// Chunks, parts and the image's end

TEST_F(ImageTest, ReadAcrossTwoChunksDecompressesEachOnce) {
  const SplitImage image = WriteSplitImage(Folder(), MakeSource(kChunk512, 3), {.compression = 2});
  CImageFileDeviceWithDecompress device(image.main.c_str());
  int result = 0;
  const uint64_t before = device.GetChunkDecodeCount();
  const std::vector<uint8_t> out = ReadPrefilled(device, 250, 10, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(device.GetChunkDecodeCount() - before, 2u);
  EXPECT_EQ(0, std::memcmp(out.data(), image.padded.data() + 250 * 512, out.size()));
  // Single sectors of one chunk are served from the kept chunk.
  std::vector<uint8_t> one(512);
  for (uint64_t s = 256; s < 300; ++s) ASSERT_EQ(device.ReadSectors(one.data(), s, 1), 1);
  EXPECT_EQ(device.GetChunkDecodeCount() - before, 2u);
}

TEST_F(ImageTest, ImageEndAndRefusedRequests) {
  const SplitImage image = WriteSplitImage(Folder(), MakeSource(kChunk512, 2), {.compression = 1});
  CImageFileDeviceWithDecompress device(image.main.c_str());
  const uint64_t total = device.GetTotalSectors();
  ASSERT_EQ(total, 512u);
  int result = 0;
  // Past the image's end: zeros, and the read fails.
  std::vector<uint8_t> out = ReadPrefilled(device, total - 3, 8, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(0, std::memcmp(out.data(), image.padded.data() + (total - 3) * 512, 3 * 512));
  EXPECT_TRUE(IsZero(out.data() + 3 * 512, 5 * 512));
  out = ReadPrefilled(device, total, 1, &result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(IsZero(out.data(), 512));
  std::vector<uint8_t> big((total + 1) * 512);
  EXPECT_EQ(device.ReadSectors(big.data(), 0, total + 1), 0);
  EXPECT_EQ(device.ReadSectors(big.data(), total + 1, 0), 0);
}

TEST_F(ImageTest, ChunksMapToPartsAndUnheldChunksFailWithZeros) {
  SplitImageSpec spec;
  spec.compression = 3;
  spec.partChunks = {3, 6};
  spec.partChunksField = {{1, 5}};  // the ninth chunk is held by no part
  const SplitImage image = WriteSplitImage(Folder(), MakeSource(kChunk512, 9), spec);
  CImageFileDeviceWithDecompress device(image.main.c_str());
  ASSERT_EQ(device.GetTotalSectors(), 9u * 256);
  int result = 0;
  // Chunk 2 (part 0) and chunk 3 (part 1) in one read.
  std::vector<uint8_t> out = ReadPrefilled(device, 2 * 256 + 100, 300, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(0, std::memcmp(out.data(), image.padded.data() + (2 * 256 + 100) * 512, out.size()));
  // From chunk 7 into chunk 8: chunk 8's sectors are zeros, not the buffer's old bytes, and the
  // read fails; chunk 7 still comes back.
  out = ReadPrefilled(device, 7 * 256, 512, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(0, std::memcmp(out.data(), image.padded.data() + 7 * 256 * 512, 256 * 512));
  EXPECT_TRUE(IsZero(out.data() + 256 * 512, 256 * 512));
  EXPECT_NE(Log().find("image chunk 8: held by no part"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Damaged chunks and headers

TEST_F(ImageTest, ChunksThatFitAndFailToDecompressComeBackRaw) {
  SplitImageSpec spec;
  spec.compression = 2;
  spec.rawChunks = {0};  // compressible, stored raw: the whole chunk, exactly the chunk size
  const SplitImage image = WriteSplitImage(Folder(), MakeSource(kChunk512, 2.25), spec);
  CImageFileDeviceWithDecompress device(image.main.c_str());
  EXPECT_EQ(ReadWhole(device), image.padded);  // the short last chunk is stored raw as well
}

TEST_F(ImageTest, ChunkDamageFailsTheReadWithZerosAndALogLine) {
  struct Case {
    const char* what;
    SplitImageSpec spec;
    const char* log;
  };
  const std::vector<uint8_t> source = MakeSource(kChunk512, 3);
  std::vector<Case> cases;
  {
    SplitImageSpec s;
    s.compression = 2;
    s.partChunks = {2, 1};  // chunk 2 starts its part at 0: its end is the stored length
    s.storedLength = {{2, 0xFFFFFFF0u}};
    cases.push_back({"stored length 0xFFFFFFF0", s, "image chunk 2: stored length 4294967280 exceeds 131334"});
  }
  {
    SplitImageSpec s;
    s.compression = 2;
    s.storedLength = {{2, 131335}};
    cases.push_back({"one byte above the chunk buffer", s, "image chunk 2: stored length 131335 exceeds 131334"});
  }
  {
    SplitImageSpec s;
    s.compression = 0;  // raw chunks: half-read bytes would pass for sectors
    s.cutPart = 0;
    s.cutBytes = 1000;
    cases.push_back({"part cut short", s, "image chunk 2: 130072 of 131072 stored bytes read"});
  }
  {
    SplitImageSpec s;
    s.compression = 1;
    s.partChunks = {3};
    s.storedBytes = {{1, std::vector<uint8_t>(10, 0x41)}};
    // chunk 2's table end then lies below its start: made below by rewriting the table
    cases.push_back({"end below start", s, "image chunk 2: end"});
  }
  {
    SplitImageSpec s;
    s.compression = 2;
    s.storedBytes = {{2, std::vector<uint8_t>(5000, 0x5A)}};  // neither zlib data nor a whole chunk
    cases.push_back({"bytes that do not decompress", s, "image chunk 2: 5000 stored bytes neither decompress"});
  }
  {
    SplitImageSpec s;
    s.compression = 2;
    // Valid zlib data for half a chunk: the table promises a whole one.
    s.storedBytes = {{2, CompressImageChunk(2, source.data(), kChunk512 / 2)}};
    cases.push_back({"half a chunk decompressed", s, "image chunk 2: decompressed to 65536 of 131072 bytes"});
  }
  {
    SplitImageSpec s;
    s.compression = 2;
    s.storedLength = {{2, 0}};
    cases.push_back({"no stored bytes", s, "image chunk 2: no stored bytes"});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    const SplitImage image = WriteSplitImage(folder.path(), source, c.spec);
    if (std::string(c.what) == "end below start") {
      // Chunk 2 ends at 5, before chunk 1's end.
      std::vector<uint8_t> main = ReadFileBytes(image.main);
      main[512 + 8] = 5;
      main[512 + 9] = main[512 + 10] = main[512 + 11] = 0;
      WriteFileBytes(image.main, main);
    }
    CImageFileDeviceWithDecompress device(image.main.c_str());
    const int damaged = 2;
    int result = 0;
    const std::vector<uint8_t> out = ReadPrefilled(device, 0, 3 * 256, &result);
    EXPECT_EQ(result, 0) << "zeros in place of the chunk are no sectors of the disk";
    // Sector by sector, only the damaged chunk's sectors fail.
    std::vector<uint8_t> one(512);
    EXPECT_EQ(device.ReadSectors(one.data(), 256, 1), c.what == std::string("end below start") ? 0 : 1);
    EXPECT_EQ(device.ReadSectors(one.data(), 2 * 256 + 7, 1), 0);
    for (int chunk = 0; chunk < 3; ++chunk) {
      const uint8_t* got = out.data() + static_cast<size_t>(chunk) * kChunk512;
      if (chunk == damaged) {
        EXPECT_TRUE(IsZero(got, kChunk512)) << "chunk " << chunk;
      } else if (!(std::string(c.what) == "end below start" && chunk == 1)) {
        EXPECT_EQ(0, std::memcmp(got, image.padded.data() + static_cast<size_t>(chunk) * kChunk512, kChunk512))
            << "chunk " << chunk;
      }
    }
    EXPECT_NE(Log().find(c.log), std::string::npos) << Log();
  }
}

TEST_F(ImageTest, OneChunkPartsWithGrowingEndsDecodeRight) {
  // Small parts: a part's first chunk can end beyond the previous part's last end, which the
  // old "end below start" rule took for a continuation.
  SplitImageSpec spec;
  spec.compression = 2;
  spec.partChunks = {1, 1, 1, 1};
  std::vector<uint8_t> source = StampedBytes(4 * kChunk512);
  std::mt19937 rng(3);
  // Growing stored sizes: chunk i holds more noise than chunk i - 1.
  for (int c = 0; c < 4; ++c)
    for (size_t i = 0; i < static_cast<size_t>(c + 1) * 8000; ++i) source[c * kChunk512 + i] = static_cast<uint8_t>(rng());
  const SplitImage image = WriteSplitImage(Folder(), source, spec);
  CImageFileDeviceWithDecompress device(image.main.c_str());
  EXPECT_EQ(ReadWhole(device), image.padded);
}

TEST_F(ImageTest, HeadersOutsideTheFormatGiveNoSectors) {
  struct Case {
    const char* what;
    SplitImageSpec spec;
    const char* log;
  };
  std::vector<Case> cases;
  cases.push_back({"59 parts", {.partCountField = 59}, "part count 59 outside 0 to 58"});
  cases.push_back({"-1 parts", {.partCountField = -1}, "part count -1 outside 0 to 58"});
  cases.push_back({"negative chunk count", {.chunkCountField = -5}, "chunk count -5 is negative"});
  cases.push_back({"negative part count", {.partChunks = {1, 1}, .partChunksField = {{1, -1}}}, "part 1 holds -1 chunks"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    const SplitImage image = WriteSplitImage(folder.path(), MakeSource(kChunk512, 2), c.spec);
    CImageFileDeviceWithDecompress device(image.main.c_str());
    EXPECT_EQ(device.GetTotalSectors(), 0u);
    EXPECT_FALSE(device.IsImageComplete());
    std::vector<uint8_t> sector(512);
    EXPECT_EQ(device.ReadSectors(sector.data(), 0, 1), 0);
    EXPECT_NE(Log().find(c.log), std::string::npos);
  }
}

TEST_F(ImageTest, ChunkCountsPast32BitsOfSectors) {
  const std::string main = WriteSparseHeaderOnlyImage(Folder(), "huge", (1 << 24) + 1);
  CImageFileDeviceWithDecompress device(main.c_str());
  ASSERT_EQ(device.GetTotalSectors(), (uint64_t{1} << 32) + 256);
  int result = 0;
  const std::vector<uint8_t> out = ReadPrefilled(device, device.GetTotalSectors() - 1, 1, &result);
  EXPECT_EQ(result, 0) << "no part holds the chunk";
  EXPECT_TRUE(IsZero(out.data(), out.size()));
}

TEST_F(ImageTest, LzmaChunkNamingAHugeDictionaryDecodes) {
  // Runs under max_allocation_size_mb=16: a 1 GiB dictionary taken from the chunk would fail.
  SplitImageSpec spec;
  spec.compression = 3;
  spec.lzmaHeaderDictionary = 1u << 30;
  const SplitImage image = WriteSplitImage(Folder(), MakeSource(kChunk512, 3), spec);
  CImageFileDeviceWithDecompress device(image.main.c_str());
  EXPECT_EQ(ReadWhole(device), image.padded);
}

// ---------------------------------------------------------------------------------------------
// Part lists and completeness

TEST_F(ImageTest, ListStylesAndLongLines) {
  const std::vector<uint8_t> source = MakeSource(kChunk512, 3);
  const std::string longName = std::string(267 - 9, 'd') + "/disk.002";  // 267 characters
  ASSERT_EQ(longName.size(), 267u);
  struct Case {
    const char* what;
    SplitImageSpec spec;
    bool complete;
  };
  std::vector<Case> cases;
  cases.push_back({"CR LF", {.partChunks = {1, 1, 1}}, true});
  cases.push_back({"LF only", {.partChunks = {1, 1, 1}, .listStyle = SplitListStyle::kLfOnly}, true});
  cases.push_back({"no final line end", {.partChunks = {1, 1, 1}, .listStyle = SplitListStyle::kNoFinalLineEnd}, true});
  cases.push_back({"Windows paths", {.partChunks = {1, 1, 1}, .windowsPaths = true}, true});
  cases.push_back({"267 characters", {.partChunks = {1, 1, 1}, .listLines = {"disk.001", longName, "disk.003"}}, true});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    const SplitImage image = WriteSplitImage(folder.path(), source, c.spec);
    CImageFileDeviceWithDecompress device(image.main.c_str());
    EXPECT_EQ(device.IsImageComplete(), c.complete);
    EXPECT_EQ(ReadWhole(device), image.padded);
  }
  // A 300-character line ends the list: the parts after it are not found.
  TempDir folder;
  const SplitImage image = WriteSplitImage(
      folder.path(), source, {.partChunks = {1, 1, 1}, .listLines = {"disk.001", std::string(292, 'x') + "disk.002", "disk.003"}});
  CImageFileDeviceWithDecompress device(image.main.c_str());
  EXPECT_FALSE(device.IsImageComplete());
  const std::vector<uint8_t> read = ReadWhole(device, false);
  EXPECT_EQ(0, std::memcmp(read.data(), image.padded.data(), kChunk512));
  EXPECT_TRUE(IsZero(read.data() + kChunk512, 2 * kChunk512));
}

// Every file an image is read from, as a destination check needs them: the parts as the reader
// finds them (the last component of each line, in the main file's folder), whether there or not.
TEST_F(ImageTest, ImageFilePathsNameTheMainFileTheListAndEachPart) {
  const std::vector<uint8_t> source = MakeSource(kChunk512, 3);
  TempDir folder;
  const SplitImage image = WriteSplitImage(
      folder.path(), source, {.partChunks = {1, 1, 1}, .listLines = {"C:\\elsewhere\\disk.001", "../../disk.002", "disk.003"}});
  const std::string dir = folder.path() + "/";
  const std::string list = dir + ImageListName(image.main.c_str());
  EXPECT_EQ(ImageFilePaths(image.main.c_str()),
            (std::vector<std::string>{image.main, list, dir + "disk.001", dir + "disk.002", dir + "disk.003"}));
  // A plain image file: itself alone.
  WriteFileText(dir + "plain.img", "plain");
  EXPECT_EQ(ImageFilePaths((dir + "plain.img").c_str()), std::vector<std::string>{dir + "plain.img"});
}

TEST_F(ImageTest, IncompleteImages) {
  const std::vector<uint8_t> source = MakeSource(kChunk512, 3);
  {
    const SplitImage image = WriteSplitImage(Folder(), source, {.partChunks = {1, 1, 1}, .missingPart = 1});
    CImageFileDeviceWithDecompress device(image.main.c_str());
    EXPECT_FALSE(device.IsImageComplete());
    // The missing part reads zeros and fails; the others read right.
    const std::vector<uint8_t> read = ReadWhole(device, false);
    std::vector<uint8_t> one(512);
    EXPECT_EQ(device.ReadSectors(one.data(), 256, 1), 0);
    EXPECT_EQ(device.ReadSectors(one.data(), 512, 1), 1);
    EXPECT_TRUE(IsZero(read.data() + kChunk512, kChunk512));
    EXPECT_EQ(0, std::memcmp(read.data() + 2 * kChunk512, image.padded.data() + 2 * kChunk512, kChunk512));
  }
  {
    TempDir folder;
    const SplitImage image = WriteSplitImage(folder.path(), source, {.partChunks = {1, 1, 1}, .listLineCount = 2});
    EXPECT_FALSE(CImageFileDeviceWithDecompress(image.main.c_str()).IsImageComplete());
  }
  {
    TempDir folder;
    const SplitImage image = WriteSplitImage(folder.path(), source, {.partChunks = {1, 1, 1}, .missingPart = 2});
    ASSERT_EQ(::mkdir(image.parts[2].c_str(), 0755), 0);
    EXPECT_FALSE(CImageFileDeviceWithDecompress(image.main.c_str()).IsImageComplete());
  }
  {
    // One part named twice: its file would serve the chunks of both.
    TempDir folder;
    const SplitImage image =
        WriteSplitImage(folder.path(), source, {.partChunks = {1, 1, 1}, .listLines = {"disk.001", "disk.001", "disk.003"}});
    EXPECT_FALSE(CImageFileDeviceWithDecompress(image.main.c_str()).IsImageComplete());
    EXPECT_NE(Log().find("the part list names disk.001 twice"), std::string::npos);
  }
  {
    // The main file cut inside its chunk table: 600 bytes keep 22 of 128 entries.
    TempDir folder;
    const SplitImage image = WriteSplitImage(folder.path(), MakeSource(kChunk512, 128), {.compression = 2});
    std::filesystem::resize_file(image.main, 600);
    CImageFileDeviceWithDecompress device(image.main.c_str());
    EXPECT_EQ(device.GetTotalSectors(), 0u) << "refused at open";
    EXPECT_FALSE(device.IsImageComplete());
    EXPECT_NE(Log().find("the main file holds 600 bytes, but its chunk table for 128 chunks ends at byte 1024"),
              std::string::npos)
        << Log();
  }
  {
    // No dot in the main file's name (the folder's dot does not count).
    TempDir folder;
    const std::string sub = folder.file("img.d");
    std::filesystem::create_directory(sub);
    const SplitImage image = WriteSplitImage(sub, source, {});
    std::filesystem::rename(image.main, sub + "/disk");
    CImageFileDeviceWithDecompress device((sub + "/disk").c_str());
    EXPECT_EQ(device.GetTotalSectors(), 3u * 256);
    EXPECT_FALSE(device.IsImageComplete());
  }
}

TEST_F(ImageTest, PathLengths) {
  const std::vector<uint8_t> source = MakeSource(kChunk512, 1);
  // A main path of exactly 259 bytes is taken whole; one byte more is refused, not cut.
  for (size_t length : {size_t{259}, size_t{260}}) {
    TempDir folder;
    const std::string sub = folder.path() + "/" + std::string(100, 'p') + "/" + std::string(100, 'q');
    std::filesystem::create_directories(sub);
    ASSERT_LT(sub.size() + 10, length);
    SplitImageSpec spec;
    spec.name = std::string(length - sub.size() - 1 - 4, 'n');
    const SplitImage image = WriteSplitImage(sub, source, spec);
    ASSERT_EQ(image.main.size(), length);
    CImageFileDeviceWithDecompress device(image.main.c_str());
    EXPECT_EQ(device.IsImageComplete(), length == 259);
    EXPECT_EQ(device.GetTotalSectors(), length == 259 ? 256u : 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// The image's folder

TEST_F(ImageTest, ListLinesOpenNothingOutsideTheFolder) {
  const std::vector<uint8_t> source = MakeSource(kChunk512, 1);
  TempDir outer;
  // A real part outside the folder, reachable by "../outside.bin" or a symlink if they were
  // followed.
  const SplitImage real = WriteSplitImage(outer.path(), source, {.name = "real"});
  std::filesystem::copy_file(real.parts[0], outer.file("outside.bin"));
  const std::string folder = outer.file("img");
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::mkfifo((folder + "/fifo.001").c_str(), 0600), 0);
  std::filesystem::create_symlink(real.parts[0], folder + "/link.001");
  const std::vector<std::string> lines = {"/dev/zero", "/proc/self/mem", "../outside.bin", "fifo.001", "link.001", "..", "D:\\"};
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const SplitImage image = WriteSplitImage(folder, source, {.listLines = {line}});
    std::filesystem::remove(image.parts[0]);
    const std::string mainSha = Sha256OfFile(image.main);
    const std::string listSha = Sha256OfFile(image.list);
    CImageFileDeviceWithDecompress device(image.main.c_str());
    EXPECT_FALSE(device.IsImageComplete());
    int result = 0;
    const std::vector<uint8_t> out = ReadPrefilled(device, 0, 256, &result);  // returns: no FIFO wait
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(IsZero(out.data(), out.size()));
    EXPECT_EQ(Sha256OfFile(image.main), mainSha);
    EXPECT_EQ(Sha256OfFile(image.list), listSha);
  }
}

TEST_F(ImageTest, FifoOrFolderAsMainPathGivesNoSectors) {
  const std::string fifo = dir_.file("pipe.000");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  CImageFileDeviceWithDecompress device(fifo.c_str());  // returns at once: no writer is waited for
  EXPECT_EQ(device.GetTotalSectors(), 0u);
  EXPECT_FALSE(device.IsImageComplete());
  const std::string folder = dir_.file("folder.000");
  std::filesystem::create_directory(folder);
  EXPECT_EQ(CImageFileDeviceWithDecompress(folder.c_str()).GetTotalSectors(), 0u);
}

TEST_F(ImageTest, ImageFilesAreNeverWritten) {
  const SplitImage image = WriteSplitImage(Folder(), MakeSource(kChunk512, 4), {.compression = 3, .partChunks = {2, 2}});
  std::vector<std::string> shas;
  for (const std::string& p : {image.main, image.list, image.parts[0], image.parts[1]}) shas.push_back(Sha256OfFile(p));
  {
    CImageFileDeviceWithDecompress device(image.main.c_str());
    EXPECT_TRUE(device.IsImageComplete());
    ReadWhole(device);
  }
  size_t i = 0;
  for (const std::string& p : {image.main, image.list, image.parts[0], image.parts[1]}) EXPECT_EQ(Sha256OfFile(p), shas[i++]) << p;
}

// ---------------------------------------------------------------------------------------------
// Two threads: the read-ahead cache streams while the scan thread reads elsewhere

TEST_F(ImageTest, CacheStreamsWhileAnotherThreadReadsRandomSectors) {
  const SplitImage image = WriteSplitImage(Folder(), MakeSource(kChunk512, 20), {.compression = 2, .partChunks = {7, 7, 6}});
  CImageFileDeviceWithDecompress device(image.main.c_str());
  CStorageDeviceWithCache cache(&device);
  cache.SetCacheBlockSize(300);
  cache.StartCache();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    std::mt19937 rng(11);
    std::vector<uint8_t> sector(512 * 3);
    while (!stop.load()) {
      const uint64_t s = rng() % (device.GetTotalSectors() - 3);
      if (!device.ReadSectors(sector.data(), s, 3) || std::memcmp(sector.data(), image.padded.data() + s * 512, sector.size()))
        ++wrong;
    }
  });
  const uint64_t total = device.GetTotalSectors();
  std::vector<uint8_t> block(300 * 512);
  for (unsigned b = 0; cache.IsCacheBlockInRange(b); ++b) {
    ASSERT_EQ(cache.SetCurCacheBlock(b), 1);
    const uint64_t first = uint64_t{b} * 300;
    const uint64_t n = std::min<uint64_t>(300, total - first);
    ASSERT_EQ(cache.ReadSectors(block.data(), first, n), 1);
    EXPECT_EQ(0, std::memcmp(block.data(), image.padded.data() + first * 512, n * 512)) << "block " << b;
  }
  stop = true;
  reader.join();
  cache.StopCache();
  EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// DecompressChunk

TEST(DecompressChunkTest, StoredWhenNoDecompressorOrBadData) {
  const std::vector<uint8_t> data = StampedBytes(4096);
  const std::vector<uint8_t> packed = CompressImageChunk(kCompressorZlib, data.data(), data.size());
  std::unique_ptr<IDecompressor> zlib(CreateImageDecompressor(2));
  ASSERT_TRUE(zlib);
  EXPECT_EQ(CreateImageDecompressor(0), nullptr);
  EXPECT_EQ(CreateImageDecompressor(4), nullptr);
  std::vector<uint8_t> out(8192, 0);
  int size = static_cast<int>(out.size());
  EXPECT_TRUE(DecompressChunk(zlib.get(), packed.data(), static_cast<int>(packed.size()), out.data(), &size));
  EXPECT_EQ(size, 4096);
  EXPECT_EQ(0, std::memcmp(out.data(), data.data(), 4096));
  size = 100;  // raw: as much as fits
  EXPECT_FALSE(DecompressChunk(zlib.get(), data.data(), 4096, out.data(), &size));
  EXPECT_EQ(size, 100);
  size = static_cast<int>(out.size());
  EXPECT_FALSE(DecompressChunk(nullptr, packed.data(), static_cast<int>(packed.size()), out.data(), &size));
  EXPECT_EQ(size, static_cast<int>(packed.size()));
  EXPECT_EQ(0, std::memcmp(out.data(), packed.data(), packed.size()));
}
