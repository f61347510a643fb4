// The exFAT on-disk layer over hand-made bytes: boot sector, FAT cache, entry tests, the set
// checksum, the entry-set parser and the label walk.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fs/exfat/ExFatBootSector.h"
#include "fs/exfat/ExFatEntrySets.h"
#include "fs/exfat/ExFatPartition.h"
#include "tests/support/ExFatTestImages.h"
#include "tests/support/MemDevice.h"

using namespace exfattest;
using testsupport::MemDevice;

namespace {

// A row starts from BootParams' defaults: `params` changes fields before the sector is built,
// `bytes` patches the finished sector, and an empty function changes nothing.
struct BootCase {
  const char* what;
  std::function<void(BootParams&)> params;
  std::function<void(Bytes&)> bytes;  // applied after building
  uint32_t deviceSectorSize;
  int valid;
};

// The defaults put the FAT at sector 2048, the heap at 4096 and clusters of 8 sectors behind it,
// so the last of 15872 clusters starts at 4096 + 15871 * 8 = 131064: that volume length still
// passes and 131063 does not. For the wrapping count, 0x20000000 * 8 is 2^32, which would be 0 in
// 32 bits and seem to fit.
TEST(ExFatBootSector, ValidityTable) {
  // The rows for sector shifts 8 and 13 give the device the same sector size, so it is the range
  // of 9 to 12 that refuses them and not a mismatch with the device.
  const std::vector<BootCase> cases = {
      {"well formed", nullptr, nullptr, 512, 1},
      {"two FATs", [](BootParams& b) { b.fats = 2; }, nullptr, 512, 1},
      {"no FAT", [](BootParams& b) { b.fats = 0; }, nullptr, 512, 0},
      {"three FATs", [](BootParams& b) { b.fats = 3; }, nullptr, 512, 0},
      {"bad signature", nullptr, [](Bytes& s) { s[510] = 0x54; }, 512, 0},
      {"other name", nullptr, [](Bytes& s) { s[7] = 'X'; }, 512, 0},
      {"must-be-zero byte set", nullptr, [](Bytes& s) { s[63] = 1; }, 512, 0},
      {"4 KiB volume read as 512-byte sectors", [](BootParams& b) { b.sectorShift = 12; }, nullptr, 512, 0},
      {"4 KiB volume on a 4 KiB device", [](BootParams& b) { b.sectorShift = 12; b.clusterShift = 0; }, nullptr, 4096, 1},
      {"sector shift 8", [](BootParams& b) { b.sectorShift = 8; }, nullptr, 256, 0},
      {"sector shift 13", [](BootParams& b) { b.sectorShift = 13; }, [](Bytes& s) { s[108] = 13; }, 8192, 0},
      {"32 MiB clusters", [](BootParams& b) { b.clusterShift = 16; b.clusterCount = 1; }, nullptr, 512, 1},
      {"64 MiB clusters", [](BootParams& b) { b.clusterShift = 17; b.clusterCount = 1; }, nullptr, 512, 0},
      {"FatLength 0", [](BootParams& b) { b.fatLength = 0; }, nullptr, 512, 0},
      {"heap offset 0", [](BootParams& b) { b.heapOffset = 0; }, nullptr, 512, 0},
      {"FatOffset 0", [](BootParams& b) { b.fatOffset = 0; }, nullptr, 512, 0},
      {"VolumeLength 0", [](BootParams& b) { b.volumeLength = 0; }, nullptr, 512, 0},
      {"ClusterCount 0", [](BootParams& b) { b.clusterCount = 0; }, nullptr, 512, 0},
      {"root cluster 1", [](BootParams& b) { b.rootCluster = 1; }, nullptr, 512, 0},
      {"FAT past the volume", [](BootParams& b) { b.fatOffset = 200000; }, nullptr, 512, 0},
      {"heap past the volume", [](BootParams& b) { b.heapOffset = 200000; }, nullptr, 512, 0},
      {"FAT runs into the heap", [](BootParams& b) { b.fatLength = 2049; }, nullptr, 512, 0},
      {"FAT ends where the heap starts", [](BootParams& b) { b.fatLength = 2048; }, nullptr, 512, 1},
      // 15872 clusters of 8 sectors from 4096 end exactly at 131072; the last one may end past
      // the volume as long as it starts inside it.
      {"last cluster ends past the volume", [](BootParams& b) { b.volumeLength = 131072 - 8; }, nullptr, 512, 1},
      {"last cluster starts past the volume", [](BootParams& b) { b.volumeLength = 131072 - 9; }, nullptr, 512, 0},
      // (ClusterCount - 1) << shift in 64 bits: no wrap lets a huge count through.
      {"count that wraps 32 bits", [](BootParams& b) { b.clusterCount = 0x20000001; }, nullptr, 512, 0},
  };
  for (const BootCase& c : cases) {
    BootParams p;
    if (c.params) c.params(p);
    Bytes s = MakeBootSector(p);
    if (c.bytes) c.bytes(s);
    EXPECT_EQ(CExFatBootSector(s.data(), s.size()).IsValid(c.deviceSectorSize), c.valid) << c.what;
  }
}

TEST(ExFatBootSector, FieldsAndShortBuffers) {
  BootParams p;
  p.fats = 2;
  const Bytes s = MakeBootSector(p);
  CExFatBootSector boot(s.data(), s.size());
  EXPECT_EQ(boot.GetSectorsPerCluster(), 8u);
  EXPECT_EQ(boot.GetBytesPerSector(), 512u);
  EXPECT_EQ(boot.GetFatOffset(), 2048u);
  EXPECT_EQ(boot.GetFatLength(), 128u);
  EXPECT_EQ(boot.GetNumberOfFats(), 2u);
  EXPECT_EQ(boot.GetVolumeLength(), 131072u);
  EXPECT_EQ(boot.GetClusterHeapOffset(), 4096u);
  EXPECT_EQ(boot.GetClusterCount(), 15872u);
  EXPECT_EQ(boot.GetRootCluster(), 4u);
  // A buffer shorter than a sector is never read past its end.
  CExFatBootSector shortView(s.data(), 511);
  // One byte short of a sector makes the whole view invalid, and the volume length reads as 0
  // rather than what the 511 bytes hold. A null buffer is refused too, even with a full length
  // given.
  EXPECT_EQ(shortView.IsValid(512), 0);
  EXPECT_EQ(shortView.GetVolumeLength(), 0u);
  EXPECT_EQ(CExFatBootSector(nullptr, 512).IsValid(512), 0);

  for (auto [v, want] : std::vector<std::pair<uint32_t, int>>{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {512, 9}, {4096, 12}, {0xFFFFFFFF, 31}})
    EXPECT_EQ(Log2(v), want) << v;
}

// A device of any size whose FAT entries hold their own cluster number XOR a key: reading the
// entry of a cluster far up needs no memory behind it.
class SyntheticFatDevice : public IStorageDevice {
 public:
  static constexpr uint32_t kKey = 0x5A5A5A5A;
  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    ++reads;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint64_t i = 0; i < count * 512 / 4; ++i) Put32(out + 4 * i, static_cast<uint32_t>((first * 512 / 4 + i) ^ kKey));
    return 1;
  }
  uint64_t GetTotalSectors() override { return uint64_t{1} << 40; }
  int GetSectorSize() override { return 512; }
  int Open() override { return 1; }
  int Close() override { return 1; }
  int reads = 0;
};

