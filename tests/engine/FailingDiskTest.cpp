// Scans and recoveries of NTFS and FAT32 volumes from a disk that fails as real disks do: every
// read that touches a failing sector fails whole (the drive gives nothing of it), and the drive
// counts the failed reads it was made to grind. Each case is compared with the same run over the
// sound disk: the files found, each recovered file byte for byte outside the sectors the disk
// could not give, no file "ok" over such a sector, nor previewed over one, the unread counts, the
// failed reads, and the folders the scan says it could not read.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "engine/FileRecoverer.h"
#include "engine/ReadBackOrder.h"
#include "engine/RecoveryGraph.h"
#include "fs/exfat/ExFatFileProperties.h"
#include "fs/ext2/Ext2DirEntry.h"
#include "fs/ext2/Ext2FileSystem.h"
#include "fs/ext2/Ext2Inode.h"
#include "fs/fat/FATFileProperties.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "fs/volume/FileSystems.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/UnreadFolders.h"
#include "platform/DriveTable.h"
#include "storage/BasicPartitionDevice.h"
#include "storage/DiskDevice.h"
#include "storage/ForegroundReads.h"
#include "storage/ScanSettings.h"
#include "storage/ScanTarget.h"
#include "tests/support/FakeDrive.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/NodePath.h"
#include "tests/support/NodeSectors.h"
#include "tests/support/QuietRecoverCallback.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestScanDriver.h"
#include "tests/support/Wait.h"

using testsupport::FakeDrive;

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

using Extent = testsupport::SectorExtent;

struct FoundFile {
  int64_t size = 0;
  std::vector<Extent> data;  // in file order; empty when the runs have holes or are resident
  int64_t record = -1;       // the volume sector of its own MFT record (NTFS), else -1
  int64_t number = -1;       // its MFT record's number (NTFS), else -1
};

struct Recovered {
  std::string result = "ok";
  int cause = RECOVER_CAUSE_NONE;
  bool kept = false;           // something was left under its name
  std::vector<uint8_t> bytes;  // what was left
};

struct Previewed {
  bool showable = false;       // the preview would show it
  std::vector<uint8_t> bytes;  // its scratch copy
};

struct Outcome {
  std::map<std::string, FoundFile> found;
  std::map<std::string, FoundFile> folders;  // the found folders below the roots, with their entries' clusters
  UnreadFolderList foldersNotRead;           // as the scan tells them
  std::map<std::string, Recovered> recovered;
  std::map<std::string, Previewed> previewed;  // a sample of the files, previewed before the recovery
  uint64_t scanUnread = 0;      // the scan's result
  uint64_t unreadAfter = 0;     // the disk's count once the recovery ended
  uint64_t skippedAfter = 0;    // of which "not read yet"
  int failedReads = 0;          // failed reads the drive was made to grind
  int gone = 0;                 // the scan said the disk went away
  uint64_t scanReads = 0;
  std::vector<uint8_t> unreadMap;  // per volume sector, 1 when the disk counts it unread
  // The recovery read every sector it read well before its first retry of one that failed (or
  // that was unread when it began): the good sectors of all its files first.
  bool goodFirst = true;
};


class Results : public testsupport::QuietRecoverCallback {
 public:
  explicit Results(std::string base) : base_(std::move(base)) {}
  void OnFileResult(const RecoverFileReport& r) override {
    std::string path = r.path;
    if (path.rfind(base_, 0) == 0) path = path.substr(base_.size() + 1);
    Recovered& rec = results[path];
    rec.result = r.result == RECOVER_PARTIAL ? "partial" : r.result == RECOVER_CANCELLED ? "stopped" : "failed";
    rec.cause = r.cause;
  }
  std::map<std::string, Recovered> results;

 private:
  std::string base_;
};

// Where a file's data lies, in file order: nothing when its data is resident or a run of it is a
// hole or at cluster 0 (the bytes there are not the sectors').
std::vector<Extent> DataOf(CFileNode* node) {
  size_t holes = 0;
  std::vector<Extent> runs = testsupport::RunSectorsOf(node, false, &holes);
  return holes ? std::vector<Extent>{} : runs;
}

// Where a folder's first entries lie: its runs where it has them, else (FAT, exFAT) its first
// cluster.
std::vector<Extent> FolderEntriesOf(CFileNode* node) {
  std::vector<Extent> out = DataOf(node);
  CFATFileProperties* fat = FatProps(node);
  auto* exfat = dynamic_cast<CExFatFileProperties*>(node->GetProperties());
  const uint32_t first = fat ? fat->GetFirstCluster() : exfat ? exfat->GetFirstCluster() : 0;
  int64_t base = 0;
  int spc = 0;
  if (!out.empty() || first < 2 || node->GetFileSystemInfo(&base, &spc) != 1 || spc <= 0) return out;
  return {{static_cast<uint64_t>(base + (int64_t{first} - 2) * spc), static_cast<uint64_t>(spc)}};
}

