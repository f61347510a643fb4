// Whole quick scans of the NTFS test images through the real scan driver into the browser's
// model, with the views mirrored: the three trees must be what the images' truth says.

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "engine/RecoveryGraph.h"
#include "filesel/model/Captions.h"
#include "filesel/model/VirtualNode.h"
#include "fs/volume/FileSystems.h"
#include "platform/DriveTable.h"
#include "storage/DiskDevice.h"
#include "storage/ScanTarget.h"
#include "tests/filesel/BrowserFixture.h"
#include "tests/support/NtfsImages.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestProgressStrip.h"

namespace browsertest {
namespace {

// Every file system in the registry, as the program installs them at start.
[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

using namespace FileSelCtrl;

// The scan driver's view of the browser, over the model alone.
class ModelResultTree : public IResultTree {
 public:
  explicit ModelResultTree(CFileVirtualNodeManager& m) : m_(m) {}
  int SetRootName(const std::string& name) override {
    rootName = name;
    m_.SetRootName(name);
    return 1;
  }
  int AddNodes(std::vector<CFileNode*>& nodes, int) override {
    for (CFileNode* n : nodes) m_.AddNode(n);
    return 1;
  }
  int AddFileSystemNode(CFileSystemNode* root, int flag) override {
    m_.AddFileSystemNode(root, nullptr, nullptr, flag != 0);
    return 1;
  }
  int RemoveFileSystemNode(CFileSystemNode* root) override {
    m_.RemoveFileSystemNode(root);
    return 1;
  }
  void SetScanning(bool scanning) override { m_.SetScanning(scanning); }
  void RefreshFileNode(CFileNode* node) override { m_.RefreshFileNode(node); }
  // Appends to accepted just the nodes the model took, which AddNodes does not report; the list is
  // not cleared first.
  int AddNodesFiltered(std::vector<CFileNode*>& nodes, std::vector<CFileNode*>& accepted, int) override {
    for (CFileNode* n : nodes)
      if (m_.AddNode(n)) accepted.push_back(n);
    return 1;
  }
  int AddFileSystemNodeEx(CFileSystemNode* root, FileNodeCallback cb, void* ctx, int flag) override {
    m_.AddFileSystemNode(root, cb, ctx, flag != 0);
    return 1;
  }
  void AddLocationFilter(const std::string& path) override { m_.AddLocation(path); }
  std::string rootName;

 private:
  CFileVirtualNodeManager& m_;
};

// Polls every millisecond for about 60 seconds at most. The condition is read before the deadline,
// so one that already holds succeeds without a sleep; a timeout returns false for the caller to
// assert on.
bool WaitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct Expected {
  std::set<std::string> folders;             // "/comp", "/gone", "/gone/sub"
  std::map<std::string, int> types;          // "txt" -> 6, "Other" -> 4
  std::map<std::string, int> months;         // "2023/05 May" -> n, "Other" -> n
  int files = 0;
};

// The truth's deleted files the scan finds, filed by the same rules as the browser's.
Expected FromTruth(const std::string& image) {
  Expected e;
  for (const JsonValue& entry : NtfsTruth(image)["entries"].items) {
    if (!FoundDeleted(entry) || entry["kind"].text == "folder") continue;
    ++e.files;
    const std::string path = entry["path"].text;
    // Enters every parent folder: for /gone/sub/a.txt cut is 9, then 5, giving /gone/sub and
    // /gone. The slash at 0 ends the loop, so the root is left out and cut - 1 cannot wrap.
    for (size_t cut = path.rfind('/'); cut != 0 && cut != std::string::npos; cut = path.rfind('/', cut - 1))
      e.folders.insert(path.substr(0, cut));
    const std::string name = path.substr(path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    // The three extensions are those WriteFileTypeXml lists by default; a name without a dot has
    // an empty extension and counts as Other. The comparison is case-sensitive.
    e.types[ext == "txt" || ext == "jpg" || ext == "png" ? ext : "Other"]++;
    const uint64_t ft = std::stoull(entry["mtime"].text);
    // FILETIME counts 100 ns ticks from 1601, time_t seconds from 1970, which is 11644473600
    // seconds later: 116444736000000000 becomes 0.
    const time_t t = static_cast<time_t>(ft / 10000000ULL - 11644473600ULL);
    tm parts{};
    gmtime_r(&t, &parts);
    const int year = parts.tm_year + 1900;
    // The ten years end with the fixture's fixed today in 2026; any other year falls into Other.
    // The key has the parent/leaf form that MirrorCounts builds when withParent is set.
    e.months[year >= 2017 && year <= 2026 ? std::to_string(year) + "/" + GetMonthCaption(parts.tm_mon) : "Other"]++;
  }
  return e;
}

class BrowserEndToEnd : public BrowserTest {
 protected:
  // Folder paths of the path tree below a node, as the mirror shows them.
  std::set<std::string> MirrorFolders(CBindingNode* top) {
    std::set<std::string> out;
    std::vector<std::pair<CBindingNode*, std::string>> stack{{top, ""}};
    while (!stack.empty()) {
      auto [n, prefix] = stack.back();
      stack.pop_back();
      for (CBindingNode* c : Path().Find(n)->children) {
        const std::string p = prefix + "/" + Path().Find(c)->label;
        out.insert(p);
        stack.push_back({c, p});
      }
    }
    return out;
  }
  // The nodes come from the mirror but the counts from the model, so a leaf must have reached the
  // view to be counted. Leaf keys must be unique within one result, as a repeated key overwrites
  // the earlier count.
  std::map<std::string, int> MirrorCounts(MirrorSink& sink, CBindingNode* top, bool withParent) {
    std::map<std::string, int> out;
    std::vector<CBindingNode*> stack{top};
    while (!stack.empty()) {
      CBindingNode* n = stack.back();
      stack.pop_back();
      for (CBindingNode* c : sink.Find(n)->children) {
        stack.push_back(c);
        auto* v = static_cast<CFileVirtualNode*>(c);
        if (!v->IsLeaf() || v->IsEmpty()) continue;
        std::string key = v->GetRawText();
        // A month under its year gives 2023/05 May; a leaf directly under top, such as Other,
        // keeps its bare name, as in Expected::months.
        if (withParent && n != top) key = static_cast<CFileVirtualNode*>(n)->GetRawText() + "/" + key;
        out[key] = v->GetEntryCount();
      }
    }
    return out;
  }
};

TEST_F(BrowserEndToEnd, QuickScansOfBothImagesFillTheThreeTreesAsTheTruthSays) {
  // Only the 512-byte image holds a deleted file whose attribute list spread it (an "Other").
  struct Case {
    // files is the 6 txt files plus other: 6 + 4 = 10 and 6 + 3 = 9. Being fixed numbers, they
    // also check what FromTruth works out.
    const char* image;
    const char* drive;
    int files, other;
  } cases[] = {{"ntfs512", "image", 10, 4}, {"ntfs4k", "image@4096", 9, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    // SetUp has built a manager already; a new one per image keeps the first scan's nodes and
    // counts out of the second.
    Build();
    testsupport::TempDir dir;
    {
      // The block closes the stream, so the image is written out before it is opened as a drive.
      std::ofstream out(dir.file("image"), std::ios::binary);
      const auto& bytes = NtfsImage(c.image);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    InstallDriveTable(ParseDriveList(dir.path() + "/" + c.drive));
    CDiskDevice disk(0);
    ASSERT_NE(disk.Open(), 0);
    testsupport::FakeClock clock;
    testsupport::TestProgressStrip strip;
    ModelResultTree tree(M());
    CDiskVolumeInfo target;
    target.Device = &disk;
    target.FileSystemType = FS_NTFS;
    target.SetLabel("Data");
    {
      // The graph has its own block so that it is gone before the drive table is cleared, while
      // the device, strip and tree it was given still exist.
      RecoveryGraph graph;
      graph.SetProgressSink(&strip);
      graph.SetResultTree(&tree);
      graph.SetFileTypes(127);
      graph.SelectPartition(&target);
      ASSERT_EQ(graph.DoScan(0), 0);
      // DoScan returning 0 does not mean the results are there. The finish is awaited with a time
      // limit first, then the thread, and Drain comes last, because the mirrors get their notices
      // from the pending GUI work.
      ASSERT_TRUE(WaitUntil([&] { return strip.finishedCount.load() > 0; }));
      graph.WaitScanThread();
      Drain();

      const Expected e = FromTruth(c.image);
      EXPECT_EQ(e.files, c.files);
      EXPECT_EQ(graph.FileCount.load(), e.files);
      EXPECT_FALSE(tree.rootName.empty());
      EXPECT_EQ(Path().Find(M().GetPathRoot())->label, tree.rootName);
      std::set<std::string> folders = MirrorFolders(M().GetPathRoot());
      // LostFiles folders are made up by the program, so the truth has no path for them; the
      // prefix test also drops whatever lies below them.
      std::erase_if(folders, [](const std::string& p) { return p.rfind("/LostFiles", 0) == 0; });
      EXPECT_EQ(folders, e.folders);
      EXPECT_EQ(MirrorCounts(Type(), M().GetTypeRoot(), false), e.types);
      EXPECT_EQ((std::map<std::string, int>{{"txt", 6}, {"Other", c.other}}), e.types);
      std::map<std::string, int> months = MirrorCounts(Date(), M().GetDateRoot(), true);
      EXPECT_EQ(months, e.months);
      int dated = 0;
      for (const auto& [key, n] : months) dated += n;
      EXPECT_EQ(dated, c.files);

      // The same root walked: one partition folder holding the same folders.
      std::vector<CFileSystemNode*> roots = graph.GetRoots();
      ASSERT_EQ(roots.size(), 1u);
      M().AddFileSystemNode(roots[0], nullptr, nullptr, true);
      Drain();
      ASSERT_EQ(Path().ChildLabels(M().GetPathRoot()), std::vector<std::string>{"Losted Partition-1 (NTFS)"});
      std::set<std::string> walked = MirrorFolders(Path().Child(M().GetPathRoot(), "Losted"));
      std::erase_if(walked, [](const std::string& p) { return p.rfind("/LostFiles", 0) == 0; });
      EXPECT_EQ(walked, e.folders);
      // Walking the root again must not count its files twice: the numbers stay those of the first
      // pass.
      EXPECT_EQ(MirrorCounts(Type(), M().GetTypeRoot(), false), e.types);

      M().Clear();  // the browser lets go before the driver frees its trees
      graph.ReleaseController(true);
    }
    ClearInstalledDriveTable();
  }
}

}  // namespace
}  // namespace browsertest
