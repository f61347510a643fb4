// The RAW search over memory devices of 8-sector blocks with fake analysers: which sectors
// become records, when records without a header length are sized and from where their walks
// read, stops, unreadable blocks; and the dispatch table against the plain list walk.
#include "raw/RAWSearchController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/FoundFileIndex.h"
#include "model/RawFileInfo.h"
#include "model/RawTreeBuilder.h"
#include "raw/RawFileAnalysers.h"
#include "raw/RawSectorDispatch.h"
#include "storage/ScanSettings.h"
#include "tests/raw/CarveFamilySupport.h"
#include "tests/support/CarveImage.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/TempDir.h"

using testsupport::CarveImage;
using testsupport::MemDevice;

namespace {

constexpr int kBlock = 8;

// A fake format: a sector starting with "F", the fake's letter and a length byte (sectors; 0:
// none in the header) is its file. DetectLength walks sector by sector to one starting with
// "END!" and sizes the file to it; it counts its calls.
struct FakeStats {
  int matchCalls = 0;
  int detectCalls = 0;
  int stopAtMatch = -1;  // sets the stop flag on this Match call (0-based)
};
std::map<int, FakeStats> g_stats;

class FakeAnalyser : public IRawFileAnalyser {
 public:
  explicit FakeAnalyser(int typeId) : IRawFileAnalyser(typeId) {}
  int MatchFileHeader(const uint8_t* s, CRawFileInfo* record) override {
    FakeStats& st = g_stats[typeId_];
    if (st.matchCalls++ == st.stopAtMatch) GetScanSettings().bStopScan = 1;
    if (s[0] != 'F' || s[1] != 'A' + (typeId_ % 26)) return 0;
    record->SetFileTypeId(typeId_);
    record->SetLength(uint64_t{s[2]} * 512);
    return 1;
  }
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override {
    ++g_stats[typeId_].detectCalls;
    uint8_t sector[512];
    for (uint64_t k = 0; k < 64; ++k) {
      if (!device->ReadSectors(sector, static_cast<uint64_t>(record->GetStartSector()) + k, 1)) return 0;
      if (std::memcmp(sector, "END!", 4) == 0) {
        record->SetLength((k + 1) * 512);
        return 1;
      }
    }
    return 0;
  }
};

void CreateFakes(int typeId, RawFileAnalysers& out) { out.push_back(new FakeAnalyser(typeId)); }

// Puts the fakes of the given ids in the registry for the scan, and the real analysers back after.
class RawSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_stats.clear();
    savedTypes_ = GetScanSettings().RawFileTypes;
    GetScanSettings().bStopScan = 0;
    SetRawFileAnalyserFactory({nullptr, &CreateFakes});
    GetScanSettings().RawFileTypes = {0, 1};  // letters A and B; 0 comes first
  }
  void TearDown() override {
    GetScanSettings().bStopScan = 0;
    GetScanSettings().RawFileTypes = savedTypes_;
    InstallRawFileAnalysers();
    RebuildRawFileAnalyserList();
  }

  static std::vector<uint8_t> Header(char letter, uint8_t sectors) { return {'F', static_cast<uint8_t>(letter), sectors}; }
  static std::vector<uint8_t> End() { return {'E', 'N', 'D', '!'}; }

  // Runs blocks [0, blocks) of the device through a new search; EndSearch when `end`.
  void Scan(MemDevice& device, uint64_t blocks, bool end = true) {
    search_ = std::make_unique<CRAWSearchController>();
    search_->SetDevice(&device);
    search_->SetBlockSectors(kBlock);
    search_->BeginSearch();
    search_->SetFoundFileIndex(&index_);
    Feed(device, 0, blocks);
    if (end) search_->EndSearch();
  }
  void Feed(MemDevice& device, uint64_t fromBlock, uint64_t toBlock) {
    const uint64_t total = device.GetTotalSectors();
    for (uint64_t b = fromBlock; b < toBlock; ++b) {
      const uint64_t first = b * kBlock;
      search_->AnalyzeSectors(first, std::min<uint64_t>(kBlock, total - first));
    }
  }
  // start sector -> (type, length) of every record.
  std::map<int64_t, std::pair<int, uint64_t>> Records() {
    std::map<int64_t, std::pair<int, uint64_t>> out;
    IIterator<CRawFileInfo*>* it = index_.GetIterator();
    for (it->First(); !it->IsDone(); it->Next())
      out[it->CurrentItem()->GetStartSector()] = {it->CurrentItem()->GetFileTypeId(), it->CurrentItem()->GetLength()};
    return out;
  }

  std::vector<int> savedTypes_;
  CFoundFileIndex index_;
  std::unique_ptr<CRAWSearchController> search_;
};

