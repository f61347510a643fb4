#pragma once
// Whole scans of the patterned fixture volumes (the tests/fixtures/*/make_patterned.sh scripts)
// through the scan driver, quick or complete, with every found file recovered on its own and
// the bytes of each checked against its pattern (PatternCheck.h); and the truth listing those
// scripts write beside each image:
//   path  pattern-name  size  quick  complete
// path below the volume's root folder ("*/" first: any folder); quick and complete what that
// scan must give: "ok", "partial", "failed", "found" (any result) or "-" (not asked); a result
// may name the cause the writer must give after a colon ("partial:overwritten"), and then
// ":exact" for a file intact on the disk, whose every byte must come back its own whatever its
// result ("partial:uncertain:exact"). A file that comes back partial or failed always names a
// cause; one partial because its content is uncertain ("partial:uncertain") may hold other
// files' bytes. A pattern-name may be followed by "~" and byte ranges ("a.bin~0-4096,9000-12288",
// ends excluded) where the file reads as zeros (holes, bytes past a valid length).
// Header only: the tests that use it link the engine, the toolkit library does not.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/FileDataWriter.h"
#include "engine/FileRecoverer.h"
#include "engine/RecoveryGraph.h"
#include "engine/ScanResultContents.h"
#include "engine/TreeClaims.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/FoundFileState.h"
#include "platform/Paths.h"
#include "storage/ScanTarget.h"
#include "tests/support/FakeClock.h"
#include "tests/support/MemRSData.h"
#include "tests/support/Files.h"
#include "tests/support/NodePath.h"
#include "tests/support/PatternCheck.h"
#include "tests/support/QuietRecoverCallback.h"
#include "tests/support/RecordingResultTree.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProgressStrip.h"
#include "tests/support/Wait.h"

namespace testsupport {

struct PatternTruthRow {
  std::string path, pattern;
  uint64_t size = 0;
  std::string quick, complete;
  const std::string& Expected(bool complete) const { return complete ? this->complete : quick; }
};

inline std::vector<PatternTruthRow> ReadPatternTruth(const std::string& file) {
  std::vector<PatternTruthRow> rows;
  for (const std::string& line : ReadLines(file)) {
    std::istringstream in(line);
    PatternTruthRow r;
    std::string size;
    if (std::getline(in, r.path, '\t') && std::getline(in, r.pattern, '\t') && std::getline(in, size, '\t') &&
        std::getline(in, r.quick, '\t') && std::getline(in, r.complete)) {
      r.size = std::stoull(size);
      rows.push_back(r);
    }
  }
  return rows;
}

// What a file of the truth holds: the pattern of the cell's name, zeros in its "~" ranges.
inline std::vector<uint8_t> ExpectedPatternContent(const std::string& cell, uint64_t size) {
  const size_t tilde = cell.find('~');
  std::vector<uint8_t> bytes = PatternContent(cell.substr(0, tilde), size);
  if (tilde == std::string::npos) return bytes;
  std::istringstream ranges(cell.substr(tilde + 1));
  for (std::string range; std::getline(ranges, range, ',');) {
    const uint64_t from = std::stoull(range.substr(0, range.find('-')));
    const uint64_t to = std::min<uint64_t>(std::stoull(range.substr(range.find('-') + 1)), size);
    if (from < to) std::memset(bytes.data() + from, 0, to - from);
  }
  return bytes;
}

// The name whose pattern a recovered file should carry: its own, or for a deleted 8.3 name
// ("#el1.bin", its first letter lost) the name its first line gives when that differs from it in
// the first letter only.
inline std::string PatternNameOf(const std::string& fileName, const std::vector<uint8_t>& data) {
  if (fileName.empty() || fileName[0] != '#' || data.size() < 19) return fileName;
  std::string head(data.begin(), data.begin() + 19);
  head.erase(head.find_last_not_of(' ') + 1);
  return head.size() == fileName.size() && head.compare(1, std::string::npos, fileName, 1) == 0 ? head : fileName;
}

struct PatternedFile {
  std::string path;  // below the file-system root
  std::string name;
  int64_t size = 0;
  int result = RECOVER_FAILED;
  int cause = RECOVER_CAUSE_NONE;  // why it did not come back whole
  int status = 0;                  // its status flags
  std::vector<uint8_t> data;       // what was written (nothing when it failed)
  FoundFileState before, after;    // what the list said of it before its recovery, and after
};

// The names the truth listings give the writer's causes.
inline const char* PatternCauseName(int cause) {
  switch (cause) {
    case RECOVER_CAUSE_NONE: return "none";
    case RECOVER_CAUSE_OVERWRITTEN: return "overwritten";
    case RECOVER_CAUSE_UNCERTAIN: return "uncertain";
    case RECOVER_CAUSE_NOT_FOUND: return "notfound";
    case RECOVER_CAUSE_CHANGED: return "changed";
    case RECOVER_CAUSE_DATA_MISSING: return "missing";
    case RECOVER_CAUSE_READ_ERROR: return "read";
    case RECOVER_CAUSE_DAMAGED: return "damaged";
    default: return "other";
  }
}

// A recovery callback that keeps the cause of the file it was given.
struct CauseRecorder : QuietRecoverCallback {
  int cause = RECOVER_CAUSE_NONE;
  void OnFileResult(const RecoverFileReport& report) override { cause = report.cause; }
};

// One scan of a whole image through the driver: quick over the volume as a target of the given
// type, complete over the disk (lossKind as the user answered how the data was lost: not 0 keeps
// up to four file systems of the disk); carving is off. It runs in a program folder of its own,
// or (ownProgramDir false) in the one the test set up, whose language files then stay in use.
class PatternedScan {
 public:
  PatternedScan(IStorageDevice* device, bool complete, EFileSystemType quickType = FS_UNKNOWN, int lossKind = 0,
                bool ownProgramDir = true)
      : programDir_(ownProgramDir), device_(device) {
    std::ofstream(programDir_.File("Config.dat")) << "[register]\nScanRaw=0\n";
    graph_.nLossKind = lossKind;
    graph_.SetProgressSink(&strip_);
    graph_.SetResultTree(&tree_);
    graph_.SetFileTypes(127);
    target_.Device = device;
    target_.FileSystemType = complete ? FS_UNKNOWN : quickType;
    graph_.SelectPartition(&target_);
    EXPECT_EQ(graph_.DoScan(complete ? 1 : 0), 0);
    EXPECT_TRUE(WaitUntil([&] { return strip_.finishedCount.load() > 0; }));
    graph_.WaitScanThread();
  }
  ~PatternedScan() {
    graph_.ReleaseController(true);
    graph_.SetResultTree(nullptr);
    graph_.SetProgressSink(nullptr);
    graph_.SelectPartition(nullptr);
  }