struct Volume {
  const char* name;
  const char* image;
  int fsType;
  uint64_t offset;  // sectors before the volume on the disk
};

// One scan in `mode` of the volume on a fake disk over `imagePath`, set up by `fault`, then the
// recovery of every root, both through the disk device a real disk is read with.
Outcome ScanAndRecover(const std::string& imagePath, const Volume& volume, int mode,
                       const std::function<void(FakeDrive&, uint64_t scanReads)>& fault, uint64_t cleanReads) {
  testsupport::TestScanDriver driver("[register]\nbRevise=0\nScanRaw=0\n");
  RecoveryGraph& graph = driver.graph;
  GetScanSettings().bSkipBadSectors = 1;

  const uint64_t bytes = std::filesystem::file_size(imagePath);
  FakeDrive drive(bytes);
  EXPECT_TRUE(drive.SetContentFile(imagePath));
  fault(drive, cleanReads);
  InstallDriveTable({drive.Entry()});
  CDiskDevice disk(0);
  const uint64_t sectors = disk.GetTotalSectors() - volume.offset;
  CBasicPartitionDevice part(&disk, volume.offset, sectors);
  CDiskVolumeInfo target;
  target.Device = &part;
  target.FileSystemType = volume.fsType;
  target.SetLabel("Failing");
  graph.SelectPartition(nullptr);
  graph.SelectPartition(&target);
  Outcome out;
  EXPECT_TRUE(driver.ScanToTheEnd(mode, std::chrono::seconds(120)));
  out.scanUnread = graph.UnreadSectors.load();
  out.gone = graph.bDeviceGone.load();
  out.foldersNotRead = graph.GetFoldersNotRead();
  out.scanReads = static_cast<uint64_t>(drive.ReadCalls());
  EXPECT_EQ(out.scanUnread, part.CountUnreadSectors(0, sectors)) << "the scan counts what the disk could not give";

  const std::vector<CFileSystemNode*> roots = graph.GetRoots();
  for (size_t r = 0; r < roots.size(); ++r)
    for (CFileNode* n = roots[r]; n; n = NextInSubtree(n, roots[r])) {
      IFileProperties* p = n->GetProperties();
      if (n == roots[r] || !p) continue;
      if (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) {
        const bool ntfs = p->GetPropertiesType() == PROPERTIES_NTFS;
        out.folders[std::to_string(r) + ":" + testsupport::PathOf(n)] =
            FoundFile{0, FolderEntriesOf(n), ntfs ? static_cast<CNTFSFileProperties*>(p)->GetRecordLocation() : -1,
                      ntfs ? n->GetNodeId() : -1};
        continue;
      }
      const int64_t record =
          p->GetPropertiesType() == PROPERTIES_NTFS ? static_cast<CNTFSFileProperties*>(p)->GetRecordLocation() : -1;
      out.found[std::to_string(r) + ":" + testsupport::PathOf(n)] = FoundFile{p->GetFileSize(), DataOf(n), record};
    }

  // The user previews some files first, as the browser does: a scratch copy each, the first
  // reads of their data.
  testsupport::TempDir scratch;
  for (size_t r = 0; r < roots.size(); ++r) {
    size_t k = 0;
    for (CFileNode* n = roots[r]; n; n = NextInSubtree(n, roots[r])) {
      IFileProperties* p = n->GetProperties();
      if (n == roots[r] || !p || (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) || k++ % 8 != 0) continue;
      const std::string path = scratch.file("preview");
      testsupport::QuietRecoverCallback quiet;
      CFileRecoverer viewer;
      viewer.RecoverOneFile(&quiet, &part, n, path.c_str(), 0);
      Previewed& v = out.previewed[std::to_string(r) + ":" + testsupport::PathOf(n)];
      v.showable = viewer.ShowableResult();
      if (v.showable) v.bytes = testsupport::ReadFileBytes(path);
      std::filesystem::remove(path);
    }
  }

  testsupport::TempDir dest;
  std::vector<uint8_t> unreadBefore(disk.GetTotalSectors(), 0);
  for (uint64_t s = 0; s < unreadBefore.size(); ++s) unreadBefore[s] = disk.CountUnreadSectors(s, 1) ? 1 : 0;
  drive.ClearReads();
  for (size_t r = 0; r < roots.size(); ++r) {
    const std::string folder = dest.file(std::to_string(r));
    Results results(folder);
    CFileRecoverer writer;
    for (CFileNode* n = roots[r]; n; n = NextInSubtree(n, roots[r])) n->SetCheckState(CHECK_CHECKED);
    writer.RecoverTree(&results, &part, roots[r], folder.c_str(), nullptr, 0);
    std::map<std::string, Recovered> all = results.results;
    if (std::filesystem::exists(folder))
      for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file()) {
          Recovered& rec = all[std::filesystem::relative(e.path(), folder).string()];
          rec.kept = true;
          rec.bytes = testsupport::ReadFileBytes(e.path().string());
        }
    for (auto& [path, rec] : all) out.recovered[std::to_string(r) + ":" + path] = std::move(rec);
  }
  out.goodFirst = testsupport::GoodSectorsFirst(drive.Reads(), std::move(unreadBefore));
  // What the list's read back would have read after the recovery, had the scan's end not stopped it.
  if (!disk.IsGone()) part.ReadBackSkipped(0, sectors, true, {});
  out.unreadAfter = part.CountUnreadSectors(0, sectors);
  out.skippedAfter = part.CountSkippedSectors(0, sectors);
  out.failedReads = drive.FailedReads();
  out.unreadMap.resize(sectors);
  for (uint64_t s = 0; s < sectors; s += 1) out.unreadMap[s] = part.CountUnreadSectors(s, 1) ? 1 : 0;
  driver.Release();
  ClearInstalledDriveTable();
  return out;
}


