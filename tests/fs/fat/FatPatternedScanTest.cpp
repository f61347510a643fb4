// Quick and complete scans of the damaged, patterned FAT volumes of make_patterned.sh: whatever
// the damage, a file counted recovered holds its own bytes, and every file the truth names is
// found where it lives (deleted 8.3 names with their case), with the result it names; the same
// again once the result is saved, loaded and settled against the unchanged volume.
//   fat12_gone    deleted folders naming live folders' clusters
//   fat12_grown   a floppy's deleted folder that had grown into later clusters, apart: the
//                 entries no chain reaches are met by the complete search of every sector and
//                 by the quick walk's read of the free clusters after the folder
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
//   fat16_copies  a deletion cut off between the FAT copies; copies damaged in different places
//   fat32_mirror  mirroring off, the second copy the FAT, the first stale
//   fat16_overlong a live file whose size runs past its chain: short of its size, never ok
//   fat16_gens    two deleted generations in holes between live files, a new file over the
//                 second's first clusters: where the second's guess meets the first, unsure
//   fat16_left    a deleted file whose chain a delete cut short left whole: read along it;
//                 one whose first cluster a live file starts on: overwritten
//   fat16_cross   two live files in two folders naming one first cluster: both unsure, the
//                 one whose bytes lie there keeps them
//   fat16_rootonly the same cross-link, and a deleted file whose chain a delete cut short left
//                 whole, in the root folder of a volume with no other folder
//   fat16_camera  a camera's card: a deleted photo alone in free clusters comes back whole; one
//                 another deleted photo's guess runs over is unsure, as that one is
//   fat12_unclean, fat16_unclean, fat32_unclean (make_unclean.sh) a deleted intact file, two live
//                 files woven into each other, a deleted file a copy cut by a power cut took:
//                 patched below as a stick pulled out without eject leaves them
// FAT keeps no clock of its own and records only a file's first cluster: where guesses meet
// other files, or recorded clusters meet, the files are unsure, and no date settles it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/ScanResultContents.h"
#include "engine/TreeClaims.h"
#include "fs/volume/FileSystems.h"
#include "fs/volume/VolumeAnalyzers.h"
#include "model/DataRunList.h"
#include "model/JournalNotes.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/MemRSData.h"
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

void ScanAndCheck(const Image& image, bool complete, std::vector<uint8_t> bytes = {},
                  std::vector<testsupport::PatternTruthRow> truth = {}) {
  SCOPED_TRACE(std::string(image.name) + (complete ? " complete" : " quick"));
  testsupport::MemDevice device(bytes.empty() ? ImageBytes(image) : std::move(bytes));
  testsupport::PatternedScan scan(&device, complete, image.type);
  ASSERT_EQ(scan.Roots().size(), 1u);
  if (truth.empty()) truth = testsupport::ReadPatternTruth(FAT_FIXTURE_DIR "/" + std::string(image.name) + ".truth");
  testsupport::ExpectPatternedResults(scan.RecoverFiles(), truth, complete);
  // Saved, loaded and settled against the volume again, as a loaded result is before it is
  // recovered: the volume has not changed, and every file comes back as the scan gave it.
  SCOPED_TRACE("saved and loaded");
  testsupport::MemRSData saved;
  ASSERT_TRUE(SaveFileTrees(scan.Roots(), &saved, nullptr));
  const testsupport::LoadedTrees loaded(saved, &device);
  ASSERT_TRUE(loaded.Loaded());
  testsupport::ExpectPatternedResults(scan.RecoverFiles(loaded.Roots()), truth, complete);
}

}  // namespace

TEST(FatPatternedScan, QuickScanCountsOnlyOwnBytesAndLosesNoSibling) {
  for (const Image& image : {Image{"fat12_gone", FS_FAT12}, Image{"fat12_grown", FS_FAT12},
                             Image{"fat16_shapes", FS_FAT16}, Image{"fat32_shapes", FS_FAT32},
                             Image{"fat32_claims", FS_FAT32}, Image{"fat12_undel", FS_FAT12},
                             Image{"fat16_clocks", FS_FAT16}, Image{"fat16_live", FS_FAT16},
                             Image{"fat32_wrapped", FS_FAT32}, Image{"fat16_copies", FS_FAT16},
                             Image{"fat32_mirror", FS_FAT32}, Image{"fat16_gens", FS_FAT16},
                             Image{"fat16_left", FS_FAT16}, Image{"fat16_rootonly", FS_FAT16},
                             Image{"fat16_camera", FS_FAT16}})
    ScanAndCheck(image, false);
}