  std::vector<CFileSystemNode*> Roots() { return graph_.GetRoots(); }

  // Every file below the roots (the scan's, or those given), recovered one by one.
  std::vector<PatternedFile> RecoverFiles(const std::vector<CFileSystemNode*>* roots = nullptr) {
    std::vector<PatternedFile> out;
    int n = 0;
    std::function<void(CFileNode*)> walk = [&](CFileNode* dir) {
      for (CFileNode* c = dir->GetFirstChild(); c; c = c->GetNextSibling()) {
        IFileProperties* p = c->GetProperties();
        if (!p) continue;
        if (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) {
          walk(c);
          continue;
        }
        PatternedFile f;
        f.path = PathOf(c);
        f.name = p->GetName() ? p->GetName() : "";
        f.size = p->GetFileSize();
        f.status = p->GetStatusFlags();
        f.before = StateOfFoundFile(p);
        const std::string target = dest_.file(std::to_string(n++));
        CauseRecorder cb;
        CFileRecoverer writer;
        writer.RecoverOneFile(&cb, device_, c, target.c_str(), 0);
        f.result = writer.GetResult();
        f.cause = cb.cause;
        f.after = StateOfFoundFile(c->GetProperties());
        if (FileExists(target)) f.data = ReadFileBytes(target);
        out.push_back(std::move(f));
      }
    };
    for (CFileSystemNode* root : roots ? *roots : Roots()) walk(root);
    return out;
  }