TEST_F(RawSearchTest, WhichSectorsBecomeRecords) {
  CarveImage image(4 * kBlock);
  std::vector<uint8_t> zeroHead(4, 0);
  zeroHead.insert(zeroHead.end(), {'F', 'A', 3});
  image.Put(1, zeroHead)         // four zero bytes first: never offered
      .Put(2, Header('A', 2))    // header length: filed sized, never queued
      .Put(3, Header('A', 1))    // consecutive sectors: one record each
      .Put(4, Header('B', 0))    // the second fake's format
      .Put(9, Header('A', 0))    // no length: queued
      .Put(12, End());
  MemDevice device(image.Bytes());
  Scan(device, 4, false);
  const auto records = Records();
  const std::map<int64_t, std::pair<int, uint64_t>> want = {
      {2, {0, 1024}}, {3, {0, 512}}, {4, {1, 0}}, {9, {0, 0}}};
  EXPECT_EQ(records, want);
  EXPECT_EQ(search_->PendingCount(), 2u);
  search_->EndSearch();
  EXPECT_EQ(search_->PendingCount(), 0u);
  // Four blocks are fewer than the ring holds: nothing was sized during the scan.
  EXPECT_EQ(g_stats[0].detectCalls + g_stats[1].detectCalls, 0);
  EXPECT_EQ(Records().at(9).second, 0u);
}

TEST_F(RawSearchTest, TheEarlierAnalyserInTheListWins) {
  // Both fakes claim "F" followed by the letter of type 0 when the second one's letter is the
  // same: type 26 uses letter A as well.
  GetScanSettings().RawFileTypes = {26, 0};
  CarveImage image(kBlock);
  image.Put(0, Header('A', 1));
  MemDevice device(image.Bytes());
  Scan(device, 1);
  EXPECT_EQ(Records().at(0).first, 26);
}

TEST_F(RawSearchTest, ARecordIsSizedFromMemoryWhenItsBlockLeavesTheRing) {
  constexpr uint64_t kRing = CRAWSearchController::kRingBlocks;
  static_assert(kRing >= 4, "the walks below span blocks 0 to 3");
  CarveImage image(30 * kBlock);
  image.Put(3, Header('A', 0)).Put(3 + 20, End());              // block 0, ends in block 2
  image.Put(kBlock + 1, Header('B', 0)).Put(30, End());          // block 1; its walk meets A's end
  MemDevice device(image.Bytes());
  Scan(device, kRing, false);
  EXPECT_EQ(g_stats[0].detectCalls, 0);
  EXPECT_EQ(Records().at(3).second, 0u);

  device.ClearReads();
  Feed(device, kRing, kRing + 1);
  EXPECT_EQ(g_stats[0].detectCalls, 1);
  EXPECT_EQ(g_stats[1].detectCalls, 0);  // block 1 waits for the next block
  EXPECT_EQ(Records().at(3).second, 21u * 512);
  // The walk read the ring; the device gave only the new block itself.
  EXPECT_EQ(device.Reads(), (std::vector<MemDevice::Read>{{kRing * kBlock, kBlock}}));

  Feed(device, kRing + 1, kRing + 2);
  EXPECT_EQ(g_stats[1].detectCalls, 1);
  EXPECT_EQ(Records().at(kBlock + 1).second, 15u * 512);
  search_->EndSearch();
}

// Songs are claimed at their tag and, without one, at their first frame; frames of a song that
// start a sector are claimed as well but measured as no song, so each song is one carved file.
TEST_F(RawSearchTest, EachSongIsOneCarvedFile) {
  InstallRawFileAnalysers();
  GetScanSettings().RawFileTypes = {41};
  std::vector<uint8_t> frames;
  for (int i = 0; i < 30; ++i) {
    std::vector<uint8_t> f(417, 0x55);  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz
    std::copy_n(std::begin({0xFF, 0xFB, 0x90, 0x00}), 4, f.begin());
    frames.insert(frames.end(), f.begin(), f.end());
  }
  // A tag of 607 bytes: the song's second frame starts sector 2.
  std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 4, 597 - 512};
  tagged.resize(607, 0);
  tagged.insert(tagged.end(), frames.begin(), frames.end());
  // A song without a tag 17 KiB after the first, whose walk runs on over the noise into it and
  // past it, and one more beyond the 64 KiB the walk looks on.
  CarveImage image(60 * kBlock);
  image.Noise(5).Put(0, tagged).Put(60, frames).Put(300, frames);
  MemDevice device(image.Bytes());
  Scan(device, 60);
  std::map<int64_t, std::pair<int, uint64_t>> songs;
  for (const auto& [sector, record] : Records())
    if (record.first == 41) songs[sector] = record;
  const std::map<int64_t, std::pair<int, uint64_t>> want = {
      {0, {41, 60 * 512 + frames.size()}}, {60, {41, frames.size()}}, {300, {41, frames.size()}}};
  EXPECT_EQ(songs, want);
  EXPECT_EQ(Records().at(2).first, -1);
}