// Four bytes per entry put cluster 0x3FFFFFFF at byte 0xFFFFFFFC and 0x40000000 at byte 2^32. An
// offset held in 32 bits would wrap there and read slot 0, giving the bare key. The device's size
// of 2^40 sectors leaves room for a FAT of this length.
TEST(ExFatFatCache, EntriesAboveTwoToTheThirtyReadTheirOwnSlots) {
  SyntheticFatDevice device;
  CExFatFatCache cache;
  cache.Open(&device, 0, 0x2000000);  // a FAT of 16 GiB: 2^32 entries
  ASSERT_TRUE(cache.IsLoaded());
  for (uint32_t c : {2u, 0x3FFFFFFFu, 0x40000000u, 0x40000001u, 0xFFFFFFF5u})
    EXPECT_EQ(cache.GetEntry(c), c ^ SyntheticFatDevice::kKey) << std::hex << c;
}

TEST(ExFatFatCache, KeepsNineWindowsAndDropsTheLowest) {
  SyntheticFatDevice device;
  CExFatFatCache cache;
  cache.Open(&device, 100, 20 * 2048);  // 20 windows of 2048 sectors
  const uint32_t perWindow = 0x100000 / 4;
  // The device stamps absolute slots; the FAT begins 100 sectors (12,800 slots) in.
  auto want = [](uint32_t c) { return (c + 100 * 128) ^ SyntheticFatDevice::kKey; };
  // Eight windows are asked for and nine are then held, so Open itself already read window 0.
  for (uint32_t w = 1; w < 9; ++w) EXPECT_EQ(cache.GetEntry(w * perWindow), want(w * perWindow));
  EXPECT_EQ(cache.WindowCount(), 9u);
  cache.GetEntry(0);  // the lowest window, used last
  const int before = device.reads;
  // With nine held, window 12 takes the place of the lowest-numbered one; exactly one read means
  // that one window is loaded and none of the kept ones again.
  EXPECT_EQ(cache.GetEntry(12 * perWindow + 3), want(12 * perWindow + 3));
  EXPECT_EQ(cache.WindowCount(), 9u);
  EXPECT_EQ(device.reads, before + 1);
  cache.GetEntry(8 * perWindow);  // still held: no read
  EXPECT_EQ(device.reads, before + 1);
  cache.GetEntry(5);  // window 0 was dropped although used last
  EXPECT_EQ(device.reads, before + 2);
}

TEST(ExFatFatCache, UnreadableOrOutsideFatsAnswerEndOfChain) {
  Bytes image(64 * 512, 0);
  Put32(&image[10 * 512 + 4 * 7], 8);
  {
    MemDevice dev(image);
    CExFatFatCache cache;
    cache.Open(&dev, 10, 2);
    ASSERT_TRUE(cache.IsLoaded());
    EXPECT_EQ(cache.GetEntry(7), 8u);
    // Two sectors hold entries 0 to 255; the last one is a plain 0 from the image, not the end
    // mark given for an entry outside.
    EXPECT_EQ(cache.GetEntry(255), 0u);
    EXPECT_EQ(cache.GetEntry(256), 0xFFFFFFFFu) << "past the FAT's two sectors";
  }
  struct OpenCase {
    const char* what;
    uint64_t start;
    uint32_t length;
    bool failRead;
  };
  // Sector 10 plus 54 is 64, the size of the device: a FAT that ends exactly there is already
  // refused. The start of 2^63 is negative when taken as signed.
  for (const OpenCase& c : {OpenCase{"FAT reaches the device end", 10, 54, false}, OpenCase{"length 0", 10, 0, false},
                            OpenCase{"negative start", 0x8000000000000000ull, 1, false},
                            OpenCase{"read fails", 10, 2, true}}) {
    MemDevice dev(image);
    // Both sectors of the FAT fail, so nothing of it could be read; the block further down fails
    // one of the two and stays loaded.
    if (c.failRead) {
      dev.FailSector(10);
      dev.FailSector(11);
    }
    CExFatFatCache cache;
    cache.Open(&dev, c.start, c.length);
    EXPECT_FALSE(cache.IsLoaded()) << c.what;
    // A cache that did not load answers like the end of a chain, so a walk along the FAT stops at
    // its first step.
    EXPECT_EQ(cache.GetEntry(7), 0xFFFFFFFFu) << c.what;
  }
  // One bad sector of the FAT costs the entries it holds, not the window.
  {
    MemDevice dev(image);
    dev.FailSector(11);
    CExFatFatCache cache;
    cache.Open(&dev, 10, 2);
    EXPECT_TRUE(cache.IsLoaded());
    EXPECT_EQ(cache.GetEntry(7), 8u);
  }
  CExFatFatCache none;
  none.Open(nullptr, 0, 1);
  EXPECT_FALSE(none.IsLoaded());
}

