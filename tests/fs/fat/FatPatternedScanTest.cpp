// Quick and complete scans of the damaged, patterned FAT volumes of make_patterned.sh: whatever
// the damage, a file counted recovered holds its own bytes, and every file the truth names is
// found where it lives (deleted 8.3 names with their case), with the result it names.
//   fat12_gone    deleted folders naming live folders' clusters
//   fat12_grown   a floppy's deleted folder that had grown into later clusters, apart: only a
//                 search of every sector meets the entries no chain reaches
//   fat16_shapes  lower-case deleted short names; a deleted folder naming a live subfolder that
//                 lies before its parent on the disk
//   fat32_shapes  the same folder damage; deleted files whose first clusters a new file took
//   fat32_root0/1 a boot sector (and backup) naming root cluster 0 or 1
//   fat32_claims  deleted files whose clusters other files claim: a live one inside a deleted
//                 file's span, deleted ones written into older deleted files' clusters
//   fat12_undel   a public undelete test's shape: guesses meeting recorded first clusters
//   fat16_clocks  files dated ahead or copied with old dates onto deleted files' clusters
//   fat16_live    live files inside deleted files' guesses: an old copy, one written again
//   fat32_wrapped a deleted file whose first piece runs to the volume's end
// FAT keeps no clock of its own and records only a file's first cluster: where guesses meet
// other files, or recorded clusters meet, the files are unsure, and no date settles it.
#include <gtest/gtest.h>

#include <string>

#include "fs/volume/FileSystems.h"
#include "fs/volume/VolumeAnalyzers.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/PatternedScan.h"

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

struct Image {
  const char* name;
  EFileSystemType type;  // for the quick scan
};

std::vector<uint8_t> ImageBytes(const Image& image) {
  return testsupport::ReadXzFile(FAT_FIXTURE_DIR "/" + std::string(image.name) + ".img.xz");
}

void ScanAndCheck(const Image& image, bool complete, std::vector<uint8_t> bytes = {}) {
  SCOPED_TRACE(std::string(image.name) + (complete ? " complete" : " quick"));
  testsupport::MemDevice device(bytes.empty() ? ImageBytes(image) : std::move(bytes));
  testsupport::PatternedScan scan(&device, complete, image.type);
  ASSERT_EQ(scan.Roots().size(), 1u);
  testsupport::ExpectPatternedResults(scan.RecoverFiles(),
                                      testsupport::ReadPatternTruth(FAT_FIXTURE_DIR "/" + std::string(image.name) + ".truth"),
                                      complete);
}

}  // namespace

TEST(FatPatternedScan, QuickScanCountsOnlyOwnBytesAndLosesNoSibling) {
  for (const Image& image : {Image{"fat12_gone", FS_FAT12}, Image{"fat12_grown", FS_FAT12},
                             Image{"fat16_shapes", FS_FAT16}, Image{"fat32_shapes", FS_FAT32},
                             Image{"fat32_claims", FS_FAT32}, Image{"fat12_undel", FS_FAT12},
                             Image{"fat16_clocks", FS_FAT16}, Image{"fat16_live", FS_FAT16},
                             Image{"fat32_wrapped", FS_FAT32}})
    ScanAndCheck(image, false);
}

TEST(FatPatternedScan, CompleteScanCountsOnlyOwnBytesAndLosesNoSibling) {
  for (const Image& image : {Image{"fat12_gone", FS_FAT12}, Image{"fat12_grown", FS_FAT12},
                             Image{"fat16_shapes", FS_FAT16}, Image{"fat32_shapes", FS_FAT32},
                             Image{"fat32_root0", FS_FAT32}, Image{"fat32_root1", FS_FAT32},
                             Image{"fat32_claims", FS_FAT32}, Image{"fat16_clocks", FS_FAT16},
                             Image{"fat16_live", FS_FAT16}, Image{"fat32_wrapped", FS_FAT32}})
    ScanAndCheck(image, true);
}

// The first FAT copy damaged, the second intact (fsck.fat: "FATs differ"): FAT16's first copy
// wiped past its media marks, FAT32's first sector of it (the root folder's chain and most
// files'). Both scans read the second copy's chains there: the same files, each its own bytes.
TEST(FatPatternedScan, ADamagedFirstFatCopyIsReadFromTheSecond) {
  for (const Image& image : {Image{"fat16_shapes", FS_FAT16}, Image{"fat32_shapes", FS_FAT32}}) {
    std::vector<uint8_t> bytes = ImageBytes(image);
    const size_t reserved = bytes[14] | bytes[15] << 8;
    const bool fat32 = image.type == FS_FAT32;
    const size_t perFat = fat32 ? (bytes[36] | bytes[37] << 8 | bytes[38] << 16) : (bytes[22] | bytes[23] << 8);
    ASSERT_EQ(bytes[16], 2);
    const size_t first = reserved * 512;
    std::fill(bytes.begin() + first + 8, bytes.begin() + first + (fat32 ? 512 : perFat * 512), 0);
    for (const bool complete : {false, true}) ScanAndCheck(image, complete, bytes);
  }
}
