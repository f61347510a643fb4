// Whole deleted-file scans of the FAT fixture images through the scan driver, the deleted-file
// controller, the FAT quick search and the tree builder, then recovery of what was found.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "engine/FileRecoverer.h"
#include "engine/RecoveryGraph.h"
#include "fs/fat/FATDataRunList.h"
#include "fs/fat/FATFileProperties.h"
#include "fs/volume/FileSystems.h"
#include "tests/support/FatTestImages.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "fs/volume/VolumeAnalyzers.h"
#include "storage/BasicPartitionDevice.h"
#include "storage/ScanTarget.h"
#include "tests/support/FatWalkSupport.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestScanDriver.h"
#include "tests/support/NodePath.h"
#include "tests/support/QuietRecoverCallback.h"

using namespace fattest;
using testsupport::MemDevice;
using testsupport::PathOf;

namespace {

// Every file system in the registry, as the program installs them at start.
[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

using Callback = testsupport::QuietRecoverCallback;

struct Image {
  const char* name;
  int sectorSize;
  uint64_t window;
  EFileSystemType type;
  const char* root;
};

// An image prints as its name. CTest's test discovery puts this text in place of the index of
// GoogleTest's name, so the CTest names read ".../fat32" and stay the same from build to build
// (with a generated GoogleTest name it keeps the whole printed value, raw bytes and all).
void PrintTo(const Image& image, std::ostream* os) { *os << image.name; }

class FatEndToEnd : public ::testing::TestWithParam<Image> {
 protected:
  void Scan(IStorageDevice* volume, EFileSystemType type) {
    target_.Device = volume;
    target_.FileSystemType = type;
    target_.SetLabel("Data");
    driver_.graph.SelectPartition(nullptr);
    driver_.graph.SelectPartition(&target_);
    ASSERT_TRUE(driver_.ScanToTheEnd(0));
  }

  CDiskVolumeInfo target_;
  testsupport::TestScanDriver driver_;
};

time_t UtcSeconds(const std::string& text) {
  std::tm tm{};
  strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  return timegm(&tm);
}

}  // namespace

TEST_P(FatEndToEnd, ScanListsTheDeletedEntriesAndRecoversThem) {
  const Image& image = GetParam();
  MemDevice mem(LoadImage(image.name), image.sectorSize);
  std::unique_ptr<CBasicPartitionDevice> window;
  IStorageDevice* volume = &mem;
  if (image.window) {
    window = std::make_unique<CBasicPartitionDevice>(&mem, image.window, mem.GetTotalSectors() - image.window);
    volume = window.get();
  }
  Scan(volume, image.type);

  auto roots = driver_.tree.Roots();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_STREQ(roots[0]->GetProperties()->GetName(), image.root);

  // Expected: every deleted entry (status 1, or 3 where it is uncertain) and the live folders on
  // the way to one.
  std::map<std::string, ListingRow> expected;
  const auto rows = LoadListing(image.name);
  for (const auto& r : rows)
    if (r.status & 1) expected[r.path] = r;
  for (const auto& r : rows) {
    if (r.status != 0) continue;
    for (const auto& [path, row] : expected)
      if ((row.status & 1) && path.rfind(r.path + "/", 0) == 0) {
        expected[r.path] = r;
        break;
      }
  }
  std::map<std::string, CFileNode*> got;
  for (CFileNode* n : driver_.tree.ReceivedNodes()) got[PathOf(n)] = n;
  std::set<std::string> wanted, have;
  for (auto& [p, r] : expected) wanted.insert(p);
  for (auto& [p, n] : got) have.insert(p);
  EXPECT_EQ(have, wanted);
  for (auto& [path, row] : expected) {
    if (!got.count(path)) continue;
    IFileProperties* p = got[path]->GetProperties();
    EXPECT_EQ(p->GetStatusFlags(), row.status) << path;
    EXPECT_EQ(static_cast<uint64_t>(p->GetFileSize()), row.size) << path;
  }

  // Recovery of the checked tree: contiguous files byte-exact, the others at their size, each
  // with its modification time.
  testsupport::TempDir dest;
  Callback cb;
  CFileRecoverer writer;
  char out[600] = {};
  ASSERT_EQ(writer.RecoverTree(&cb, volume, roots[0], dest.path().c_str(), out, sizeof out), RECOVER_OK);
  const std::string base = out;
  for (auto& [path, row] : expected) {
    if (row.sha == "-") continue;
    SCOPED_TRACE(path);
    const std::string file = base + "/" + path;
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), row.size);
    EXPECT_EQ(st.st_mtim.tv_sec, UtcSeconds(row.mtime));
    if (row.contiguous) {
      EXPECT_EQ(testsupport::Sha256OfFile(file), row.sha);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Images, FatEndToEnd,
                         ::testing::Values(Image{"fat12", 512, 0, FS_FAT12, "FAT12"},
                                           Image{"fat16", 512, 0, FS_FAT16, "FAT16"},
                                           Image{"fat16_4k", 4096, 0, FS_FAT16, "FAT16K"},
                                           Image{"fat32", 512, 2048, FS_FAT32, "FAT32"}));

// The same clock reading means another instant in another zone: the times on disk are local.
TEST(FatEndToEndZone, CentralEuropeanTimeShiftsTheRecoveredTimes) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  testsupport::TestScanDriver driver;
  MemDevice mem(LoadImage("fat16"));
  CDiskVolumeInfo target;
  target.Device = &mem;
  target.FileSystemType = FS_FAT16;
  driver.graph.SelectPartition(&target);
  ASSERT_TRUE(driver.ScanToTheEnd(0));
  ASSERT_EQ(driver.tree.Roots().size(), 1u);
  testsupport::TempDir dest;
  Callback cb;
  CFileRecoverer writer;
  char out[600] = {};
  ASSERT_EQ(writer.RecoverTree(&cb, &mem, driver.tree.Roots()[0], dest.path().c_str(), out, sizeof out), RECOVER_OK);
  struct stat st;
  ASSERT_EQ(stat((std::string(out) + "/Docs/Quarterly report 2023.xlsx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, UtcSeconds("2021-06-15 08:20:30"));  // summer: UTC+2
  ASSERT_EQ(stat((std::string(out) + "/Docs/Nested/Deeper/Ünïcödé résumé 😀.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, UtcSeconds("2020-02-29 22:59:58"));  // winter: UTC+1
  setenv("TZ", "UTC", 1);
  tzset();
}

// Long names from disk that would leave the chosen folder or break a path stay inside it.
namespace {
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

TEST(FatEndToEndNames, HostileLongNamesLandInsideTheFolder) {
  RegisterFatPropertiesKind();
  MemDevice device(MemDevice::Stamped(64));
  CFileSystemNode* root = NewFileSystemNode();
  root->SetFileSystemInfo(0, 1);
  root->SetFileSystemType(FS_FAT16);
  root->SetProperties(root->CreateFileSystemProperties());
  const std::pair<std::u16string, const char*> names[] = {{u"..", "NAME    TXT"},
                                                           {u"a\x01" u"b.txt", "AB~1    TXT"},
                                                           {std::u16string(255, u'n'), "NNNNNN~1   "},
                                                           {u"../../escape.txt", "ESCAPE~1TXT"}};
  int cluster = 10;
  for (const auto& [name, name83] : names) {
    std::vector<uint8_t> slots = fattest::MakeLongName(name, true, name83);
    fattest::Entry e;
    e.name83 = name83;
    e.deleted = true;
    e.cluster = static_cast<uint32_t>(cluster);
    e.size = 100;
    fattest::Append(slots, fattest::MakeEntry(e));
    CFATFileProperties* p = CreateFATFilePropertiesFromEntries(slots.data(), slots.size());
    ASSERT_NE(p, nullptr);
    auto* runs = new CFATDataRunList();
    runs->AddRun({cluster - 2, 1});
    p->SetDataRuns(runs);
    CFileNode* n = NewFileNode();
    n->SetProperties(p);
    root->AddChild(n);
    ++cluster;
  }
  testsupport::TempDir parent;
  const std::string chosen = parent.file("chosen");
  Callback cb;
  CFileRecoverer writer;
  char out[600] = {};
  writer.RecoverTree(&cb, &device, root, chosen.c_str(), out, sizeof out);
  // Everything written lies under the chosen folder; nothing beside it.
  size_t files = 0;
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    for (const auto& name : ListDir(dir)) {
      struct stat st;
      std::string p = dir + "/" + name;
      ASSERT_EQ(lstat(p.c_str(), &st), 0);
      if (S_ISDIR(st.st_mode)) {
        walk(p);
      } else {
        ++files;
      }
    }
  };
  walk(chosen);
  EXPECT_EQ(files, 4u);
  EXPECT_EQ(ListDir(parent.path()), std::vector<std::string>{"chosen"});
  DeleteFileTree(root);
}