TEST(ExFatPartition, ArithmeticWithoutAFat) {
  CExFatPartition p;
  EXPECT_EQ(p.FileSystemType, 7);
  EXPECT_EQ(p.GetPartitionInfoType(), PARTITION_INFO_EXFAT);
  p.ClusterBound = 100;
  p.HeapStartSector = 4096;
  p.SectorsPerCluster = 8;
  EXPECT_EQ(p.ClusterToSector(2), 4096u);
  EXPECT_EQ(p.ClusterToSector(5), 4096u + 24);
  EXPECT_EQ(p.ClusterToSector(0), 4096u + uint64_t{0xFFFFFFFE} * 8) << "cluster - 2 wraps in 32 bits";
  // Without a FAT the second argument decides the answer: false gives the end of the chain, true
  // gives the cluster back unchanged. The bound still counts, so cluster 100 gets the end mark
  // even with true.
  EXPECT_EQ(p.GetNextCluster(5, false), 0xFFFFFFFFu);
  EXPECT_EQ(p.GetNextCluster(5, true), 5u);
  EXPECT_EQ(p.GetNextCluster(100, true), 0xFFFFFFFFu) << "at the bound";

  p.MarkClustersUsed(0, 10);  // no map yet: nothing happens
  EXPECT_TRUE(p.ClusterUse.empty());
  p.PrepareClusterUseMap();   // root unknown
  EXPECT_TRUE(p.ClusterUse.empty());
  p.RootCluster = 4;
  p.PrepareClusterUseMap();
  // The map for a bound of 100 has slots 0 to 102. Marking 50 from 100 on therefore stops after
  // three of them, and the loop checks each slot so that nothing else got marked.
  ASSERT_EQ(p.ClusterUse.size(), 103u);
  p.MarkClustersUsed(100, 50);  // stops at the end
  p.MarkClustersUsed(3, 2);
  for (uint64_t i = 0; i < 103; ++i) EXPECT_EQ(p.IsClusterMarked(i), i == 3 || i == 4 || i >= 100) << i;

  p.SectorSize = 4096;
  p.FirstSector = 2048;
  p.SectorTotal = 999;
  p.SyncBaseFields();
  // The checks go through a base reference to read the fields that code knowing only the base
  // class sees: SyncBaseFields carries HeapStartSector, FirstSector and SectorTotal there under
  // the names DataStartSector, StartSector and SectorCount.
  const CSearchedPartitionInfo& base = p;
  EXPECT_EQ(base.SectorsPerCluster, 8);
  EXPECT_EQ(base.DataStartSector, 4096);
  EXPECT_EQ(base.StartSector, 2048);
  EXPECT_EQ(base.SectorSize, 4096);
  EXPECT_EQ(base.SectorCount, 999);
}

TEST(ExFatPartition, ChainsFollowTheFatUpToTheBound) {
  Bytes image(64 * 512, 0);
  Put32(&image[10 * 512 + 4 * 5], 6);
  Put32(&image[10 * 512 + 4 * 6], 40);   // at the bound
  Put32(&image[10 * 512 + 4 * 7], 0xFFFFFFF7);
  MemDevice dev(image);
  CExFatPartition p;
  // Clusters from 40 on are outside, so the link from 6 to 40 ends the chain, as does 0xFFFFFFF7.
  // Since a FAT is loaded here, true in the call for cluster 5 gives the FAT's 6 and not 5.
  p.ClusterBound = 40;
  p.FatCache.Open(&dev, 10, 1);
  EXPECT_EQ(p.GetNextCluster(5, true), 6u);
  EXPECT_EQ(p.GetNextCluster(6, false), 0xFFFFFFFFu);
  EXPECT_EQ(p.GetNextCluster(7, false), 0xFFFFFFFFu);
}

// Entry tests: each row changes one byte range of a valid entry.
struct EntryCase {
  const char* what;
  Bytes entry;
  bool valid;
};

// The entry comes by value, so a shared valid entry stays as it is. The bytes are written one
// after another from `off` and have to fit in it; a stored checksum is left alone, and callers
// wrap the result in Resealed where it should hold.
Bytes With(Bytes e, size_t off, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) e[off++] = b;
  return e;
}

