// The carved-file tree: folders per type, names and numbers, measuring through the analysers,
// the JPEG-inside-JPEG rule, the cluster-use map and what ends or skips the walk.

#include "model/RawTreeBuilder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/FileSample.h"
#include "model/FoundFileIndex.h"
#include "model/RawFileAnalyser.h"
#include "model/RawFileInfo.h"
#include "platform/Language.h"
#include "storage/ScanSettings.h"
#include "tests/support/MemDevice.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/TempDir.h"

using testsupport::MemDevice;

namespace {

constexpr int kJpeg = 33;
constexpr int kMpg = 74;
constexpr int kLzh = 34;
constexpr int kTar = 59;

// Measures every record it is asked about with a fixed length and title, or throws.
class FakeAnalyser : public IRawFileAnalyser {
 public:
  FakeAnalyser(int typeId, uint64_t length, std::string title, bool throws = false, bool incomplete = false,
               bool damaged = false)
      : IRawFileAnalyser(typeId),
        length_(length),
        title_(std::move(title)),
        throws_(throws),
        incomplete_(incomplete),
        damaged_(damaged) {}
  int DetectLength(CRawFileInfo* record, IStorageDevice*) override {
    if (throws_) throw std::runtime_error("bad header");
    record->SetLength(length_);
    record->SetIncomplete(incomplete_);
    record->SetDamaged(damaged_);
    return 1;
  }
  int MatchFileHeader(const uint8_t*, CRawFileInfo*) override { return 0; }
  std::string GetTitle() override { return title_; }

 private:
  uint64_t length_;
  std::string title_;
  bool throws_;
  bool incomplete_;
  bool damaged_;
};

// Keeps what it takes, as "parent/id name size"; can refuse the n-th node.
class TakingBuilder : public testsupport::RecordingTreeBuilder {
 public:
  ~TakingBuilder() override {
    for (CFileNode* n : taken_) DeleteFileNode(n);
  }
  int AddFileToPartition(CFileNode* node, CSearchedPartitionInfo* partition) override {
    if (calls_++ == refuseCall) return 0;
    partitions.insert(partition);
    taken_.push_back(node);
    IFileProperties* p = node->GetProperties();
    lines.push_back(std::to_string(node->GetParentId()) + "/" + std::to_string(node->GetNodeId()) + " " +
                    p->GetName() + " " + std::to_string(p->GetFileSize()) +
                    ((p->GetStatusFlags() & FILE_STATUS_INCOMPLETE) ? " incomplete" : "") +
                    ((p->GetStatusFlags() & FILE_STATUS_DAMAGED) ? " damaged" : ""));
    return 1;
  }
  std::vector<std::string> lines;
  std::set<CSearchedPartitionInfo*> partitions;
  int refuseCall = -1;

 private:
  std::vector<CFileNode*> taken_;
  int calls_ = 0;
};

// Used clusters given by start sector.
class SetMap : public IIsClusterUsed {
 public:
  explicit SetMap(std::set<int64_t> used, bool all = false) : used_(std::move(used)), all_(all) {}
  bool IsClusterUsed(int64_t sector) override { return all_ || used_.count(sector) != 0; }

 private:
  std::set<int64_t> used_;
  bool all_;
};

struct Rec {
  int64_t start;
  uint64_t length;  // 0: to be measured
  int type;
  int analyser;
  std::string title;
  bool incomplete = false;  // as the RAW search's sizing left it
  bool damaged = false;
};

struct AnalyserSpec {
  int typeId;
  uint64_t length;
  std::string title;
  bool throws = false;
  bool incomplete = false;
  bool damaged = false;
};

const std::string kRoot = "-1/0 More Lost Files 0";
const std::string kJpegFolder = "0/33 JPEG Graphics file 0";

}  // namespace

class RawTreeBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldScanRaw_ = GetScanSettings().bScanRaw.load();
    device_.SetTotalSectors(uint64_t{1} << 32);  // lengths below meet no device end but where a test sets one
  }
  void TearDown() override {
    GetScanSettings().bScanRaw = oldScanRaw_;
    SetRawFileAnalysers({});
  }
  int Build(const std::vector<Rec>& recs, const std::vector<AnalyserSpec>& analysers, TakingBuilder& builder,
            IIsClusterUsed* map = nullptr, CSearchedPartitionInfo* partition = nullptr) {
    RawFileAnalysers list;
    for (const AnalyserSpec& a : analysers)
      list.push_back(new FakeAnalyser(a.typeId, a.length, a.title, a.throws, a.incomplete, a.damaged));
    SetRawFileAnalysers(std::move(list));
    CFoundFileIndex index;
    for (const Rec& r : recs) {
      auto* info = new CRawFileInfo();
      info->SetStartSector(r.start);
      info->SetLength(r.length);
      info->SetFileTypeId(r.type);
      info->SetAnalyserType(r.analyser);
      info->SetTitle(r.title);
      info->SetIncomplete(r.incomplete);
      info->SetDamaged(r.damaged);
      index.Insert(info);
    }
    CRawTreeBuilder raw;
    return raw.BuildRawTree(&device_, index.GetIterator(), &builder, partition, map);
  }

  MemDevice device_{std::vector<uint8_t>(512 * 1024)};
  int oldScanRaw_ = 1;
};