// The recovered file of a found file: the one whose path ends with the found path.
const Recovered* RecoveredOf(const Outcome& o, const std::string& found) {
  const std::string root = found.substr(0, found.find(':') + 1);
  const std::string path = found.substr(found.find(':') + 1);
  for (const auto& [rel, rec] : o.recovered)
    if (rel.rfind(root, 0) == 0 && rel.size() >= root.size() + path.size() &&
        rel.compare(rel.size() - path.size(), path.size(), path) == 0 &&
        (rel.size() == root.size() + path.size() || rel[rel.size() - path.size() - 1] == '/'))
      return &rec;
  return nullptr;
}

bool TouchesUnread(const FoundFile& f, const std::vector<uint8_t>& unread) {
  for (const Extent& e : f.data)
    for (uint64_t s = e.first; s < e.first + e.count && s < unread.size(); ++s)
      if (unread[s]) return true;
  return false;
}

// Whether a sector of the file's own record (1 KiB) could not be read.
bool RecordUnread(const FoundFile& f, const std::vector<uint8_t>& unread) {
  if (f.record < 0) return false;
  for (uint64_t s = static_cast<uint64_t>(f.record); s < static_cast<uint64_t>(f.record) + 2 && s < unread.size(); ++s)
    if (unread[s]) return true;
  return false;
}

const Volume kVolumes[] = {
    {"NTFS", "ntfs/ntfs512.img.xz", FS_NTFS, 0},
    {"FAT32", "fat/fat32.img.xz", FS_FAT32, 2048},
};

// A volume prints as its name: CTest's names then stay the same from build to build (printed
// raw, its bytes hold the addresses of its texts).
void PrintTo(const Volume& v, std::ostream* os) { *os << v.name; }

struct Layout {
  std::vector<Extent> fileData;  // data sectors of the files found on the sound disk, sorted
  uint64_t victim = 0;           // a 4 KiB-aligned sector in a large file's data
  int64_t records = -1;          // the first file record of a file (NTFS), else -1
  std::string folder;            // a folder holding files, its path below the root ("DIR/SUB")
  std::vector<Extent> folderData;  // where its entries lie
  uint64_t sectors = 0;          // of the volume
};

struct Case {
  const char* name;
  // Sets the fault on the drive (in disk sectors: the volume's plus its offset).
  std::function<void(FakeDrive&, const Layout&, uint64_t offset, uint64_t cleanReads)> fault;
  bool metadata;      // files may be lost with their records
  bool goesAway;
  bool allReadBack;   // the limits of failed reads let everything skipped be read back
  bool folderLost = false;  // the chosen folder's entries cannot be read
};