// The accepted secondaries are one stream entry with 1 to 17 name entries, 17 * 15 = 255 units, so
// counts of 1 and 19 are refused.
TEST(ExFatEntryTests, FileEntries) {
  const Bytes good = FileEntry({});
  FileFields one;
  one.secondaries = 1;
  FileFields many;
  many.secondaries = 19;
  FileFields eighteen;
  eighteen.secondaries = 18;
  // In the month row the high half of the time becomes 0x59B1: day 17, month 13, year 44 after
  // 1980. In the hour row the low half 0xC000 >> 11 is 24. The 10 ms byte goes up to 199, which is
  // 1.99 s.
  const std::vector<EntryCase> cases = {
      {"valid", good, true},
      {"one secondary", FileEntry(one), false},
      {"18 secondaries", FileEntry(eighteen), true},
      {"19 secondaries", FileEntry(many), false},
      {"created day 0", With(good, 10, {0x00}), false},                       // day bits 16-20
      {"modified month 13", With(good, 14, {0xB1, 0x59}), false},              // month bits 21-24
      {"accessed hour 24", With(good, 16, {0x00, 0xC0}), false},               // hour bits 11-15
      {"10 ms byte 199", With(good, 20, {199}), true},
      {"10 ms byte 200", With(good, 21, {200}), false},
      {"bytes 6-7 as Windows writes them", With(good, 6, {0x00, 0x80}), true},
      {"reserved at 31", With(good, 31, {1}), false},
      {"any UTC offset", With(good, 22, {0xA4, 0xFF, 0x80}), true},
  };
  for (const EntryCase& c : cases) EXPECT_EQ(IsValidFileEntry(c.entry.data()), c.valid) << c.what;

  // Seconds are stored in steps of two in the low five bits, so 58 is stored as 29 and the row
  // with 0x1F would mean 62 seconds. Month 0 and minute 60 fit their bits but are no times.
  for (auto [stamp, valid] : std::vector<std::pair<uint32_t, bool>>{
           {kStamp, true}, {Stamp(2000, 1, 1, 23, 59, 58), true}, {Stamp(2000, 1, 1, 0, 60, 0), false},
           {Stamp(2000, 0, 1, 0, 0, 0), false}, {kStamp | 0x1F, false}, {Stamp(1980, 12, 31, 0, 0, 0), true}})
    EXPECT_EQ(IsValidExFatTimestamp(stamp), valid) << std::hex << stamp;
}

TEST(ExFatEntryTests, StreamEntries) {
  auto stream = [](uint32_t first, uint64_t length, bool noFatChain) {
    StreamFields s;
    s.firstCluster = first;
    s.dataLength = s.validLength = length;
    s.noFatChain = noFatChain;
    return StreamEntry(s);
  };
  // 1000 sectors are 512000 bytes: that length is refused and 511999 accepted. Data and valid
  // length are tested separately, the patched valid length being 0x100000.
  const uint64_t bound = 1000;  // sectors of 512 bytes, 4 KiB clusters
  // The contiguous run of 0x200 clusters is 2 MiB, too long for the small bound, so it needs this
  // one to be refused for its end and not for its length. With a FAT chain the clusters may lie
  // anywhere, and the same start and length pass.
  const uint64_t huge = uint64_t{1} << 40;
  struct StreamCase {
    const char* what;
    Bytes entry;
    uint64_t bound;
    bool valid;
  };
  const std::vector<StreamCase> cases = {
      {"valid", stream(5, 100, false), bound, true},
      {"empty file, cluster 0", stream(0, 0, false), bound, true},
      {"cluster 1", stream(1, 100, false), bound, false},
      {"cluster 0xFFFFFFF6", stream(0xFFFFFFF6, 100, false), bound, true},
      {"cluster 0xFFFFFFF7", stream(0xFFFFFFF7, 100, false), bound, false},
      {"length past the device", stream(5, 1000 * 512, false), bound, false},
      {"length just inside", stream(5, 999 * 512 + 511, false), bound, true},
      {"valid length past the device", With(stream(5, 100, false), 8, {0, 0, 0x10}), bound, false},
      {"byte 2 as Windows writes it", With(stream(5, 100, false), 2, {0x0F}), bound, true},
      {"bytes 6-7 as Windows writes them", With(stream(5, 100, false), 6, {0x01}), bound, true},
      {"reserved at 16", With(stream(5, 100, false), 19, {1}), bound, false},
      // A contiguous run may not reach 0xFFFFFFF6: 0x200 clusters from 0x1FF below it.
      {"contiguous run past the cluster space", stream(0xFFFFFFF6 - 0x1FF, 0x200 * 4096, true), huge, false},
      {"same run with a FAT chain", stream(0xFFFFFFF6 - 0x1FF, 0x200 * 4096, false), huge, true},
  };
  for (const StreamCase& c : cases) EXPECT_EQ(IsValidStreamEntry(c.entry.data(), 9, 12, c.bound), c.valid) << c.what;
  // Shifting a 64-bit value by 64 or more is undefined in C++, so a cluster shift of 200 must be
  // caught before it is applied.
  EXPECT_TRUE(IsValidStreamEntry(stream(5, 100, false).data(), 9, 200, 1)) << "shifts past 63 do not shift";
}

