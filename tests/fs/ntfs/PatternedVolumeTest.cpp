// The patterned NTFS volumes of tests/fixtures/ntfs (make_patterned.sh) through whole scans,
// quick and complete, as the program runs them, and every file found recovered on its own: a
// file counted recovered holds its own bytes and all of them, a partial one nothing but its own
// bytes and zeros, a file of which nothing is left fails, and every file whose record is still
// there is found. The volumes hold files whose runs claim impossible VCNs, deleted files whose
// clusters live files took, deleted files whose clusters a later deleted file took (by the MFT
// change times the driver keeps, or by the records' $LogFile sequence numbers, never by the
// dates touch or setfattr set), the files of a volume formatted again with smaller clusters, and
// records torn between their sectors.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ScanResultContents.h"
#include "engine/TreeClaims.h"
#include "fs/volume/FileSystems.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/MemRSData.h"
#include "tests/support/NtfsImages.h"
#include "tests/support/PatternedScan.h"

using testsupport::PatternTruthRow;

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

// A line of the volume's *.truth.tsv: name, size, volume ("old": the volume formatted over),
// deleted, survived (its record is as it was) and data (own, some, none, damaged: how much of
// its bytes the image still holds), turned into what each scan must give. The quick scan shows
// the deleted files of the volume there now, the complete one every file whose record is left.
// The files of the volume there now lie in its root; those of one formatted over, in some folder.
struct TruthFile {
  std::string name, volume, data;
  uint64_t size = 0;
  bool deleted = false, survived = false;
};

std::vector<TruthFile> ReadTruth(const std::string& image) {
  std::vector<TruthFile> out;
  for (const std::string& line : testsupport::ReadLines(NTFS_FIXTURE_DIR "/" + image + ".truth.tsv")) {
    std::istringstream fields(line);
    TruthFile t;
    int deleted = 0, survived = 0;
    if (fields >> t.name >> t.size >> t.volume >> deleted >> survived >> t.data) {
      t.deleted = deleted;
      t.survived = survived;
      out.push_back(t);
    }
  }
  return out;
}

std::vector<PatternTruthRow> Expectations(const std::vector<TruthFile>& truth) {
  std::vector<PatternTruthRow> rows;
  for (const TruthFile& t : truth) {
    const std::string result = t.data == "own" ? "ok" : t.data == "some" ? "partial" : "failed";
    const bool quick = t.volume != "old" && t.deleted;
    const std::string path = t.volume == "old" ? "*/" + t.name : t.name;
    rows.push_back({path, t.name, t.size, t.survived && quick ? result : "-", t.survived ? result : "-"});
  }
  return rows;
}

// The status flags of every file below the roots, by name (the patterned names are unique).
std::map<std::string, int> StatusByName(const std::vector<CFileSystemNode*>& roots) {
  std::map<std::string, int> out;
  std::vector<CFileNode*> pending(roots.begin(), roots.end());
  while (!pending.empty()) {
    CFileNode* node = pending.back();
    pending.pop_back();
    for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) pending.push_back(c);
    IFileProperties* p = node->GetProperties();
    if (p && p->GetName() && !(p->GetAttributes() & FILE_ATTRIBUTE_FOLDER)) out[p->GetName()] = p->GetStatusFlags();
  }
  return out;
}

