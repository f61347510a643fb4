// Scans and recoveries of whole NTFS, FAT32, exFAT and Ext2 volumes from a source that fails as a
// dying disk does, through the counting wrapper selvo-bench puts over every target: one bad
// 4 KiB spot in a file's data, a source cut short while it is scanned, and (NTFS) one bad spot
// over file records. Each run is compared with the same run over the sound source: nothing else
// may be lost, no zeros may pass for data, and the result says how many sectors could not be read.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/FileRecoverer.h"
#include "engine/RecoveryGraph.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "fs/volume/FileSystems.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "storage/ScanSettings.h"
#include "storage/ScanTarget.h"
#include "tests/support/FaultyDevice.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/NodePath.h"
#include "tests/support/NodeSectors.h"
#include "tests/support/QuietRecoverCallback.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestScanDriver.h"

using testsupport::FaultyDevice;

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

using Extent = testsupport::SectorExtent;

struct FoundFile {
  int64_t size = 0;
  std::vector<Extent> data;  // the device's sectors of its runs, holes left out
  int64_t record = -1;       // the sector of its own MFT record (NTFS), else -1
};

struct Recovered {
  std::string result = "ok";  // ok, partial, failed
  int cause = RECOVER_CAUSE_NONE;
  std::string sha;
};

struct Outcome {
  std::map<std::string, FoundFile> found;        // files by path below their root
  std::map<std::string, FoundFile> folders;      // folders the same way, with their own runs
  std::map<std::string, Recovered> recovered;    // by path below the recovery folder
  uint64_t scanUnread = 0;                       // what the scan's result says
  uint64_t unreadAfterRecovery = 0;              // what the source counted once all was read
  uint64_t scanReads = 0;                        // reads of the source by the scan alone
};

// Records each file that did not come back whole, by its path below the recovery folder.
class Results : public testsupport::QuietRecoverCallback {
 public:
  explicit Results(std::string base) : base_(std::move(base)) {}
  void OnFileResult(const RecoverFileReport& r) override {
    std::string path = r.path;
    if (path.rfind(base_, 0) == 0) path = path.substr(base_.size() + 1);
    Recovered& rec = results[path];
    rec.result = r.result == RECOVER_PARTIAL ? "partial" : "failed";
    rec.cause = r.cause;
  }
  std::map<std::string, Recovered> results;

 private:
  std::string base_;
};

// One scan of `image` in `mode` from a source that `fault` sets up, then the recovery of every
// root, both through a counting wrapper over the source.
Outcome ScanAndRecover(const std::vector<uint8_t>& image, int fsType, int mode, const std::function<void(FaultyDevice&)>& fault) {
  // Carving would only add time here: the file systems are what is compared.
  testsupport::TestScanDriver driver("[register]\nbRevise=0\nScanRaw=0\n");
  RecoveryGraph& graph = driver.graph;
  GetScanSettings().bSkipBadSectors = 1;

  testsupport::MemDevice memory(image);
  FaultyDevice source(&memory);
  fault(source);
  FaultyDevice wrapper(&source);  // as selvo-bench wraps each target
  CDiskVolumeInfo target;
  target.Device = &wrapper;
  target.FileSystemType = fsType;
  target.SetLabel("Failing");
  graph.SelectPartition(nullptr);
  graph.SelectPartition(&target);
  Outcome out;
  EXPECT_TRUE(driver.ScanToTheEnd(mode, std::chrono::seconds(120)));
  out.scanUnread = graph.UnreadSectors.load();
  out.scanReads = source.Reads();

  const std::vector<CFileSystemNode*> roots = graph.GetRoots();
  for (size_t r = 0; r < roots.size(); ++r)
    for (CFileNode* n = roots[r]; n; n = NextInSubtree(n, roots[r])) {
      IFileProperties* p = n->GetProperties();
      if (n == roots[r] || !p) continue;
      auto& into = (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) ? out.folders : out.found;
      const int64_t record =
          p->GetPropertiesType() == PROPERTIES_NTFS ? static_cast<CNTFSFileProperties*>(p)->GetRecordLocation() : -1;
      into[std::to_string(r) + ":" + testsupport::PathOf(n)] = FoundFile{p->GetFileSize(), testsupport::RunSectorsOf(n, false), record};
    }

  testsupport::TempDir dest;
  for (size_t r = 0; r < roots.size(); ++r) {
    const std::string folder = dest.file(std::to_string(r));
    Results results(folder);
    CFileRecoverer writer;
    for (CFileNode* n = roots[r]; n; n = NextInSubtree(n, roots[r])) n->SetCheckState(CHECK_CHECKED);
    writer.RecoverTree(&results, &wrapper, roots[r], folder.c_str(), nullptr, 0);
    // Partial files stay where they were written; failed ones are removed and only reported.
    std::map<std::string, Recovered> all = results.results;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
      if (e.is_regular_file())
        all[std::filesystem::relative(e.path(), folder).string()].sha = testsupport::Sha256OfFile(e.path().string());
    for (const auto& [path, rec] : all) out.recovered[std::to_string(r) + ":" + path] = rec;
  }
  out.unreadAfterRecovery = wrapper.CountUnreadSectors(0, wrapper.GetTotalSectors());
  driver.Release();
  return out;
}