TEST(ExFatEntryTests, NameLabelAndTableEntries) {
  // Units start at byte 2, so the '*' at byte 8 is the fourth unit, past the 0 that ends "ab", and
  // does not count. The rules here are for an entry tested alone: names in a set whose checksum
  // holds may contain '/' or control characters, as the parser's table shows.
  const std::vector<EntryCase> names = {
      {"plain", NameEntry(u"report.txt"), true},
      {"full 15 units", NameEntry(u"abcdefghijklmno"), true},
      {"a:b", NameEntry(u"a:b"), false},
      {"U+4E00", NameEntry(u"\u4E00"), true},
      {"0x7F and 0x1A allowed", NameEntry(u"\x7F\x1A"), true},
      {"0x19", NameEntry(u"a\x19"), false},
      {"0xFF", NameEntry(u"\xFF"), false},
      {"bad char after the end", With(NameEntry(u"ab"), 8, {'*'}), true},
      {"empty", NameEntry(u""), false},
      {"flags set", With(NameEntry(u"ab"), 1, {1}), false},
  };
  for (const EntryCase& c : names) EXPECT_EQ(IsValidNameEntry(c.entry.data()), c.valid) << c.what;

  // Labels are tested more strictly than names: byte 1 gives the count, and what lies past it must
  // be zero, so a 'C' as fourth unit behind a count of 2 is refused.
  const std::vector<EntryCase> labels = {
      {"label", LabelEntry(u"Données 21"), true},
      {"no label", LabelEntry(u"", false), true},
      {"11 characters", LabelEntry(u"ABCDEFGHIJK"), true},
      {"count 12 over two characters", With(LabelEntry(u"AB"), 1, {12}), false},
      // Some formatters write up to 15, on into the reserved bytes.
      {"15 characters", LabelEntry(u"Fifteen chars!!"), true},
      {"count 16", With(LabelEntry(u"Fifteen chars!!"), 1, {16}), false},
      {"forbidden character", LabelEntry(u"A?B"), false},
      {"bytes past the count", With(LabelEntry(u"AB"), 8, {'C'}), false},
      {"reserved 24-31", With(LabelEntry(u"AB"), 30, {1}), false},
  };
  for (const EntryCase& c : labels) EXPECT_EQ(IsValidLabelEntry(c.entry.data()), c.valid) << c.what;

  const uint64_t bound = 1000;
  struct TableCase {
    const char* what;
    Bytes entry;
    bool bitmap, upcase;
  };
  // An entry of type 0x81 passes both functions, so neither refuses by the type and the caller has
  // to choose by it. They differ in byte 1, which has to be 0 for the up-case table, and in bytes
  // 4 to 7, a checksum there but reserved in a bitmap entry.
  const std::vector<TableCase> tables = {
      {"valid", TableEntry(0x81, 2, 2000), true, true},
      {"first cluster 0xFFFFFFF6", TableEntry(0x81, 0xFFFFFFF6, 1), false, false},
      {"first cluster 1", TableEntry(0x81, 1, 1), false, false},
      {"length past the device", TableEntry(0x81, 2, 1000 * 512), false, false},
      {"flags byte (bitmap: not read)", With(TableEntry(0x81, 2, 20), 1, {1}), true, false},
      {"up-case checksum (not read)", With(TableEntry(0x82, 2, 20), 4, {0xAB}), false, true},
      {"reserved at 12", With(TableEntry(0x81, 2, 20), 12, {1}), false, false},
      {"run past the cluster space", TableEntry(0x81, 0xFFFFFFF5, 4096), false, false},
  };
  for (const TableCase& c : tables) {
    EXPECT_EQ(IsValidBitmapEntry(c.entry.data(), 9, 12, bound), c.bitmap) << c.what;
    EXPECT_EQ(IsValidUpcaseEntry(c.entry.data(), 9, 12, bound), c.upcase) << c.what;
  }
}

TEST(ExFatEntryTests, SetChecksumAcceptsDeletedSetsByTheirInUseSum) {
  FileFields deleted;
  deleted.inUse = false;
  const Bytes live = EntrySet(u"a name of more than fifteen units.txt");
  const Bytes gone = EntrySet(u"a name of more than fifteen units.txt", deleted);
  // The stored sum is little-endian in bytes 2 and 3 of the live set. The deleted set is held
  // against the same number, which fits once the in-use bits are put back in its type bytes.
  const uint16_t stored = static_cast<uint16_t>(live[2] | live[3] << 8);
  EXPECT_TRUE(CheckEntrySetChecksum(live.data(), live.size(), stored));
  EXPECT_TRUE(CheckEntrySetChecksum(gone.data(), gone.size(), stored));
  Bytes changed = gone;
  changed[70] ^= 1;
  EXPECT_FALSE(CheckEntrySetChecksum(changed.data(), changed.size(), stored));
  // A live set is not excused by the rewritten types.
  Bytes liveChanged = live;
  // 0xC0 becomes 0x40 while the file entry stays in use. Putting the bit back would make the sum
  // right again, so that second try may be made only for a set whose first entry is deleted.
  liveChanged[32] = 0x40;
  EXPECT_FALSE(CheckEntrySetChecksum(liveChanged.data(), liveChanged.size(), stored));
}

// Whole sets: the checksum, the types, the counts and the stream's ranges are the test; no
// reserved byte is.
TEST(ExFatEntryTests, WholeSets) {
  FileFields del;
  del.inUse = false;
  const Bytes live = EntrySet(u"a name of more than fifteen units.txt");
  const Bytes gone = EntrySet(u"gone.bin", del);
  struct SetCase {
    const char* what;
    Bytes set;
    bool valid;
  };
  // Changed rows are sealed again, so that each refusal comes from the rule it names and not from
  // the sum; the wrong-checksum row is the exception. The live set has 5 entries for its 37 units
  // and a count of 4.
  const std::vector<SetCase> cases = {
      {"live", live, true},
      {"deleted", gone, true},
      {"reserved bytes as Windows writes them", AsWindowsWrites(live), true},
      {"every reserved byte set", Resealed(With(With(With(live, 25, {1, 2, 3, 4, 5, 6, 7}), 32 + 16, {9, 9, 9, 9}), 64 + 1, {3})),
       true},
      {"invalid times", Resealed(With(live, 8, {0, 0, 0, 0})), true},
      {"wrong checksum", With(live, 70, {'X'}), false},
      {"count one less than the entries", Resealed(With(live, 1, {3})), false},
      {"stream not second", Resealed(With(live, 32, {0xC1})), false},
      {"stream with the other in-use bit", Resealed(With(gone, 32, {0xC0})), false},
      {"name with the other in-use bit", Resealed(With(live, 64, {0x41})), false},
      {"stream's cluster 1", Resealed(With(live, 32 + 20, {1, 0, 0, 0})), false},
      {"stream past the device", Resealed(With(live, 32 + 24, {0, 0, 0, 0, 0, 1})), false},
  };
  for (const SetCase& c : cases)
    EXPECT_EQ(IsValidEntrySet(c.set.data(), c.set.size() / 32, 9, 12, 100000), c.valid) << c.what;
  EXPECT_FALSE(IsValidEntrySet(live.data(), 3, 9, 12, 100000)) << "fewer entries than the count";
}