// Where in the image the FILE record (1 KiB, on a 1 KiB boundary) that holds the name lies, or
// npos.
size_t RecordNamed(const std::vector<uint8_t>& bytes, const std::u16string& wide) {
  const std::string name(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t record = std::string::npos;
  for (size_t at = 0; (at = all.find(name, at)) != std::string_view::npos; ++at)
    if (std::memcmp(&bytes[at & ~size_t{1023}], "FILE", 4) == 0) record = at & ~size_t{1023};
  return record;
}

TEST(NtfsPatternedScan, NoFileCountedRecoveredHoldsBytesNotItsOwnAndNoneIsLost) {
  for (const char* image : {"vcn-overflow", "overwritten", "claims", "clocks", "shrunk-1k", "shrunk-2k", "shrunk-log",
                            "reformat-1k", "reformat-1k-used", "reformat-8k", "reformat-16k"}) {
    const std::vector<TruthFile> truth = ReadTruth(image);
    ASSERT_FALSE(truth.empty()) << image;
    for (const bool complete : {false, true}) {
      SCOPED_TRACE(std::string(image) + (complete ? " complete" : " quick"));
      testsupport::MemDevice device(NtfsImage(image), 512);
      testsupport::PatternedScan scan(&device, complete, FS_NTFS);
      const std::vector<testsupport::PatternedFile> files = scan.RecoverFiles();
      testsupport::ExpectPatternedResults(files, Expectations(truth), complete);
      // A file of a volume formatted over that lost bytes to the volume there now says so: the
      // writer names the cause from it.
      if (complete) {
        const std::map<std::string, int> status = StatusByName(scan.Roots());
        for (const TruthFile& t : truth) {
          if (t.volume != "old" || !t.survived || t.data == "own") continue;
          const auto it = status.find(t.name);
          ASSERT_NE(it, status.end()) << t.name;
          EXPECT_TRUE(it->second & FILE_STATUS_OVERWRITTEN) << t.name << " lost bytes but is not marked overwritten";
        }
      }
      // The quick scan shows nothing of a volume formatted over.
      if (!complete) {
        for (const testsupport::PatternedFile& f : files)
          for (const TruthFile& t : truth) EXPECT_FALSE(t.name == f.name && t.volume == "old") << f.path;
      }
    }
  }
}

// The files of a volume formatted over hang under a node of their own that carries its clusters:
// a saved result keeps them, so that they come back the same after a load, never read with the
// clusters of the volume there now.
TEST(NtfsPatternedScan, AVolumeFormattedOverKeepsItsClustersInASavedResult) {
  const std::vector<TruthFile> truth = ReadTruth("reformat-8k");
  testsupport::MemDevice device(NtfsImage("reformat-8k"), 512);
  testsupport::PatternedScan scan(&device, true, FS_NTFS);
  testsupport::MemRSData saved;
  ASSERT_TRUE(SaveFileTrees(scan.Roots(), &saved, nullptr));
  testsupport::MemRSData reader = saved.Reader();
  std::vector<CFileSystemNode*> loaded;
  ASSERT_TRUE(LoadFileTrees(&reader, loaded, nullptr));
  testsupport::ExpectPatternedResults(scan.RecoverFiles(&loaded), Expectations(truth), true);
  for (CFileSystemNode* root : loaded) DeleteFileTree(root);
}

// Files whose initialized size lies below their size (preallocated, written only so far) read as
// zeros past it, as the driver reads them, whatever their clusters hold there: live and deleted,
// in either scan, and after a saved result is loaded again.
TEST(NtfsPatternedScan, BytesPastTheInitializedSizeReadAsZeros) {
  const std::vector<PatternTruthRow> truth = testsupport::ReadPatternTruth(NTFS_FIXTURE_DIR "/initsize.truth");
  ASSERT_FALSE(truth.empty());
  for (const bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "complete" : "quick");
    testsupport::MemDevice device(NtfsImage("initsize"), 512);
    testsupport::PatternedScan scan(&device, complete, FS_NTFS);
    testsupport::ExpectPatternedResults(scan.RecoverFiles(), truth, complete);
    testsupport::MemRSData saved;
    ASSERT_TRUE(SaveFileTrees(scan.Roots(), &saved, nullptr));
    testsupport::MemRSData reader = saved.Reader();
    std::vector<CFileSystemNode*> loaded;
    ASSERT_TRUE(LoadFileTrees(&reader, loaded, nullptr));
    testsupport::ExpectPatternedResults(scan.RecoverFiles(&loaded), truth, complete);
    for (CFileSystemNode* root : loaded) DeleteFileTree(root);
  }
}

// witness.img (make_witness.py): $Bitmap disagrees with the records. The bits of a deleted file's
// clusters set again with no record in use naming them take nothing from it: its bytes come back,
// doubted. The bits of a live file's clusters cleared free nothing: the deleted file under it
// still loses them, in the quick scan too, which lists it before it meets the live file's record
// (later in the MFT) and settles it again at the tree's end. A saved result loaded and settled
// against the volume again says the same.
TEST(NtfsPatternedScan, TheBitmapAloneNeitherTakesNorFreesAClusterInEitherScan) {
  const std::vector<PatternTruthRow> truth = testsupport::ReadPatternTruth(NTFS_FIXTURE_DIR "/witness.truth");
  ASSERT_FALSE(truth.empty());
  for (const bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "complete" : "quick");
    testsupport::MemDevice device(NtfsImage("witness"), 512);
    testsupport::PatternedScan scan(&device, complete, FS_NTFS);
    testsupport::ExpectPatternedResults(scan.RecoverFiles(), truth, complete);
    ASSERT_NO_FATAL_FAILURE(testsupport::ExpectLoadedResultSaysTheSame(scan, &device, truth, complete));
  }
}