TEST(FatPatternedScan, CompleteScanCountsOnlyOwnBytesAndLosesNoSibling) {
  for (const Image& image : {Image{"fat12_gone", FS_FAT12}, Image{"fat12_grown", FS_FAT12},
                             Image{"fat16_shapes", FS_FAT16}, Image{"fat32_shapes", FS_FAT32},
                             Image{"fat32_root0", FS_FAT32}, Image{"fat32_root1", FS_FAT32},
                             Image{"fat32_claims", FS_FAT32}, Image{"fat16_clocks", FS_FAT16},
                             Image{"fat16_live", FS_FAT16}, Image{"fat32_wrapped", FS_FAT32},
                             Image{"fat16_copies", FS_FAT16}, Image{"fat32_mirror", FS_FAT32},
                             Image{"fat16_overlong", FS_FAT16}, Image{"fat16_gens", FS_FAT16},
                             Image{"fat16_cross", FS_FAT16}, Image{"fat16_rootonly", FS_FAT16},
                             Image{"fat16_left", FS_FAT16}, Image{"fat16_camera", FS_FAT16}})
    ScanAndCheck(image, true);
}

// The first FAT copy damaged, the second intact (fsck.fat: "FATs differ"): FAT16's first copy
// wiped past its media marks, FAT32's first sector of it (the root folder's chain and most
// files'). The first copy is the FAT: live files whose chains start where it reads free follow
// the second's, and come back whole; where the second holds clusters the first reads free,
// nothing tells a lost stretch from a deletion cut off between the copies, so deleted files
// read there are unsure, never counted whole with bytes not their own.
TEST(FatPatternedScan, ADamagedFirstFatCopyIsReadFromTheSecond) {
  for (const Image& image : {Image{"fat16_shapes", FS_FAT16}, Image{"fat32_shapes", FS_FAT32}}) {
    std::vector<uint8_t> bytes = ImageBytes(image);
    const size_t reserved = bytes[14] | bytes[15] << 8;
    const bool fat32 = image.type == FS_FAT32;
    const size_t perFat = fat32 ? (bytes[36] | bytes[37] << 8 | bytes[38] << 16) : (bytes[22] | bytes[23] << 8);
    ASSERT_EQ(bytes[16], 2);
    const size_t first = reserved * 512;
    std::fill(bytes.begin() + first + 8, bytes.begin() + first + (fat32 ? 512 : perFat * 512), 0);
    std::vector<testsupport::PatternTruthRow> truth =
        testsupport::ReadPatternTruth(FAT_FIXTURE_DIR "/" + std::string(image.name) + ".truth");
    for (testsupport::PatternTruthRow& row : truth) {
      // Deleted files (their names begin with '#'): found, ok only with their own bytes.
      if (row.path.find('#') != std::string::npos) row.quick = row.complete = "found";
    }
    for (const bool complete : {false, true}) ScanAndCheck(image, complete, bytes, truth);
  }
}

