// The Ext2/Ext3 quick search over the fixture images and over damaged copies of them: every
// deleted file and folder in the folder its name was found in, with its size, times and status;
// never a crash, a hang or a runaway allocation on hostile bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fs/ext2/Ext2DirEntry.h"
#include "fs/ext2/Ext2FileProperties.h"
#include "fs/ext2/Ext2FileSystem.h"
#include "fs/ext2/Ext2QuickSearch.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/UnreadFolders.h"
#include "platform/SafeFiles.h"
#include "tests/fs/ext2/Ext2TestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/ScriptedProgress.h"
#include "tests/support/TempDir.h"

using ext2test::LoadTruth;
using ext2test::PutLe;
using testsupport::MemDevice;

namespace {

struct Seen {
  uint32_t inode;
  int64_t size;
  int64_t mtime;
  int status;
  bool folder;
  bool hasRuns;
  bool operator==(const Seen&) const = default;
};

struct SearchRun {
  int answer = -1;
  std::map<std::string, Seen> found;
  std::vector<std::string> roots;
  std::vector<ScanProgressInfo> progress;
};

int64_t UnixOf(uint64_t filetime) {
  int64_t s = 0;
  long ns = 0;
  FiletimeToUnix(filetime, &s, &ns);
  return s;
}

SearchRun Search(IStorageDevice& device) {
  testsupport::RecordingTreeBuilder builder;
  testsupport::ScriptedProgress progress;
  CExt2QuickSearch* search = CreateExt2QuickSearch();
  search->SetTreeBuilder(&builder);
  SearchRun run;
  run.answer = search->Search(&device, &progress);
  std::map<int64_t, CFileNode*> folders;
  for (CFileNode* n : builder.FoundNodes())
    if (n->GetProperties()->GetAttributes() & 0x10) folders[n->GetNodeId()] = n;
  for (CFileNode* n : builder.FoundNodes()) {
    auto* p = static_cast<CExt2FileProperties*>(n->GetProperties());
    std::string path = p->GetName();
    int64_t parent = n->GetParentId();
    for (int guard = 0; parent != 2 && guard < 64; ++guard) {
      auto it = folders.find(parent);
      if (it == folders.end()) {
        path = "?/" + path;
        break;
      }
      path = std::string(it->second->GetProperties()->GetName()) + "/" + path;
      parent = it->second->GetParentId();
    }
    uint64_t mtime = 0;
    p->GetModificationTime(&mtime);
    EXPECT_EQ(n->GetNodeId(), static_cast<int64_t>(p->GetInodeNumber())) << path;
    run.found[path] = {p->GetInodeNumber(), p->GetFileSize(), UnixOf(mtime), p->GetStatusFlags(),
                       (p->GetAttributes() & 0x10) != 0, p->HasDataRuns()};
  }
  for (CFileNode* r : builder.Roots()) run.roots.push_back(r->GetProperties()->GetName());
  run.progress = progress.Records();
  delete search;
  return run;
}

SearchRun SearchImage(const std::string& name, int sectorSize = 512) {
  ext2test::ImageDevice device(ext2test::LoadImage(name), sectorSize);
  return Search(device);
}

}  // namespace