TEST_F(RawTreeBuilderTest, TreesOfCarvedRecords) {
  const std::string big(300, 'x');
  struct Case {
    const char* what;
    std::vector<Rec> recs;
    std::vector<AnalyserSpec> analysers;
    std::vector<std::string> lines;  // after the root
  };
  // After a JPEG of 100000 bytes at sector 100 (through sector 295), one inside it is a copy
  // unless its size is between a tenth and nine tenths of the first.
  const Rec first{100, 100000, kJpeg, kJpeg, ""};
  const std::string firstLine = "33/2001 Bravik_000.JPG 100000";
  const Case cases[] = {
      {"three untitled JPEGs",
       {{10, 1000, kJpeg, kJpeg, ""}, {20, 2000, kJpeg, kJpeg, ""}, {30, 3000, kJpeg, kJpeg, ""}},
       {},
       {kJpegFolder, "33/2001 Bravik_000.JPG 1000", "33/2002 Bravik_001.JPG 2000", "33/2003 Bravik_002.JPG 3000"}},
      {"a type without a description is named by its extension",
       {{5, 700, kMpg, 41, ""}},
       {},
       {"0/74 MPG 0", "74/2001 Bravik_000.MPG 700"}},
      {"a title goes before the number", {{5, 700, kJpeg, kJpeg, "Canon EOS"}}, {}, {kJpegFolder, "33/2001 Canon EOS000.JPG 700"}},
      {"a thumbnail inside the JPEG", {first, {101, 1000, kJpeg, kJpeg, ""}}, {}, {kJpegFolder, firstLine}},
      {"a picture of half the size inside the JPEG",
       {first, {101, 50000, kJpeg, kJpeg, ""}},
       {},
       {kJpegFolder, firstLine, "33/2002 Bravik_001.JPG 50000"}},
      {"a near copy inside the JPEG", {first, {101, 95000, kJpeg, kJpeg, ""}}, {}, {kJpegFolder, firstLine}},
      {"a JPEG reaching past the first",
       {first, {200, 95000, kJpeg, kJpeg, ""}},
       {},
       {kJpegFolder, firstLine, "33/2002 Bravik_001.JPG 95000"}},
      // A start of its own type inside a file carved whole is a piece of it (a TAR's later member
      // headers); past its end, or inside a file that is not whole, a start is a file.
      {"starts of a TAR's own type inside it are pieces of it",
       {{10, 10240, kTar, kTar, ""}, {14, 6144, kTar, kTar, ""}, {16, 3072, kTar, kTar, ""}, {30, 512, kTar, kTar, ""}},
       {},
       {"0/59 TAR archive file 0", "59/2001 Bravik_000.TAR 10240", "59/2002 Bravik_001.TAR 512"}},
      {"a start inside a damaged file of its type is a file",
       {{10, 10240, kTar, kTar, "", false, true}, {14, 6144, kTar, kTar, ""}},
       {},
       {"0/59 TAR archive file 0", "59/2001 Bravik_000.TAR 2048 damaged", "59/2002 Bravik_001.TAR 6144"}},
      {"a user-defined type is never measured", {{5, 0, 1000, -1, ""}}, {{-1, 5000, ""}}, {}},
      {"measured by the analyser of the record, with its title",
       {{5, 0, kJpeg, kJpeg, ""}},
       {{7, 111, "wrong"}, {kJpeg, 4096, "Nikon"}},
       {kJpegFolder, "33/2001 Nikon000.JPG 4096"}},
      {"measured lengths are capped, the rest of the file not carved",
       {{5, 0, kJpeg, kJpeg, ""}},
       {{kJpeg, 300000000, ""}},
       {kJpegFolder, "33/2001 Bravik_000.JPG 200000000 incomplete"}},
      {"a file its analyser found incomplete, in the scan or after it",
       {{5, 700, kJpeg, kJpeg, "", true}, {9, 0, kJpeg, kJpeg, ""}},
       {{kJpeg, 4096, "", false, true}},
       {kJpegFolder, "33/2001 Bravik_000.JPG 700 incomplete", "33/2002 Bravik_001.JPG 4096 incomplete"}},
      {"a file its analyser found damaged, in the scan or after it",
       {{5, 700, kJpeg, kJpeg, "", false, true}, {9, 0, kJpeg, kJpeg, ""}},
       {{kJpeg, 4096, "", false, false, true}},
       {kJpegFolder, "33/2001 Bravik_000.JPG 700 damaged", "33/2002 Bravik_001.JPG 4096 damaged"}},
      // A damaged or unfinished file has no end of its own to trust: the next carved file's start
      // ends it. An intact one keeps its length over a file inside it (a TAR's members).
      {"damaged and incomplete files end where the next carved file starts",
       {{10, 5000, kLzh, kLzh, "", false, true}, {14, 5000, kLzh, kLzh, "", true}, {16, 600, kLzh, kLzh, ""},
        {17, 100, kMpg, 58, ""}},
       {},
       {"0/34 LZH compression file 0", "34/2001 Bravik_000.LZH 2048 damaged", "34/2002 Bravik_001.LZH 1024 incomplete",
        "34/2003 Bravik_002.LZH 600", "0/74 MPG 0", "74/2004 Bravik_000.MPG 100"}},
      {"a damaged file ending before the next one keeps its length",
       {{10, 1024, kLzh, kLzh, "", false, true}, {12, 100, kLzh, kLzh, ""}},
       {},
       {"0/34 LZH compression file 0", "34/2001 Bravik_000.LZH 1024 damaged", "34/2002 Bravik_001.LZH 100"}},
      {"no analyser for the record", {{5, 0, kJpeg, kJpeg, ""}}, {{7, 100, ""}}, {}},
      {"an analyser that measures nothing", {{5, 0, kJpeg, kJpeg, ""}}, {{kJpeg, 0, ""}}, {}},
      {"a throwing analyser loses its record, not the walk",
       {{5, 0, kJpeg, kJpeg, ""}, {9, 800, kJpeg, kJpeg, ""}},
       {{kJpeg, 0, "", true}},
       {kJpegFolder, "33/2001 Bravik_000.JPG 800"}},
      {"a long title is cut, the number and extension kept",
       {{5, 700, kJpeg, kJpeg, big}},
       {},
       {kJpegFolder, "33/2001 " + std::string(247, 'x') + "000.JPG 700"}},
  };
  GetScanSettings().bScanRaw = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TakingBuilder builder;
    EXPECT_EQ(Build(c.recs, c.analysers, builder), 1);
    std::vector<std::string> expected{kRoot};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(builder.lines, expected);
    EXPECT_EQ(builder.partitions, std::set<CSearchedPartitionInfo*>{nullptr});
  }
}

// A length past the device end (a damaged header, an end marker never found) would make the
// writer fail the whole file; the file ends with the device instead, and is incomplete (the first
// one ends sooner, at the file that starts inside it).
TEST_F(RawTreeBuilderTest, CarvedFilesEndAtTheDeviceEnd) {
  GetScanSettings().bScanRaw = 1;
  device_.SetTotalSectors(1024);
  TakingBuilder builder;
  EXPECT_EQ(Build({{1000, 50000, kJpeg, kJpeg, ""}, {1024, 100, kJpeg, kJpeg, ""}, {1020, 2048, kJpeg, kJpeg, ""},
                   {5, 0, kJpeg, kJpeg, ""}},
                  {{kJpeg, 300000000, ""}}, builder),
            1);
  EXPECT_EQ(builder.lines,
            (std::vector<std::string>{kRoot, kJpegFolder, "33/2001 Bravik_000.JPG 10240 incomplete",
                                      "33/2002 Bravik_001.JPG 2048", "33/2003 Bravik_002.JPG 521728 incomplete"}));
}