bool Touches(const FoundFile& f, uint64_t first, uint64_t count) {
  for (const Extent& e : f.data)
    if (e.first < first + count && first < e.first + e.count) return true;
  return false;
}

// The recovered file of a found file: the one whose path ends with the found path.
const Recovered* RecoveredOf(const Outcome& o, const std::string& found) {
  const std::string root = found.substr(0, found.find(':') + 1);
  const std::string path = found.substr(found.find(':') + 1);
  for (const auto& [rel, rec] : o.recovered)
    if (rel.rfind(root, 0) == 0 && rel.size() >= path.size() && rel.compare(rel.size() - path.size(), path.size(), path) == 0)
      return &rec;
  return nullptr;
}

struct Volume {
  const char* name;
  const char* image;  // below tests/fixtures
  int fsType;
  size_t offset;      // where the volume starts in the image
};
const Volume kVolumes[] = {
    {"NTFS", "ntfs/ntfs512.img.xz", FS_NTFS, 0},
    {"FAT32", "fat/fat32.img.xz", FS_FAT32, 1 << 20},
    {"exFAT", "exfat/exfat512.img.xz", FS_EXFAT, 0},
    {"Ext2", "ext2/ext2-128.img.xz", FS_EXT2, 0},
};

void PrintTo(const Volume& v, std::ostream* os) { *os << v.name; }

class FailingSource : public ::testing::TestWithParam<std::tuple<Volume, int>> {
 protected:
  void SetUp() override {
    const auto& [volume, mode] = GetParam();
    image_ = testsupport::ReadXzFile(std::string(SELVO_FIXTURES_DIR) + "/" + volume.image);
    ASSERT_GT(image_.size(), volume.offset) << volume.image;
    image_.erase(image_.begin(), image_.begin() + static_cast<std::ptrdiff_t>(volume.offset));
    clean_ = ScanAndRecover(image_, volume.fsType, mode, [](FaultyDevice&) {});
    ASSERT_FALSE(clean_.found.empty());
    EXPECT_EQ(clean_.scanUnread, 0u);
    // The file the damage lands in, one that comes back whole from the sound source: best one
    // whose first run holds 4 KiB past its first 4 KiB, not zeros there (then the damage shows
    // in its copy too); else a smaller one, whose first 4 KiB may reach into what follows it.
    for (const int pass : {0, 1, 2}) {
      for (const auto& [path, f] : clean_.found) {
        const Recovered* rec = RecoveredOf(clean_, path);
        if (f.data.empty() || !rec || rec->result != "ok" || f.size < 1024) continue;
        const bool large = f.data[0].count >= 16 && f.size >= 16 * 512;
        if (pass < 2 && !large) continue;
        const uint64_t spot = f.data[0].first + (large ? 8 : 0);
        const bool zeros = testsupport::IsZero(image_.data() + spot * 512, 8 * 512);
        if (zeros && pass != 1) continue;
        victim_ = path;
        spot_ = spot;
        spotZeros_ = zeros;
        break;
      }
      if (!victim_.empty()) break;
    }
    ASSERT_FALSE(victim_.empty()) << "no file of 1 KiB or more comes back whole";
  }