TEST_F(RawSearchTest, AStopAppendsTheBlockAndTestsNoFurtherSector) {
  CarveImage image(3 * kBlock);
  for (int s = 0; s < 3 * kBlock; ++s) image.Put(s, {'x', 'y', 'z', 'w'});  // every sector offered
  image.Put(kBlock + 5, Header('A', 1));
  MemDevice device(image.Bytes());
  GetScanSettings().RawFileTypes = {0};
  g_stats[0].stopAtMatch = kBlock + 2;  // the third sector of block 1
  Scan(device, 1, false);
  const uint64_t held = search_->Ring().GetHeldSectors();
  Feed(device, 1, 2);
  EXPECT_EQ(g_stats[0].matchCalls, kBlock + 3);
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(search_->Ring().GetHeldSectors(), held + kBlock);
}

TEST_F(RawSearchTest, AnEmptySelectionReadsNothing) {
  GetScanSettings().RawFileTypes = {};
  CarveImage image(2 * kBlock);
  image.Put(0, Header('A', 1));
  MemDevice device(image.Bytes());
  Scan(device, 2);
  EXPECT_EQ(device.ReadCount(), 0u);
  EXPECT_TRUE(Records().empty());
}

TEST_F(RawSearchTest, AnUnreadableBlockIsNotCarvedAndKeepsTheRingInStep) {
  // Records around block 5, which cannot be read; their walks reach the end markers through the
  // ring, which must still hold each block at its own place.
  CarveImage image(40 * kBlock);
  image.Put(4 * kBlock + 6, Header('A', 0)).Put(4 * kBlock + 7, End());  // block 4, walk within it
  image.Put(5 * kBlock + 2, Header('A', 0)).Put(5 * kBlock + 3, End());  // in the failing block
  image.Put(6 * kBlock + 1, Header('A', 0)).Put(7 * kBlock + 2, End());  // after it
  image.Put(8 * kBlock, Header('B', 0)).Put(9 * kBlock + 7, End());
  MemDevice device(image.Bytes());
  device.FailSector(5 * kBlock + 4);
  Scan(device, 40);
  const std::map<int64_t, std::pair<int, uint64_t>> want = {
      {4 * kBlock + 6, {0, 2 * 512}}, {6 * kBlock + 1, {0, 10 * 512}}, {8 * kBlock, {1, 16 * 512}}};
  EXPECT_EQ(Records(), want);
}

// A device that offers its blocks in place, as the deep scan's read-ahead cache does.
class ViewDevice : public MemDevice {
 public:
  using MemDevice::MemDevice;
  const uint8_t* GetCachedSectors(uint64_t first, uint64_t count) override {
    if (first + count > GetTotalSectors()) return nullptr;
    return Bytes().data() + first * 512;
  }
};

// A device that also keeps its past blocks in place, as the read-ahead cache does when asked:
// the ring borrows them instead of copying.
class LendingViewDevice : public ViewDevice {
 public:
  using ViewDevice::ViewDevice;
  int KeepPastBlocks(int blocks) override {
    asked = blocks;
    return 1;
  }
  int asked = 0;
};

TEST_F(RawSearchTest, BlocksOfferedInPlaceAreCarvedAndKeptWithoutReads) {
  for (const bool lend : {false, true}) {
    SCOPED_TRACE(lend ? "lent" : "copied");
    CarveImage image(21 * kBlock + 3);  // a short last block
    image.Noise(5);
    image.Put(2, Header('A', 0)).Put(9, End());
    image.Put(21 * kBlock + 2, Header('B', 1));
    std::unique_ptr<ViewDevice> device =
        lend ? std::make_unique<LendingViewDevice>(image.Bytes()) : std::make_unique<ViewDevice>(image.Bytes());
    Scan(*device, 22);
    EXPECT_EQ(Records().at(2).second, 8u * 512);
    EXPECT_EQ(Records().at(21 * kBlock + 2).second, 512u);
    EXPECT_EQ(device->ReadCount(), 0u);
    uint8_t sector[512];
    ASSERT_TRUE(search_->Ring().ReadSectors(sector, 21 * kBlock + 2, 1));
    EXPECT_EQ(0, std::memcmp(sector, image.Bytes().data() + (21 * kBlock + 2) * 512, 512));
    if (!lend) continue;
    EXPECT_EQ(static_cast<LendingViewDevice&>(*device).asked, CRAWSearchController::kRingBlocks);
    // Borrowed, not copied: the ring reads the device's own memory.
    const uint64_t s = 20 * kBlock + 1;
    device->Bytes()[s * 512] ^= 0xFF;
    ASSERT_TRUE(search_->Ring().ReadSectors(sector, s, 1));
    EXPECT_EQ(sector[0], device->Bytes()[s * 512]);
  }
}