// fat16_copies with its FAT copies damaged further: each copy is read only where the other is
// damaged, entry by entry; where neither holds a chain, the file ends there, partial "damaged",
// never read on over its neighbour. The deleted gone.bin, freed in the first copy only, comes
// back with its own bytes whatever the second holds, never overwritten.
TEST(FatPatternedScan, FatCopiesAreReadEntryByEntryWhereDamaged) {
  const Image image{"fat16_copies", FS_FAT16};
  const std::vector<uint8_t> made = ImageBytes(image);
  const size_t reserved = made[14] | made[15] << 8, perFat = made[22] | made[23] << 8;
  // Zeros over entries [from, to) of copy k.
  const auto zero = [&](std::vector<uint8_t>& b, int k, size_t from, size_t to) {
    const size_t at = reserved * 512 + k * perFat * 512;
    std::fill(b.begin() + at + 2 * from, b.begin() + at + 2 * to, 0);
  };
  using Rows = std::vector<testsupport::PatternTruthRow>;
  const testsupport::PatternTruthRow gone{"GONE/#one.bin", "gone.bin", 10190, "partial:uncertain:exact",
                                          "partial:uncertain:exact"};
  const Rows whole = {{"KEEP/frag.bin", "frag.bin", 3996, "-", "ok"}, {"KEEP/near.bin", "near.bin", 3052, "-", "ok"}, gone};
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    Rows truth;
  };
  const Case cases[] = {
      {"the first's second sector and the second's first zeroed",
       [&](auto& b) { zero(b, 0, 256, 512), zero(b, 1, 2, 256); }, whole},
      {"the halves of one sector zeroed, one in each copy", [&](auto& b) { zero(b, 0, 256, 384), zero(b, 1, 384, 512); },
       whole},
      {"the same stretch zeroed in both",
       [&](auto& b) { zero(b, 0, 384, 512), zero(b, 1, 384, 512); },
       {{"KEEP/frag.bin", "frag.bin", 3996, "-", "partial:damaged"},
        {"KEEP/near.bin", "near.bin", 3052, "-", "partial:damaged"},
        gone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = made;
    c.damage(bytes);
    for (const bool complete : {false, true}) ScanAndCheck(image, complete, bytes, c.truth);
  }
}

// A result saved before the FAT gave a deleted file's second cluster to a chain no entry names
// (a crash before a new file's entry was written), loaded once it does: the FAT alone takes
// nothing from the file, which comes back with all its bytes, doubted.
TEST(FatPatternedScan, ALoadedResultDoubtsAFileWhereTheFatAloneHoldsAClusterOfIt) {
  auto truth = testsupport::ReadPatternTruth(FAT_FIXTURE_DIR "/fat16_gens.truth");
  std::erase_if(truth, [](const testsupport::PatternTruthRow& r) { return r.path != "HOLES/#5.bin"; });
  ASSERT_EQ(truth.size(), 1u);
  truth[0].quick = truth[0].complete = "partial:uncertain:exact";
  for (const bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "complete" : "quick");
    testsupport::MemDevice device(ImageBytes(Image{"fat16_gens", FS_FAT16}));
    testsupport::PatternedScan scan(&device, complete, FS_FAT16);
    testsupport::MemRSData saved;
    ASSERT_TRUE(SaveFileTrees(scan.Roots(), &saved, nullptr));
    // The file's second cluster, as the scan read it (runs count from cluster 2).
    int64_t second = -1;
    std::function<void(CFileNode*)> find = [&](CFileNode* dir) {
      for (CFileNode* c = dir->GetFirstChild(); c; c = c->GetNextSibling()) {
        IFileProperties* p = c->GetProperties();
        if (p && p->GetName() && std::string(p->GetName()) == "#5.bin") {
          std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
          int64_t offset = 0;
          for (const CDataRun& r : runs->Runs()) {
            if (offset + r.Length > 1 && r.Start >= 0) second = r.Start + (1 - offset) + 2;
            if ((offset += r.Length) > 1) break;
          }
        }
        find(c);
      }
    };
    for (CFileSystemNode* root : scan.Roots()) find(root);
    ASSERT_GT(second, 2);
    // Its FAT16 entry, end of a chain, in every copy. Boot sector: bytes per sector (u16) at 11,
    // reserved sectors (u16) at 14, FAT copies at 16, sectors per FAT (u16) at 22.
    std::vector<uint8_t>& bytes = device.Bytes();
    const auto u16 = [&](size_t at) { return static_cast<size_t>(bytes[at] | bytes[at + 1] << 8); };
    for (size_t copy = 0; copy < bytes[16]; ++copy) {
      const size_t at = (u16(14) + copy * u16(22)) * u16(11) + 2 * static_cast<size_t>(second);
      bytes[at] = bytes[at + 1] = 0xFF;
    }
    const testsupport::LoadedTrees loaded(saved, &device);
    ASSERT_TRUE(loaded.Loaded());
    testsupport::ExpectPatternedResults(scan.RecoverFiles(loaded.Roots()), truth, complete);
  }
}