const Case kCases[] = {
    {"a 4 KiB spot in a file",
     [](FakeDrive& d, const Layout& l, uint64_t o, uint64_t) { d.FailStretch(o + l.victim, 8); }, false, false, true},
    {"64 scattered sectors",
     [](FakeDrive& d, const Layout& l, uint64_t o, uint64_t) {
       for (uint64_t k = 0; k < 64; ++k) d.FailSector(o + l.sectors / 64 * k + 37);
     },
     false, false, true},
    // A quarter of the volume holds folders too (a FAT volume keeps them among the files' data).
    {"a stretch of a quarter of the volume from a file's data on",
     [](FakeDrive& d, const Layout& l, uint64_t o, uint64_t) { d.FailStretch(o + l.victim, l.sectors / 4); }, true, false, false},
    {"a 32 KiB stretch over file records",
     [](FakeDrive& d, const Layout& l, uint64_t o, uint64_t) {
       if (l.records >= 0) d.FailStretch(o + static_cast<uint64_t>(l.records) / 8 * 8, 64);
     },
     true, false, false},
    // What the folder held is lost with it, and the scan says which folder it was. (NTFS finds its
    // files through their records: its found folders keep no entries' runs to fail.)
    {"a folder's entries",
     [](FakeDrive& d, const Layout& l, uint64_t o, uint64_t) {
       for (const Extent& e : l.folderData) d.FailStretch(o + e.first, e.count);
     },
     true, false, false, true},
    {"the disk goes away in the middle of the scan",
     [](FakeDrive& d, const Layout&, uint64_t, uint64_t cleanReads) { d.GoAway(static_cast<int>(cleanReads / 2)); }, true,
     true, false},
};

class FailingDisk : public ::testing::TestWithParam<std::tuple<Volume, int>> {};