// A file is sized through the ring with the device's bounds, wherever it starts: once the ring
// answered only the sectors it held as its size, a CRW starting past the ring's byte count looked
// beyond the device's end and kept length 0.
TEST_F(RawSearchTest, FilesPastTheRingsByteCountAreSizedThroughIt) {
  InstallRawFileAnalysers();
  GetScanSettings().RawFileTypes.clear();
  for (int id = 1; id <= 73; ++id) GetScanSettings().RawFileTypes.push_back(id);
  const uint64_t late = (CRAWSearchController::kRingBlocks + 2) * kBlock + 1;
  const uint64_t blocks = 2 * CRAWSearchController::kRingBlocks + 4;
  CarveImage image(blocks * kBlock);
  image.Put(1, testsupport::BuildCrw(1000)).Put(late, testsupport::BuildCrw(1000));
  LendingViewDevice device(image.Bytes());
  Scan(device, blocks, false);  // both sized in the scan, through the ring
  EXPECT_EQ(Records().at(1).second, 1024u);
  EXPECT_EQ(Records().at(static_cast<int64_t>(late)).second, 1024u);
}

// The carved files' tree: keeps the nodes it is given.
class CarvedTree : public testsupport::RecordingTreeBuilder {
 public:
  ~CarvedTree() override {
    for (CFileNode* n : nodes) DeleteFileNode(n);
  }
  int AddFileToPartition(CFileNode* node, CSearchedPartitionInfo*) override {
    nodes.push_back(node);
    return 1;
  }
  std::vector<CFileNode*> nodes;
};

// Tool-made files whose headers state no length, each followed by random bytes in a raw image
// (tests/fixtures/raw/make_carve_sizes.sh): gzip files of one member and of two, LZW TIFFs of
// strips, of tiles and of two pages, and a gzip file the image ends in. Carved in blocks of 8
// sectors (the first files are sized through the ring during the scan, the last ones after it)
// and put in the tree, each file takes its own size; the cut one takes the bytes there are and
// counts incomplete; together they take no more than the disk.
TEST_F(RawSearchTest, CarvedFilesWithoutAStatedLengthTakeTheirOwnSize) {
  InstallRawFileAnalysers();
  GetScanSettings().RawFileTypes.clear();
  for (int id = 1; id <= 73; ++id) GetScanSettings().RawFileTypes.push_back(id);
  const int scanRaw = GetScanSettings().bScanRaw.exchange(1);
  MemDevice device(carvetest::Fixture("sizes.img"));
  const uint64_t sectors = device.GetTotalSectors();
  Scan(device, (sectors + kBlock - 1) / kBlock);
  CarvedTree tree;
  CRawTreeBuilder raw;
  EXPECT_EQ(raw.BuildRawTree(&device, index_.GetIterator(), &tree, nullptr, nullptr), 1);
  GetScanSettings().bScanRaw = scanRaw;

  std::map<int64_t, IFileProperties*> files;  // by first sector
  uint64_t found = 0;
  for (CFileNode* n : tree.nodes) {
    IFileProperties* p = n->GetProperties();
    if (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) continue;
    std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
    ASSERT_TRUE(runs && runs->GetFirstRun());
    files[runs->GetFirstRun()->Start] = p;
    found += static_cast<uint64_t>(p->GetFileSize());
  }
  std::ifstream truth(SELVO_FIXTURES_DIR "/raw/sizes.truth");
  std::string name, whole;
  uint64_t offset = 0, size = 0, present = 0;
  int rows = 0;
  while (truth >> name >> offset >> size >> present >> whole) {
    ++rows;
    const auto it = files.find(static_cast<int64_t>(offset / 512));
    ASSERT_NE(it, files.end()) << name;
    EXPECT_EQ(static_cast<uint64_t>(it->second->GetFileSize()), present) << name;
    EXPECT_EQ((it->second->GetStatusFlags() & FILE_STATUS_INCOMPLETE) != 0, whole == "cut") << name;
  }
  EXPECT_EQ(rows, 6);
  EXPECT_LE(found, sectors * 512);
}