TEST(Ext2QuickSearch, FindsEveryDeletedFileAndFolderWhereItsNameWas) {
  struct Case {
    const char* image;
    int sectorSize;
    const char* root;
  };
  for (const Case& c : {Case{"ext2-128", 512, "Ext2 1"}, Case{"ext2-256", 4096, "Ext2 1"}, Case{"ext3-4k", 512, "Ext3 1"}}) {
    SCOPED_TRACE(std::string(c.image) + "@" + std::to_string(c.sectorSize));
    const SearchRun run = SearchImage(c.image, c.sectorSize);
    EXPECT_EQ(run.answer, 0);
    ASSERT_EQ(run.roots, std::vector<std::string>{c.root});
    for (const ext2test::TruthRow& row : LoadTruth(c.image)) {
      auto it = run.found.find(row.path);
      if (!row.deleted && !row.IsFolder()) continue;  // live files: the quick tree drops them anyway
      ASSERT_NE(it, run.found.end()) << row.path;
      const Seen& s = it->second;
      EXPECT_EQ(s.inode, row.inode) << row.path;
      EXPECT_EQ(s.status, row.deleted ? 1 : 0) << row.path;
      EXPECT_EQ(s.folder, row.IsFolder()) << row.path;
      if (row.IsFolder()) continue;
      EXPECT_EQ(s.size, row.size) << row.path;
      EXPECT_EQ(s.mtime, row.mtime) << row.path;
      EXPECT_EQ(s.hasRuns, row.recoverable) << row.path;
    }
    // Progress counts inodes; the last record says done.
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back().Kind, 0u);
    EXPECT_EQ(run.progress.back().DoneUnits, run.progress.back().TotalUnits);
  }
}

TEST(Ext2QuickSearch, InodeSizeChangesNothingOfTheTree) {
  const SearchRun small = SearchImage("ext2-128"), large = SearchImage("ext2-256");
  EXPECT_EQ(small.found, large.found);
}

TEST(Ext2QuickSearch, ClearedPointersLeaveNamedFilesWithoutRuns) {
  const SearchRun run = SearchImage("honest");
  for (const ext2test::TruthRow& row : LoadTruth("honest")) {
    if (!row.deleted || row.IsFolder()) continue;
    auto it = run.found.find(row.path);
    ASSERT_NE(it, run.found.end()) << row.path;
    EXPECT_EQ(it->second.size, row.size) << row.path;  // 0, or the size big.bin kept
    EXPECT_FALSE(it->second.hasRuns) << row.path;
    EXPECT_EQ(it->second.status, 1) << row.path;
  }
}

TEST(Ext2QuickSearch, NotExtOrBadArguments) {
  MemDevice blank(std::vector<uint8_t>(1 << 20, 0));
  testsupport::RecordingTreeBuilder builder;
  testsupport::ScriptedProgress progress;
  CExt2QuickSearch search;
  search.SetTreeBuilder(&builder);
  EXPECT_EQ(search.Search(nullptr, &progress), CExt2QuickSearch::kBadArguments);
  EXPECT_EQ(search.Search(&blank, nullptr), CExt2QuickSearch::kBadArguments);
  EXPECT_EQ(search.Search(&blank, &progress), 0);
  EXPECT_TRUE(builder.Roots().empty());
  ASSERT_EQ(progress.Records().size(), 1u);
  EXPECT_EQ(progress.Records()[0].DoneUnits, progress.Records()[0].TotalUnits);
}

namespace {

// Moves inode `from` of the image to `to` and points the first entry called name at it.
void MoveInode(const std::vector<uint8_t>& image, ext2test::ImageDevice& moved, uint32_t from, uint32_t to,
               const std::string& name) {
  CExt2FileSystem fs(&moved, 2);
  uint64_t fromBlock = 0, toBlock = 0;
  uint32_t fromOffset = 0, toOffset = 0;
  ASSERT_TRUE(fs.GetInodeLocation(from, &fromBlock, &fromOffset));
  ASSERT_TRUE(fs.GetInodeLocation(to, &toBlock, &toOffset));
  const size_t src = fromBlock * 1024 + fromOffset, dst = toBlock * 1024 + toOffset;
  for (size_t i = 0; i < 128; ++i) {
    moved.Put(dst + i, image[src + i], 1);
    moved.Put(src + i, 0, 1);
  }
  auto at = std::search(image.begin(), image.end(), name.begin(), name.end());
  ASSERT_NE(at, image.end());
  const size_t entry = static_cast<size_t>(at - image.begin()) - 8;
  ASSERT_EQ(moved.Get32(entry), from);
  moved.Put(entry, to, 4);
}

}  // namespace