TEST_P(FailingDisk, ReadsWhatACarefulCopierWouldAndSaysWhatItCouldNot) {
  const auto& [volume, mode] = GetParam();
  testsupport::TempDir images;
  const std::string imagePath = images.file("disk.img");
  std::vector<uint8_t> disk = testsupport::ReadXzFile(std::string(SELVO_FIXTURES_DIR) + "/" + volume.image);
  testsupport::WriteFileBytes(imagePath, disk);
  const std::vector<uint8_t> vol(disk.begin() + static_cast<std::ptrdiff_t>(volume.offset * 512), disk.end());
  const auto none = [](FakeDrive&, uint64_t) {};
  const Outcome clean = ScanAndRecover(imagePath, volume, mode, none, 0);
  ASSERT_FALSE(clean.found.empty());
  ASSERT_TRUE(std::any_of(clean.previewed.begin(), clean.previewed.end(), [](const auto& v) { return v.second.showable; }));
  EXPECT_EQ(clean.failedReads, 0);
  EXPECT_EQ(clean.foldersNotRead.count, 0u) << "a sound disk has every folder read";

  Layout layout;
  layout.sectors = vol.size() / 512;
  uint64_t largest = 0;
  for (const auto& [path, f] : clean.found) {
    for (const Extent& e : f.data) layout.fileData.push_back(e);
    if (f.record >= 0 && layout.records < 0) layout.records = f.record;
    if (!f.data.empty() && f.data[0].count > largest) {
      largest = f.data[0].count;
      layout.victim = (f.data[0].first + (largest >= 16 ? 8 : 0)) / 8 * 8;
    }
  }
  for (const auto& [path, f] : clean.folders) {
    if (f.data.empty() || !layout.folder.empty()) continue;
    const std::string below = path + "/";
    const bool holdsFiles = std::any_of(clean.found.begin(), clean.found.end(), [&](const auto& file) {
      return file.first.rfind(below, 0) == 0 && file.first.find('/', below.size()) == std::string::npos;
    });
    if (!holdsFiles) continue;
    layout.folder = path.substr(path.find(':') + 1);
    layout.folderData = f.data;
  }
  // A scan that says nowhere where data lies has the spot in the middle of the volume.
  if (largest == 0) layout.victim = layout.sectors / 2 / 8 * 8;

  for (const Case& c : kCases) {
    if (std::string(c.name).find("file records") != std::string::npos && layout.records < 0) continue;
    if (c.folderLost && layout.folderData.empty()) continue;
    SCOPED_TRACE(c.name);
    const Outcome bad = ScanAndRecover(
        imagePath, volume, mode,
        [&](FakeDrive& d, uint64_t reads) { c.fault(d, layout, volume.offset, reads); }, clean.scanReads);
    std::printf("[ failing ] %s %s, %s: %d failed reads, %llu unread (%llu not read yet) after the scan %llu\n",
                volume.name, mode == RECOVERY_MODE_QUICK ? "quick" : "complete", c.name, bad.failedReads,
                static_cast<unsigned long long>(bad.unreadAfter), static_cast<unsigned long long>(bad.skippedAfter),
                static_cast<unsigned long long>(bad.scanUnread));
    EXPECT_EQ(bad.gone, c.goesAway ? 1 : 0);
    EXPECT_TRUE(bad.goodFirst) << "a missing sector was read again before every file's good sectors were read";
    if (c.folderLost) {
      const std::string tail = "/" + layout.folder;
      EXPECT_TRUE(std::any_of(bad.foldersNotRead.paths.begin(), bad.foldersNotRead.paths.end(), [&](const std::string& p) {
        return p.size() >= tail.size() && p.compare(p.size() - tail.size(), tail.size(), tail) == 0;
      })) << layout.folder << " is not among the " << bad.foldersNotRead.count << " folders said";
    }
    // Never more failed reads than the limits allow: each MiB its share, two for each sector that
    // failed alone (the read that met it, the one that found it), and the pass's few in a row.
    uint64_t failingMiB = 0;
    for (uint64_t m = 0; m * 2048 < bad.unreadMap.size(); ++m)
      for (uint64_t s = m * 2048; s < (m + 1) * 2048 && s < bad.unreadMap.size(); ++s)
        if (bad.unreadMap[s]) {
          ++failingMiB;
          break;
        }
    const uint64_t alone = bad.unreadAfter - bad.skippedAfter;
    EXPECT_LE(static_cast<uint64_t>(bad.failedReads),
              failingMiB * static_cast<uint64_t>(GetScanSettings().nFailedReadsPerMiB) + 2 * alone + 64)
        << failingMiB << " MiB hold failing sectors, " << alone << " failed alone";
    EXPECT_LE(bad.unreadAfter, layout.sectors);

    // Nothing is made up. Where records or folders were lost, their files may be found apart
    // (in a folder of lost files, under what is left of their names): those are not compared.
    for (const auto& [path, f] : bad.found) {
      if (!c.metadata) {
        EXPECT_EQ(clean.found.count(path), 1u) << "made up: " << path;
      }
    }
    if (!c.metadata) {
      for (const auto& [path, f] : clean.found) EXPECT_EQ(bad.found.count(path), 1u) << "lost: " << path;
    }

    for (const auto& [path, f] : bad.found) {
      const Recovered* was = RecoveredOf(clean, path);
      const Recovered* now = RecoveredOf(bad, path);
      if (!clean.found.count(path)) continue;  // found apart (above): nothing to compare with
      if (!was || !now) {
        // A disk that went away leaves no file it could not finish.
        EXPECT_TRUE(c.goesAway && (!now || !now->kept)) << path;
        continue;
      }
      const bool over = TouchesUnread(f, bad.unreadMap);
      if (now->result == "ok") {
        EXPECT_FALSE(over) << "ok over a sector not read: " << path;
        EXPECT_EQ(now->bytes, was->bytes) << path;
        continue;
      }
      // A file whose own record could not be read whole is damaged with it, its data or not (a
      // scattered bad sector may fall in a record as well as anywhere).
      if (RecordUnread(f, bad.unreadMap)) continue;
      if (c.goesAway) {
        // Nothing cut stays under the real name.
        if (now->kept && now->result != "partial") ADD_FAILURE() << "a cut copy kept: " << path;
        continue;
      }
      if (was->result != "ok") continue;
      // Records damaged with the disk make files fail as damaged; the data's own losses are
      // what the rest tells.
      if (c.metadata && now->result == "failed") continue;
      EXPECT_EQ(now->result, "partial") << path;
      EXPECT_EQ(now->cause, RECOVER_CAUSE_READ_ERROR) << path;
      EXPECT_TRUE(over) << path;
      if (now->kept) {
        // Byte for byte the sound copy, but for whole sectors of zeros where the disk gave nothing.
        ASSERT_EQ(now->bytes.size(), was->bytes.size()) << path;
        for (size_t at = 0; at < now->bytes.size(); at += 512) {
          const size_t n = std::min<size_t>(512, now->bytes.size() - at);
          if (std::equal(now->bytes.begin() + static_cast<std::ptrdiff_t>(at), now->bytes.begin() + static_cast<std::ptrdiff_t>(at + n),
                         was->bytes.begin() + static_cast<std::ptrdiff_t>(at)))
            continue;
          EXPECT_TRUE(testsupport::IsZero(now->bytes.data() + at, n)) << path << ": byte " << at << " is neither the disk's nor zeros";
        }
      }
    }
    // A preview shows a file only when it is whole: the bytes the sound disk gives, none over a
    // sector not read; one it cannot show met such a sector, or its record did.
    for (const auto& [path, v] : bad.previewed) {
      const auto f = bad.found.find(path);
      const auto was = clean.previewed.find(path);
      if (f == bad.found.end() || was == clean.previewed.end() || !was->second.showable) continue;
      if (v.showable) {
        EXPECT_FALSE(TouchesUnread(f->second, bad.unreadMap)) << "previewed over a sector not read: " << path;
        EXPECT_EQ(v.bytes, was->second.bytes) << "previewed: " << path;
      } else if (!c.metadata && !c.goesAway) {
        EXPECT_TRUE(TouchesUnread(f->second, bad.unreadMap) || RecordUnread(f->second, bad.unreadMap))
            << "not shown, but whole: " << path;
      }
    }
    if (c.allReadBack) {
      // Only the damaged sectors are lost: the good ones around them came back. Of a dead spot
      // wider than four sectors, what lies inside its trimmed edges and the two sectors scraped
      // after them stays "not read yet" (a scrape leaves a stretch after two failures in a row).
      EXPECT_LE(bad.skippedAfter, 4u) << "everything skipped around the damage was read back";
    }
  }
}