// A deleted set whose checksum fails: offered when the rest of it holds (its name's length and
// hash above all), marked damaged when its stream's fields are out of range.
TEST(ExFatEntryTests, DeletedSetsThatFailOnlyTheirChecksum) {
  // The name hash is turned right by one bit before each byte is added, low byte first, over the
  // upper-cased units. For "gone.bin" the G, 0x47, gives 0x0047, and its high byte 0 then 0x8023.
  // Upper-casing a to z is enough for the names used here.
  const auto hashed = [](Bytes set, const std::u16string& name) {
    uint16_t h = 0;
    for (char16_t c : name) {
      const uint16_t up = c >= u'a' && c <= u'z' ? static_cast<uint16_t>(c - 32) : static_cast<uint16_t>(c);
      for (uint8_t b : {static_cast<uint8_t>(up & 0xFF), static_cast<uint8_t>(up >> 8)})
        h = static_cast<uint16_t>(((h & 1) ? 0x8000 : 0) + (h >> 1) + b);
    }
    Put16(&set[32 + 4], h);
    return set;
  };
  FileFields del;
  del.inUse = false;
  const std::u16string longName = u"a name of more than fifteen units.txt";
  // Spoiled: the checksum no longer matches (a byte of the stored sum changed).
  const auto spoiled = [&](Bytes set) { return With(set, 2, {static_cast<uint8_t>(set[2] ^ 0x5A)}); };
  // The hash has to be in place before the set is sealed, because the checksum covers it. The
  // outer call writes the same value again, so the sum still holds.
  const Bytes gone = hashed(Resealed(hashed(EntrySet(u"gone.bin", del), u"gone.bin")), u"gone.bin");
  const Bytes longGone = hashed(Resealed(hashed(EntrySet(longName, del), longName)), longName);
  struct Case {
    const char* what;
    Bytes set;
    uint8_t want;
  };
  // The name's length decides how many name entries belong: 16 units need two where the set has
  // one, and 30 need two where it has three. Unit 9 lies past the 8 of "gone.bin". A valid length
  // of 200 exceeds the 100 bytes of data, so that set is still offered but with its stream marked
  // out of range.
  const std::vector<Case> cases = {
      {"whole: the checksum holds", gone, 0},
      {"spoiled checksum", spoiled(gone), kSetChecksumOnly},
      {"spoiled checksum, three name entries", spoiled(longGone), kSetChecksumOnly},
      {"an attribute byte changed", With(gone, 4, {0x21}), kSetChecksumOnly},
      {"in use", spoiled(hashed(EntrySet(u"gone.bin"), u"gone.bin")), 0},
      {"name hash differs", spoiled(With(gone, 32 + 4, {0x12, 0x34})), 0},
      {"name longer than its entries", spoiled(With(gone, 32 + 3, {16})), 0},
      {"name shorter than its entries", spoiled(With(longGone, 32 + 3, {30})), 0},
      {"a unit past the name's length", spoiled(With(gone, 64 + 2 + 2 * 9, {'z'})), 0},
      {"no cluster", spoiled(With(gone, 32 + 20, {0, 0, 0, 0})), 0},
      {"stream not second", spoiled(With(gone, 32, {0x41})), 0},
      {"count one more than the entries", spoiled(With(gone, 1, {3})), 0},
      {"length past the device", spoiled(With(gone, 32 + 24, {0, 0, 0, 0, 0, 1})), kSetStreamOutOfRange},
      {"valid length past the size", spoiled(With(gone, 32 + 8, {200})), kSetStreamOutOfRange},
  };
  for (const Case& c : cases) {
    const bool whole = IsValidEntrySet(c.set.data(), c.set.size() / 32, 9, 12, 100000);
    // The labels matter here: a row counts as whole when its text begins with "whole". Its sum
    // holds, so the check for failed sums is skipped and its 0 is not compared.
    EXPECT_EQ(whole, std::string(c.what).rfind("whole", 0) == 0) << c.what;
    if (whole) continue;
    EXPECT_EQ(CheckDeletedSetWithoutChecksum(c.set.data(), c.set.size() / 32, 9, 12, 100000), c.want) << c.what;
  }
  // The parser offers the spoiled set, marked, its lengths cut to what the volume holds.
  CExFatEntrySetParser parser;
  parser.SetBounds(9, 12, 100000);
  const Bytes far = spoiled(With(gone, 32 + 24, {0, 0, 0, 0, 0, 1}));
  Bytes both = spoiled(gone);
  both.insert(both.end(), far.begin(), far.end());
  // The added zero entry ends the directory, which is why ParseEntries answers false although both
  // sets are offered.
  both.resize(both.size() + 32, 0);
  EXPECT_FALSE(parser.ParseEntries(both.data(), both.size(), 0));
  ASSERT_EQ(parser.Found().size(), 2u);
  EXPECT_EQ(parser.Found()[0].ChecksumFailed, kSetChecksumOnly);
  EXPECT_EQ(parser.Found()[0].DataLength, 100u);
  EXPECT_EQ(parser.Found()[1].ChecksumFailed, kSetStreamOutOfRange);
  // The stream claims 2^40 bytes and is cut to the 51200000 of the 100000 sectors; the valid
  // length may not stay above that.
  EXPECT_EQ(parser.Found()[1].DataLength, 100000u * 512);
  EXPECT_LE(parser.Found()[1].ValidDataLength, parser.Found()[1].DataLength);
}