  void SpotInFileData();
  void CutShort();
  void SpotOverFileRecords();

  std::vector<uint8_t> image_;
  Outcome clean_;
  std::string victim_;
  uint64_t spot_ = 0;
  bool spotZeros_ = false;
};

// One bad 4 KiB spot in a file's data: the scan finds every file it finds without the damage,
// the file over the spot is partial with a read error, every other file comes back as before,
// and the scan (a complete one reads the spot) and the source count 8 unread sectors.
void FailingSource::SpotInFileData() {
  const auto& [volume, mode] = GetParam();
  const uint64_t spot = spot_;
  const Outcome bad = ScanAndRecover(image_, volume.fsType, mode, [spot](FaultyDevice& d) { d.FailRange(spot, 8); });
  EXPECT_EQ(bad.scanUnread, mode == RECOVERY_MODE_COMPLETE ? 8u : 0u);
  EXPECT_EQ(bad.unreadAfterRecovery, 8u);
  ASSERT_EQ(bad.found.size(), clean_.found.size());
  for (const auto& [path, f] : clean_.found) EXPECT_EQ(bad.found.count(path), 1u) << path;
  for (const auto& [path, f] : bad.found) {
    const Recovered* was = RecoveredOf(clean_, path);
    const Recovered* now = RecoveredOf(bad, path);
    ASSERT_TRUE(was && now) << path;
    if (Touches(f, spot, 8)) {
      EXPECT_EQ(now->result, "partial") << path;
      EXPECT_EQ(now->cause, RECOVER_CAUSE_READ_ERROR) << path;
      if (!spotZeros_) {
        EXPECT_NE(now->sha, was->sha) << path;
      }
      continue;
    }
    EXPECT_EQ(now->result, was->result) << path;
    EXPECT_EQ(now->sha, was->sha) << path;
  }
  EXPECT_EQ(RecoveredOf(bad, victim_)->result, "partial") << victim_;
}

// The source is cut short in the middle of its scan, inside the same file's data: nothing found
// is made up, no file whose data lies past the cut counts as recovered, every file recovered
// whole is byte-exact, and the result counts what the cut took.
void FailingSource::CutShort() {
  const auto& [volume, mode] = GetParam();
  const uint64_t cut = spot_;
  // In the middle of a quick scan's reads; a deep scan's first blocks are read ahead at once.
  const uint64_t afterReads = mode == RECOVERY_MODE_COMPLETE ? 2 : clean_.scanReads / 2;
  const Outcome cutShort = ScanAndRecover(image_, volume.fsType, mode, [cut, afterReads](FaultyDevice& d) { d.ShrinkTo(cut, afterReads); });
  const uint64_t total = image_.size() / 512;
  EXPECT_GE(cutShort.unreadAfterRecovery, 1u);
  // A deep scan reads on to the end: what lies past the cut and was not read before it counts.
  if (mode == RECOVERY_MODE_COMPLETE) {
    EXPECT_GT(cutShort.scanUnread, 0u);
  }
  EXPECT_LE(cutShort.scanUnread, total - cut);
  for (const auto& [path, f] : cutShort.found) {
    ASSERT_EQ(clean_.found.count(path), 1u) << "made up: " << path;
    const Recovered* was = RecoveredOf(clean_, path);
    const Recovered* now = RecoveredOf(cutShort, path);
    ASSERT_TRUE(was && now) << path;
    // Where its data lies is what the clean scan found: a map block past the cut hides from the
    // cut scan the data it maps.
    if (Touches(f, cut, total - cut) || Touches(clean_.found.at(path), cut, total - cut)) {
      EXPECT_NE(now->result, "ok") << path;
      // Partial for the cut, or for what made it partial without the cut (its content uncertain).
      if (now->result == "partial" && now->cause != was->cause) {
        EXPECT_EQ(now->cause, RECOVER_CAUSE_READ_ERROR) << path;
      }
      continue;
    }
    EXPECT_EQ(now->result, was->result) << path;
    EXPECT_EQ(now->sha, was->sha) << path;
  }
}