// ---- The folders a scan names as not read ----

// Where the folder at `path` ("docs/sub") of an Ext2 volume keeps its entries (its blocks), or
// its own inode (the sector holding it), as the volume's own reader finds them.
std::vector<Extent> Ext2FolderPlace(const std::vector<uint8_t>& vol, const std::string& path, bool inode) {
  testsupport::MemDevice device(vol);
  CExt2FileSystem fs(&device, 2);
  uint32_t n = 2;
  CExt2Inode folder(&fs, n);
  std::stringstream parts(path);
  for (std::string part; std::getline(parts, part, '/');) {
    uint32_t next = 0;
    for (CExt2DirEntry e(&folder, nullptr); !e.AtEnd(); e.Advance())
      if (std::string(reinterpret_cast<const char*>(e.Current().name), e.Current().name_len) == part)
        next = e.Current().inode;
    if (next == 0) return {};
    n = next;
    folder = CExt2Inode(&fs, n);
  }
  if (inode) {
    uint64_t block = 0;
    uint32_t offset = 0;
    if (!fs.GetInodeLocation(n, &block, &offset)) return {};
    return {{fs.BlockToSector(block) + offset / 512, 1}};
  }
  std::vector<Extent> out;
  CExt2BlockIterator it(&folder, 0);
  for (uint64_t i = 0; i < folder.GetBlockCount(); ++i) {
    it.Seek(i);
    if (const uint32_t b = it.GetBlockNumber()) out.push_back({fs.BlockToSector(b), fs.GetSuperBlock().GetSectorsPerBlock()});
  }
  return out;
}

struct FolderCase {
  const char* name;
  Volume volume;
  int mode;
  // The sectors of the volume to fail, from its bytes and the sound scan, and the path the scan
  // is to name.
  std::function<std::vector<Extent>(const std::vector<uint8_t>& vol, const Outcome& clean, std::string* said)> fault;
  // The folder is named by its record number (its files were found, put under the lost files).
  bool byRecord = false;
};

const Volume kExt2 = {"Ext2", "ext2/honest.img.xz", FS_EXT2, 0};

std::vector<Extent> Ext2Blocks(const std::vector<uint8_t>& vol, const Outcome&, std::string* said) {
  *said = "/docs";
  return Ext2FolderPlace(vol, "docs", false);
}

// The sector holds the inodes that follow too (docs/sub, ...): the walk never reaches them.
std::vector<Extent> Ext2OwnInode(const std::vector<uint8_t>& vol, const Outcome&, std::string* said) {
  *said = "/docs";
  return Ext2FolderPlace(vol, "docs", true);
}

// The first folder of the sound scan that holds a file of its own, and where its entries lie.
std::vector<Extent> FolderHoldingFiles(const std::vector<uint8_t>&, const Outcome& clean, std::string* said) {
  for (const auto& [path, f] : clean.folders) {
    const std::string below = path + "/";
    if (f.data.empty() || !std::any_of(clean.found.begin(), clean.found.end(), [&](const auto& file) {
          return file.first.rfind(below, 0) == 0 && file.first.find('/', below.size()) == std::string::npos;
        }))
      continue;
    *said = "/" + path.substr(path.find(':') + 1);
    return f.data;
  }
  return {};
}

// The own record of the first folder of the sound scan that holds a file (NTFS), by its number.
std::vector<Extent> FolderRecordHoldingFiles(const std::vector<uint8_t>&, const Outcome& clean, std::string* said) {
  for (const auto& [path, f] : clean.folders) {
    const std::string below = path + "/";
    if (f.record < 0 || f.number <= 5 || !std::any_of(clean.found.begin(), clean.found.end(), [&](const auto& file) {
          return file.first.rfind(below, 0) == 0 && file.first.find('/', below.size()) == std::string::npos;
        }))
      continue;
    *said = std::to_string(f.number);
    return {{static_cast<uint64_t>(f.record), 2}};
  }
  return {};
}