// Parser runs: what a stream of entries yields.
struct ParseCase {
  const char* what;
  std::vector<Bytes> buffers;  // read one after another, as the clusters of one directory
  // The answer to the last buffer: true says that the directory may go on, false that its end was
  // reached.
  bool lastAnswer;
  std::vector<std::string> names;
};

TEST(ExFatEntrySetParser, GathersSetsAcrossBuffers) {
  FileFields del;
  del.inUse = false;
  StreamFields delStream;
  delStream.inUse = false;
  const Bytes a = EntrySet(u"a.txt");
  const Bytes longName = EntrySet(u"a folder name longer than thirty units");
  const Bytes deleted = EntrySet(u"gone.bin", del);
  const Bytes mixed = Join({FileEntry(del), StreamEntry({}), NameEntry(u"mixed")});  // stream in use, file not
  const Bytes end(32, 0);
  Bytes slash = EntrySet(u"a?b", del);
  slash[64 + 4] = '/';
  slash = Resealed(slash);
  Bytes control = EntrySet(u"c?d");
  control[64 + 4] = 0x01;
  control = Resealed(control);
  // A set that fails is dropped with nothing in its place, and the true answers show that reading
  // goes on behind it. In the last row the expected name is written as two literals because \x01d
  // would be read as one hex escape.
  const std::vector<ParseCase> cases = {
      {"one set then the end", {Join({a, end})}, false, {"a.txt"}},
      {"live and deleted", {Join({a, deleted})}, true, {"a.txt", "gone.bin"}},
      {"set straddling two buffers", {Bytes(longName.begin(), longName.begin() + 64), Bytes(longName.begin() + 64, longName.end())},
       true, {"a folder name longer than thirty units"}},
      {"mixed in-use bits are dropped", {Join({mixed, a})}, true, {"a.txt"}},
      {"stream after an unrelated entry resets",
       {Join({FileEntry({}), TableEntry(0x81, 2, 100), StreamEntry({}), NameEntry(u"x"), a})}, true, {"a.txt"}},
      {"stream after another set's name resets", {Join({Bytes(a.begin(), a.begin() + 96), StreamEntry({}), NameEntry(u"y"), a})},
       true, {"a.txt", "a.txt"}},
      {"bitmap, up-case and label pass", {Join({LabelEntry(u"VOL"), TableEntry(0x81, 2, 100), TableEntry(0x82, 3, 100), a})},
       true, {"a.txt"}},
      {"entries after the end are not read", {Join({a, end, deleted})}, false, {"a.txt"}},
      {"volume GUID is passed over", {Join({a, With(Bytes(32, 0), 0, {0xA0}), deleted})}, true, {"a.txt", "gone.bin"}},
      {"bad label is passed over", {Join({With(LabelEntry(u"AB"), 30, {1}), a})}, true, {"a.txt"}},
      {"unknown type 0xA5 is passed over", {Join({With(a, 0, {0xA5}), a})}, true, {"a.txt"}},
      {"name entry without its set resets only", {Join({NameEntry(u"stray"), a})}, true, {"a.txt"}},
      // Sets that do not hold together are passed over, and the next one is read.
      {"wrong checksum", {Join({With(a, 70, {'X'}), deleted})}, true, {"gone.bin"}},
      {"count of one", {Join({With(Resealed(a), 1, {1}), deleted})}, true, {"gone.bin"}},
      {"count past the set", {Join({Resealed(With(a, 1, {5})), deleted})}, true, {"gone.bin"}},
      {"stream past the device", {Join({Resealed(With(a, 32 + 24, {0, 0, 0, 0, 0, 1})), a})}, true, {"a.txt"}},
      {"reserved bytes Windows writes, checksum right", {Join({AsWindowsWrites(a), AsWindowsWrites(deleted, 0x0F)})}, true,
       {"a.txt", "gone.bin"}},
      {"'/' and control characters in names whose sets hold", {Join({slash, control, a})}, true,
       {"a/b", "c\x01" "d", "a.txt"}},
  };
  for (const ParseCase& c : cases) {
    CExFatEntrySetParser parser;
    parser.SetBounds(9, 12, 100000);
    bool answer = true;
    uint64_t location = 100;
    for (const Bytes& b : c.buffers) answer = parser.ParseEntries(b.data(), b.size(), location++);
    EXPECT_EQ(answer, c.lastAnswer) << c.what;
    std::vector<std::string> names;
    for (const ExFatFoundEntry& e : parser.Found()) names.push_back(e.name.str());
    EXPECT_EQ(names, c.names) << c.what;
  }
}

TEST(ExFatEntrySetParser, PassesOverSetsPastTheHeap) {
  const Bytes outside = EntrySet(u"outside.bin", {}, Data(60, 100));
  const Bytes inside = EntrySet(u"inside.bin", {}, Data(49, 100));
  const Bytes set = Join({outside, inside});
  CExFatEntrySetParser parser;
  parser.SetBounds(9, 12, 100000);
  // 50 is the first cluster outside, so 49 is kept. The set at 60 is within the device bound and
  // is dropped for its cluster; the answer stays true.
  parser.SetClusterEnd(50);
  EXPECT_TRUE(parser.ParseEntries(set.data(), set.size(), 0));
  ASSERT_EQ(parser.Found().size(), 1u);
  EXPECT_EQ(parser.Found()[0].name, "inside.bin");
}

