// The NTFS quick search over the committed images and over small volumes built record by record:
// what reaches the builder, the progress it sends, its result codes, and the walk's handling of
// damaged geometry, failed reads and sparse MFT runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "fs/ntfs/NTFSQuickSearch.h"
#include "fs/ntfs/NTFSBootSector.h"
#include "tests/support/NtfsImages.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/NtfsRecordBuilder.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/ScriptedProgress.h"
#include "tests/support/TempDir.h"

using testsupport::MemDevice;
using testsupport::RecordingTreeBuilder;
using testsupport::ScriptedProgress;

namespace {

// One file handed to the builder, reduced to plain values so that whole maps of results can be
// compared with ==.
struct Found {
  std::string name;
  int64_t parent;
  int64_t size;
  int status;
  bool operator==(const Found&) const = default;
};

// What one search left behind, copied out so it outlives the builder. The -1 defaults stay in
// place where the search never set a value, for example the root fields after a failed run.
struct Outcome {
  int result = -1;
  std::map<int64_t, Found> files;  // by record number
  size_t handedOver = 0;           // AddFoundFile calls (duplicates show as handedOver > files)
  std::string rootName;
  int64_t rootId = -1;
  std::string rootLabel;
  int rootSpc = -1;
  std::vector<ScanProgressInfo> progress;
  std::vector<MemDevice::Read> reads;
  int partitionType = -1;
  int partitionSpc = -1;
  int partitionSectorSize = -1;
};

// Runs one search and copies out its results. continueCalls is how many times the progress object
// answers that the search may go on; the default is large enough that a normal run is never
// stopped.
Outcome Search(MemDevice& device, int continueCalls = INT_MAX) {
  Outcome out;
  // On the heap because it is given up through Release() below; everything taken from its nodes is
  // copied into out before that.
  auto* builder = new RecordingTreeBuilder();
  ScriptedProgress progress(continueCalls);
  CNTFSQuickSearch search;
  search.SetTreeBuilder(builder);
  // A device may be searched twice, as the stop test does, so earlier reads are dropped and
  // out.reads holds this run alone.
  device.ClearReads();
  out.result = search.Search(&device, &progress);
  out.reads = device.Reads();
  out.progress = progress.Records();
  for (const auto& f : builder->FoundFiles()) {
    EXPECT_EQ(f.family, 1);
    IFileProperties* p = f.node->GetProperties();
    // Keyed by record number, so a record handed over twice overwrites its own entry. Only the
    // separate handedOver count can reveal such a duplicate.
    out.files[f.node->GetNodeId()] = {p->GetName(), f.node->GetParentId(), p->GetFileSize(), p->GetStatusFlags()};
  }
  out.handedOver = builder->FoundFiles().size();
  // A search that fails hands over no root; rootName then stays empty, which the damage test
  // relies on.
  if (!builder->Roots().empty()) {
    auto* root = static_cast<CFileSystemNode*>(builder->Roots().front());
    out.rootName = root->GetProperties()->GetName();
    out.rootId = root->GetNodeId();
    out.rootLabel = root->GetVolumeLabel() ? root->GetVolumeLabel() : "";
    out.rootSpc = root->GetSectorsPerCluster();
    EXPECT_EQ(root->GetFileSystemType(), FS_NTFS);
    EXPECT_TRUE(root->GetProperties()->GetAttributes() & 0x10);
  }
  SearchedPartitionList partitions;
  search.GetSearchedPartitions(partitions);
  EXPECT_EQ(partitions.size(), 1u);
  out.partitionType = partitions[0]->FileSystemType;
  out.partitionSpc = partitions[0]->SectorsPerCluster;
  out.partitionSectorSize = partitions[0]->SectorSize;
  builder->Release();
  return out;
}

// ---- The committed images ----

struct ImageCase {
  const char* name;
  int sectorSize;
};
// The same checks run with both sector sizes, so sector arithmetic that holds only for 512 bytes
// shows up. Tests that need a single image take the first entry.
const ImageCase kImages[] = {{"ntfs512", 512}, {"ntfs4k", 4096}};

MemDevice ImageDevice(const ImageCase& c) { return MemDevice(NtfsImage(c.name), c.sectorSize); }

// Every entry of the truth whose record still holds it, as the search should hand it over.
std::map<int64_t, Found> Expected(const std::string& image) {
  std::map<int64_t, Found> out;
  for (const JsonValue& e : NtfsTruth(image)["entries"].items) {
    const bool deleted = e["deleted"].boolean;
    // A deleted entry whose record no longer holds it cannot be found, so it is not expected.
    if (deleted && !e["survived"].boolean) continue;
    if (e["names"].items.size() != 1) continue;  // hard links: the name handed over is the record's choice
    const std::string path = e["path"].text;
    // The name is what follows the last slash. Without a slash rfind gives npos, and npos + 1
    // wraps to 0, so the whole path is the name. An unknown size becomes 0, which the caller does
    // not compare.
    Found f{path.substr(path.rfind('/') + 1), e["parent"].number, e["size"].IsNull() ? 0 : e["size"].number,
            deleted ? 1 : 0};
    out[e["record"].number] = f;
  }
  return out;
}

TEST(NtfsQuickSearchImages, HandsEveryBaseRecordToTheBuilderWithTheLabelledRoot) {
  for (const ImageCase& c : kImages) {
    SCOPED_TRACE(c.name);
    MemDevice device = ImageDevice(c);
    const Outcome o = Search(device);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.rootName, NtfsTruth(c.name)["label"].text);
    EXPECT_EQ(o.rootLabel, NtfsTruth(c.name)["label"].text);
    // Record 5 is the root directory of an NTFS volume, so the files' parent numbers lead to this
    // node.
    EXPECT_EQ(o.rootId, 5);
    // The truth gives the cluster in bytes while the search reports sectors: 4096 bytes would be 8
    // sectors of 512 but 1 sector of 4096.
    const int spc = static_cast<int>(NtfsTruth(c.name)["cluster_size"].number / c.sectorSize);
    EXPECT_EQ(o.rootSpc, spc);
    EXPECT_EQ(o.partitionType, FS_NTFS);
    EXPECT_EQ(o.partitionSpc, spc);
    EXPECT_EQ(o.partitionSectorSize, c.sectorSize);
    EXPECT_EQ(o.handedOver, o.files.size());  // no record twice
    for (const auto& [record, want] : Expected(c.name)) {
      auto it = o.files.find(record);
      // Must be an ASSERT: the lines below dereference the iterator, which a missing record would
      // leave at end().
      ASSERT_NE(it, o.files.end()) << "record " << record << " " << want.name;
      EXPECT_EQ(it->second.name, want.name) << record;
      EXPECT_EQ(it->second.parent, want.parent) << record;
      // Only bit 0, the deleted mark, is compared; other status bits may differ from the truth.
      EXPECT_EQ(it->second.status & 1, want.status) << record;
      // 0 also stands for a size the truth does not know, so only other sizes are checked.
      if (want.size) {
        EXPECT_EQ(it->second.size, want.size) << record;
      }
    }
    // No system file (records 0-11 and the named ones below 16) is handed over.
    for (const auto& [record, f] : o.files) EXPECT_GE(record, 12) << f.name;
  }
}