TEST_F(RawTreeBuilderTest, MeasuredRecordsAreLeftUnmeasuredForTheNextTree) {
  GetScanSettings().bScanRaw = 1;
  RawFileAnalysers list;
  list.push_back(new FakeAnalyser(kJpeg, 4096, ""));
  SetRawFileAnalysers(std::move(list));
  CFoundFileIndex index;
  auto* info = new CRawFileInfo();
  info->SetStartSector(5);
  info->SetFileTypeId(kJpeg);
  info->SetAnalyserType(kJpeg);
  index.Insert(info);
  // Each call numbers afresh: the second tree is named like the first.
  for (int call = 0; call < 2; ++call) {
    TakingBuilder builder;
    CRawTreeBuilder raw;
    EXPECT_EQ(raw.BuildRawTree(&device_, index.GetIterator(), &builder, nullptr, nullptr), 1);
    EXPECT_EQ(builder.lines.back(), "33/2001 Bravik_000.JPG 4096");
    EXPECT_EQ(info->GetLength(), 0u);
  }
}

TEST_F(RawTreeBuilderTest, APartitionTakesOnlyRecordsInItsUnusedClusters) {
  GetScanSettings().bScanRaw = 1;
  CSearchedPartitionInfo partition(512);
  SetMap map({20});
  TakingBuilder builder;
  EXPECT_EQ(Build({{10, 1000, kJpeg, kJpeg, ""}, {20, 2000, kJpeg, kJpeg, ""}, {30, 3000, kJpeg, kJpeg, ""}}, {}, builder,
                  &map, &partition),
            1);
  EXPECT_EQ(builder.lines, (std::vector<std::string>{kRoot, kJpegFolder, "33/2001 Bravik_000.JPG 1000",
                                                     "33/2002 Bravik_001.JPG 3000"}));
  EXPECT_EQ(builder.partitions, std::set<CSearchedPartitionInfo*>{&partition});

  SetMap all({}, true);
  TakingBuilder full;
  EXPECT_EQ(Build({{10, 1000, kJpeg, kJpeg, ""}}, {}, full, &all, &partition), 1);
  EXPECT_EQ(full.lines, std::vector<std::string>{kRoot});
}

TEST_F(RawTreeBuilderTest, CarvingOffOrARefusingBuilderEndsTheWalk) {
  GetScanSettings().bScanRaw = 0;
  TakingBuilder off;
  EXPECT_EQ(Build({{10, 1000, kJpeg, kJpeg, ""}}, {}, off), 0);
  EXPECT_TRUE(off.lines.empty());

  GetScanSettings().bScanRaw = 1;
  const std::vector<Rec> recs{{10, 1000, kJpeg, kJpeg, ""}, {20, 2000, kJpeg, kJpeg, ""}, {30, 3000, kJpeg, kJpeg, ""}};
  for (int refuse : {0, 1, 3}) {
    SCOPED_TRACE(refuse);
    TakingBuilder builder;
    builder.refuseCall = refuse;
    EXPECT_EQ(Build(recs, {}, builder), 0);
    EXPECT_EQ(builder.lines.size(), static_cast<size_t>(refuse));  // what came before stays
  }
}

// The root folder has one name whatever the language (the name it is recovered under and a
// saved result keeps): the browser translates it when it shows it.
TEST_F(RawTreeBuilderTest, TheRootFolderKeepsOneNameInEveryLanguage) {
  testsupport::ProgramDirOverride program;
  std::ofstream(program.file("Deutsch.dat")) << "[string]\nMoreLostFiles=Weitere verlorene Dateien\n";
  for (const char* file : {static_cast<const char*>(nullptr), "Deutsch.dat"}) {
    if (file) SetCurrentLanguageFile(2, file);
    TakingBuilder builder;
    ASSERT_GE(Build({{10, 1000, kJpeg, kJpeg, ""}}, {}, builder), 0);
    ASSERT_FALSE(builder.lines.empty());
    EXPECT_EQ(builder.lines.front(), "-1/0 More Lost Files 0") << (file ? file : "no language file");
  }
}