const FolderCase kFolderCases[] = {
    {"Ext2 quick, a folder's blocks", kExt2, RECOVERY_MODE_QUICK, Ext2Blocks},
    {"Ext2 complete, a folder's blocks", kExt2, RECOVERY_MODE_COMPLETE, Ext2Blocks},
    // Its entry in its parent says it was a folder, and where it lay.
    {"Ext2 quick, a folder's own inode", kExt2, RECOVERY_MODE_QUICK, Ext2OwnInode},
    {"Ext2 complete, a folder's own inode", kExt2, RECOVERY_MODE_COMPLETE, Ext2OwnInode},
    // Its entries never reach the sector analysis: the tree has its entry, not what it held.
    {"exFAT complete, a folder's clusters", {"exFAT", "exfat/cleared.img.xz", FS_EXFAT, 0}, RECOVERY_MODE_COMPLETE,
     FolderHoldingFiles},
    // Its files come from their own records, under the lost files: the folder is told by number.
    {"NTFS quick, a folder's own record", kVolumes[0], RECOVERY_MODE_QUICK, FolderRecordHoldingFiles, true},
    {"NTFS complete, a folder's own record", kVolumes[0], RECOVERY_MODE_COMPLETE, FolderRecordHoldingFiles, true},
};

// Each file system names, at the end of the scan, the folder it could not read, by its path; a
// sound disk names none.
TEST(FailingDiskFolders, TheScanNamesTheFolderItCouldNotRead) {
  for (const FolderCase& c : kFolderCases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir images;
    const std::string imagePath = images.file("disk.img");
    std::vector<uint8_t> disk = testsupport::ReadXzFile(std::string(SELVO_FIXTURES_DIR) + "/" + c.volume.image);
    testsupport::WriteFileBytes(imagePath, disk);
    const std::vector<uint8_t> vol(disk.begin() + static_cast<std::ptrdiff_t>(c.volume.offset * 512), disk.end());
    const Outcome clean = ScanAndRecover(imagePath, c.volume, c.mode, [](FakeDrive&, uint64_t) {}, 0);
    ASSERT_FALSE(clean.folders.empty());
    EXPECT_EQ(clean.foldersNotRead.count, 0u) << "a sound disk has every folder read";
    std::string said;
    const std::vector<Extent> where = c.fault(vol, clean, &said);
    ASSERT_FALSE(where.empty());
    const Outcome bad = ScanAndRecover(
        imagePath, c.volume, c.mode,
        [&](FakeDrive& d, uint64_t) {
          for (const Extent& e : where) d.FailStretch(c.volume.offset + e.first, e.count);
        },
        clean.scanReads);
    if (c.byRecord) {
      EXPECT_NE(std::find(bad.foldersNotRead.records.begin(), bad.foldersNotRead.records.end(), std::stoull(said)),
                bad.foldersNotRead.records.end())
          << "record " << said << " is not among the " << bad.foldersNotRead.recordsLost << " folders said";
      // What the message says of them: found, under the lost files.
      EXPECT_TRUE(std::any_of(bad.found.begin(), bad.found.end(),
                              [](const auto& f) { return f.first.find(":LostFiles") != std::string::npos; }));
      continue;
    }
    // Named by its path below the volume (a deep scan may find it below a lost partition's name).
    EXPECT_TRUE(std::any_of(bad.foldersNotRead.paths.begin(), bad.foldersNotRead.paths.end(), [&](const std::string& p) {
      return p.size() >= said.size() && p.compare(p.size() - said.size(), said.size(), said) == 0;
    }))
        << said << " is not among the " << bad.foldersNotRead.count << " folders said"
        << (bad.foldersNotRead.paths.empty() ? "" : ", the first " + bad.foldersNotRead.paths[0]);
  }
}