// The first pass in parts, run side by side on threads as the deep scan does, then the block's
// AnalyzeSectors: the same records as the block analysed whole, with the real analysers over the
// committed sample files among noise and zero sectors. A block without its parts is analysed
// whole. The parts also size the gzip files of the block leaving the ring (copies of the sample
// put several in a block), each part taking the next: their lengths are the same.
TEST_F(RawSearchTest, APrescannedBlockGivesTheRecordsOfTheWholeAnalysis) {
  InstallRawFileAnalysers();
  GetScanSettings().RawFileTypes.clear();
  for (int id = 1; id <= 73; ++id) GetScanSettings().RawFileTypes.push_back(id);
  std::vector<std::vector<uint8_t>> files;
  uint64_t sectors = 3;
  for (const char* listing : {"documents.listing", "pictures.listing", "tools.listing"}) {
    for (const carvetest::ListedFile& f : carvetest::Listing(listing)) {
      files.push_back(carvetest::Fixture(f.name));
      sectors += (files.back().size() + 511) / 512 + 3;
    }
  }
  for (int copy = 0; copy < 12; ++copy) {
    files.push_back(carvetest::Fixture("b.bin.gz"));
    sectors += (files.back().size() + 511) / 512 + 3;
  }
  ASSERT_GT(files.size(), 10u);
  CarveImage image(sectors + 5);  // a short last block
  image.Noise(11);
  uint64_t at = 3;
  for (const std::vector<uint8_t>& file : files) {
    image.Put(at, file);
    at += (file.size() + 511) / 512;
    image.Put(at++, std::vector<uint8_t>(512, 0));
    at += 2;
  }
  const uint64_t blocks = (image.Bytes().size() / 512 + kBlock - 1) / kBlock;

  auto run = [&](bool prescan, CFoundFileIndex& index) {
    LendingViewDevice device(image.Bytes());
    CRAWSearchController search;
    search.SetDevice(&device);
    search.SetBlockSectors(kBlock);
    search.BeginSearch();
    search.SetFoundFileIndex(&index);
    const uint64_t total = device.GetTotalSectors();
    for (uint64_t b = 0; b < blocks; ++b) {
      const uint64_t first = b * kBlock, count = std::min<uint64_t>(kBlock, total - first);
      // Every third block goes without its first pass.
      const bool parted = prescan && b % 3 != 2;
      search.BeginBlock(first, count, parted ? search.PrescanParts() : 0);
      if (parted) {
        std::vector<std::thread> parts;
        for (int p = 0; p < search.PrescanParts(); ++p)
          parts.emplace_back([&, p] { search.PrescanSectors(first, count, p); });
        for (std::thread& t : parts) t.join();
      }
      search.AnalyzeSectors(first, count);
    }
    search.EndSearch();
    std::map<int64_t, std::pair<int, uint64_t>> out;
    IIterator<CRawFileInfo*>* it = index.GetIterator();
    for (it->First(); !it->IsDone(); it->Next())
      out[it->CurrentItem()->GetStartSector()] = {it->CurrentItem()->GetFileTypeId(), it->CurrentItem()->GetLength()};
    return out;
  };
  CFoundFileIndex whole, prescanned;
  const auto want = run(false, whole);
  EXPECT_GT(want.size(), files.size() / 2);  // the sample files were found
  EXPECT_EQ(run(true, prescanned), want);
}

// ---- Walks past the ring ----

// A ZIP member whose sizes follow its data (stored), with `foreign` bytes put inside its data
// as a file system's map block splits a file: its descriptor then never states the distance.
std::vector<uint8_t> StreamedZip(size_t dataBytes, size_t foreign) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(dataBytes);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng() % 80);  // no 'P' (0x50): no false signature
  const uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  testsupport::ByteBuilder b;
  b.U32(0x04034B50).U16(20).U16(0x0008).U16(0).U32(0).U32(0).U32(0).U32(0).U16(5).U16(0).Text("m.bin");
  std::vector<uint8_t> inside(foreign, 0xA5);
  b.Raw(std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(dataBytes / 3)))
      .Raw(inside)
      .Raw(std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(dataBytes / 3), data.end()));
  b.U32(0x08074B50).U32(crc).U32(static_cast<uint32_t>(dataBytes)).U32(static_cast<uint32_t>(dataBytes));
  const uint32_t central = static_cast<uint32_t>(b.Size());
  b.U32(0x02014B50).U16(20).U16(20).U16(0x0008).U16(0).U32(0).U32(crc).U32(static_cast<uint32_t>(dataBytes));
  b.U32(static_cast<uint32_t>(dataBytes)).U16(5).U16(0).U16(0).U16(0).U16(0).U32(0).U32(0).Text("m.bin");
  const uint32_t centralBytes = static_cast<uint32_t>(b.Size()) - central;
  b.U32(0x06054B50).U16(0).U16(0).U16(1).U16(1).U32(centralBytes).U32(central).U16(0);
  return b.Bytes();
}

