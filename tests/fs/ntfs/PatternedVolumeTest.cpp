// The patterned NTFS volumes of tests/fixtures/ntfs (make_patterned.sh) through whole scans,
// quick and complete, as the program runs them, and every file found recovered on its own: a
// file counted recovered holds its own bytes and all of them; a partial one holds nothing but its
// own bytes and zeros; a file of which nothing is left fails; and every file whose record is
// still there is found. The volumes hold files whose runs claim impossible VCNs, deleted files
// whose clusters live files took, and the files of a volume that was formatted again with
// smaller clusters.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/FileRecoverer.h"
#include "engine/RecoveryGraph.h"
#include "fs/volume/FileSystems.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "storage/ScanTarget.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/NodePath.h"
#include "tests/support/NtfsImages.h"
#include "tests/support/PatternCheck.h"
#include "tests/support/RecordingResultTree.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProgressStrip.h"
#include "tests/support/Wait.h"

using testsupport::MemDevice;

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

// One line of a *.truth.tsv: what is left of a file on the final image.
struct TruthFile {
  std::string name;
  int64_t size = 0;
  std::string volume;  // "current" (or the volume's own tag) or "old", the volume formatted over
  bool deleted = false;
  bool survived = false;  // its MFT record is still as it was
  std::string data;       // own, some, none or damaged
};

std::vector<TruthFile> ReadTruth(const std::string& image) {
  std::ifstream in(NTFS_FIXTURE_DIR "/" + image + ".truth.tsv");
  std::vector<TruthFile> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    TruthFile t;
    int deleted = 0, survived = 0;
    fields >> t.name >> t.size >> t.volume >> deleted >> survived >> t.data;
    t.deleted = deleted;
    t.survived = survived;
    out.push_back(t);
  }
  return out;
}

// What the recovery of one found file gave.
struct Found {
  std::string path;
  int result = RECOVER_FAILED;
  std::vector<uint8_t> bytes;
};

const char* ResultName(int r) {
  return r == RECOVER_OK ? "ok" : r == RECOVER_PARTIAL ? "partial" : r == RECOVER_FAILED ? "failed" : "cancelled";
}

// The first 32-byte line of data that is neither the file's own nor zeros, or -1.
int64_t ForeignLine(const std::string& name, const std::vector<uint8_t>& data) {
  const std::vector<uint8_t> own = testsupport::PatternContent(name, data.size());
  for (size_t at = 0; at < data.size(); at += 32) {
    const size_t n = std::min<size_t>(32, data.size() - at);
    if (std::equal(data.begin() + at, data.begin() + at + n, own.begin() + at)) continue;
    if (std::all_of(data.begin() + at, data.begin() + at + n, [](uint8_t b) { return b == 0; })) continue;
    return static_cast<int64_t>(at);
  }
  return -1;
}

class PatternedScan : public ::testing::Test {
 protected:
  // Scans the image (mode 0 quick, 1 complete) and recovers every NTFS file found, one by one.
  std::multimap<std::string, Found> ScanAndRecover(const std::string& image, int mode) {
    MemDevice device(NtfsImage(image), 512);
    testsupport::TestProgressStrip strip;
    testsupport::RecordingResultTree tree;
    RecoveryGraph graph;
    graph.SetProgressSink(&strip);
    graph.SetResultTree(&tree);
    graph.SetFileTypes(127);
    CDiskVolumeInfo target;
    target.Device = &device;
    target.FileSystemType = FS_NTFS;
    target.SetLabel("Data");
    graph.SelectPartition(&target);
    std::multimap<std::string, Found> found;
    if (graph.DoScan(mode) != 0) {
      ADD_FAILURE() << "the scan did not start";
      return found;
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return strip.finishedCount.load() > 0; }, std::chrono::minutes(2)));
    graph.WaitScanThread();

    testsupport::TempDir dest;
    int index = 0;
    for (CFileSystemNode* root : graph.GetRoots()) {
      for (CFileNode* n = root; n; n = NextInSubtree(n, root)) {
        IFileProperties* p = n->GetProperties();
        if (!p || p->GetPropertiesType() != PROPERTIES_NTFS || (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER)) continue;
        Found f;
        f.path = testsupport::PathOf(n);
        const std::string at = dest.file(std::to_string(index++));
        CFileRecoverer recoverer;
        recoverer.RecoverOneFile(nullptr, &device, n, at.c_str(), 0);
        f.result = recoverer.GetResult();
        if (testsupport::FileExists(at)) f.bytes = testsupport::ReadFileBytes(at);
        found.emplace(p->GetName(), std::move(f));
      }
    }
    graph.ReleaseController(true);
    graph.SetResultTree(nullptr);
    graph.SetProgressSink(nullptr);
    return found;
  }

  testsupport::ProgramDirOverride programDir_;
  testsupport::FakeClock clock_;
};

// What a file left on the image must come back as.
int Expected(const TruthFile& t) {
  if (t.data == "own") return RECOVER_OK;
  if (t.data == "some") return RECOVER_PARTIAL;
  return RECOVER_FAILED;
}

TEST_F(PatternedScan, NoFileCountedRecoveredHoldsBytesNotItsOwnAndNoneIsLost) {
  struct Case {
    const char* image;
    int mode;
  };
  const Case cases[] = {
      {"vcn-overflow", 0}, {"vcn-overflow", 1}, {"overwritten", 0}, {"overwritten", 1}, {"shrunk-1k", 0},
      {"shrunk-1k", 1},    {"shrunk-2k", 0},    {"shrunk-2k", 1},   {"shrunk-log", 0},  {"shrunk-log", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + (c.mode == 0 ? " quick" : " complete"));
    const std::vector<TruthFile> truth = ReadTruth(c.image);
    ASSERT_FALSE(truth.empty());
    std::map<std::string, const TruthFile*> byName;
    for (const TruthFile& t : truth) byName[t.name] = &t;
    const std::multimap<std::string, Found> found = ScanAndRecover(c.image, c.mode);

    for (const auto& [name, f] : found) {
      SCOPED_TRACE(f.path + " " + ResultName(f.result));
      auto t = byName.find(name);
      ASSERT_NE(t, byName.end()) << "a file no volume held";
      if (f.result == RECOVER_OK) {
        const testsupport::PatternVerdict v = testsupport::CheckPattern(name, f.bytes, t->second->size);
        EXPECT_TRUE(v.own()) << v.Describe();
      } else if (f.result == RECOVER_PARTIAL) {
        EXPECT_EQ(ForeignLine(name, f.bytes), -1);
      }
    }
    // Every file whose record is left is found once, and comes back as much as is left of it:
    // the quick scan shows the deleted files of the volume there now, the complete one all.
    for (const TruthFile& t : truth) {
      if (!t.survived || (c.mode == 0 && (t.volume == "old" || !t.deleted))) continue;
      SCOPED_TRACE(t.volume + " " + t.name);
      ASSERT_EQ(found.count(t.name), 1u);
      const Found& f = found.find(t.name)->second;
      EXPECT_STREQ(ResultName(f.result), ResultName(Expected(t))) << f.path;
    }
    // The quick scan shows nothing of a volume formatted over.
    if (c.mode == 0) {
      for (const auto& [name, f] : found) EXPECT_NE(byName[name]->volume, "old") << f.path;
    }
  }
}

}  // namespace
