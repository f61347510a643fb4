// Quick and complete scans of the patterned exFAT images of make_patterned.py: whatever the shape,
// a file counted recovered holds its own bytes, and every file the truth names is found where it
// lives, with the result it names.
//   cleared      deleted files whose FAT chains were cleared: read over the free clusters
//   claims       deleted files whose clusters other files claim: two read over each other's
//                (uncertain), one read past a live file's clusters (uncertain), fillers a later
//                deleted file was written over (overwritten where their first clusters are, the
//                guesses past them unsure)
//   clocks       a file dated ahead and a later copy dated back on its clusters: the creation
//                times order them; kept FAT chains are a guess past the first cluster
//   reserved     sets with the reserved bytes Windows writes; bad sets, each before good siblings
//   heapshift    two folders edited to point at their parents' clusters, boot sector intact
//   badnames     deleted names with '/' and control characters among their siblings
//   overwritten  free space filled by a new file after five deletes
//   phantom(2)   volumes at 1 MiB (and 20 MiB) of a disk without partition table
//   valid        files whose valid data length lies below their size: zeros past it, as the
//                drivers read them, whatever their clusters hold there; a deleted one whose
//                clusters past it a newer file took loses nothing
//   nofat-live, nofat-del  a live file in two pieces whose stream says it has no FAT chain (a
//                driver's fault), its claimed run reaching into a live or a deleted file: the
//                boot sector's geometry stands, the file is read along its FAT chain, and the
//                other file keeps its own; nofat-ctl the same without the flag
//   badsum       deleted sets whose checksum fails, their stream and names whole: offered,
//                one with a valid length past its size damaged
//   overlong     live files whose lengths run past their clusters: not found in full; two
//                live files cross-linked on one first cluster: both unsure
//   crossdir     the same cross-link between two folders
//   witness      a bitmap that disagrees with the entries: a deleted file's bits set again with
//                no entry naming them take nothing from it (its bytes come back, doubted), and a
//                live file's bits cleared leave its clusters its own (the deleted file under it
//                fails)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ScanResultContents.h"
#include "engine/TreeClaims.h"
#include "fs/volume/FileSystems.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/MemRSData.h"
#include "tests/support/PatternedScan.h"

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

const std::string kDir = std::string(SELVO_FIXTURES_DIR) + "/exfat/";

void ScanAndCheck(const std::string& image, bool complete) {
  SCOPED_TRACE(image + (complete ? " complete" : " quick"));
  testsupport::MemDevice device(testsupport::ReadXzFile(kDir + image + ".img.xz"));
  // Every file system of the disk is kept: a second volume, or a phantom, shows.
  testsupport::PatternedScan scan(&device, complete, FS_EXFAT, 1);
  testsupport::ExpectPatternedResults(scan.RecoverFiles(), testsupport::ReadPatternTruth(kDir + image + ".truth"), complete);
}

const char* const kImages[] = {"cleared",  "claims",      "clocks",  "reserved", "heapshift",
                               "badnames", "overwritten", "phantom", "phantom2", "valid",
                               "nofat-live", "nofat-del", "nofat-ctl", "badsum", "overlong", "crossdir", "witness"};

}  // namespace

TEST(ExFatPatternedScan, QuickScanCountsOnlyOwnBytesAndLosesNoSibling) {
  for (const char* image : kImages) ScanAndCheck(image, false);
}

TEST(ExFatPatternedScan, CompleteScanCountsOnlyOwnBytesAndLosesNoSibling) {
  for (const char* image : kImages) ScanAndCheck(image, true);
}

// A saved result loaded again is settled against the volume as it is now: where the bitmap
// disagrees with the entries, it says what a fresh scan says.
TEST(ExFatPatternedScan, ALoadedResultSettlesAsAFreshScan) {
  const auto truth = testsupport::ReadPatternTruth(kDir + "witness.truth");
  for (const bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "complete" : "quick");
    testsupport::MemDevice device(testsupport::ReadXzFile(kDir + "witness.img.xz"));
    testsupport::PatternedScan scan(&device, complete, FS_EXFAT, 1);
    ASSERT_NO_FATAL_FAILURE(testsupport::ExpectLoadedResultSaysTheSame(scan, &device, truth, complete));
  }
}