 private:
  struct ProgramDir {
    explicit ProgramDir(bool own) {
      if (own) dir.emplace();
    }
    std::string File(const std::string& name) const { return dir ? dir->file(name) : GetModuleDir() + name; }
    std::optional<ProgramDirOverride> dir;
  };
  ProgramDir programDir_;
  FakeClock clock_;
  CDiskVolumeInfo target_;
  TestProgressStrip strip_;
  RecordingResultTree tree_;
  RecoveryGraph graph_;
  TempDir dest_;
  IStorageDevice* device_;
};

// The checks every patterned scan must pass: a file counted recovered holds its own bytes (the
// pattern the truth names for its path, else its name's), and every file the truth names for
// this mode is found with the result it gives.
inline void ExpectPatternedResults(const std::vector<PatternedFile>& files, const std::vector<PatternTruthRow>& truth,
                                   bool complete) {
  for (const PatternedFile& f : files) {
    if (f.result != RECOVER_OK) continue;
    std::string pattern = PatternNameOf(f.name, f.data);
    for (const PatternTruthRow& row : truth)
      if (row.path == f.path) pattern = row.pattern;
    if (pattern.find('~') != std::string::npos) {
      // Zeros where it has no data: compared byte for byte, the first line that differs named.
      const std::vector<uint8_t> want = ExpectedPatternContent(pattern, static_cast<uint64_t>(f.size));
      size_t line = 0;
      while (line < want.size() && line < f.data.size() &&
             std::memcmp(&want[line], &f.data[line], std::min<size_t>(32, want.size() - line)) == 0)
        line += 32;
      std::string held;
      for (size_t i = line; i < std::min(line + 32, f.data.size()); ++i)
        held += f.data[i] >= 0x20 && f.data[i] < 0x7F ? static_cast<char>(f.data[i]) : '.';
      EXPECT_TRUE(f.data.size() == want.size() && line >= want.size())
          << f.path << " counted recovered, size " << f.data.size() << ", differs at " << line << ": \"" << held
          << "\"";
      continue;
    }
    const PatternVerdict verdict = CheckPattern(pattern, f.data, f.size);
    EXPECT_TRUE(verdict.own()) << f.path << " counted recovered, " << verdict.Describe();
  }
  const auto resultName = [](int r) {
    return r == RECOVER_OK ? "ok" : r == RECOVER_PARTIAL ? "partial" : r == RECOVER_FAILED ? "failed" : "other";
  };
  for (const PatternedFile& f : files) {
    if (f.result == RECOVER_PARTIAL || f.result == RECOVER_FAILED) {
      EXPECT_NE(f.cause, RECOVER_CAUSE_NONE) << f.path << " did not come back whole and names no cause";
    }
    // One answer: what the list says of it before its recovery is what the recovery counts, and
    // what the list still says after it (the disks here give every sector).
    const char* said = PatternCauseName(RecoverCauseOf(f.before, false));
    EXPECT_EQ(f.before.verdict == FileVerdict::Ok, f.result == RECOVER_OK)
        << f.path << " was listed as " << said << " before its recovery, which gave " << f.result;
    if (f.result != RECOVER_OK) {
      EXPECT_STREQ(PatternCauseName(f.cause), said) << f.path << " listed before its recovery";
    }
    EXPECT_TRUE(f.after == f.before) << f.path << " was listed as " << said << " before its recovery and as "
                                     << PatternCauseName(RecoverCauseOf(f.after, false)) << " after it";
  }
  for (const PatternTruthRow& row : truth) {
    const std::string& cell = row.Expected(complete);
    if (cell == "-") continue;
    // "result", "result:cause" or "result:cause:exact".
    const size_t colon = cell.find(':');
    const std::string want = cell.substr(0, colon);
    std::string cause = colon == std::string::npos ? "" : cell.substr(colon + 1);
    const bool exact = cause.size() > 6 && cause.compare(cause.size() - 6, 6, ":exact") == 0;
    if (exact) cause.resize(cause.size() - 6);
    const bool anyFolder = row.path.rfind("*/", 0) == 0;
    const std::string tail = anyFolder ? row.path.substr(1) : row.path;
    const PatternedFile* hit = nullptr;
    for (const PatternedFile& f : files)
      if (anyFolder ? (f.path.size() >= tail.size() && f.path.compare(f.path.size() - tail.size(), tail.size(), tail) == 0)
                    : f.path == row.path)
        hit = &f;
    if (!hit) {
      ADD_FAILURE() << row.path << " was not found";
      continue;
    }
    if (want != "found") {
      EXPECT_EQ(resultName(hit->result), want) << row.path;
    }
    if (!cause.empty()) {
      EXPECT_STREQ(PatternCauseName(hit->cause), cause.c_str()) << row.path;
    }
    if (exact) {
      // Its bytes are all where its reading reads them: it comes back whole, its content unsure.
      const PatternVerdict verdict = CheckPattern(row.pattern, hit->data, static_cast<int64_t>(row.size));
      EXPECT_TRUE(verdict.own()) << row.path << " is intact on the disk but came back " << verdict.Describe();
    }
    if (want == "partial" && cause != "uncertain" && !(hit->status & FILE_STATUS_UNCERTAIN)) {
      // What a partial file keeps is its own, at its own offsets; the rest is zeros or missing.
      const std::vector<uint8_t> own = ExpectedPatternContent(row.pattern, hit->data.size());
      size_t kept = 0, foreign = 0;
      for (size_t at = 0; at < hit->data.size(); at += 32) {
        const size_t n = std::min<size_t>(32, hit->data.size() - at);
        if (std::equal(hit->data.begin() + at, hit->data.begin() + at + n, own.begin() + at)) {
          ++kept;
          continue;
        }
        // A line cut where the file's own bytes end (a torn sector, a hole inside the line) keeps
        // its own bytes before the zeros.
        size_t same = 0;
        while (same < n && hit->data[at + same] == own[at + same]) ++same;
        if (!std::all_of(hit->data.begin() + at + same, hit->data.begin() + at + n, [](uint8_t b) { return b == 0; }))
          ++foreign;
      }
      EXPECT_GT(kept, 0u) << row.path << " keeps nothing of its own";
      EXPECT_EQ(foreign, 0u) << row.path << " holds bytes that are neither its own nor zeros";
    }
  }
}

// A saved result loaded back and settled against the volume as it is now, as a loaded result is
// before anything of it is recovered; its trees are deleted with it. `asSaved` runs on each root
// first, to stand for a result saved while the volume was in another state.
class LoadedTrees {
 public:
  LoadedTrees(const MemRSData& saved, IStorageDevice* device,
              const std::function<void(CFileNode*)>& asSaved = nullptr) {
    MemRSData reader = saved.Reader();
    loaded_ = LoadFileTrees(&reader, roots_, nullptr);
    for (CFileSystemNode* root : roots_) {
      if (asSaved) asSaved(root);
      SettleLoadedTree(root, device);
    }
  }
  ~LoadedTrees() {
    for (CFileSystemNode* root : roots_) DeleteFileTree(root);
  }
  LoadedTrees(const LoadedTrees&) = delete;
  LoadedTrees& operator=(const LoadedTrees&) = delete;