// A result saved while new1.bin's record was not yet on the volume (its clusters free then, and
// del1.bin intact), loaded once the record is there with its clusters' bits cleared: the record
// in use takes them, whatever $Bitmap says, and del1.bin is overwritten, as a fresh scan says.
TEST(NtfsPatternedScan, ALoadedResultLosesClustersARecordInUseNamesWithTheirBitsCleared) {
  std::vector<PatternTruthRow> deleted = testsupport::ReadPatternTruth(NTFS_FIXTURE_DIR "/witness.truth");
  std::erase_if(deleted, [](const PatternTruthRow& r) { return r.quick == "-"; });
  ASSERT_FALSE(deleted.empty());
  for (const bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "complete" : "quick");
    testsupport::MemDevice device(NtfsImage("witness"), 512);
    std::vector<uint8_t>& bytes = device.Bytes();
    const size_t record = RecordNamed(bytes, u"new1.bin");
    ASSERT_NE(record, std::string::npos);
    std::memcpy(&bytes[record], "XXXX", 4);
    testsupport::PatternedScan scan(&device, complete, FS_NTFS);
    // Nothing names its clusters yet: the scan reads them as del1.bin's.
    const std::map<std::string, int> status = StatusByName(scan.Roots());
    ASSERT_TRUE(status.count("del1.bin"));
    EXPECT_FALSE(status.at("del1.bin") & (FILE_STATUS_OVERWRITTEN | FILE_STATUS_UNCERTAIN));
    testsupport::MemRSData saved;
    ASSERT_TRUE(SaveFileTrees(scan.Roots(), &saved, nullptr));
    std::memcpy(&bytes[record], "FILE", 4);
    const testsupport::LoadedTrees loaded(saved, &device);
    ASSERT_TRUE(loaded.Loaded());
    testsupport::ExpectPatternedResults(scan.RecoverFiles(loaded.Roots()), deleted, complete);
  }
}

// witness.img with keep.bin's record (in use) torn between its sectors: what its second sector
// names is not known, so the records cannot say which clusters files hold and $Bitmap alone
// does, in either scan. The bits set again under del5.bin, which no record names, now take its
// clusters: overwritten, no longer read back doubted.
TEST(NtfsPatternedScan, ATornRecordInUseLeavesTheBitmapToDecide) {
  for (const bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "complete" : "quick");
    testsupport::MemDevice device(NtfsImage("witness"), 512);
    std::vector<uint8_t>& bytes = device.Bytes();
    const size_t record = RecordNamed(bytes, u"keep.bin");
    ASSERT_NE(record, std::string::npos);
    bytes[record + 1022] ^= 0x40;
    testsupport::PatternedScan scan(&device, complete, FS_NTFS);
    const std::map<std::string, int> status = StatusByName(scan.Roots());
    ASSERT_TRUE(status.count("del5.bin"));
    EXPECT_TRUE(status.at("del5.bin") & FILE_STATUS_OVERWRITTEN);
    EXPECT_FALSE(status.at("del5.bin") & FILE_STATUS_UNCERTAIN);
  }
}

// torn.img: the records of a live and a deleted resident file whose second sector came from
// another write (its check bytes one past the record's sequence number). That sector holds
// nothing trusted: the value's bytes there come back as zeros, the file partial and damaged in
// either scan, never counted whole with the other write's bytes.
TEST(NtfsPatternedScan, ATornRecordIsNeverReadWhole) {
  const std::vector<PatternTruthRow> truth = testsupport::ReadPatternTruth(NTFS_FIXTURE_DIR "/torn.truth");
  ASSERT_EQ(truth.size(), 3u);
  for (const bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "complete" : "quick");
    testsupport::MemDevice device(NtfsImage("torn"), 512);
    testsupport::PatternedScan scan(&device, complete, FS_NTFS);
    testsupport::ExpectPatternedResults(scan.RecoverFiles(), truth, complete);
  }
}