// A volume its driver did not close, as Windows and Linux leave a stick pulled out without eject,
// a card taken from a camera or a power cut (the FAT's second entry with its clean-shutdown or
// hard-error bit cleared, the boot sector's dirty flag set), or one formatted with another media
// byte: read as a clean one is, every intact file byte-exact as The Sleuth Kit writes it
// (make_unclean.sh checks that), no file ok with bytes not its own, and the scan's end says the
// volume was not cleanly unmounted. FAT12 keeps no state bits in its FAT.
TEST(FatPatternedScan, AVolumeItsDriverDidNotCloseIsReadAsItStands) {
  using Bytes = std::vector<uint8_t>;
  // Boot sector: bytes per sector (u16) at 11, reserved sectors (u16) at 14, FAT copies at 16,
  // media byte at 21, sectors per FAT (u16) at 22, or (FAT32, u32) at 36; the dirty flag is bit 0
  // of byte 37 (FAT32 65).
  const auto u16 = [](const Bytes& b, size_t at) { return static_cast<size_t>(b[at] | b[at + 1] << 8); };
  const auto copies = [&](const Bytes& b) {
    const size_t perFat = u16(b, 22) ? u16(b, 22) : u16(b, 36) | u16(b, 38) << 16;
    std::vector<size_t> at;
    for (size_t k = 0; k < b[16]; ++k) at.push_back((u16(b, 14) + k * perFat) * u16(b, 11));
    return at;
  };
  // The two state bits of entry 1 (FAT16 15 and 14, FAT32 27 and 26) cleared in every copy.
  const auto clearBits = [&](bool clean, bool error) {
    return [=](Bytes& b, EFileSystemType type) {
      for (const size_t at : copies(b)) {
        if (type == FS_FAT16) b[at + 3] &= static_cast<uint8_t>(~((clean ? 0x80 : 0) | (error ? 0x40 : 0)));
        if (type == FS_FAT32) b[at + 7] &= static_cast<uint8_t>(~((clean ? 0x08 : 0) | (error ? 0x04 : 0)));
      }
    };
  };
  const auto media = [&](uint8_t boot, uint8_t fat) {
    return [=](Bytes& b, EFileSystemType) {
      b[21] = boot;
      for (const size_t at : copies(b)) b[at] = fat;
    };
  };
  struct State {
    const char* what;
    std::function<void(Bytes&, EFileSystemType)> patch;
    bool unclean;
    bool fat12;  // FAT12 has the state
  };
  const State states[] = {
      {"clean", [](Bytes&, EFileSystemType) {}, false, true},
      {"the clean-shutdown bit cleared", clearBits(true, false), true, false},
      {"the hard-error bit cleared", clearBits(false, true), true, false},
      {"both bits cleared", clearBits(true, true), true, false},
      {"the boot sector's dirty flag set",
       [](Bytes& b, EFileSystemType type) { b[type == FS_FAT32 ? 65 : 37] |= 1; }, true, true},
      {"media byte 0xF0", media(0xF0, 0xF0), false, true},
      {"media byte 0xF0 in the FAT, 0xF8 in the boot sector", media(0xF8, 0xF0), false, true},
  };
  for (const Image& image :
       {Image{"fat12_unclean", FS_FAT12}, Image{"fat16_unclean", FS_FAT16}, Image{"fat32_unclean", FS_FAT32}}) {
    const Bytes made = ImageBytes(image);
    for (const State& state : states) {
      if (image.type == FS_FAT12 && !state.fat12) continue;
      SCOPED_TRACE(state.what);
      Bytes bytes = made;
      state.patch(bytes, image.type);
      for (const bool complete : {false, true}) {
        ScanAndCheck(image, complete, bytes);
        const JournalNoteList notes = GetJournalNotes().List();
        EXPECT_EQ(notes.count, state.unclean ? 1u : 0u) << image.name << (complete ? " complete" : " quick");
        if (notes.count) {
          EXPECT_TRUE(notes.notes[0].notCleanlyUnmounted);
          EXPECT_EQ(notes.notes[0].fileSystemType, image.type);
        }
      }
    }
  }
}