// One bad 4 KiB spot over the MFT records of a few files: those files, named by where their
// records lie, are lost; everything else is found and comes back as before, and the scan, which
// read the spot, counts it.
void FailingSource::SpotOverFileRecords() {
  const int mode = std::get<1>(GetParam());
  // Four records of files, none a folder's (a lost folder record would move what it holds).
  auto inSpot = [](const FoundFile& f, uint64_t spot) {
    return f.record >= 0 && static_cast<uint64_t>(f.record) >= spot && static_cast<uint64_t>(f.record) < spot + 8;
  };
  uint64_t spot = 0;
  for (const auto& [path, f] : clean_.found) {
    if (f.record < 0) continue;
    const uint64_t at = static_cast<uint64_t>(f.record) / 8 * 8;
    bool folderThere = false;
    for (const auto& [folder, d] : clean_.folders) folderThere = folderThere || inSpot(d, at);
    if (folderThere) continue;
    spot = at;
    break;
  }
  ASSERT_NE(spot, 0u);
  std::vector<std::string> named;
  for (const auto& [path, f] : clean_.found)
    if (inSpot(f, spot)) named.push_back(path);
  ASSERT_FALSE(named.empty());
  const Outcome bad = ScanAndRecover(image_, FS_NTFS, mode, [spot](FaultyDevice& d) { d.FailRange(spot, 8); });
  std::vector<std::string> lost;
  for (const auto& [path, f] : clean_.found)
    if (!bad.found.count(path)) lost.push_back(path);
  EXPECT_EQ(lost, named);
  for (const auto& [path, f] : bad.found) {
    ASSERT_EQ(clean_.found.count(path), 1u) << "made up: " << path;
    const Recovered* was = RecoveredOf(clean_, path);
    const Recovered* now = RecoveredOf(bad, path);
    ASSERT_TRUE(was && now) << path;
    EXPECT_EQ(now->result, was->result) << path;
    EXPECT_EQ(now->sha, was->sha) << path;
  }
  EXPECT_EQ(bad.scanUnread, 8u);
}

// Each volume and scan, over a sound source and then over a failing one, three ways: one bad spot
// in a file's data, the source cut short while it is scanned, and (NTFS, whose found files know
// where their records lie) one bad spot over file records. The sound run is made once for all.
TEST_P(FailingSource, LosesOnlyWhatLiesWhereTheSourceFails) {
  {
    SCOPED_TRACE("one bad 4 KiB spot in a file's data");
    SpotInFileData();
  }
  {
    SCOPED_TRACE("the source cut short while it is scanned");
    CutShort();
  }
  if (std::get<0>(GetParam()).fsType == FS_NTFS) {
    SCOPED_TRACE("one bad 4 KiB spot over file records");
    SpotOverFileRecords();
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, FailingSource,
                         ::testing::Combine(::testing::ValuesIn(kVolumes),
                                            ::testing::Values(RECOVERY_MODE_QUICK, RECOVERY_MODE_COMPLETE)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == RECOVERY_MODE_QUICK ? "Quick" : "Complete");
                         });

}  // namespace
