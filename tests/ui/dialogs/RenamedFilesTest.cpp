// Names found on disk that cannot be written as they stand (tests/fixtures/names): each image is
// scanned, its files recovered through the progress dialog's reports, and for every name the
// test says where the file lands (in its own folder, with its bytes) and the line the summary
// gives it. File systems list files under names no Windows tool writes (a FAT file named "..",
// '/' and control bytes in 8.3 names, NTFS names with ':' and '\'): each is found. A name the
// destination's file system refuses (an exFAT folder, mounted through exfat-fuse) is renamed.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fs/volume/FileSystems.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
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

int Sh(const std::string& command) { return std::system(command.c_str()); }

// The last component of a path below the volume's folder.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

struct Scanned {
  std::string root;                     // the volume folder's name
  std::vector<std::string> lines;       // the summary's details
  std::map<std::string, std::string> files;  // written file (below the volume folder) -> its first line
};

class RenamedFiles : public ::testing::Test {
 protected:
  // Scans the image (quick: its deleted files; complete: all it lists), recovers every found
  // file into dest (a fresh folder when empty) with the progress dialog as the writer's
  // callback, and reads back what landed and what the summary lists.
  Scanned ScanAndRecover(const std::string& image, EFileSystemType type, bool complete = false,
                         const std::string& dest = {}) {
    Scanned out;
    testsupport::MemDevice mem(testsupport::ReadXzFile(SELVO_FIXTURES_DIR "/names/" + image + ".img.xz"));
    testsupport::PatternedScan scan(&mem, complete, type, 0, false);
    const auto roots = scan.Roots();
    EXPECT_EQ(roots.size(), 1u);
    if (roots.size() != 1) return out;
    out.root = roots[0]->GetProperties()->GetName();

    testsupport::TempDir fresh;
    const std::string target = dest.empty() ? fresh.path() : dest;
    DirHandle chosen;
    EXPECT_EQ(MakePathAndOpenDir(target.c_str(), &chosen), 0);
    ExportProgress progress(nullptr, MakeFileRecovererWriter(&mem));
    // The writer makes the run's folder ("run") in the chosen one, as the window's recovery does.
    const std::string runPath = target + "/run";
    EXPECT_EQ(MakeFileRecovererWriter(&mem)->RecoverTree(&progress, roots[0], chosen.fd(), runPath), RECOVER_OK);
    UiCtrl::ExportRun run;
    run.targetPath = runPath;
    run.filesDone = progress.filesDone();
    progress.ReadIssues(run);
    ExportResult summary(nullptr);
    summary.summary = UiCtrl::SummaryOf(run, true);
    out.lines = summary.IssueLines();
    const std::filesystem::path volume = runPath + "/" + out.root;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(volume, error)) {
      if (!entry.is_regular_file()) continue;
      const std::string text = testsupport::ReadFileText(entry.path().string());
      out.files[entry.path().lexically_relative(volume).string()] = text.substr(0, text.find('\n'));
    }
    return out;
  }

  // Checks the cases against one scan: each file where it lands, and one summary line for each
  // that landed under another name than its own.
  static void Expect(const Scanned& got, const std::vector<NameCase>& cases) {
    std::map<std::string, std::string> files;
    std::vector<std::string> lines;
    for (const NameCase& c : cases) {
      files[c.landed] = c.word;
      if (BaseName(c.landed) != c.found)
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

// Every file a FAT folder lists is found: a regular file whose 8.3 name is ".." no longer hides
// the files after it, and names holding '/' or control bytes are no longer passed over.
TEST_F(RenamedFiles, FatFilesOfEveryNameAreFoundAndLandUnderSafeNames) {
  const Scanned got = ScanAndRecover("fat32", FS_FAT32, true);
  Expect(got, {
                  {"a file before it", "A.TXT", "DIR/A.TXT", "a"},
                  {"a file named ..", "..", "DIR/_..", "dotdot"},
                  {"a file after it", "B.TXT", "DIR/B.TXT", "b"},
                  {"a slash", "S/D.TXT", "DIR/S_D.TXT", "slash"},
                  {"control bytes", "C\x01\x1f" "D.TXT", "DIR/C__D.TXT", "control"},
                  {"a slash, deleted", "#/X.TXT", "DIR/#_X.TXT", "deleted"},
                  {"the root's file", "ROOT.TXT", "ROOT.TXT", "root"},
              });
  // The quick scan lists the deleted one.
  Expect(ScanAndRecover("fat32", FS_FAT32), {{"a slash, deleted", "#/X.TXT", "DIR/#_X.TXT", "deleted"}});
}

// NTFS names that Windows refuses and Linux writes: found by both scans, and written as they
// stand where the destination takes them.
TEST_F(RenamedFiles, NtfsNamesWithColonAndBackslashAreFound) {
  Expect(ScanAndRecover("ntfs", FS_NTFS, true), {
                                                    {"a colon", "a:b.txt", "dir/a:b.txt", "colon"},
                                                    {"a backslash", "c\\d.txt", "dir/c\\d.txt", "backslash"},
                                                    {"a colon, deleted", "e:f.txt", "dir/e:f.txt", "gone"},
                                                });
  Expect(ScanAndRecover("ntfs", FS_NTFS), {{"a colon, deleted", "e:f.txt", "dir/e:f.txt", "gone"}});
}

// An exFAT folder through exfat-fuse refuses bytes that are no UTF-8 (EILSEQ) and the
// characters Windows forbids (ENOENT): each such file is renamed once to its portable form and
// listed, instead of failing. Needs root, /dev/fuse, a loop device, mkfs.exfat and exfat-fuse.
TEST_F(RenamedFiles, NamesAnExFatDestinationRefusesAreRenamedOnce) {
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0 ||
      Sh("{ command -v mkfs.exfat && command -v mount.exfat-fuse && command -v losetup; } >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root, /dev/fuse, mkfs.exfat, mount.exfat-fuse and losetup";
  testsupport::TempDir work;
  const std::string image = work.file("dest.img"), mount = work.file("mnt"), loopFile = work.file("loop");
  ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
  ASSERT_EQ(Sh("truncate -s 8M '" + image + "' && mkfs.exfat '" + image + "' >/dev/null"), 0);
  if (Sh("losetup -f --show '" + image + "' > '" + loopFile + "' 2>/dev/null") != 0) GTEST_SKIP() << "no loop device";
  std::string loop = testsupport::ReadFileText(loopFile);
  loop.erase(loop.find_last_not_of('\n') + 1);
  // Only what this test attached is let go, whatever way it ends.
  struct Attached {
    std::string loop, mount;
    ~Attached() {
      if (!mount.empty()) {
        EXPECT_EQ(Sh("umount '" + mount + "'"), 0);
      }
      EXPECT_EQ(Sh("losetup -d '" + loop + "'"), 0);
    }
  } attached{loop, {}};
  if (Sh("mount.exfat-fuse -o noatime '" + loop + "' '" + mount + "' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "exfat-fuse does not mount";
  attached.mount = mount;
  const Scanned latin = ScanAndRecover("latin1", FS_EXT2, false, mount);
  const Scanned ntfs = ScanAndRecover("ntfs", FS_NTFS, false, mount);
  Expect(latin, {{"Latin-1, no UTF-8", "caf\xe9.txt", "dir/caf_.txt", "latin"}});
  Expect(ntfs, {{"a colon", "e:f.txt", "dir/e_f.txt", "gone"}});
}

}  // namespace