// clocks.img with its $MFT's creation time moved past every file's MFT change time, as a volume
// whose files were stamped by a clock set back looks: no clock of the files lies in the volume's
// life, so none orders the deleted files that share clusters; they are all unsure, and the later
// ones' bytes still come back whole.
TEST(NtfsPatternedScan, ClocksBeforeTheVolumeWasMadeOrderNothing) {
  std::vector<uint8_t> image = NtfsImage("clocks");
  const auto u16 = [&](size_t o) { return static_cast<size_t>(image[o] | image[o + 1] << 8); };
  uint64_t mftLcn = 0;
  for (int i = 7; i >= 0; --i) mftLcn = mftLcn << 8 | image[0x30 + i];
  const size_t record = static_cast<size_t>(mftLcn) * u16(0x0B) * image[0x0D];
  ASSERT_EQ(std::string(image.begin() + record, image.begin() + record + 4), "FILE");
  const size_t si = record + u16(record + 0x14);
  ASSERT_EQ(image[si], 0x10);
  const uint64_t year2100 = 157469184000000000ull;  // 2100-01-01 in 100 ns steps from 1601
  const size_t created = si + u16(si + 0x14);
  for (int i = 0; i < 8; ++i) image[created + i] = static_cast<uint8_t>(year2100 >> (8 * i));
  const std::vector<PatternTruthRow> truth = {
      {"xfut.bin", "xfut.bin", 20000, "partial:uncertain", "partial:uncertain"},
      {"xset.bin", "xset.bin", 16000, "partial:uncertain", "partial:uncertain"},
      {"ynew.bin", "ynew.bin", 20000, "partial:uncertain:exact", "partial:uncertain:exact"},
      {"yold.bin", "yold.bin", 16000, "partial:uncertain:exact", "partial:uncertain:exact"},
      {"keep.bin", "keep.bin", 5000, "-", "ok"}};
  for (const bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "complete" : "quick");
    testsupport::MemDevice device(image, 512);
    testsupport::PatternedScan scan(&device, complete, FS_NTFS);
    testsupport::ExpectPatternedResults(scan.RecoverFiles(), truth, complete);
  }
}

// The name in the first $FILE_NAME of the record at `at`, read as it stands (no fixups): ASCII
// names only, enough to tell the patterned files.
std::string RecordName(const std::vector<uint8_t>& image, size_t at) {
  auto u16 = [&](size_t o) { return static_cast<size_t>(image[o] | image[o + 1] << 8); };
  auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  for (size_t a = at + u16(at + 0x14); a + 0x18 < at + 1024;) {
    const size_t type = u32(a), length = u32(a + 4);
    if (type == 0xFFFFFFFF || length == 0) break;
    if (type == 0x30) {
      const size_t value = a + u16(a + 0x14);
      std::string name;
      for (size_t i = 0; i < image[value + 0x40]; ++i) name += static_cast<char>(image[value + 0x42 + 2 * i]);
      return name;
    }
    a += length;
  }
  return {};
}

// A record of the volume formatted over is read with its MFT's clusters only where that MFT puts
// it at the number it states: records whose numbers say they lie elsewhere keep no runs, so that
// none of their files passes for recovered.
TEST(NtfsPatternedScan, RecordsOfAFormerVolumeAtOtherNumbersThanItsMftGivesAreNotRead) {
  const std::vector<TruthFile> truth = ReadTruth("shrunk-1k");
  std::vector<uint8_t> image = NtfsImage("shrunk-1k");
  size_t moved = 0;
  for (size_t at = 0; at + 1024 <= image.size(); at += 512) {
    if (image[at] != 'F' || image[at + 1] != 'I' || image[at + 2] != 'L' || image[at + 3] != 'E') continue;
    const std::string name = RecordName(image, at);
    for (const TruthFile& t : truth)
      if (t.volume == "old" && t.name == name) {
        image[at + 0x2E] ^= 0x01;  // the record number's third byte: 65,536 records away
        ++moved;
      }
  }
  ASSERT_GT(moved, 0u);
  testsupport::MemDevice device(image, 512);
  testsupport::PatternedScan scan(&device, true, FS_NTFS);
  const std::vector<testsupport::PatternedFile> files = scan.RecoverFiles();
  for (const testsupport::PatternedFile& f : files)
    for (const TruthFile& t : truth)
      if (t.name == f.name) {
        EXPECT_EQ(f.result == RECOVER_OK, t.volume != "old") << f.path;
      }
}