// A gzip file of `bytes` random bytes, stored as zlib compresses them.
std::vector<uint8_t> Gzip(size_t bytes) {
  std::mt19937 rng(3);
  std::vector<uint8_t> in(bytes);
  for (uint8_t& b : in) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> out(bytes + bytes / 100 + 256);
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::vector<uint8_t> Html(size_t bytes, bool closed) {
  std::string text = "<html><body><pre>";
  while (text.size() < bytes) text += "carved text on a volume ";
  if (closed) text += "</pre></body></html>\n";
  return {text.begin(), text.end()};
}

// Records whose walks run past the ring of 4 blocks (128 KiB here): a ZIP member split by a
// foreign block, whose descriptor search runs to the largest carved size (512 KiB here), a long
// gzip file, a long JPEG, an HTML file whose end marker comes late and one without any. Scanned
// with each block offered in place, with and without the first pass in parts: every sector is
// read once (in place: never), and each record's length, type and flags are those of its analyser
// sizing it straight on the device, as the search did when its walks read the drive. Scanning
// only a part of the disk leaves walks waiting at the end: they read the rest from the drive.
TEST_F(RawSearchTest, WalksPastTheRingReadTheDriveOnce) {
  InstallRawFileAnalysers();
  GetScanSettings().RawFileTypes.clear();
  for (int id = 1; id <= 73; ++id) GetScanSettings().RawFileTypes.push_back(id);
  const int64_t savedMax = GetScanSettings().i64MaxRawFileSize;
  GetScanSettings().i64MaxRawFileSize = 512 * 1024;
  // Blocks of 32 KiB: the ring then holds more than the 64 KiB window an analyser reads through.
  constexpr uint64_t kBig = 64;
  CarveImage image(128 * kBig);  // 4 MiB
  image.Noise(17);
  const std::vector<std::pair<uint64_t, std::vector<uint8_t>>> files = {
      {3, StreamedZip(200000, 4096)},
      {600, Gzip(300000)},
      {1300, testsupport::BuildExifJpeg(testsupport::BuildExifTiff(false, "Camera", "Model", "2020:01:02 03:04:05"), 300000)},
      {2000, Html(250000, true)},
      {2700, StreamedZip(90000, 4096)},
      {3000, Html(200000, false)},
      {4100, Gzip(700000)},
  };
  for (const auto& [at, bytes] : files) image.Put(at, bytes);

  struct Result {
    int type;
    uint64_t length;
    bool incomplete, damaged;
    bool operator==(const Result&) const = default;
  };
  // What its analyser gives a record straight on the device.
  auto reference = [&](CRawFileInfo* found, IStorageDevice& device) {
    CRawFileInfo r;
    r.SetStartSector(found->GetStartSector());
    found->GetAnalyser()->MatchFileHeader(image.Bytes().data() + found->GetStartSector() * 512, &r);
    if (r.GetLength() == 0) found->GetAnalyser()->DetectLength(&r, &device);
    return Result{r.GetFileTypeId(), r.GetLength(), r.IsIncomplete(), r.IsDamaged()};
  };
  const uint64_t allBlocks = image.Bytes().size() / 512 / kBig;
  for (const bool parted : {false, true}) {
    for (const uint64_t blocks : {allBlocks, uint64_t{15}}) {
      SCOPED_TRACE(std::string(parted ? "in parts" : "whole") + ", blocks " + std::to_string(blocks));
      LendingViewDevice device(image.Bytes());
      CFoundFileIndex index;
      CRAWSearchController search;
      search.SetDevice(&device);
      search.SetBlockSectors(kBig);
      search.BeginSearch();
      search.SetFoundFileIndex(&index);
      for (uint64_t b = 0; b < blocks; ++b) {
        search.BeginBlock(b * kBig, kBig, parted ? search.PrescanParts() : 0);
        if (parted) {
          std::vector<std::thread> parts;
          for (int p = 0; p < search.PrescanParts(); ++p)
            parts.emplace_back([&, p] { search.PrescanSectors(b * kBig, kBig, p); });
          for (std::thread& t : parts) t.join();
        }
        search.AnalyzeSectors(b * kBig, kBig);
      }
      const size_t waiting = search.Sizing().Waiting();
      search.EndSearch();
      if (blocks == allBlocks) {
        EXPECT_EQ(device.SectorsRead(), 0u);
        EXPECT_EQ(waiting, 0u);
      } else {
        EXPECT_GT(waiting, 0u);
      }
      EXPECT_GE(search.Sizing().WalksStarted(), 2u);
      EXPECT_EQ(search.Sizing().SizedFromDrive(), 0u);
      MemDevice plain(image.Bytes());
      IIterator<CRawFileInfo*>* it = index.GetIterator();
      size_t sized = 0;
      for (it->First(); !it->IsDone(); it->Next()) {
        CRawFileInfo* r = it->CurrentItem();
        if (r->GetLength() == 0) continue;  // sized by the carved-file tree, after the scan
        ++sized;
        EXPECT_EQ((Result{r->GetFileTypeId(), r->GetLength(), r->IsIncomplete(), r->IsDamaged()}),
                  reference(r, plain))
            << "at sector " << r->GetStartSector();
      }
      EXPECT_GE(sized, blocks == allBlocks ? files.size() : 2u);
    }
  }
  GetScanSettings().i64MaxRawFileSize = savedMax;
}

// More records waiting past the ring than walks are kept: the walks beyond the bound size their
// records reading the drive as before, with the search's own analyser while the others wait, and
// every length is still the one its analyser gives straight on the device.
TEST_F(RawSearchTest, RecordsPastTheBoundOfWaitingWalksAreSizedFromTheDrive) {
  InstallRawFileAnalysers();
  GetScanSettings().RawFileTypes = {68};
  const int64_t savedMax = GetScanSettings().i64MaxRawFileSize;
  GetScanSettings().i64MaxRawFileSize = 1024 * 1024;
  constexpr uint64_t kBig = 64;
  constexpr uint64_t kRecords = CStreamedSizing::kMaxWalks + 6;
  CarveImage image(128 * kBig);
  image.Noise(5);
  for (uint64_t k = 0; k < kRecords; ++k) image.Put(1 + 8 * k, StreamedZip(1500, 1024));
  LendingViewDevice device(image.Bytes());
  CFoundFileIndex index;
  CRAWSearchController search;
  search.SetDevice(&device);
  search.SetBlockSectors(kBig);
  search.BeginSearch();
  search.SetFoundFileIndex(&index);
  size_t mostWaiting = 0;
  for (uint64_t b = 0; b < 128; ++b) {
    search.AnalyzeSectors(b * kBig, kBig);
    mostWaiting = std::max(mostWaiting, search.Sizing().Waiting());
  }
  search.EndSearch();
  EXPECT_EQ(mostWaiting, CStreamedSizing::kMaxWalks);
  EXPECT_EQ(search.Sizing().SizedFromDrive(), kRecords - CStreamedSizing::kMaxWalks);
  EXPECT_GT(device.SectorsRead(), 0u);
  MemDevice plain(image.Bytes());
  IIterator<CRawFileInfo*>* it = index.GetIterator();
  size_t checked = 0;
  for (it->First(); !it->IsDone(); it->Next()) {
    CRawFileInfo* r = it->CurrentItem();
    CRawFileInfo want;
    want.SetStartSector(r->GetStartSector());
    r->GetAnalyser()->MatchFileHeader(image.Bytes().data() + r->GetStartSector() * 512, &want);
    r->GetAnalyser()->DetectLength(&want, &plain);
    EXPECT_EQ(r->GetLength(), want.GetLength()) << "at sector " << r->GetStartSector();
    EXPECT_EQ(r->IsDamaged(), want.IsDamaged()) << "at sector " << r->GetStartSector();
    ++checked;
  }
  EXPECT_EQ(checked, kRecords);
  GetScanSettings().i64MaxRawFileSize = savedMax;
}

// ---- Dispatch against the list walk ----

struct Claim {
  int index = -1;  // list index of the claiming analyser
  int type = 0;
  uint64_t length = 0;
  bool operator==(const Claim&) const = default;
};

Claim ListWalk(const RawFileAnalysers& list, const uint8_t* sector) {
  CRawFileInfo record;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->MatchFileHeader(sector, &record)) return {static_cast<int>(i), record.GetFileTypeId(), record.GetLength()};
  }
  return {};
}