// A deleted file of a high inode, named only by its folder's slack, after a scan of a volume
// with far fewer inodes: the bound on slack inodes is that of the volume being scanned.
TEST(Ext2QuickSearch, SlackNamesOfHighInodesSurviveAnEarlierSmallerScan) {
  SearchImage("honest");  // 256 inodes
  const std::vector<uint8_t>& image = ext2test::LoadImage("ext2-128");
  ext2test::ImageDevice moved(image);
  MoveInode(image, moved, 20, 1200, "old.txt");  // far above 256 + 256
  if (HasFatalFailure()) return;
  const SearchRun run = Search(moved);
  ASSERT_TRUE(run.found.count("docs/old.txt"));
  EXPECT_EQ(run.found.at("docs/old.txt").inode, 1200u);
}

// A folder walked after the deleted files its slack names (its inode above theirs): they still
// go back into it, under the names it held, and its live subfolder still hangs below it.
TEST(Ext2QuickSearch, SlackNamesReachFilesWalkedBeforeTheirFolder) {
  const std::vector<uint8_t>& image = ext2test::LoadImage("ext2-128");
  ext2test::ImageDevice moved(image);
  MoveInode(image, moved, 13, 1200, "docs");
  if (HasFatalFailure()) return;
  const SearchRun run = Search(moved);
  ASSERT_TRUE(run.found.count("docs/old.txt"));
  EXPECT_EQ(run.found.at("docs/old.txt").inode, 20u);
  EXPECT_EQ(run.found.at("docs/old.txt").size, 5000);
  EXPECT_EQ(run.found.at("docs").inode, 1200u);
  EXPECT_TRUE(run.found.count("docs/sub/deep/nested.bin"));
}

TEST(Ext2QuickSearch, HostileCopiesEndCleanly) {
  const std::vector<uint8_t>& sound = ext2test::LoadImage("ext2-128");
  ext2test::ImageDevice reference(sound);
  CExt2FileSystem fs(&reference, 2);
  const std::map<std::string, ext2test::TruthRow> truth = [] {
    std::map<std::string, ext2test::TruthRow> m;
    for (auto& r : LoadTruth("ext2-128")) m[r.path] = r;
    return m;
  }();
  auto inodeAt = [&](uint32_t n) {
    uint64_t block = 0;
    uint32_t offset = 0;
    fs.GetInodeLocation(n, &block, &offset);
    return static_cast<size_t>(block * 1024 + offset);
  };
  auto blockOf = [&](uint32_t n, int i) { return ext2test::GetLe32(sound, inodeAt(n) + 40 + 4 * i); };
  const uint32_t big = truth.at("big.bin").inode;
  const uint32_t early = truth.at("home/early").inode, home = truth.at("home").inode;
  struct Case {
    const char* what;
    std::function<void(ext2test::ImageDevice&)> damage;
  };
  const Case cases[] = {
      {"indirect block naming itself",
       [&](ext2test::ImageDevice& b) { b.Put(blockOf(big, 12) * 1024ull, blockOf(big, 12), 4); }},
      {"double indirect naming itself",
       [&](ext2test::ImageDevice& b) {
         for (int i = 0; i < 256; ++i) b.Put(blockOf(big, 13) * 1024ull + 4 * i, blockOf(big, 13), 4);
       }},
      // "home/early" was made before "home": its ".." becomes an entry "up" naming "home", so
      // that "home" would hang below "early" and "early" below "home".
      {"entry naming an ancestor",
       [&](ext2test::ImageDevice& b) {
         const size_t dotdot = blockOf(early, 0) * 1024ull + 12;
         b.Put(dotdot, home, 4);
         b.Put(dotdot + 8, 'u', 1);
         b.Put(dotdot + 9, 'p', 1);
       }},
      {"rec_len past the block",
       [&](ext2test::ImageDevice& b) { b.Put(blockOf(2, 0) * 1024ull + 12 + 4, 2000, 2); }},
      {"name past the data",
       [&](ext2test::ImageDevice& b) {
         b.Put(blockOf(2, 0) * 1024ull + 1008 + 4, 16, 2);
         b.Put(blockOf(2, 0) * 1024ull + 1008 + 6, 200, 1);
       }},
      {"huge inodes per group", [&](ext2test::ImageDevice& b) { b.Put(1024 + 40, 0x7FFFFFFF, 4); }},
      {"every inode a directory of garbage",
       [&](ext2test::ImageDevice& b) {
         for (uint32_t n = 12; n <= 40; ++n) b.Put(inodeAt(n), 0x41ED, 2);
       }},
  };
  for (const Case& c : cases) {
    ext2test::ImageDevice device(sound);
    c.damage(device);
    const SearchRun run = Search(device);
    EXPECT_EQ(run.answer, 0) << c.what;
  }
}

