// The deleted-file search over the fixture images and over hostile variants of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <thread>

#include "model/DataRunList.h"
#include "fs/fat/FATDBR.h"
#include "fs/fat/FATFileProperties.h"
#include "fs/fat/FATQuickSearch.h"
#include "storage/BasicPartitionDevice.h"
#include "tests/support/FatTestImages.h"
#include "tests/support/FatWalkSupport.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/MemDevice.h"
#include "tests/support/ScriptedProgress.h"
#include "tests/support/TempDir.h"

using namespace fattest;
using testsupport::RecordingTreeBuilder;
using testsupport::MemDevice;
using testsupport::ScriptedProgress;

namespace {

// The FAT properties kind, as the file system's registry entry registers it at start.
[[maybe_unused]] const bool kFatKindRegistered = (RegisterFatPropertiesKind(), true);

struct Image {
  const char* name;
  int sectorSize;
  uint64_t window;  // partition start, 0 for a bare volume
  const char* rootName;
};

// An image prints as its name. CTest's test discovery puts this text in place of the index of
// GoogleTest's name, so the CTest names read ".../fat32" and stay the same from build to build
// (with a generated GoogleTest name it keeps the whole printed value, raw bytes and all).
void PrintTo(const Image& image, std::ostream* os) { *os << image.name; }

const Image kImages[] = {
    {"fat12", 512, 0, "FAT12"},
    {"fat16", 512, 0, "FAT16"},
    {"fat16_4k", 4096, 0, "FAT16K"},
    {"fat32", 512, 2048, "FAT32"},
};

// A search over one image; bRevise off unless asked, so that the listing of an intact volume
// is exact.
struct SearchRun {
  explicit SearchRun(const Image& image, std::vector<uint8_t> bytes = {}) {
    if (bytes.empty()) bytes = LoadImage(image.name);
    mem = std::make_unique<MemDevice>(std::move(bytes), image.sectorSize);
    if (image.window) {
      window = std::make_unique<CBasicPartitionDevice>(mem.get(), image.window, mem->GetTotalSectors() - image.window);
    }
    search.reset(CreateFATQuickSearch());
    search->SetTreeBuilder(&builder);
  }
  IStorageDevice* Volume() { return window ? static_cast<IStorageDevice*>(window.get()) : mem.get(); }
  int Go() { return search->Search(Volume(), &progress); }

  std::unique_ptr<MemDevice> mem;
  std::unique_ptr<CBasicPartitionDevice> window;
  std::unique_ptr<CFATQuickSearch> search;
  RecordingTreeBuilder builder;
  ScriptedProgress progress;
};

void SetRevise(testsupport::ProgramDirOverride& dir, int on) {
  std::ofstream(dir.file("Config.dat")) << "[register]\nbRevise=" << on << "\n";
}

}  // namespace

class FatQuickSearchImages : public ::testing::TestWithParam<Image> {};

TEST_P(FatQuickSearchImages, ListsWhatTheListingSays) {
  testsupport::ProgramDirOverride programDir;
  SetRevise(programDir, 0);
  const Image& image = GetParam();
  SearchRun run(image);
  ASSERT_EQ(run.Go(), 0);
  ASSERT_EQ(run.builder.Roots().size(), 1u);
  EXPECT_STREQ(run.builder.Roots()[0]->GetProperties()->GetName(), image.rootName);
  auto found = run.builder.ByPath();
  auto& record = run.search->Partition();
  const uint32_t fatBits = image.window ? (4 | 8) : (1 | 2);
  EXPECT_EQ(record.GetFlags(), fatBits | 64u | 128u);

  for (const ListingRow& row : LoadListing(image.name)) {
    SCOPED_TRACE(row.path);
    auto it = found.find(row.path);
    ASSERT_NE(it, found.end());
    IFileProperties* p = it->second->GetProperties();
    EXPECT_EQ(p->GetStatusFlags(), row.status);
    EXPECT_EQ(static_cast<uint64_t>(p->GetFileSize()), row.size);
    uint64_t m = 0, c = 0, a = 0;
    p->GetModificationTime(&m);
    p->GetCreationTime(&c);
    p->GetAccessTime(&a);
    if (row.mtime != "-") {
      EXPECT_EQ(FileTimeText(m), row.mtime);
      EXPECT_EQ(FileTimeText(c), row.mtime);
      EXPECT_EQ(FileTimeText(a), row.mtime.substr(0, 10) + " 00:00:00");
    }
    if (row.sha != "-" && row.contiguous) {
      auto bytes = ReadThroughRuns(run.Volume(), it->second, record.DataStartSector, record.SectorsPerCluster);
      EXPECT_EQ(Sha256(bytes), row.sha);
    }
    found.erase(it);
  }
  // Nothing else: no live file of a live folder, no deleted empty file.
  for (auto& [path, node] : found) ADD_FAILURE() << "unexpected " << path;
  for (const auto& f : run.builder.FoundFiles()) EXPECT_EQ(f.family, 0);
}

INSTANTIATE_TEST_SUITE_P(Images, FatQuickSearchImages, ::testing::ValuesIn(kImages));

// A volume's folder bears the label its root directory gives it, as the volume is called
// everywhere else; with no live label entry it bears the file system's name.
TEST(FatQuickSearchRootName, IsTheLabelOfTheRootDirectory) {
  const Image& image = kImages[2];  // fat16_4k, labelled FAT16K
  const std::vector<uint8_t> intact = LoadImage(image.name);
  size_t entry = 0;
  for (size_t pos = 0; pos + 32 <= intact.size(); pos += 32) {
    if (std::equal(intact.begin() + pos, intact.begin() + pos + 11, "FAT16K     ") && intact[pos + 11] == 0x08) {
      entry = pos;
      break;
    }
  }
  ASSERT_NE(entry, 0u) << "no label entry in the root directory";
  const struct {
    const char* what;
    uint8_t firstByte;
    const char* rootName;
  } cases[] = {
      {"live label", 'F', "FAT16K"},
      {"deleted label", 0xE5, "FAT16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ProgramDirOverride programDir;
    SetRevise(programDir, 0);
    std::vector<uint8_t> bytes = intact;
    bytes[entry] = c.firstByte;
    SearchRun run(image, std::move(bytes));
    ASSERT_EQ(run.Go(), 0);
    ASSERT_EQ(run.builder.Roots().size(), 1u);
    EXPECT_STREQ(run.builder.Roots()[0]->GetProperties()->GetName(), c.rootName);
  }
}