TEST(NtfsQuickSearchImages, ProgressCoversTheMftOnceInOrder) {
  for (const ImageCase& c : kImages) {
    SCOPED_TRACE(c.name);
    MemDevice device = ImageDevice(c);
    const Outcome o = Search(device);
    ASSERT_GE(o.progress.size(), 2u);
    // The first record fixes the total, and each later record must repeat it.
    const uint64_t total = o.progress.front().TotalUnits;
    EXPECT_EQ(o.progress.front().DoneUnits, 0u);
    uint64_t done = 0;
    for (const ScanProgressInfo& p : o.progress) {
      EXPECT_EQ(p.Kind, 2u);
      EXPECT_EQ(p.TotalUnits, total);
      // Equal values are allowed, so a record may repeat the progress so far, but it may not go
      // back.
      EXPECT_GE(p.DoneUnits, done);
      done = p.DoneUnits;
    }
    EXPECT_EQ(o.progress.back().DoneUnits, total);
    // Total = the MFT's sectors; reads inside the walk are at most 128 sectors each.
    uint64_t walked = 0;
    for (const MemDevice::Read& r : o.reads) {
      EXPECT_LE(r.count, 128u);
      // The same as first + count <= total: a read may end exactly at the end of the device.
      EXPECT_LT(r.first + r.count, device.GetTotalSectors() + 1);
      walked += r.count;
    }
    // Only a lower bound, because walked also counts the reads made outside the walk, such as the
    // boot sector.
    EXPECT_GE(walked, total);
  }
}

// Patches a copy of an image at test time.
struct Damage {
  const char* what;
  bool zeroBoot;
  bool breakMft;
  bool breakMirror;
  // The result code of the search; 0 means it must match the undamaged run.
  int expected;
  // Last and defaulted, so rows that leave it out keep the backup boot sector.
  bool zeroBackup = false;
};

