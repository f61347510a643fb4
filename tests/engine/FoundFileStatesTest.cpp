// The state the list, its State tab and the preview pane show of a found file before anything
// is recovered (model/FoundFileState.h) is what the recovery counts after, for the shapes whose
// state only the scan can know: a record failing its checksum, cross-links, a delete cut short,
// bytes past a valid length, a guess meeting clusters held now or running out. The committed
// patterned fixtures hold them (their scripts say how each was made); every file of each scan is
// also checked against its truth listing by the per-family patterned tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/FileDataWriter.h"
#include "fs/volume/FileSystems.h"
#include "model/FoundFileState.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/PatternedScan.h"

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

struct Row {
  const char* what;
  const char* image;  // below tests/fixtures
  EFileSystemType type;
  const char* path;  // below the volume's root
  FileDoubt quick, complete;
  bool inQuick = true;  // the quick scan lists deleted files only
};

}  // namespace

TEST(FoundFileStates, WhatTheListSaysBeforeIsWhatTheRecoveryCountsAfter) {
  using D = FileDoubt;
  const Row rows[] = {
      {"exFAT set with only its checksum spoiled", "exfat/badsum", FS_EXFAT, "spoiled.bin", D::FailedChecksum,
       D::FailedChecksum},
      {"exFAT set whose first cluster changed after its checksum", "exfat/badsum", FS_EXFAT, "moved.bin",
       D::FailedChecksum, D::FailedChecksum},
      {"FAT cross-link, the file whose bytes lie there", "fat/fat16_cross", FS_FAT16, "ONE/a.bin", D::None,
       D::SharedClusters, false},
      {"FAT cross-link, the file whose bytes were never written", "fat/fat16_cross", FS_FAT16, "TWO/b.bin", D::None,
       D::SharedClusters, false},
      {"FAT cross-link in a root-only volume", "fat/fat16_rootonly", FS_FAT16, "b.bin", D::None, D::SharedClusters,
       false},
      {"exFAT cross-link across folders", "exfat/crossdir", FS_EXFAT, "right/yb.bin", D::None, D::SharedClusters,
       false},
      {"FAT delete cut short: its whole chain", "fat/fat16_left", FS_FAT16, "LEFT/#a.bin", D::None, D::None},
      {"FAT delete cut short in a root-only volume", "fat/fat16_rootonly", FS_FAT16, "#.bin", D::None, D::None},
      {"exFAT live file short of its valid length", "exfat/valid", FS_EXFAT, "pre_live.bin", D::None, D::None, false},
      {"exFAT deleted file short of its valid length", "exfat/valid", FS_EXFAT, "pre_del.bin", D::None, D::None},
      {"FAT deleted file whose guess meets clusters held now", "fat/fat16_live", FS_FAT16, "AROUND/#_a.bin",
       D::SharedClusters, D::SharedClusters},
      {"FAT deleted file whose guess runs out at the volume's end", "fat/fat32_wrapped", FS_FAT32, "WRAP/#rap.bin",
       D::NotFoundInFull, D::NotFoundInFull},
  };
  for (const Row& row : rows) {
    for (const bool complete : {false, true}) {
      if (!complete && !row.inQuick) continue;
      SCOPED_TRACE(std::string(row.what) + (complete ? ", complete scan" : ", quick scan"));
      testsupport::MemDevice device(
          testsupport::ReadXzFile(std::string(SELVO_FIXTURES_DIR) + "/" + row.image + ".img.xz"));
      testsupport::PatternedScan scan(&device, complete, row.type);
      const std::vector<testsupport::PatternedFile> files = scan.RecoverFiles();
      const testsupport::PatternedFile* file = nullptr;
      for (const testsupport::PatternedFile& f : files)
        if (f.path == row.path) file = &f;
      ASSERT_NE(file, nullptr) << row.path << " was not found";
      const FileDoubt want = complete ? row.complete : row.quick;
      EXPECT_EQ(file->before.doubt, want) << "listed before its recovery";
      EXPECT_EQ(file->before.verdict, VerdictOf(want));
      EXPECT_EQ(file->result == RECOVER_OK, want == FileDoubt::None);
      EXPECT_EQ(file->cause, RecoverCauseOf(file->before, false)) << "the recovery's cause";
      EXPECT_TRUE(file->after == file->before) << "listed after its recovery";
    }
  }
}
