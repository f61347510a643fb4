// Names found on disk that cannot be written as they stand (tests/fixtures/names): each image is
// scanned, its deleted files recovered through the progress dialog's reports, and for every name
// the test says where the file lands (in its own folder, with its bytes) and the line the summary
// gives it.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fs/volume/FileSystems.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/SafeFiles.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/PatternedScan.h"
#include "tests/support/TempDir.h"
#include "tests/ui/dialogs/ShippedSkinDir.h"
#include "ui/dialogs/ExportProgress.h"
#include "ui/dialogs/ExportResult.h"
#include "uikit/core/RecoveryNames.h"

using namespace UiDialogs;

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct NameCase {
  const char* what;
  std::string found;   // the name on the disk
  std::string landed;  // where it is written, below the volume's folder
  const char* word;    // the file's content repeats it
};

struct Scanned {
  std::string root;                     // the volume folder's name
  std::vector<std::string> lines;       // the summary's details
  std::map<std::string, std::string> files;  // written file (below the volume folder) -> its first line
};

class RenamedFiles : public ::testing::Test {
 protected:
  // Scans the image, recovers every found file into a fresh folder with the progress dialog as
  // the writer's callback, and reads back what landed and what the summary lists.
  Scanned ScanAndRecover(const std::string& image, EFileSystemType type) {
    Scanned out;
    testsupport::MemDevice mem(testsupport::ReadXzFile(SELVO_FIXTURES_DIR "/names/" + image + ".img.xz"));
    testsupport::PatternedScan scan(&mem, false, type, 0, false);
    const auto roots = scan.Roots();
    EXPECT_EQ(roots.size(), 1u);
    if (roots.size() != 1) return out;
    out.root = roots[0]->GetProperties()->GetName();

    testsupport::TempDir dest;
    DirHandle chosen;
    EXPECT_EQ(MakePathAndOpenDir(dest.path(), &chosen), 0);
    ExportProgress progress(nullptr, MakeFileRecovererWriter(&mem));
    EXPECT_EQ(MakeFileRecovererWriter(&mem)->RecoverTree(&progress, roots[0], chosen.fd(), dest.file("run")),
              RECOVER_OK);
    UiCtrl::ExportRun run;
    run.targetPath = dest.file("run");
    run.filesDone = progress.filesDone();
    progress.ReadIssues(run);
    ExportResult summary(nullptr);
    summary.summary = UiCtrl::SummaryOf(run, true);
    out.lines = summary.IssueLines();
    const std::string volume = dest.file("run/" + out.root);
    for (const std::string& folder : {std::string(), std::string("dir")}) {
      std::vector<std::string> names;
      if (ListFolderEntries((volume + (folder.empty() ? "" : "/" + folder)).c_str(), &names) != 0) continue;
      for (const std::string& name : names) {
        const std::string rel = folder.empty() ? name : folder + "/" + name;
        struct stat st;
        if (::stat((volume + "/" + rel).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::string text = testsupport::ReadFileText(volume + "/" + rel);
        out.files[rel] = text.substr(0, text.find('\n'));
      }
    }
    return out;
  }

  // Checks the cases against one scan: each file where it lands, and one summary line for each.
  static void Expect(const Scanned& got, const std::vector<NameCase>& cases) {
    std::map<std::string, std::string> files;
    std::vector<std::string> lines;
    for (const NameCase& c : cases) {
      files[c.landed] = c.word;
      lines.push_back(got.root + "/" + c.landed + ": renamed from \"" + VisibleName(c.found) + "\"");
    }
    EXPECT_EQ(got.files, files);
    std::vector<std::string> sortedGot = got.lines, sortedWanted = lines;
    std::sort(sortedGot.begin(), sortedGot.end());
    std::sort(sortedWanted.begin(), sortedWanted.end());
    EXPECT_EQ(sortedGot, sortedWanted);
  }

  testsupport::ShippedSkinDir skin;
};

TEST_F(RenamedFiles, Ext2DotNamesAndControlBytesStayInTheirFolder) {
  const Scanned got = ScanAndRecover("ext2", FS_EXT2);
  Expect(got, {
                  {"a file named ..", "..", "dir/_..", "dotdot"},
                  {"a file named .", ".", "dir/_.", "dot"},
                  {"control bytes", "c\x01t\x1fl.txt", "dir/c_t_l.txt", "control"},
              });
  // The summary shows the control bytes, not raw.
  EXPECT_EQ(VisibleName("c\x01t\x1fl.txt"), "c\\x01t\\x1Fl.txt");
}

TEST_F(RenamedFiles, FatLongNamesAreShortenedBeforeTheirExtension) {
  const Scanned got = ScanAndRecover("fat", FS_FAT12);
  // 251 CJK characters and ".txt": 757 bytes, cut to the 83 whole characters that fit 255 bytes
  // with the extension; 148 "é" and ".pdf" (300 bytes): 125 of them.
  Expect(got, {
                  {"255 CJK characters", Repeat("字", 251) + ".txt", Repeat("字", 83) + ".txt", "cjk"},
                  {"a 300-byte name", Repeat("é", 148) + ".pdf", Repeat("é", 125) + ".pdf", "accent"},
              });
  for (const auto& [path, word] : got.files) EXPECT_LE(path.size(), 255u) << path;
}

}  // namespace