// A result saved while y.bin's entry named no cluster yet (x.bin's clusters free then, x.bin read
// whole), loaded once it names them with their bits cleared: the live entry takes them, whatever
// the bitmap says, and x.bin is overwritten, as a fresh scan says.
TEST(ExFatPatternedScan, ALoadedResultLosesClustersALiveEntryNamesWithTheirBitsCleared) {
  auto deleted = testsupport::ReadPatternTruth(kDir + "witness.truth");
  std::erase_if(deleted, [](const testsupport::PatternTruthRow& r) { return r.quick == "-"; });
  ASSERT_FALSE(deleted.empty());
  for (const bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "complete" : "quick");
    testsupport::MemDevice device(testsupport::ReadXzFile(kDir + "witness.img.xz"));
    std::vector<uint8_t>& bytes = device.Bytes();
    // y.bin's set: the file entry (0x85; secondary count at 1, set checksum (u16) at 2), the
    // stream entry (0xC0; valid length (u64) at 8, first cluster (u32) at 20, length (u64) at
    // 24) and the name entry (0xC1) whose name, in UTF-16 from byte 2, is "y.bin".
    const std::u16string wide = u"y.bin";
    const std::string name(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    size_t set = std::string::npos;
    for (size_t at = 0; (at = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find(name, at)) !=
                        std::string_view::npos;
         ++at)
      if (at % 32 == 2 && at >= 66 && bytes[at - 2] == 0xC1 && bytes[at - 34] == 0xC0 && bytes[at - 66] == 0x85) set = at - 66;
    ASSERT_NE(set, std::string::npos);
    const size_t length = (size_t{bytes[set + 1]} + 1) * 32;
    const std::vector<uint8_t> entries(bytes.begin() + static_cast<ptrdiff_t>(set),
                                       bytes.begin() + static_cast<ptrdiff_t>(set + length));
    std::fill(bytes.begin() + static_cast<ptrdiff_t>(set + 32 + 8), bytes.begin() + static_cast<ptrdiff_t>(set + 64), 0);
    uint16_t sum = 0;
    for (size_t i = 0; i < length; ++i)
      if (i != 2 && i != 3) sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + bytes[set + i]);
    bytes[set + 2] = static_cast<uint8_t>(sum);
    bytes[set + 3] = static_cast<uint8_t>(sum >> 8);
    testsupport::PatternedScan scan(&device, complete, FS_EXFAT, 1);
    // Nothing names its clusters yet: the scan reads them as x.bin's.
    std::vector<testsupport::PatternedFile> before = scan.RecoverFiles();
    const auto x = std::find_if(before.begin(), before.end(), [](const auto& f) { return f.name == "x.bin"; });
    ASSERT_NE(x, before.end());
    EXPECT_FALSE(x->status & (FILE_STATUS_OVERWRITTEN | FILE_STATUS_UNCERTAIN));
    testsupport::MemRSData saved;
    ASSERT_TRUE(SaveFileTrees(scan.Roots(), &saved, nullptr));
    std::copy(entries.begin(), entries.end(), bytes.begin() + static_cast<ptrdiff_t>(set));
    const testsupport::LoadedTrees loaded(saved, &device);
    ASSERT_TRUE(loaded.Loaded());
    // The deleted files only: y.bin was saved naming no cluster.
    std::vector<testsupport::PatternedFile> files = scan.RecoverFiles(loaded.Roots());
    std::erase_if(files, [&](const testsupport::PatternedFile& f) {
      return std::none_of(deleted.begin(), deleted.end(), [&](const auto& r) { return r.path == f.path; });
    });
    testsupport::ExpectPatternedResults(files, deleted, complete);
  }
}