Claim Dispatched(const CRawSectorDispatch& dispatch, const RawFileAnalysers& list, const uint8_t* sector) {
  CRawFileInfo record;
  Claim c;
  dispatch.ForEachCandidate(sector, [&](size_t i) {
    if (!list[i]->MatchFileHeader(sector, &record)) return false;
    c = {static_cast<int>(i), record.GetFileTypeId(), record.GetLength()};
    return true;
  });
  return c;
}

// Whether the dispatch offers the sector to any analyser at all.
bool HasCandidate(const CRawSectorDispatch& dispatch, const uint8_t* sector) {
  bool any = false;
  dispatch.ForEachCandidate(sector, [&](size_t) { return any = true; });
  return any;
}

// The first sector of every committed fixture, and sectors that start like each format, each
// with every one of its first 64 bytes and its anchor bytes flipped in turn; then seeded random
// sectors half of which carry an anchor.
std::vector<std::vector<uint8_t>> DispatchSectors(int randomSectors) {
  static const std::vector<std::vector<uint8_t>> fixtureSectors = [] {
    std::vector<std::vector<uint8_t>> out;
    for (const char* listing : {"documents.listing", "pictures.listing", "tools.listing"}) {
      for (const carvetest::ListedFile& f : carvetest::Listing(listing)) {
        std::vector<uint8_t> first = carvetest::Fixture(f.name);
        first.resize(512, 0);
        for (size_t at = 0; at < 64; ++at) {
          std::vector<uint8_t> flipped = first;
          flipped[at] ^= 0x20;
          out.push_back(std::move(flipped));
        }
        out.push_back(std::move(first));
      }
    }
    return out;
  }();
  std::vector<std::vector<uint8_t>> sectors = fixtureSectors;
  std::mt19937 rng(20261214);
  std::vector<RawAnchor> anchors;
  for (const RawAnalyserClass& c : RawAnalyserClasses()) {
    for (const RawAnchor& a : RawAnchorsOfClass(std::string(c.name).c_str())) anchors.push_back(a);
  }
  auto put = [](std::vector<uint8_t>& s, const RawAnchor& a) { std::memcpy(s.data() + a.offset, a.bytes, a.length); };
  for (const RawAnchor& a : anchors) {
    std::vector<uint8_t> base(512, 0x20);
    put(base, a);
    sectors.push_back(base);
    for (uint32_t at = 0; at < 64 || (at >= a.offset && at < a.offset + a.length); ++at) {
      if (at >= 512) break;
      for (uint8_t x : {0x01, 0x20, 0x80}) {
        std::vector<uint8_t> s = base;
        s[at] ^= x;
        sectors.push_back(s);
      }
      if (at >= 64 && at + 1 >= a.offset + a.length) break;
    }
  }
  for (int n = 0; n < randomSectors; ++n) {
    std::vector<uint8_t> s(512);
    for (size_t k = 0; k < s.size(); k += 4) {
      const uint32_t v = static_cast<uint32_t>(rng());
      std::memcpy(s.data() + k, &v, 4);
    }
    if (n % 2) put(s, anchors[rng() % anchors.size()]);
    sectors.push_back(std::move(s));
  }
  return sectors;
}