// attrlist.img.xz (make_attrlist.sh): deleted files whose attribute lists spread them over
// extension records (a sparse file of about 2,400 runs; a file with 150 named streams), named
// only by what the unlink left past the ends of records, the list short of its last extension.
// streams.img.xz (make_streams.sh): a deleted file of 150 named streams, its unnamed data in its
// base record, named only by the key its unlink left past the end of its folder's INDX block.
// The truth: path, size, SHA-256 of the unnamed data, deleted.
struct ListTruth {
  std::string path, sha;
  int64_t size = 0;
  bool deleted = false;
};

std::vector<ListTruth> ReadListTruth(const std::string& image) {
  std::vector<ListTruth> out;
  for (const std::string& line : testsupport::ReadLines(NTFS_FIXTURE_DIR "/" + image + ".truth")) {
    std::istringstream fields(line);
    ListTruth t;
    int deleted = 0;
    std::getline(fields, t.path, '\t');
    if (fields >> t.size >> t.sha >> deleted) {
      t.deleted = deleted;
      out.push_back(t);
    }
  }
  return out;
}

// The first extension record of a base record that holds an unnamed non-resident $DATA from a
// VCN above 0, in the image as it stands: where to give one of sparse.bin's extents away.
size_t FirstDataExtension(const std::vector<uint8_t>& image) {
  auto u16 = [&](size_t o) { return static_cast<size_t>(image[o] | image[o + 1] << 8); };
  auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  for (size_t at = 0; at + 1024 <= image.size(); at += 512) {
    if (image[at] != 'F' || image[at + 1] != 'I' || image[at + 2] != 'L' || image[at + 3] != 'E') continue;
    if (u32(at + 32) == 0) continue;  // a base record
    const size_t a = at + u16(at + 0x14);
    if (u32(a) == 0x80 && image[a + 8] == 1 && image[a + 9] == 0 && u32(a + 16) != 0) return at;
  }
  return 0;
}

TEST(NtfsAttributeLists, DeletedFilesComeBackWholeAtTheirPaths) {
  // lost: the file an extent given away leaves partial, empty when the image gets no such change.
  struct Case {
    const char* image;
    size_t files;
    const char* lost;
  };
  for (const Case& c : {Case{"attrlist", 4, "sparse.bin"}, Case{"streams", 17, ""}}) {
    const std::vector<ListTruth> truth = ReadListTruth(c.image);
    ASSERT_EQ(truth.size(), c.files) << c.image;
    std::vector<uint8_t> given = NtfsImage(c.image);
    if (*c.lost) {
      const size_t extension = FirstDataExtension(given);
      ASSERT_GT(extension, 0u);
      given[extension + 32] ^= 0x40;  // its base reference names another record now
    }
    for (const bool complete : {false, true}) {
      for (const bool takenAway : {false, true}) {
        if (takenAway && !*c.lost) continue;
        SCOPED_TRACE(std::string(c.image) + (complete ? ", complete" : ", quick") +
                     (takenAway ? ", an extent given away" : ""));
        testsupport::MemDevice device(takenAway ? given : NtfsImage(c.image), 512);
        testsupport::PatternedScan scan(&device, complete, FS_NTFS);
        const std::vector<testsupport::PatternedFile> files = scan.RecoverFiles();
        for (const ListTruth& t : truth) {
          if (!complete && !t.deleted) continue;
          const testsupport::PatternedFile* hit = nullptr;
          for (const testsupport::PatternedFile& f : files)
            if (f.path == t.path) hit = &f;
          ASSERT_NE(hit, nullptr) << t.path << " was not found";
          const bool lost = takenAway && t.path == c.lost;
          EXPECT_EQ(hit->result, lost ? RECOVER_PARTIAL : RECOVER_OK) << t.path;
          if (!lost) {
            EXPECT_EQ(hit->data.size(), static_cast<size_t>(t.size)) << t.path;
            EXPECT_EQ(testsupport::Sha256OfBytes(hit->data.data(), hit->data.size()), t.sha) << t.path;
          }
        }
        // Nothing else is counted recovered: every file is one of the truth's.
        for (const testsupport::PatternedFile& f : files) {
          bool known = false;
          for (const ListTruth& t : truth) known |= f.path == t.path;
          EXPECT_TRUE(known) << f.path;
        }
      }
    }
  }
}

}  // namespace