// A folder's ".." naming a folder or an inode never used is no file; an entry so named whose inode
// is a regular file (a forged or damaged folder) is that file, in its folder.
TEST(Ext2QuickSearch, DotEntriesAreFilesOnlyWhenTheirInodeIsOne) {
  const std::vector<uint8_t>& sound = ext2test::LoadImage("ext2-128");
  ext2test::ImageDevice reference(sound);
  CExt2FileSystem fs(&reference, 2);
  std::map<std::string, uint32_t> inodes;
  for (auto& r : LoadTruth("ext2-128")) inodes[r.path] = r.inode;
  auto inodeAt = [&](uint32_t n) {
    uint64_t block = 0;
    uint32_t offset = 0;
    fs.GetInodeLocation(n, &block, &offset);
    return static_cast<size_t>(block * 1024 + offset);
  };
  uint32_t unused = 12;  // an inode never used: its mode is 0
  while (ext2test::GetLe32(sound, inodeAt(unused)) != 0 || ext2test::GetLe32(sound, inodeAt(unused) + 40) != 0)
    ++unused;
  const uint32_t early = inodes.at("home/early"), file = inodes.at("docs/old.txt");
  const size_t dotdot = ext2test::GetLe32(sound, inodeAt(early) + 40) * 1024ull + 12;  // after "."
  struct Case {
    const char* what;
    uint32_t names;
    bool isFile;
  } cases[] = {
      {"the parent folder", inodes.at("home"), false},
      {"an inode whose mode was wiped", unused, false},
      {"a deleted regular file", file, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ext2test::ImageDevice device(sound);
    device.Put(dotdot, c.names, 4);
    const SearchRun run = Search(device);
    EXPECT_EQ(run.answer, 0);
    EXPECT_EQ(run.found.count("home/early/.."), c.isFile ? 1u : 0u);
    if (c.isFile) {
      EXPECT_EQ(run.found.at("home/early/..").inode, file);
    }
    EXPECT_TRUE(run.found.count("home/early"));
  }
}

TEST(Ext2QuickSearch, UnreadableInodeTableCostsTwoLogLinesAndTheWalkGoesOn) {
  testsupport::ProgramDirOverride programDir;
  const std::vector<uint8_t>& image = ext2test::LoadImage("ext2-128");
  // The last group's inode table starts at the first block past the device (still inside the
  // group's range, so the table passes its check).
  ext2test::ImageDevice device(image);
  for (uint32_t group : {0, 1, 3, 5, 7, 9, 25, 27}) device.Put((1024ull * group + 2) * 1024 + 39 * 32 + 8, 40960, 4);
  const SearchRun run = Search(device);
  EXPECT_TRUE(run.found.count("docs/old.txt"));
  const std::vector<std::string> lines = testsupport::ReadLines(programDir.file("Ext2Error.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "std::range_error");
  EXPECT_EQ(lines[1], "CExt2FileSystem::ReadBlocks");

  // A link planted at the log's name is not followed.
  const std::string victim = programDir.file("victim");
  testsupport::WriteFileText(victim, "untouched");
  unlink(programDir.file("Ext2Error.log").c_str());
  ASSERT_EQ(symlink(victim.c_str(), programDir.file("Ext2Error.log").c_str()), 0);
  ext2test::ImageDevice again(image);
  for (uint32_t group : {0, 1, 3, 5, 7, 9, 25, 27}) again.Put((1024ull * group + 2) * 1024 + 39 * 32 + 8, 40960, 4);
  Search(again);
  EXPECT_EQ(testsupport::ReadFileText(victim), "untouched");
}

// A folder whose blocks cannot be read is named by its path once the walk has placed every
// folder; one whose entry was in such a block too is named as the tree names it (by its inode
// number, at the root). The files of the others are found as before.
TEST(Ext2QuickSearch, FoldersWhoseBlocksCannotBeReadAreNamedOnce) {
  const std::vector<uint8_t>& image = ext2test::LoadImage("ext2-128");
  testsupport::MemDevice sound(image);
  CExt2FileSystem fs(&sound, 2);
  testsupport::MemDevice device(image);
  // docs (13) and docs/sub (14): every sector of their blocks fails.
  for (uint32_t n : {13u, 14u}) {
    CExt2Inode folder(&fs, n);
    CExt2BlockIterator it(&folder, 0);
    for (uint64_t i = 0; i < folder.GetBlockCount(); ++i) {
      it.Seek(i);
      const uint64_t first = fs.BlockToSector(it.GetBlockNumber());
      for (uint64_t s = first; s < first + fs.GetSuperBlock().GetSectorsPerBlock(); ++s) device.FailSector(s);
    }
  }
  GetUnreadFolders().Clear();
  const SearchRun run = Search(device);
  EXPECT_TRUE(run.found.count("trash/t1.txt"));
  const UnreadFolderList told = GetUnreadFolders().List();
  EXPECT_EQ(told.count, 2u);
  EXPECT_EQ(told.paths, (std::vector<std::string>{"/docs", "/Inode_e"}));
  // A second walk of the volume in the same scan tells them no more.
  Search(device);
  EXPECT_EQ(GetUnreadFolders().List().count, 2u);
  GetUnreadFolders().Clear();
}

// The live-inode walk (what files hold now, in a scan and in the settle of a loaded result) reads
// each map block once: twenty live files whose triple-indirect pointers name one forged tree
// (every entry of each level naming the one block below it) cost the tree's three reads, not
// the tree again for each file, and every block of it is held.
TEST(Ext2QuickSearch, TheLiveWalkReadsAMapBlockOncePerWalk) {
  // One group of 8192 1 KiB blocks: descriptors at block 2 (bitmaps 3 and 4, the inode table of
  // 2048 128-byte inodes from block 5), the tree at blocks 300 (TIND), 301, 302 and data 303.
  std::vector<uint8_t> image(8192 * 1024, 0);
  const std::vector<uint8_t> sb = ext2test::SuperBlock();
  std::copy(sb.begin(), sb.end(), image.begin() + 1024);
  PutLe(image, 2048 + 0, 3, 4);
  PutLe(image, 2048 + 4, 4, 4);
  PutLe(image, 2048 + 8, 5, 4);
  for (uint32_t map = 300; map < 303; ++map)
    for (size_t e = 0; e < 256; ++e) PutLe(image, map * 1024 + e * 4, map + 1, 4);
  for (uint32_t n = 12; n < 32; ++n) {
    const size_t at = 5 * 1024 + (n - 1) * 128;
    PutLe(image, at + 0, 0x81A4, 2);        // a regular file
    PutLe(image, at + 4, 1u << 30, 4);      // of 1 GiB
    PutLe(image, at + 26, 1, 2);            // linked
    PutLe(image, at + 28, 0x7FFFFFF0, 4);   // counting every block of the volume
    PutLe(image, at + 40 + 14 * 4, 300, 4); // its triple-indirect map
  }
  ext2test::ImageDevice device(image);
  CExt2FileSystem fs(&device, 2);
  device.reads = 0;
  const std::vector<bool> held = CExt2QuickSearch::LiveBlocksOf(&fs);
  ASSERT_EQ(held.size(), 8192u);
  for (uint32_t b = 300; b <= 303; ++b) EXPECT_TRUE(held[b]) << b;
  // The reserved inodes one by one, the inode table in one window, and the tree's three maps.
  EXPECT_LT(device.reads, 32u);
}