TEST(NtfsQuickSearchImages, DamagedBootSectorOrMftRecordZero) {
  const Damage cases[] = {
      {"zeroed sector 0: the backup in the last sector stands in", true, false, false, 0},
      {"zeroed sector 0 and backup", true, false, false, 0x720015, true},
      {"damaged $MFT record 0, intact mirror", false, true, false, 0},
      {"both copies damaged", false, true, true, 0x7D0016},
  };
  for (const ImageCase& c : kImages) {
    MemDevice clean = ImageDevice(c);
    // The undamaged run is the yardstick: a search that gets by on a backup or the mirror must
    // give the same files and root name.
    const Outcome reference = Search(clean);
    CNTFSDBR boot;
    // The geometry is read from the untouched image, because the damaged copy may have lost its
    // boot sector.
    ASSERT_TRUE(boot.SetData(NtfsImage(c.name).data()));
    const size_t cluster = static_cast<size_t>(boot.GetBytesPerSector()) * boot.GetSectorsPerCluster();
    for (const Damage& d : cases) {
      SCOPED_TRACE(std::string(c.name) + ": " + d.what);
      std::vector<uint8_t> bytes = NtfsImage(c.name);
      if (d.zeroBoot) std::fill(bytes.begin(), bytes.begin() + c.sectorSize, 0);
      if (d.zeroBackup) std::fill(bytes.end() - c.sectorSize, bytes.end(), 0);
      // Overwrites the first byte of the record's FILE signature, so the record is no longer
      // recognised while the rest stays intact.
      if (d.breakMft) bytes[boot.GetMftCluster() * cluster] = 'X';
      if (d.breakMirror) bytes[boot.GetMftMirrCluster() * cluster] = 'X';
      MemDevice device(bytes, c.sectorSize);
      const Outcome o = Search(device);
      EXPECT_EQ(o.result, d.expected);
      // A failed search must leave nothing half done in the builder: no files and no root.
      if (d.expected != 0) {
        EXPECT_EQ(o.handedOver, 0u);
        EXPECT_TRUE(o.rootName.empty());
      } else {
        EXPECT_EQ(o.files, reference.files);
        EXPECT_EQ(o.rootName, reference.rootName);
      }
    }
  }
}

TEST(NtfsQuickSearchImages, FailedReadsInsideTheMftLoseOnlyTheirRecords) {
  const ImageCase c = kImages[0];
  MemDevice clean = ImageDevice(c);
  const Outcome reference = Search(clean);
  // Fail the walk's read that holds record 65 (a deleted file).
  int64_t sector = -1;
  // Yields the device sector where record 65 starts, which is then made unreadable.
  RecordBytes(c.name, 65, &sector);
  MemDevice device = ImageDevice(c);
  device.FailSector(static_cast<uint64_t>(sector));
  const Outcome o = Search(device);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.handedOver, o.files.size());
  uint64_t failedFirst = 0, failedCount = 0;
  for (const MemDevice::Read& r : o.reads)
    if (r.first <= static_cast<uint64_t>(sector) && static_cast<uint64_t>(sector) < r.first + r.count) {
      // One bad sector fails the whole read around it, so the range of that read, not just the
      // sector, decides which records may be lost.
      failedFirst = r.first;
      failedCount = r.count;
    }
  ASSERT_GT(failedCount, 0u);
  size_t lost = 0;
  for (const auto& [record, f] : reference.files) {
    int64_t at = -1;
    RecordBytes(c.name, record, &at);
    // Half-open range: a read of 16 sectors from 96 covers 96 to 111, and a record at 112 must
    // survive.
    const bool inFailedRead = static_cast<uint64_t>(at) >= failedFirst && static_cast<uint64_t>(at) < failedFirst + failedCount;
    if (inFailedRead) {
      EXPECT_EQ(o.files.count(record), 0u) << record;
      ++lost;
    } else {
      ASSERT_EQ(o.files.count(record), 1u) << record;
      EXPECT_EQ(o.files.at(record), f) << record;
    }
  }
  // Without at least one lost record the loop above would have proved nothing about the failure.
  EXPECT_GT(lost, 0u);
  // The failure must not bring up records that the clean run did not have.
  for (const auto& [record, f] : o.files) EXPECT_EQ(reference.files.count(record), 1u) << record;
}

