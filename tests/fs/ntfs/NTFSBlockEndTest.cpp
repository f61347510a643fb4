// Structures cut by a block end: a FILE record, an INDX block and a $LogFile page that straddle
// two blocks give what the same layout read in one block gives, when the blocks come in order
// through the read-ahead cache; a jump to another block drops what was held. The shared block
// the cache hands out is never changed.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "fs/ntfs/NTFSSearchController.h"
#include "storage/StorageDeviceWithCache.h"
#include "tests/support/MemDevice.h"
#include "tests/support/NtfsDeepImage.h"
#include "tests/support/RecordingTreeBuilder.h"

using testsupport::MemDevice;
using testsupport::NtfsDeepImage;
using testsupport::RecordingTreeBuilder;

namespace {

constexpr uint64_t kBlock = 64;
constexpr uint64_t kSectors = 6 * kBlock;

struct Outcome {
  std::set<int64_t> indexStarts;  // candidates of the folder's INDX block
  std::set<int64_t> files;        // where the found files' records lie
  std::vector<std::pair<uint64_t, uint64_t>> logPages;
  bool operator==(const Outcome&) const = default;
};

// Each piece ends its block: the INDX block at the end of block 0, the FILE record at the end
// of block 2, the log page at the end of block 4.
struct Layout {
  int sectorSize;
  uint64_t indexAt, fileAt, logAt;
  std::vector<uint8_t> bytes;
  explicit Layout(int s) : sectorSize(s) {
    const uint64_t per = std::max(1, 4096 / s);  // sectors of a 4 KiB page
    const uint64_t cut = std::min<uint64_t>(3, per - 1);  // sectors before the block end, when it can be cut
    indexAt = kBlock - std::max<uint64_t>(cut, 1);
    fileAt = 3 * kBlock - 1;
    logAt = 5 * kBlock - std::max<uint64_t>(cut, 1);
    NtfsDeepImage image(kSectors, s);
    image.Put(10, NtfsDeepImage::FolderWithIndex(u"docs", 40, 5, 2, 1, 4096));
    image.Put(indexAt, NtfsDeepImage::IndexBlock(40, 0, {u"one.txt", u"two.txt"}));
    image.Put(fileAt, NtfsDeepImage::PlainFile(u"cut.txt", 70, 40, 0, 0, 100));
    image.Put(logAt, NtfsDeepImage::LogPage());
    bytes = image.Bytes();
  }
};

Outcome Collect(CNTFSSearchController& search, RecordingTreeBuilder& builder) {
  Outcome o;
  for (const CSearchedNTFSPartitionInfo* c : search.Candidates())
    if (c->Flags & FolderIndex) o.indexStarts.insert(c->DataStartSector);
  for (CFileNode* n : builder.FoundNodes()) o.files.insert(n->GetEntryLocation());
  for (const auto& r : search.LogFileCollector()->LogPages().Runs()) o.logPages.emplace_back(r.First, r.Count);
  return o;
}

// Blocks of `block` sectors through the cache, in order; the view must stay as the device holds it.
Outcome ThroughCache(const Layout& layout, uint64_t block) {
  MemDevice device(layout.bytes, layout.sectorSize);
  CStorageDeviceWithCache cache(&device);
  cache.SetCacheBlockSize(static_cast<int>(block));
  cache.StartCache();
  RecordingTreeBuilder builder;
  CNTFSSearchController search;
  search.SetDevice(&cache);
  search.SetBlockSectors(static_cast<int>(block));
  search.SetTreeBuilder(&builder);
  search.BeginSearch();
  for (uint64_t b = 0; b * block < kSectors; ++b) {
    EXPECT_EQ(cache.SetCurCacheBlock(static_cast<unsigned>(b)), 1);
    const uint64_t first = b * block;
    search.AnalyzeSectors(first, block);
    const uint8_t* view = cache.GetCachedSectors(first, block);
    EXPECT_NE(view, nullptr);
    if (view) {
      EXPECT_EQ(std::memcmp(view, layout.bytes.data() + first * layout.sectorSize, block * layout.sectorSize), 0)
          << "block " << b << " changed";
    }
  }
  Outcome o = Collect(search, builder);
  cache.StopCache();
  return o;
}

// Blocks 0, 2 and 4 only, read from the device itself.
Outcome Jumping(const Layout& layout) {
  MemDevice device(layout.bytes, layout.sectorSize);
  RecordingTreeBuilder builder;
  CNTFSSearchController search;
  search.SetDevice(&device);
  search.SetBlockSectors(static_cast<int>(kBlock));
  search.SetTreeBuilder(&builder);
  search.BeginSearch();
  for (uint64_t b : {0, 2, 4}) search.AnalyzeSectors(b * kBlock, kBlock);
  return Collect(search, builder);
}

TEST(NtfsBlockEnds, CutPiecesAreCompletedAndAJumpDropsThem) {
  for (int sectorSize : {512, 2048, 4096}) {
    SCOPED_TRACE(sectorSize);
    const Layout layout(sectorSize);
    const Outcome whole = ThroughCache(layout, kSectors);
    const Outcome cut = ThroughCache(layout, kBlock);
    // Everything is found when read in one block: the INDX block gives its partition, both
    // records their found files, the log page its sectors.
    ASSERT_EQ(whole.indexStarts.size(), 1u);
    EXPECT_EQ(whole.files, (std::set<int64_t>{10, static_cast<int64_t>(layout.fileAt)}));
    ASSERT_EQ(whole.logPages.size(), 1u);
    EXPECT_EQ(whole.logPages[0].first, layout.logAt);
    EXPECT_EQ(whole.logPages[0].second, static_cast<uint64_t>(std::max(1, 4096 / sectorSize)));
    EXPECT_EQ(cut, whole);

    const Outcome jump = Jumping(layout);
    Outcome want = whole;
    if (sectorSize < 4096) {
      want.indexStarts.clear();
      want.logPages.clear();
    }
    if (sectorSize == 512) want.files.erase(static_cast<int64_t>(layout.fileAt));
    EXPECT_EQ(jump, want);
  }
}

}  // namespace