TEST(RawSectorDispatch, ClaimsWhatTheListWalkClaims) {
  InstallRawFileAnalysers();
  // The default selection meets 100,000 random sectors, the others a tenth of them.
  const std::vector<std::vector<uint8_t>> many = DispatchSectors(100000);
  const std::vector<std::vector<uint8_t>> fewer = DispatchSectors(10000);
  std::vector<int> ascending;
  for (int id = 1; id <= 73; ++id) ascending.push_back(id);
  std::vector<int> shuffled = ascending;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::vector<int> doubled = shuffled;
  doubled.insert(doubled.end(), ascending.begin(), ascending.end());
  const std::vector<std::vector<int>> selections = {ascending, shuffled, doubled, {31, 21, 44, 68, 59}};
  for (const std::vector<int>& ids : selections) {
    const std::vector<std::vector<uint8_t>>& sectors = &ids == &selections[0] ? many : fewer;
    CRawFileAnalyserList list;
    list.ResetByTypeIds(&ids);
    CRawSectorDispatch dispatch;
    dispatch.Build(list.GetList());
    size_t claimed = 0;
    for (const std::vector<uint8_t>& s : sectors) {
      const Claim want = ListWalk(list.GetList(), s.data());
      ASSERT_EQ(Dispatched(dispatch, list.GetList(), s.data()), want)
          << "selection of " << ids.size() << ", sector starting " << int{s[0]} << " " << int{s[1]};
      ASSERT_EQ(dispatch.MayClaim(s.data()), HasCandidate(dispatch, s.data()));
      claimed += want.index >= 0;
    }
    EXPECT_GT(claimed, sectors.size() / 20);  // the sectors did reach the analysers
  }
}

// A user-defined type states no anchors: its analysers are offered every sector, wherever they
// stand among the built-in ones, so the dispatch still claims what the list walk claims.
TEST(RawSectorDispatch, UserDefinedTypesAreOfferedEverySector) {
  testsupport::ProgramDirOverride program;
  std::filesystem::create_directories(program.file("CustomFileScript"));
  testsupport::WriteFileText(program.file("CustomFileScript/mine.fhs"),
                             "FILEINFO: EXTNAME=\"MYPIC\"\r\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"MYPC\"");
  InstallRawFileAnalysers();
  std::vector<std::vector<uint8_t>> sectors = DispatchSectors(10000);
  const size_t userSectors = 64;
  for (size_t i = 0; i < userSectors; ++i) {
    std::vector<uint8_t> s(512, static_cast<uint8_t>(i * 37));
    std::memcpy(s.data(), "MYPC", 4);
    sectors.push_back(std::move(s));
  }
  const std::vector<std::vector<int>> selections = {{0}, {74}, {1000}, {31, 0, 21, 74, 68, 1000}};
  for (const std::vector<int>& ids : selections) {
    SCOPED_TRACE(ids.size());
    CRawFileAnalyserList list;
    list.ResetByTypeIds(&ids);
    CRawSectorDispatch dispatch;
    dispatch.Build(list.GetList());
    size_t user = 0;
    for (const std::vector<uint8_t>& s : sectors) {
      const Claim want = ListWalk(list.GetList(), s.data());
      ASSERT_EQ(Dispatched(dispatch, list.GetList(), s.data()), want);
      ASSERT_TRUE(dispatch.MayClaim(s.data()));  // a type without anchors is always a candidate
      user += want.type >= 1000;
    }
    EXPECT_GE(user, userSectors);  // the user's sectors did reach its analyser
  }
}

}  // namespace