// The list comes first: the scan's end is told while what it skipped still waits to be read
// back, and nothing of it is read while the user's own reads run. The read back then takes the
// stretches inside the found files first; a stop ends it where it stands, the list kept, and what
// it did not read still counted as not read yet.
TEST(FailingDiskReadBack, TheListComesFirstAndAStopKeepsIt) {
  const Volume& volume = kVolumes[1];
  testsupport::TempDir images;
  const std::string imagePath = images.file("disk.img");
  testsupport::WriteFileBytes(imagePath, testsupport::ReadXzFile(std::string(SELVO_FIXTURES_DIR) + "/" + volume.image));
  const Outcome clean = ScanAndRecover(imagePath, volume, RECOVERY_MODE_COMPLETE, [](FakeDrive&, uint64_t) {}, 0);
  // A quarter of the volume from the largest file's data on: files and free space.
  Extent victim{0, 0};
  for (const auto& [path, f] : clean.found)
    if (!f.data.empty() && f.data[0].count > victim.count) victim = f.data[0];
  ASSERT_GT(victim.count, 0u);

  testsupport::TestScanDriver driver("[register]\nbRevise=0\nScanRaw=0\n");
  RecoveryGraph& graph = driver.graph;
  FakeDrive drive(std::filesystem::file_size(imagePath));
  ASSERT_TRUE(drive.SetContentFile(imagePath));
  const uint64_t sectors = std::filesystem::file_size(imagePath) / 512 - volume.offset;
  drive.FailStretch(volume.offset + victim.first, sectors / 4);
  InstallDriveTable({drive.Entry()});
  CDiskDevice disk(0);
  CBasicPartitionDevice part(&disk, volume.offset, disk.GetTotalSectors() - volume.offset);
  CDiskVolumeInfo target;
  target.Device = &part;
  target.FileSystemType = volume.fsType;
  graph.SelectPartition(nullptr);
  graph.SelectPartition(&target);
  {
    // The user previews a file meanwhile: the read back waits for it.
    std::optional<ForegroundReads::Scope> previewing(std::in_place);
    // A deep scan reads the whole volume: the stretch is skipped, and waits to be read back.
    ASSERT_EQ(graph.DoScan(RECOVERY_MODE_COMPLETE), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return driver.strip.finishedCount.load() > 0; }, std::chrono::seconds(120)));
    EXPECT_TRUE(graph.IsReadingBack());
    EXPECT_GT(graph.FileCount.load(), 0);
    const uint64_t notReadYet = graph.CountNotReadYetNow();
    EXPECT_GT(notReadYet, 0u);
    EXPECT_EQ(graph.UnreadSectors.load(), graph.CountUnreadSectorsNow()) << "the count is the map's";

    // What is read back first: the stretches of the found files that hold sectors not read yet,
    // all of them and nothing outside the files.
    const std::vector<ReadBackRange> first = FirstToReadBack(graph.GetRoots(), &part);
    ASSERT_FALSE(first.empty());
    std::vector<uint8_t> inFiles(sectors, 0);
    for (CFileSystemNode* root : graph.GetRoots())
      for (CFileNode* n = root; n; n = NextInSubtree(n, root))
        if (n != root && n->GetProperties())
          for (const Extent& e : testsupport::RunSectorsOf(n, true))
            for (uint64_t s = e.first; s < e.first + e.count && s < sectors; ++s) inFiles[s] = 1;
    std::vector<uint8_t> chosen(sectors, 0);
    for (const ReadBackRange& r : first) {
      EXPECT_EQ(r.device, &part);
      for (uint64_t s = r.first; s < r.first + r.count && s < sectors; ++s) {
        EXPECT_TRUE(inFiles[s]) << "sector " << s << " lies in no found file";
        chosen[s] = 1;
      }
    }
    for (uint64_t s = 0; s < sectors; ++s) {
      if (inFiles[s] && part.CountSkippedSectors(s, 1)) {
        ASSERT_TRUE(chosen[s]) << "sector " << s << " is left for later";
      }
    }
    const int failedBefore = drive.FailedReads();
    drive.CloseReadGate(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(drive.HeldReads(), 0) << "a read back while the user reads";
    EXPECT_EQ(drive.FailedReads(), failedBefore);

    previewing.reset();
    // The first read back is one of those stretches.
    ASSERT_TRUE(drive.WaitForHeldRead(10000));
    const FakeDrive::Read held = drive.Reads().back();
    const uint64_t at = held.offset / 512 - volume.offset;
    EXPECT_TRUE(at < sectors && chosen[at]) << "first read back at " << at;
  }
  graph.StopReadBack();
  drive.OpenReadGate();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !graph.IsReadingBack(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(graph.ReadBackStopped());
  EXPECT_EQ(driver.strip.readBackChanges.load(), 2) << "began and ended";
  EXPECT_GT(graph.CountNotReadYetNow(), 0u);
  EXPECT_FALSE(graph.GetRoots().empty()) << "the list stays";
  EXPECT_EQ(graph.UnreadSectors.load(), graph.CountUnreadSectorsNow());
  driver.Release();
  ClearInstalledDriveTable();
}

INSTANTIATE_TEST_SUITE_P(Volumes, FailingDisk,
                         ::testing::Combine(::testing::ValuesIn(kVolumes),
                                            ::testing::Values(RECOVERY_MODE_QUICK, RECOVERY_MODE_COMPLETE)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == RECOVERY_MODE_QUICK ? "Quick" : "Complete");
                         });

}  // namespace