  bool Loaded() const { return loaded_; }
  const std::vector<CFileSystemNode*>* Roots() const { return &roots_; }

 private:
  std::vector<CFileSystemNode*> roots_;
  bool loaded_ = false;
};

// A result saved before a deleted file's allocation bits were set again with no owner differs
// only in the file's "uncertain" mark: taking it off the deleted files below dir stands for it.
inline void AsSavedBeforeTheBitsWereSet(CFileNode* dir) {
  for (CFileNode* c = dir->GetFirstChild(); c; c = c->GetNextSibling()) {
    IFileProperties* p = c->GetProperties();
    if (p && (p->GetStatusFlags() & FILE_STATUS_DELETED)) p->SetStatusFlags(p->GetStatusFlags() & ~FILE_STATUS_UNCERTAIN);
    AsSavedBeforeTheBitsWereSet(c);
  }
}

// The scan's result saved, then loaded and settled against the device as it is now, as saved
// before the deleted files' bits were set again (AsSavedBeforeTheBitsWereSet): its files must
// come back as the truth says, as those of a fresh scan do. Called under ASSERT_NO_FATAL_FAILURE:
// a save or load that fails ends the caller too.
inline void ExpectLoadedResultSaysTheSame(PatternedScan& scan, IStorageDevice* device,
                                          const std::vector<PatternTruthRow>& truth, bool complete) {
  MemRSData saved;
  ASSERT_TRUE(SaveFileTrees(scan.Roots(), &saved, nullptr));
  // Saved before the bits were set again, or after: the volume as it is now says the same.
  const LoadedTrees loaded(saved, device, AsSavedBeforeTheBitsWereSet);
  ASSERT_TRUE(loaded.Loaded());
  ExpectPatternedResults(scan.RecoverFiles(loaded.Roots()), truth, complete);
}

}  // namespace testsupport