TEST(ExFatEntrySetParser, RecordsTheSetsFields) {
  FileFields f;
  f.inUse = false;
  f.attributes = 0x10;
  f.created = Stamp(2024, 5, 17, 19, 20, 30);
  f.created10ms = 100;
  f.createdOffset = 0xA4;
  StreamFields s;
  s.noFatChain = true;
  s.firstCluster = 77;
  s.dataLength = s.validLength = 12345;
  const Bytes set = EntrySet(u"dir", f, s);
  CExFatEntrySetParser parser;
  parser.SetBounds(9, 12, 100000);
  parser.ParseEntries(set.data(), set.size(), 4242);
  ASSERT_EQ(parser.Found().size(), 1u);
  const ExFatFoundEntry& e = parser.Found()[0];
  EXPECT_EQ(e.InUse, 0);
  EXPECT_TRUE(e.IsDirectory());
  EXPECT_EQ(e.NoFatChain, 1);
  EXPECT_EQ(e.FirstCluster, 77u);
  EXPECT_EQ(e.DataLength, 12345u);
  EXPECT_EQ(e.CreateTimestamp, f.created);
  EXPECT_EQ(e.LastModifiedTimestamp, kStamp);
  EXPECT_EQ(e.Create10ms, 100);
  EXPECT_EQ(e.CreateUtcOffset, 0xA4);
  EXPECT_EQ(e.NameLength, 3);
  EXPECT_EQ(e.location, 4242u);
}

TEST(ExFatEntrySetParser, NamesAreJoinedBeforeConversion) {
  // 255 CJK units: 17 name entries, 765 UTF-8 bytes, nothing cut.
  std::u16string cjk;
  std::string cjkUtf8;
  for (int i = 0; i < 255; ++i) {
    cjk.push_back(static_cast<char16_t>(0x4E00 + i));
    // U+4E00 to U+4EFE lie in the three-byte range of UTF-8, so the expected bytes are made by
    // hand: 0x4E00 gives E4 B8 80.
    const uint32_t c = 0x4E00 + i;
    cjkUtf8 += static_cast<char>(0xE0 | (c >> 12));
    cjkUtf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    cjkUtf8 += static_cast<char>(0x80 | (c & 0x3F));
  }
  // The surrogate pair of U+1F600 split across the first and second name entries.
  const std::u16string split = u"abcdefghijklmn\U0001F600 end.txt";
  // Fourteen letters come first, so the high half of the pair is unit 14, the last one of the
  // first name entry. Converting entry by entry would see two lone halves, and a lone half becomes
  // '_' as in the third case.
  ASSERT_EQ(split[14], 0xD83D);
  struct NameCase {
    std::u16string units;
    std::string want;
  };
  for (const NameCase& c : {NameCase{cjk, cjkUtf8}, NameCase{split, "abcdefghijklmn\xF0\x9F\x98\x80 end.txt"},
                            NameCase{u"lone\xD800half", "lone_half"}, NameCase{u"Données", "Donn\xC3\xA9" "es"}}) {
    const Bytes set = EntrySet(c.units);
    CExFatEntrySetParser parser;
    parser.SetBounds(9, 12, 100000);
    EXPECT_TRUE(parser.ParseEntries(set.data(), set.size(), 0));
    ASSERT_EQ(parser.Found().size(), 1u);
    EXPECT_EQ(parser.Found()[0].name, c.want);
  }
  // A name ends at its first 0 unit, even when entries follow.
  Bytes early = EntrySet(u"abcdefghijklmnopqrstuvwxyz");
  early[64 + 2 + 2 * 3] = 0;
  early[64 + 3 + 2 * 3] = 0;
  early = Resealed(early);
  CExFatEntrySetParser parser;
  parser.SetBounds(9, 12, 100000);
  parser.ParseEntries(early.data(), early.size(), 0);
  ASSERT_EQ(parser.Found().size(), 1u);
  EXPECT_EQ(parser.Found()[0].name, "abc");
}

TEST(ExFatLabelWalk, Table) {
  struct LabelCase {
    const char* what;
    Bytes entries;
    bool stopped;
    std::u16string label;
  };
  // The walk is stricter than the set parser: a label or bitmap entry that fails its test stops
  // it, while the parser passes over the same bad label. LATE must not be the label found, because
  // it lies behind the stop.
  const std::vector<LabelCase> cases = {
      {"valid entries to the buffer's end", Join({TableEntry(0x81, 2, 100), LabelEntry(u"Données 21"), EntrySet(u"x")}), false,
       u"Données 21"},
      {"third entry ends the directory", Join({LabelEntry(u"VOL"), TableEntry(0x82, 3, 100), Bytes(32, 0), LabelEntry(u"LATE")}),
       true, u"VOL"},
      {"empty label entry copies nothing", Join({LabelEntry(u"", false)}), false, u"keep"},
      {"bad label stops", Join({With(LabelEntry(u"AB"), 30, {1}), LabelEntry(u"LATE")}), true, u"keep"},
      {"bad bitmap stops", Join({TableEntry(0x81, 1, 100), LabelEntry(u"LATE")}), true, u"keep"},
      {"15-character label", Join({LabelEntry(u"Fifteen chars!!")}), false, u"Fifteen chars!!"},
      {"deleted set passes", Join({EntrySet(u"old", FileFields{.inUse = false}), LabelEntry(u"ABCDEFGHIJK")}), false,
       u"ABCDEFGHIJK"},
  };
  for (const LabelCase& c : cases) {
    // The buffer starts as "keep" to tell an untouched label from an emptied one; the extra unit
    // leaves room for the 0 that the comparison needs behind the longest label.
    char16_t label[kExFatMaxLabelUnits + 1] = u"keep";
    EXPECT_EQ(ScanDirectoryEntries(c.entries.data(), c.entries.size(), label, 9, 12, 100000), c.stopped) << c.what;
    EXPECT_EQ(std::u16string(label), c.label) << c.what;
  }
}

}  // namespace