TEST(NtfsQuickSearchImages, AStopEndsTheWalkWithAFinalFullRecord) {
  MemDevice device = ImageDevice(kImages[0]);
  const Outcome full = Search(device);
  // Continued answers 1 three times: before the first run, its first read, its second read.
  const Outcome o = Search(device, 3);
  // Being stopped is not an error: the result is still 0, with fewer files.
  EXPECT_EQ(o.result, 0);
  EXPECT_LT(o.files.size(), full.files.size());
  // The boot sector, $MFT record 0 and the label come first; then at most the two reads that
  // Continued allowed.
  ASSERT_GE(o.reads.size(), 3u);
  // The ASSERT above keeps this unsigned subtraction from wrapping below zero.
  EXPECT_LE(o.reads.size() - 3, 2u);
  ASSERT_FALSE(o.progress.empty());
  EXPECT_EQ(o.progress.back().DoneUnits, o.progress.back().TotalUnits);
}

// ---- Volumes built record by record ----

// Mapping pairs for runs {lcn or -1 for sparse, clusters}.
std::vector<uint8_t> Pairs(const std::vector<std::pair<int64_t, int64_t>>& runs) {
  // Smallest number of bytes that holds v as a signed value: 127 fits in 1, but 128 needs 2, since
  // 0x80 alone would read back as -128.
  auto bytesOf = [](int64_t v) {
    int n = 1;
    while (n < 8 && !(v >= -(int64_t{1} << (8 * n - 1)) && v < (int64_t{1} << (8 * n - 1)))) ++n;
    return n;
  };
  // Each run is a header byte (low half: bytes of the length, high half: bytes of the offset), the
  // length, then the offset from the previous real run, low byte first. {4,2}, {-1,2}, {12,2}
  // becomes 11 02 04, 01 02, 11 02 08 and the closing 00, in hex.
  std::vector<uint8_t> out;
  int64_t previous = 0;
  for (auto [lcn, length] : runs) {
    const int ln = bytesOf(length);
    const int on = lcn < 0 ? 0 : bytesOf(lcn - previous);
    out.push_back(static_cast<uint8_t>(on << 4 | ln));
    for (int i = 0; i < ln; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
    for (int i = 0; i < on; ++i) out.push_back(static_cast<uint8_t>((lcn - previous) >> (8 * i)));
    // A sparse run has no place on the disk, so the next offset still counts from the last real
    // run: 12 - 4 = 8 in the example above.
    if (lcn >= 0) previous = lcn;
  }
  out.push_back(0);
  return out;
}

// A small NTFS volume: 512-byte sectors unless said otherwise, 8 sectors per cluster, 1024-byte
// records, the MFT in the given runs, the mirror's record 0 at cluster 40.
struct Volume {
  int sectorSize = 512;
  int spc = 8;
  int recordSize = 1024;
  // A negative value means 2 to that power in bytes, so -10 is 1024; a positive one counts
  // clusters. It is not tied to recordSize, so a test that places records must keep the two in
  // step.
  int8_t recordSizeByte = -10;
  int64_t sectors = 4096;
  std::vector<std::pair<int64_t, int64_t>> mftRuns{{4, 6}};
  int64_t mirrorCluster = 40;
  std::vector<uint8_t> bytes;

  int64_t ClusterBytes() const { return int64_t{sectorSize} * spc; }
  // Call this after the fields are set and before any Put: it sizes the image from them and clears
  // all its bytes.
  void Boot() {
    bytes.assign(static_cast<size_t>(sectors * sectorSize), 0);
    std::memcpy(&bytes[3], "NTFS    ", 8);
    PutLe(bytes, 11, static_cast<uint64_t>(sectorSize), 2);
    bytes[13] = static_cast<uint8_t>(spc);
    bytes[21] = 0xF8;
    // One less than the device holds, since the last sector is kept for the backup boot sector and
    // does not count as part of the volume.
    PutLe(bytes, 40, static_cast<uint64_t>(sectors - 1), 8);
    // Taken from the first run, which therefore must not be sparse.
    PutLe(bytes, 48, static_cast<uint64_t>(mftRuns.front().first), 8);
    PutLe(bytes, 56, static_cast<uint64_t>(mirrorCluster), 8);
    bytes[64] = static_cast<uint8_t>(recordSizeByte);
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
  }
  // Byte offset of a record through the MFT runs; -1 in a sparse run.
  int64_t RecordOffset(int64_t record) const {
    // Walks the runs, taking off the length of each one passed. With runs {4,2}, {-1,2}, {12,2},
    // record 17 is at byte 17408; less two runs of 8192 that leaves 1024, so it lies at 12 x 4096
    // + 1024 = 50176, sector 98.
    int64_t vcnByte = record * recordSize;
    for (auto [lcn, length] : mftRuns) {
      const int64_t runBytes = length * ClusterBytes();
      if (vcnByte < runBytes) return lcn < 0 ? -1 : lcn * ClusterBytes() + vcnByte;
      vcnByte -= runBytes;
    }
    return -1;
  }
  void Put(int64_t record, const std::vector<uint8_t>& r) {
    const int64_t at = RecordOffset(record);
    // Refuses a record in a sparse run or past the last run, which has no bytes to write to.
    ASSERT_GE(at, 0);
    std::copy(r.begin(), r.end(), bytes.begin() + at);
  }
  // Sparse clusters count too, because they take up record numbers like the real ones.
  int64_t MftBytes() const {
    int64_t clusters = 0;
    for (auto run : mftRuns) clusters += run.second;
    return clusters * ClusterBytes();
  }
  // $MFT record 0 up to its $FILE_NAME; the caller adds the rest.
  NtfsRecordBuilder Record0() const {
    NtfsRecordBuilder b(static_cast<size_t>(recordSize));
    b.RecordNumber(0).StandardInformation(1, 0x06).FileName(5, u"$MFT", 3, MftBytes(), 0x06);
    return b;
  }
  // Record 0 with all the runs in one attribute. The last VCN is inclusive: 6 clusters give 0 to
  // 5.
  std::vector<uint8_t> MftRecord() const {
    return Record0()
        .NonResident(0x80, Pairs(mftRuns), 0, MftBytes() / ClusterBytes() - 1, MftBytes(), MftBytes(), MftBytes())
        .Build();
  }
  // Flags(0) leaves the in-use bit clear, which is what makes the file deleted. The data is stored
  // inside the record, so size must leave room for the other attributes.
  std::vector<uint8_t> DeletedFile(uint32_t number, const std::u16string& name, int size) const {
    return NtfsRecordBuilder(static_cast<size_t>(recordSize))
        .Flags(0)
        .RecordNumber(number)
        .StandardInformation(132000000000000000ULL, 0x20)
        .FileName(5, name, 1, size, 0x20, 132000000000000000ULL)
        .Resident(0x80, std::vector<uint8_t>(static_cast<size_t>(size), 'x'))
        .Build();
  }
};

// Just the record numbers, so that comparing with a set also catches files that should not have
// been found.
std::set<int64_t> Records(const Outcome& o) {
  std::set<int64_t> out;
  for (const auto& [r, f] : o.files) out.insert(r);
  return out;
}

TEST(NtfsQuickSearchBuilt, FindsDeletedFilesAndFallsBackToTheNameNtfs) {
  Volume v;
  v.Boot();
  v.Put(0, v.MftRecord());
  v.Put(16, v.DeletedFile(16, u"gone.txt", 300));
  v.Put(20, v.DeletedFile(20, u"also.txt", 40));
  MemDevice device(v.bytes, v.sectorSize);
  const Outcome o = Search(device);
  EXPECT_EQ(o.result, 0);
  // No $Volume record was placed, so there is no label and the root takes the fallback name.
  EXPECT_EQ(o.rootName, "NTFS");
  EXPECT_EQ(o.rootLabel, "");
  EXPECT_EQ(Records(o), (std::set<int64_t>{16, 20}));
  EXPECT_EQ(o.files.at(16), (Found{"gone.txt", 5, 300, 1}));
  // 6 clusters of 8 sectors: one batch of 48.
  EXPECT_EQ(o.progress.front().TotalUnits, 48u);
}

TEST(NtfsQuickSearchBuilt, RecordSizesTheWalkCannotUseAnswerAtOnce) {
  struct Case {
    const char* what;
    int sectorSize;
    int8_t recordSizeByte;
  } cases[] = {
      {"1024-byte records on 4096-byte sectors", 4096, -10},
      {"512-byte records", 512, -9},
      {"8192-byte records", 512, -13},
      {"records of 3 clusters of 512 bytes on 1024-byte sectors", 1024, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v;
    v.sectorSize = c.sectorSize;
    // With one sector per cluster, the byte 3 means 3 x 512 = 1536 bytes, which is not a whole
    // number of 1024-byte sectors.
    v.spc = c.recordSizeByte > 0 ? 1 : 8;
    v.recordSizeByte = c.recordSizeByte;
    // Keeps the device at 2 MiB whatever the sector size: 4096 sectors of 512 or 512 sectors of
    // 4096.
    v.sectors = 4096 * 512 / c.sectorSize;
    v.Boot();
    if (c.recordSizeByte == 3) PutLe(v.bytes, 11, 512, 2);  // the boot sector's own sector size
    MemDevice device(v.bytes, c.sectorSize);
    const Outcome o = Search(device);
    EXPECT_EQ(o.result, 0x7D0016);
    // The boot sector is the only read, so the size is refused before any MFT record is fetched.
    EXPECT_EQ(o.reads, (std::vector<MemDevice::Read>{{0, 1}}));
  }
}

TEST(NtfsQuickSearchBuilt, ASparseMftRunKeepsLaterRecordNumbersWithoutReadingIt) {
  Volume v;
  // Each run of 2 clusters holds 8 records: 0 to 7, then 8 to 15 in the sparse run, then 16 to 23.
  v.mftRuns = {{4, 2}, {-1, 2}, {12, 2}};
  v.Boot();
  v.Put(0, v.MftRecord());
  v.Put(6, v.DeletedFile(6, u"early.txt", 10));
  v.Put(17, v.DeletedFile(17, u"late.txt", 20));
  MemDevice device(v.bytes, v.sectorSize);
  const Outcome o = Search(device);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(Records(o), (std::set<int64_t>{6, 17}));
  EXPECT_EQ(o.files.at(17).name, "late.txt");
  // The sparse run's 16 sectors count as done although they are not read; otherwise progress would
  // end at 32.
  EXPECT_EQ(o.progress.back().DoneUnits, 48u);
  for (const MemDevice::Read& r : o.reads) EXPECT_LT(r.first, device.GetTotalSectors()) << r.first;
  // The walk read the two real runs whole and nothing else of the device.
  std::vector<MemDevice::Read> walk;
  for (const MemDevice::Read& r : o.reads)
    if (r.count == 16) walk.push_back(r);
  // Clusters 4 and 12 at 8 sectors each start at sectors 32 and 96. Picking reads of exactly 16
  // sectors leaves out the shorter ones made before the walk.
  EXPECT_EQ(walk, (std::vector<MemDevice::Read>{{32, 16}, {96, 16}}));
  for (const MemDevice::Read& r : o.reads) EXPECT_TRUE(r.first + r.count <= 48 || r.first >= 96) << r.first;
}

TEST(NtfsQuickSearchBuilt, AnAttributeListedRecordZeroFindsTheRunsThroughItsExtension) {
  // Must exist before the search runs, so that the log read at the end is written to this
  // directory.
  testsupport::ProgramDirOverride dir;
  Volume v;
  v.mftRuns = {{4, 2}, {10, 2}, {14, 2}};
  v.Boot();
  const int64_t clusters = 6;
  // Record 0 describes VCNs 0-1; extension record 7 describes VCNs 2-5.
  std::vector<uint8_t> record0 =
      v.Record0()
          .AttributeList({{0x10, 0}, {0x30, 0}, {0x80, 0, 0}, {0x80, 7, 2}})
          .NonResident(0x80, Pairs({{4, 2}}), 0, 1, v.MftBytes(), v.MftBytes(), v.MftBytes())
          .Build();
  // Record 0 maps only the first run, records 0 to 7. Extension record 7 lies inside that run, so
  // it can be reached before the other runs are known.
  v.Put(0, record0);
  v.Put(7, NtfsRecordBuilder(1024)
               .RecordNumber(7)
               .BaseRecord(0)
               .NonResident(0x80, Pairs({{10, 2}, {14, 2}}), 2, clusters - 1, 0, 0, 0)
               .Build());
  // Records 16 and 21 lie in the third run, so they are found only if the extension's runs were
  // added.
  v.Put(16, v.DeletedFile(16, u"far.txt", 5));
  v.Put(21, v.DeletedFile(21, u"farther.txt", 6));
  MemDevice device(v.bytes, v.sectorSize);
  const Outcome o = Search(device);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.rootName, "NTFS");
  EXPECT_EQ(Records(o), (std::set<int64_t>{16, 21}));
  // All 6 clusters of 8 sectors; record 0's own run alone would give 16.
  EXPECT_EQ(o.progress.front().TotalUnits, 48u);
  // Cluster 4 x 8 sectors = 32, the start of the first run.
  EXPECT_NE(testsupport::ReadFileText(dir.file("Kestrix.log")).find("MFT file record has 0x20 attribute, MFT start sector is 32"),
            std::string::npos);
}

}  // namespace
