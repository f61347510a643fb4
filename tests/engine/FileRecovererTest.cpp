// The recovery writer over found-file nodes built in code and a memory device: data along run
// lists, holes, compressed units, encrypted files, times, names that try to leave the folder,
// cancelling, deep trees and the one-file path.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/FileRecoverer.h"
#include "engine/RecoveryTreeWalk.h"
#include "engine/FileRecoveryMutex.h"
#include "engine/RecoveryTargets.h"
#include "fs/ntfs/NTFSDataRunList.h"
#include "model/FileNode.h"
#include "model/PackedDataRuns.h"
#include "fs/ntfs/AttributeList.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "platform/SafeFiles.h"
#include "fs/volume/FileSystems.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/NtfsRecordBuilder.h"
#include "tests/support/TempDir.h"

namespace {

// Every file system in the registry, as the program installs them at start.
[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

using testsupport::MemDevice;
using testsupport::TempDir;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kMtime = 132448192524938268;  // 2020-09-17 12:27:32.4938268 UTC
// 2023-02-14 15:38:12.1357228 UTC, apart from kMtime so that swapped access and modification times
// would show. Ticks are 100 ns since 1601: (133208626921357228 - 116444736000000000) / 10^7 gives
// 1676389092 s and 135722800 ns, the values the time checks compare with.
constexpr uint64_t kAtime = 133208626921357228;

// Records what the recoverer reports and can stop it at a chosen point. With nothing armed each
// answer is 0, which lets the run go on; the cancel fields make one kind of call answer
// RecoverCancelValue, and the hooks let a test look at or change the disk while a file is being
// written.
struct Callback : IFileRecoverCallback {
  int files = 0;
  int64_t bytes = 0;
  int addBytesCalls = 0;
  int isCancelledCalls = 0;
  std::vector<std::string> names;
  std::vector<int32_t> done;
  std::vector<int> results;     // OnFileResult
  std::string cancelAtName;     // SetCurrentFile answers -1 for this name
  int cancelAtAddBytes = 0;     // the n-th AddBytes answers -1
  bool cancelIsCancelled = false;
  std::function<void(const std::string&)> onName;

  int Start(int, int64_t) override { return 0; }
  int AddFileCount(int count) override {
    files += count;
    return 0;
  }
  std::function<void()> onBytes;
  int AddBytes(int64_t b) override {
    bytes += b;
    ++addBytesCalls;
    // Runs after the counters are raised but before the answer is chosen, so a hook acts while the
    // recoverer is still inside the file that reported these bytes.
    if (onBytes) onBytes();
    // Zero leaves the cancel off. Once the n-th call is reached every later one answers cancel as
    // well, because the comparison is >= and the counter never goes back.
    return cancelAtAddBytes && addBytesCalls >= cancelAtAddBytes ? RecoverCancelValue : 0;
  }
  int OnFileDone(int32_t extra) override {
    done.push_back(extra);
    return 0;
  }
  int SetCurrentFile(const char* name) override {
    names.push_back(name);
    // The hook must run before the comparison below: it may set cancelAtName to the very name
    // being announced and so cancel this same call, which the last case of CancelStopsTheWalk
    // depends on.
    if (onName) onName(name);
    return !cancelAtName.empty() && cancelAtName == name ? RecoverCancelValue : 0;
  }
  int IsCancelled() override {
    ++isCancelledCalls;
    return cancelIsCancelled ? RecoverCancelValue : 0;
  }
  void OnFileResult(const RecoverFileReport& r) override { results.push_back(r.result); }
  // OnNameChanged: path below the destination -> the name found on disk ('/' ends a folder's).
  std::string destination;
  std::map<std::string, std::string> renamed;
  void OnNameChanged(const RecoverRenameReport& r) override {
    std::string path = r.path;
    // The extra 1 drops the slash after the destination, so keys read "TESTVOL/a_b" whatever
    // temporary folder the test got. A test that compares these keys has to set destination before
    // the recovery starts.
    if (path.rfind(destination + "/", 0) == 0) path.erase(0, destination.size() + 1);
    // The slash keeps a folder and a file of the same found name apart: the folder ".." is stored
    // as "../", the file ".." as "..", and a file with no name as an empty string.
    renamed[path] = std::string(r.foundName) + (r.folder ? "/" : "");
  }
};

// Builds the properties of a found file straight from a filled CNTFSFileInfo, without any record
// bytes. Creation and modification time are both kMtime and only the access time differs. In a run
// the first number is the starting cluster, or -1 for a hole, and the second the count of
// clusters.
CNTFSFileProperties* NtfsProperties(const std::string& name, int64_t size, uint16_t attributes,
                                    const std::vector<CDataRun>& runs) {
  CNTFSFileInfo info;
  info.Name = new char[name.size() + 1];
  // Copies the terminator too, so an empty name is still a valid one-byte string. NameLength
  // leaves the terminator out and counts bytes, not characters: "ü" adds two.
  std::memcpy(info.Name, name.c_str(), name.size() + 1);
  info.NameLength = static_cast<uint16_t>(name.size());
  info.Size = size;
  info.Attributes = attributes;
  info.CreationTime = kMtime;
  info.ModificationTime = kMtime;
  info.AccessTime = kAtime;
  // A file without runs, such as empty.txt, keeps the PackedRuns that CNTFSFileInfo starts with;
  // no empty list is packed for it.
  if (!runs.empty()) {
    CNoneResidentNTFSDataRunList list;
    for (const CDataRun& r : runs) list.AddRun(r);
    info.PackedRuns = CPackedDataRuns::CreateFromList(&list);
  }
  CNTFSFileProperties* p = CreateNTFSFileProperties();
  p->InitFromRecord(info);
  return p;
}

// A found NTFS tree. Children are listed in the reverse order of adding (AddChild puts them in
// front), so helpers that care about order add in reverse.
struct Tree {
  CFileSystemNode* root = NewFileSystemNode();
  // spc is the number of 512-byte sectors in a cluster, and runs count in clusters. With 1, the
  // run {40, 1} is sector 40; with 8, cluster 10 starts at byte 10 * 4096.
  explicit Tree(int spc, const char* name = "TESTVOL") {
    root->SetFileSystemInfo(0, spc);
    root->SetFileSystemType(FS_NTFS);
    CNTFSFileProperties* p = CreateNTFSFileProperties();
    SetNtfsFolderProperties(p, name);
    root->SetProperties(p);
  }
  // Frees the whole tree, so the nodes that Folder and File return are borrowed: they are valid
  // only while the Tree lives and must not be deleted by the test.
  ~Tree() { DeleteFileTree(root); }
  CFileNode* Folder(CFileNode* parent, const std::string& name) {
    CFileNode* n = NewFileNode();
    CNTFSFileProperties* p = CreateNTFSFileProperties();
    SetNtfsFolderProperties(p, name.c_str());
    n->SetProperties(p);
    parent->AddChild(n);
    return n;
  }
  CFileNode* File(CFileNode* parent, const std::string& name, int64_t size, const std::vector<CDataRun>& runs,
                  uint16_t attributes = 0x20) {
    CFileNode* n = NewFileNode();
    n->SetProperties(NtfsProperties(name, size, attributes, runs));
    parent->AddChild(n);
    return n;
  }
};

// Sectors [first, first + count) of a stamped 512-byte device.
Bytes Sectors(uint64_t first, uint64_t count) {
  // Builds the stamped bytes from sector 0 and then drops the front, because the expected content
  // depends on where a sector lies. Sectors(10, 3) makes 13 sectors and keeps the last 1536 bytes.
  Bytes all = testsupport::StampedBytes((first + count) * 512);
  return Bytes(all.begin() + static_cast<long>(first * 512), all.end());
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
Bytes Cut(Bytes b, size_t n) {
  // Shortens a whole sector to the bytes a file uses of it: a 10-byte file on sector 1 is expected
  // as Cut(Sectors(1, 1), 10). A larger n would pad with zeros instead.
  b.resize(n);
  return b;
}

Bytes FileBytes(const std::string& path) { return testsupport::ReadFileBytes(path); }

// Reads the log from the overriding program folder, so the test has to create its
// ProgramDirOverride before it runs the recovery whose messages it looks for.
std::string LogText(const testsupport::ProgramDirOverride& dir) { return testsupport::ReadFileText(dir.file("Kestrix.log")); }

TEST(FileRecoverer, CopiesRunsHolesAndTimesUnderTheRootFolder) {
  testsupport::ProgramDirOverride program;
  MemDevice device(MemDevice::Stamped(200));
  Tree t(1);
  CFileNode* sub = t.Folder(t.root, "sub");
  t.File(sub, "deep.txt", 300, {{40, 1}});
  t.File(t.root, "skip.bin", 512, {{50, 1}})->SetCheckState(CHECK_UNCHECKED);
  t.File(t.root, "empty.txt", 0, {});
  t.File(t.root, "short.bin", 2000, {{30, 1}});
  // 2660 bytes are one sector (512), a hole of four (2048) and 100 bytes of sector 20, so the file
  // ends inside its last run and the rest of that sector must not be written.
  t.File(t.root, "sparse.bin", 2660, {{10, 1}, {-1, 4}, {20, 1}});
  // The hole covers 2048 bytes but the size leaves only 1024 for it. The zeros must stop at the
  // file's size and still be part of it, though no data follows them.
  t.File(t.root, "tailhole.bin", 1536, {{10, 1}, {-1, 4}});
  t.File(t.root, "plain.bin", 1536, {{10, 3}});

  TempDir dest;
  Callback cb;
  CFileRecoverer r;
  char out[600];
  // The destination does not exist yet and ends in a slash: both missing levels have to be made,
  // and the path reported in out must not carry a doubled slash.
  ASSERT_EQ(r.RecoverTree(&cb, &device, t.root, (dest.path() + "/new/dir/").c_str(), out, sizeof out), RECOVER_OK);
  const std::string base = dest.path() + "/new/dir/TESTVOL";
  EXPECT_EQ(std::string(out), base);
  // Times first: reading a file may move its access time.
  for (const char* f : {"/plain.bin", "/empty.txt", "/sub/deep.txt"}) {
    struct stat st;
    ASSERT_EQ(stat((base + f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mtim.tv_sec, 1600345652) << f;
    EXPECT_EQ(st.st_mtim.tv_nsec, 493826800) << f;
    EXPECT_EQ(st.st_atim.tv_sec, 1676389092) << f;
    EXPECT_EQ(st.st_atim.tv_nsec, 135722800) << f;
  }

  EXPECT_EQ(FileBytes(base + "/plain.bin"), Sectors(10, 3));
  EXPECT_EQ(FileBytes(base + "/sparse.bin"), Cat({Sectors(10, 1), Bytes(2048, 0), Cut(Sectors(20, 1), 100)}));
  EXPECT_EQ(FileBytes(base + "/tailhole.bin"), Cat({Sectors(10, 1), Bytes(1024, 0)})) << "a hole at its end";
  EXPECT_EQ(FileBytes(base + "/short.bin"), Sectors(30, 1)) << "a short run list gives a shorter file";
  EXPECT_EQ(cb.results, std::vector<int>{RECOVER_PARTIAL}) << "and it counts as partial, not recovered";
  EXPECT_EQ(FileBytes(base + "/sub/deep.txt"), Cut(Sectors(40, 1), 300));
  EXPECT_TRUE(testsupport::FileExists(base + "/empty.txt"));
  EXPECT_TRUE(FileBytes(base + "/empty.txt").empty());
  EXPECT_FALSE(testsupport::FileExists(base + "/skip.bin"));
  // Six files are written, as skip.bin is unchecked. short.bin is partial and stays out of this
  // count and of the OnFileDone calls, which leaves five; its 512 bytes are still in the byte
  // total below.
  EXPECT_EQ(cb.files, 5);
  EXPECT_EQ(cb.done, std::vector<int32_t>(5, 0));
  EXPECT_EQ(cb.bytes, 1536 + 2660 + 1536 + 512 + 300);
  EXPECT_NE(LogText(program).find("the run list ends after 512 of 2000 bytes"), std::string::npos);

}

// The first case is 1970-01-01 in 100 ns ticks since 1601. One tick earlier must give -1 s and
// 999999900 ns, not 0 s and -100 ns: the seconds round down so that the nanoseconds never turn
// negative, as a timespec needs.
TEST(FileRecoverer, FiletimeConversionFloorsBefore1970) {
  struct Case {
    uint64_t filetime;
    int64_t seconds;
    long nanoseconds;
  } cases[] = {
      {116444736000000000, 0, 0},
      {116444736000000001, 0, 100},
      {116444735999999999, -1, 999999900},
      {0, -11644473600, 0},
      {kMtime, 1600345652, 493826800},
  };
  for (const Case& c : cases) {
    int64_t s;
    long ns;
    FiletimeToUnix(c.filetime, &s, &ns);
    EXPECT_EQ(s, c.seconds) << c.filetime;
    EXPECT_EQ(ns, c.nanoseconds) << c.filetime;
  }
}

// Every entry below dir, without following symlinks: path -> 'f', 'd' or 'l'.
void Walk(const std::string& dir, const std::string& rel, std::map<std::string, char>* out) {
  DIR* d = opendir(dir.c_str());
  ASSERT_TRUE(d) << dir;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // lstat describes the link itself, so a symlink is listed as 'l' and never entered. With stat,
    // a link to a folder would pass for a folder and the walk would leave dir.
    ASSERT_EQ(lstat((dir + "/" + name).c_str(), &st), 0);
    const char kind = S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : 'f';
    (*out)[rel + name] = kind;
    if (kind == 'd') Walk(dir + "/" + name, rel + name + "/", out);
  }
  closedir(d);
}

TEST(FileRecoverer, HostileNamesStayInsideTheFolder) {
  MemDevice device(MemDevice::Stamped(64));
  std::string longName;
  while (longName.size() < 300) longName += "ü";
  // The name is now 304 bytes, 150 two-byte characters and the extension, which is over the 255
  // bytes Linux file systems commonly allow for one name.
  longName += ".txt";
  Tree t(1);
  // Added in reverse: the walk meets them in the order of this list.
  const std::vector<std::string> names = {"",      ".",         "..",       "../../escape.txt", "a/b",
                                          "/etc/passwd", "ctl\x01\x1f\x7f.txt", longName, "ok.txt"};
  for (auto it = names.rbegin(); it != names.rend(); ++it) t.File(t.root, *it, 10, {{1, 1}});
  // Added last and therefore listed first, so this folder takes "_.." before the file called ".."
  // is reached. That file then gets its number in front of its last dot: "_._000.".
  CFileNode* evil = t.Folder(t.root, "..");
  t.File(evil, "inner.txt", 10, {{2, 1}});

  TempDir dest;
  Callback cb;
  cb.destination = dest.path();
  CFileRecoverer r;
  ASSERT_EQ(r.RecoverTree(&cb, &device, t.root, dest.path().c_str(), nullptr, 0), RECOVER_OK);
  EXPECT_EQ(cb.files, static_cast<int>(names.size()) + 1);

  std::map<std::string, char> found;
  Walk(dest.path(), "", &found);
  std::string cutLong;
  // 125 characters of two bytes and ".txt" make 254 bytes. One more would make 256, over the
  // limit, so the cut falls between characters and keeps the extension.
  for (int i = 0; i < 125; ++i) cutLong += "ü";
  cutLong += ".txt";
  const std::map<std::string, char> expected = {
      {"TESTVOL", 'd'},
      {"TESTVOL/_..", 'd'},
      {"TESTVOL/_../inner.txt", 'f'},
      {"TESTVOL/_", 'f'},
      {"TESTVOL/_.", 'f'},
      {"TESTVOL/_._000.", 'f'},  // "..": "_.." is the folder made first, so the file is numbered
      {"TESTVOL/.._.._escape.txt", 'f'},
      {"TESTVOL/a_b", 'f'},
      {"TESTVOL/_etc_passwd", 'f'},
      {"TESTVOL/ctl___.txt", 'f'},
      {"TESTVOL/" + cutLong, 'f'},
      {"TESTVOL/ok.txt", 'f'},
  };
  // Ten files and two folders give twelve entries. Comparing the whole map catches a file written
  // elsewhere too, since its entry would then be missing here.
  EXPECT_EQ(found, expected);
  for (const auto& [path, kind] : found) EXPECT_LE(path.substr(path.rfind('/') + 1).size(), 255u) << path;
  // Every name that had to change is reported with where it went; ok.txt and inner.txt are not.
  const std::map<std::string, std::string> renamed = {
      {"TESTVOL/_..", "../"},
      {"TESTVOL/_", ""},
      {"TESTVOL/_.", "."},
      {"TESTVOL/_._000.", ".."},
      {"TESTVOL/.._.._escape.txt", "../../escape.txt"},
      {"TESTVOL/a_b", "a/b"},
      {"TESTVOL/_etc_passwd", "/etc/passwd"},
      {"TESTVOL/ctl___.txt", "ctl\x01\x1f\x7f.txt"},
      {"TESTVOL/" + cutLong, longName},
  };
  EXPECT_EQ(cb.renamed, renamed);
}

TEST(FileRecoverer, TakenNamesAreNumberedAndPlantedSymlinksNeverFollowed) {
  MemDevice device(MemDevice::Stamped(64));
  TempDir dest;
  TempDir outside;
  const std::string victim = outside.file("victim");
  testsupport::WriteFileText(victim, "untouched");
  // The root folder's name and its first numbered form are taken, the second by a symlink.
  ASSERT_EQ(mkdir(dest.file("D#(Data)").c_str(), 0777), 0);
  // If this link were followed, the whole tree would land in the other temporary folder. Both
  // names count as taken, so the root folder has to become "D#(Data)_001"; the colon of the
  // volume's name is replaced by '#'.
  ASSERT_EQ(symlink(outside.path().c_str(), dest.file("D#(Data)_000").c_str()), 0);

  Tree t(1, "D:(Data)");
  CFileNode* sub = t.Folder(t.root, "sub");
  t.File(sub, "in_sub.txt", 10, {{3, 1}});
  t.File(t.root, "a.txt", 10, {{2, 1}});
  t.File(t.root, "a.txt", 10, {{1, 1}});
  // Added last, so the walk reaches it first and the hook can plant its links before the rest is
  // written. The order is then a.txt from sector 1, a.txt from sector 2 and the folder sub.
  t.File(t.root, "first", 10, {{4, 1}});

  Callback cb;
  std::string made;
  bool planted = false;
  cb.onName = [&](const std::string& name) {
    // A file's name is announced more than once, so the flag is needed: a second pass would call
    // symlink on names that now exist, and the assertion would fail.
    if (name != "first" || planted) return;
    planted = true;
    // Planted while the walk runs: the next numbered names of a.txt and of the folder sub.
    ASSERT_EQ(symlink(victim.c_str(), (made + "/a_000.txt").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (made + "/sub").c_str()), 0);
  };
  // The hook holds this variable by reference and builds the link paths from it, so it must have
  // its value before RecoverTree starts. It is a prediction of the folder name, checked against
  // out afterwards.
  made = dest.file("D#(Data)_001");
  CFileRecoverer r;
  char out[512];
  ASSERT_EQ(r.RecoverTree(&cb, &device, t.root, dest.path().c_str(), out, sizeof out), RECOVER_OK);
  EXPECT_EQ(std::string(out), made);
  EXPECT_EQ(FileBytes(made + "/a.txt"), Cut(Sectors(1, 1), 10));
  // The second a.txt finds its own name taken by the first and a_000.txt by the planted link, so
  // it moves on to 001 instead of writing through the link.
  EXPECT_EQ(FileBytes(made + "/a_001.txt"), Cut(Sectors(2, 1), 10));
  EXPECT_EQ(FileBytes(made + "/sub_000/in_sub.txt"), Cut(Sectors(3, 1), 10));
  EXPECT_EQ(testsupport::ReadFileText(victim), "untouched");
  std::map<std::string, char> inOutside;
  Walk(outside.path(), "", &inOutside);
  EXPECT_EQ(inOutside, (std::map<std::string, char>{{"victim", 'f'}}));
  EXPECT_EQ(cb.files, 4);
}

// The caller opened and judged the destination: a symlink on its path swapped afterwards (to
// the disk being scanned, say) redirects nothing, for a tree or for one file.
TEST(FileRecoverer, WritesIntoTheOpenedFolderWhateverItsPathNamesLater) {
  MemDevice device(MemDevice::Stamped(64));
  TempDir top;
  TempDir elsewhere;
  ASSERT_EQ(mkdir(top.file("judged").c_str(), 0777), 0);
  ASSERT_EQ(symlink(top.file("judged").c_str(), top.file("link").c_str()), 0);
  DirHandle folder;
  // Opened while the link still leads to "judged". The descriptor stays bound to that folder, so
  // replacing the link in the next two steps changes what the path names but not where the handle
  // points.
  ASSERT_EQ(MakePathAndOpenDir(top.file("link"), &folder), 0);
  ASSERT_EQ(unlink(top.file("link").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.path().c_str(), top.file("link").c_str()), 0);

  Tree t(1);
  t.File(t.root, "a.txt", 10, {{1, 1}});
  CFileNode* one = t.File(t.root, "one.bin", 10, {{2, 1}});
  CFileRecoverer r;
  char out[512];
  // The descriptor decides where files go; the path beside it only serves for reporting. That is
  // why out reads "link/TESTVOL" while the files are found under "judged".
  ASSERT_EQ(r.RecoverTree(nullptr, &device, t.root, folder.fd(), top.file("link").c_str(), out, sizeof out),
            RECOVER_OK);
  EXPECT_EQ(std::string(out), top.file("link/TESTVOL"));
  EXPECT_EQ(FileBytes(top.file("judged/TESTVOL/a.txt")), Cut(Sectors(1, 1), 10));
  // The one-file call splits the work the same way: the folder comes from the descriptor and only
  // the last part of the path, one.bin, names the file in it.
  EXPECT_EQ(r.RecoverOneFile(nullptr, &device, one, folder.fd(), top.file("link/one.bin").c_str(), 0), 1);
  EXPECT_EQ(FileBytes(top.file("judged/one.bin")), Cut(Sectors(2, 1), 10));
  std::map<std::string, char> inElsewhere;
  Walk(elsewhere.path(), "", &inElsewhere);
  EXPECT_TRUE(inElsewhere.empty());
}

TEST(FileRecoverer, TheThousandAndFirstCollisionFails) {
  testsupport::ProgramDirOverride program;
  MemDevice device(MemDevice::Stamped(8));
  Tree t(1);
  // The first file keeps a.txt and the next thousand take a_000.txt to a_999.txt, 1001 names in
  // all. The last file finds each of them in use and fails with EEXIST, yet the tree as a whole
  // still ends with RECOVER_OK.
  for (int i = 0; i < 1002; ++i) t.File(t.root, "a.txt", 1, {{1, 1}});
  TempDir dest;
  Callback cb;
  CFileRecoverer r;
  ASSERT_EQ(r.RecoverTree(&cb, &device, t.root, dest.path().c_str(), nullptr, 0), RECOVER_OK);
  EXPECT_EQ(cb.files, 1001);
  std::map<std::string, char> found;
  Walk(dest.file("TESTVOL"), "", &found);
  EXPECT_EQ(found.size(), 1001u);
  EXPECT_EQ(found.count("a_999.txt"), 1u);
  const std::string log = LogText(program);
  EXPECT_NE(log.find("Error code:17"), std::string::npos);  // EEXIST
  EXPECT_NE(log.find("Failed to recover file: a.txt"), std::string::npos);
}

TEST(FileRecoverer, FolderNamesAreNumberedWithoutLimit) {
  MemDevice device(MemDevice::Stamped(8));
  TempDir dest;
  ASSERT_EQ(mkdir(dest.file("TESTVOL").c_str(), 0777), 0);
  for (int i = 0; i < 1200; ++i) {
    char name[32];
    // %03d sets a least width, not a limit: the names run from TESTVOL_000 through TESTVOL_999 to
    // TESTVOL_1199. The first free one is TESTVOL_1200, beyond the point where file names give up.
    std::snprintf(name, sizeof name, "TESTVOL_%03d", i);
    ASSERT_EQ(mkdir(dest.file(name).c_str(), 0777), 0);
  }
  Tree t(1);
  char out[512];
  CFileRecoverer r;
  ASSERT_EQ(r.RecoverTree(nullptr, &device, t.root, dest.path().c_str(), out, sizeof out), RECOVER_OK);
  EXPECT_EQ(std::string(out), dest.file("TESTVOL_1200"));
}

// The entries of a folder that are files still being written.
std::vector<std::string> PartFilesIn(const std::string& dir) {
  std::vector<std::string> names, parts;
  ListFolderEntries(dir.c_str(), &names);
  // A part file is known by its prefix alone, a dot, the stem and another dot; rfind from position
  // 0 matches only at the start of the name.
  for (const std::string& n : names)
    if (n.rfind(std::string(".") + kPartFileStem + ".", 0) == 0) parts.push_back(n);
  return parts;
}

TEST(FileRecoverer, CancelStopsTheWalk) {
  MemDevice device(MemDevice::Stamped(64));
  struct Case {
    const char* what;
    std::function<void(Callback&)> arm;
    std::vector<std::string> whole;  // recovered in full
    std::vector<std::string> absent;  // never begun, or cut short and removed
  } cases[] = {
      // The empty file made for the third just before its announcement is not left to pass for it.
      {"SetCurrentFile at the third file", [](Callback& c) { c.cancelAtName = "f3"; }, {"f1", "f2"}, {"f3", "f4"}},
      {"AddBytes of the second file", [](Callback& c) { c.cancelAtAddBytes = 2; }, {"f1"}, {"f2", "f3", "f4"}},
      // The writer announces the file again as it begins: a stop there leaves no temporary file.
      {"the writer's own SetCurrentFile at the third file",
       [](Callback& c) {
         // The walk announces f3 first and the writer second, so the count has to reach 2. Setting
         // cancelAtName inside the hook takes effect in the same call; armed from the start, it
         // would stop at the first announcement, which is the first case.
         c.onName = [&c, seen = 0](const std::string& name) mutable {
           if (name == "f3" && ++seen == 2) c.cancelAtName = name;
         };
       },
       {"f1", "f2"},
       {"f3", "f4"}},
  };
  for (Case& c : cases) {
    Tree t(1);
    CFileNode* folder = t.Folder(t.root, "dir");
    // Added from 4 down to 1 so that the walk meets f1 first. File fN holds sector N, which lets
    // the check below work out the expected bytes from the digit in the name.
    for (int i = 4; i >= 1; --i) {
      std::string name = "f";  // not "f" + ...: GCC 12 -O2 reports a false -Wrestrict there
      name += std::to_string(i);
      t.File(folder, name, 512, {{static_cast<int64_t>(i), 1}});
    }
    TempDir dest;
    Callback cb;
    c.arm(cb);
    CFileRecoverer r;
    EXPECT_EQ(r.RecoverTree(&cb, &device, t.root, dest.path().c_str(), nullptr, 0), RECOVER_CANCELLED) << c.what;
    EXPECT_EQ(r.GetResult(), RECOVER_CANCELLED) << c.what;
    const std::string dir = dest.file("TESTVOL/dir/");
    for (const std::string& f : c.whole) EXPECT_EQ(FileBytes(dir + f), Sectors(f[1] - '0', 1)) << c.what << " " << f;
    for (const std::string& f : c.absent) EXPECT_FALSE(testsupport::FileExists(dir + f)) << c.what << " " << f;
    EXPECT_TRUE(PartFilesIn(dir).empty()) << c.what;
  }
}

// While a file is written it lies under a temporary name beside where it belongs; it takes its
// own name whole, its times set, and never over a file that took that name meanwhile.
TEST(FileRecoverer, AFileTakesItsNameOnlyWhenWhole) {
  MemDevice device(MemDevice::Stamped(800));
  Tree t(1);
  // 384 sectors are exactly 3 * 65536 bytes, and sectors 10 to 393 lie within the 800 of the
  // device, so the file can come back whole.
  t.File(t.root, "big.bin", 3 * 65536, {{10, 384}});
  TempDir dest;
  const std::string dir = dest.file("TESTVOL");
  Callback cb;
  int seen = 0;
  cb.onBytes = [&] {
    // Only the first report is examined. After it big.bin exists, planted by this hook, so a later
    // call would fail the check that the name is still free.
    if (seen++) return;
    EXPECT_FALSE(testsupport::FileExists(dir + "/big.bin")) << "a cut copy under the file's own name";
    EXPECT_EQ(PartFilesIn(dir).size(), 1u);
    testsupport::WriteFileText(dir + "/big.bin", "taken meanwhile");
  };
  CFileRecoverer r;
  ASSERT_EQ(r.RecoverTree(&cb, &device, t.root, dest.path().c_str(), nullptr, 0), RECOVER_OK);
  EXPECT_EQ(testsupport::ReadFileText(dir + "/big.bin"), "taken meanwhile");
  // The name was free when writing began and taken when the file was complete, so the number is
  // chosen at the moment of naming, and the planted file keeps its content.
  EXPECT_EQ(FileBytes(dir + "/big_000.bin"), Sectors(10, 384));
  struct stat st;
  ASSERT_EQ(stat((dir + "/big_000.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600345652);
  EXPECT_TRUE(PartFilesIn(dir).empty());

  // One file to a chosen path: what is there stays until the new file is whole.
  const std::string chosen = dest.file("chosen.bin");
  testsupport::WriteFileText(chosen, "older");
  Callback one;
  int checked = 0;
  // Here the path is given by the caller and is replaced, not numbered. While data is still
  // arriving the old content must be readable, so a failure halfway would not cost the user the
  // earlier file.
  one.onBytes = [&] {
    if (!checked++) {
      EXPECT_EQ(testsupport::ReadFileText(chosen), "older");
    }
  };
  CFileNode* file = t.root->GetFirstChild();
  ASSERT_EQ(r.RecoverOneFile(&one, &device, file, chosen.c_str(), 0), 1);
  EXPECT_EQ(FileBytes(chosen), Sectors(10, 384));
  EXPECT_TRUE(PartFilesIn(dest.path()).empty());
}

TEST(FileRecoverer, OneFileEdgeCases) {
  testsupport::ProgramDirOverride program;
  MemDevice device(MemDevice::Stamped(64));
  TempDir dest;
  {
    Tree t(1);
    CFileNode* folder = t.Folder(t.root, "dir");
    CFileRecoverer r;
    EXPECT_EQ(r.RecoverOneFile(nullptr, &device, folder, dest.file("dir").c_str(), 0), 0);
    EXPECT_EQ(r.GetResult(), RECOVER_FAILED);
    EXPECT_NE(LogText(program).find("It is a directory.Not valid!"), std::string::npos);
    EXPECT_NE(LogText(program).find("Failed to recover file :" + dest.file("dir")), std::string::npos);
  }
  {
    // 16 sectors per cluster: 8 KiB clusters cannot hold a 64 KiB compression unit.
    Tree t(16);
    CFileNode* f = t.File(t.root, "c.bin", 100, {{1, 1}, {-1, 15}}, 0x820);
    CFileRecoverer r;
    EXPECT_EQ(r.RecoverOneFile(nullptr, &device, f, dest.file("c.bin").c_str(), 0), 0);
    EXPECT_FALSE(testsupport::FileExists(dest.file("c.bin"))) << "nothing is created";
  }
  {
    // No file-system root: no geometry.
    CFileNode* lone = NewFileNode();
    // The node hangs under no root, so the sector and cluster sizes needed to turn runs into
    // positions cannot be found. No Tree owns it either, which is why this block deletes it
    // itself.
    lone->SetProperties(NtfsProperties("lone", 10, 0x20, {{1, 1}}));
    CFileRecoverer r;
    EXPECT_EQ(r.RecoverOneFile(nullptr, &device, lone, dest.file("lone").c_str(), 0), 0);
    EXPECT_NE(LogText(program).find("Failed to get file system info."), std::string::npos);
    DeleteFileNode(lone);
  }
  {
    // A run that starts past the device (a volume the image holds only part of): what lies
    // before it comes back, the rest is unreadable zeros up to the file's size, never endless.
    Tree t(1);
    // The device has 64 sectors, so the second run, from sector 70, is wholly outside. Its length
    // of 2^40 sectors must not drive the loop: the zeros stop at the file's 1 MiB, 1048064 bytes
    // after the one good sector.
    CFileNode* f = t.File(t.root, "far.bin", 1 << 20, {{1, 1}, {70, int64_t{1} << 40}});
    CFileRecoverer r;
    r.RecoverOneFile(nullptr, &device, f, dest.file("far.bin").c_str(), 0);
    EXPECT_EQ(r.GetResult(), RECOVER_PARTIAL);
    EXPECT_FALSE(r.ShowableResult());
    EXPECT_EQ(FileBytes(dest.file("far.bin")), Cat({Sectors(1, 1), Bytes((1 << 20) - 512, 0)}));
    EXPECT_NE(LogText(program).find("lies past the device"), std::string::npos);
  }
  {
    // A symlink at the chosen path is refused, the file it points at untouched.
    testsupport::WriteFileText(dest.file("target"), "keep");
    ASSERT_EQ(symlink(dest.file("target").c_str(), dest.file("link").c_str()), 0);
    Tree t(1);
    CFileNode* f = t.File(t.root, "x", 10, {{1, 1}});
    CFileRecoverer r;
    EXPECT_EQ(r.RecoverOneFile(nullptr, &device, f, dest.file("link").c_str(), 0), 0);
    EXPECT_EQ(testsupport::ReadFileText(dest.file("target")), "keep");
  }
  {
    // An existing file at the chosen path is overwritten (the caller confirmed it).
    testsupport::WriteFileText(dest.file("over"), std::string(5000, 'z'));
    Tree t(1);
    CFileNode* f = t.File(t.root, "x", 10, {{1, 1}});
    CFileRecoverer r;
    EXPECT_EQ(r.RecoverOneFile(nullptr, &device, f, dest.file("over").c_str(), 0), 1);
    EXPECT_EQ(FileBytes(dest.file("over")), Cut(Sectors(1, 1), 10));
  }
}

TEST(FileRecoverer, OneFileOnAWorkerWhileTheCallerPumps) {
  MemDevice device(MemDevice::Stamped(64));
  // Each read takes at least 60 ms, which keeps the worker busy long enough for the waiting caller
  // to run its pump. Without the delay the copy could end before a single pump.
  device.SetReadHook([](uint64_t, uint64_t) { usleep(60 * 1000); });
  Tree t(1);
  CFileNode* f = t.File(t.root, "w.bin", 1024, {{5, 2}});
  TempDir dest;
  CFileRecoverer r;
  int pumped = 0;
  r.SetPump([&] { ++pumped; });
  Callback cb;
  EXPECT_EQ(r.RecoverOneFile(&cb, &device, f, dest.file("w.bin").c_str(), 1), 1);
  EXPECT_GT(pumped, 0);
  EXPECT_EQ(FileBytes(dest.file("w.bin")), Sectors(5, 2));
  EXPECT_EQ(cb.files, 1);
  // No entry may be left once the call has returned, or the registry would grow with every file
  // recovered on a worker.
  EXPECT_EQ(FileRecoveryMutex::RegistrySize(), 0u);
}

TEST(FileRecoverer, CompressedUnitsPlainSparseAndShortChunks) {
  // 512-byte sectors, 8 per cluster: 4 KiB clusters, 64 KiB units.
  auto stored = [](size_t n, uint8_t v) {
    // Made at its full size: appending to the two header bytes makes GCC 12 -O2 report a false
    // -Warray-bounds inside vector::insert.
    const uint16_t header = static_cast<uint16_t>(0x3000 | (n - 1));
    // A stored chunk is a two-byte little-endian header and n raw bytes. The low twelve bits hold
    // n - 1 and the clear top bit says "not compressed": 4096 bytes give 0x3FFF and 100 bytes give
    // 0x3063, written as 63 30.
    Bytes b(2 + n, v);
    b[0] = static_cast<uint8_t>(header);
    b[1] = static_cast<uint8_t>(header >> 8);
    return b;
  };
  Bytes image = MemDevice::Stamped(100 * 8);
  // The clusters of the compressed units hold nothing after their chunks.
  std::fill(image.begin() + 10 * 4096, image.begin() + 13 * 4096, 0);
  std::fill(image.begin() + 60 * 4096, image.begin() + 61 * 4096, 0);
  // The chunks take 4098 + 102 + 4098 = 8298 bytes, just over two clusters, so the unit needs the
  // three clusters that its first run gives it.
  Bytes unit1 = Cat({stored(4096, 'A'), stored(100, 'B'), stored(4096, 'C')});
  std::copy(unit1.begin(), unit1.end(), image.begin() + 10 * 4096);
  Bytes unit4 = stored(1000, 'D');
  std::copy(unit4.begin(), unit4.end(), image.begin() + 60 * 4096);
  MemDevice device(image);

  Tree t(8);
  const int64_t size = 3 * 65536 + 1000;
  // The runs fall into units of 16 clusters: 3 + 13 is compressed, 16 allocated clusters are plain
  // data, 16 of hole are zeros, and 1 + 15 is compressed again. The size ends 1000 bytes into the
  // fourth unit.
  CFileNode* f = t.File(t.root, "comp.bin", size, {{10, 3}, {-1, 13}, {40, 16}, {-1, 16}, {60, 1}, {-1, 15}}, 0x820);
  TempDir dest;
  Callback cb;
  CFileRecoverer r;
  ASSERT_EQ(r.RecoverOneFile(&cb, &device, f, dest.file("comp.bin").c_str(), 0), 1);
  // Every chunk but the last stands for 4096 bytes of the file. The one with 100 bytes is
  // therefore followed by 3996 zeros, and 'C' starts at 8192; without that filling all later data
  // would move forward.
  const Bytes expected = Cat({Bytes(4096, 'A'), Bytes(100, 'B'), Bytes(3996, 0), Bytes(4096, 'C'),
                              Bytes(65536 - 12288, 0), Bytes(image.begin() + 40 * 4096, image.begin() + 56 * 4096),
                              Bytes(65536, 0), Bytes(1000, 'D')});
  EXPECT_EQ(FileBytes(dest.file("comp.bin")), expected);
  EXPECT_EQ(cb.isCancelledCalls, 6) << "once per run";

  Callback cancel;
  // The same callback answer that ends a tree walk with RECOVER_CANCELLED is reported as a failed
  // file here, because it arrives between the runs of one compressed file.
  cancel.cancelIsCancelled = true;
  EXPECT_EQ(r.RecoverOneFile(&cancel, &device, f, dest.file("cancelled.bin").c_str(), 0), 0);
  EXPECT_EQ(r.GetResult(), RECOVER_FAILED) << "a cancel inside a compressed file fails the file";
}

// An encrypted file's record on a memory device: $DATA non-resident on `clusters` clusters at
// LCN 100, encrypted; $LOGGED_UTILITY_STREAM "$EFS" resident when withEfs.
struct EncryptedFile {
  Bytes image = MemDevice::Stamped(4096);
  Bytes efs;
  // Members are destroyed in reverse order, so the tree and its nodes, declared after the device,
  // are gone before the device is.
  std::unique_ptr<MemDevice> device;
  Tree tree{8};
  CFileNode* node = nullptr;

  EncryptedFile(int64_t size, bool withEfs) {
    // Rounds up to whole 4 KiB clusters: 1000 bytes need 1, 65536 need 16 and 65537 need 17.
    const int64_t clusters = (size + 4095) / 4096;
    efs.assign(200, 0x5A);
    // The stream starts with its own length, 200, as a four-byte little-endian number; the rest is
    // filler that the copy has to carry over unchanged.
    PutLe(efs, 0, efs.size(), 4);
    PutLe(efs, 4, 0, 4);
    NtfsRecordBuilder b(1024);
    b.StandardInformation(kMtime).FileName(5, u"secret.doc", 1, size);
    // One mapping pair: 0x12 announces two bytes of length and one byte of cluster number, then
    // come the length, cluster 100 and the ending zero. 17 clusters read 12 11 00 64 00. The
    // position is signed, and 100 still fits in one byte.
    const Bytes pairs = {0x12, static_cast<uint8_t>(clusters), static_cast<uint8_t>(clusters >> 8), 100, 0};
    b.NonResident(0x80, pairs, 0, clusters - 1, clusters * 4096, size, size, 0x4000);
    if (withEfs) b.Resident(0x100, efs, u"$EFS");
    const Bytes record = b.Build();
    // The 1024-byte record fills sectors 20 and 21, well before the file's data, which starts at
    // cluster 100, sector 800.
    std::copy(record.begin(), record.end(), image.begin() + 20 * 512);
    device = std::make_unique<MemDevice>(image);
    CNTFSFileRecord file(record.data(), record.size(), 20, device.get(), nullptr);
    int64_t parent = -1;
    CNTFSFileProperties* p = BuildNtfsFileProperties(20, file, 4096, &parent);
    EXPECT_TRUE(p);
    EXPECT_TRUE(p->GetAttributes() & 0x40);
    node = NewFileNode();
    node->SetProperties(p);
    tree.root->AddChild(node);
  }
};

Bytes Utf16(const char* s) {
  Bytes b;
  for (; *s; ++s) {
    // Widens each byte to two, which is right for ASCII text only, and adds no terminator: "GURE"
    // becomes 8 bytes.
    b.push_back(static_cast<uint8_t>(*s));
    b.push_back(0);
  }
  return b;
}
Bytes Le(uint64_t v, int n) {
  Bytes b;
  // n may be larger than 8, as in Le(0, 12). The bytes past the eighth are set to 0 directly,
  // since shifting a 64-bit value by 64 or more is undefined.
  for (int i = 0; i < n; ++i) b.push_back(i < 8 ? static_cast<uint8_t>(v >> (8 * i)) : 0);
  return b;
}

// The segment header of a block, field by field.
Bytes Segment(uint32_t length, uint16_t counter, uint32_t within) {
  // The fields add up to 48 bytes, with length last at offset 44 (0x2C), where
  // EncryptedBlocksCountFromZero reads it back. The first field counts the 512-byte header as
  // well: 1024 bytes of data give 1536.
  Bytes s = Cat({Le(length + 512, 4), Utf16("GURE"), Le(0, 4), Le(0, 2), Le(counter, 2), Le(0, 4), Le(496, 4),
                 Le(within, 4), Le(within, 4), Bytes{0x00, 0x00, 0x10, 0x10}, Bytes{0x0B, 0x01, 0x01, 0x00},
                 Le(length, 4)});
  s.resize(512, 0);
  return s;
}

TEST(FileRecoverer, EncryptedFileBecomesItsRawEfsStream) {
  EncryptedFile e(1000, true);
  TempDir dest;
  Callback cb;
  CFileRecoverer r;
  // The call answers 0 although a file is written: the raw stream keeps the data but is not the
  // readable file that was asked for, so it counts as failed.
  EXPECT_EQ(r.RecoverOneFile(&cb, e.device.get(), e.node, dest.file("secret.doc").c_str(), 0), 0);
  EXPECT_EQ(r.GetResult(), RECOVER_FAILED);
  EXPECT_FALSE(testsupport::FileExists(dest.file("secret.doc"))) << "never under the plain name";
  // 200 + 16 is a length that includes itself: four bytes for the number, eight for "GURE" and
  // four zeros come before the $EFS content.
  const Bytes header = Cat({Le(256, 4), Utf16("ROBS"), Le(0, 8), Le(30, 4), Utf16("NTFS"), Le(0, 4), Le(0, 8),
                            Le(2, 4), Le(0x1910, 2), Le(200 + 16, 4), Utf16("GURE"), Le(0, 4)});
  ASSERT_EQ(header.size(), 66u);
  const Bytes dataHeader = Cat({Le(42, 4), Utf16("NTFS"), Le(0, 12), Le(14, 4), Utf16("::$DATA")});
  ASSERT_EQ(dataHeader.size(), 42u);
  // The 1000 bytes are rounded up to two sectors, so 1024 bytes are copied from the device as they
  // lie there, while the segment header still states 1000 as the part that belongs to the file.
  const Bytes golden = Cat({header, e.efs, dataHeader, Segment(1024, 0, 1000),
                            Bytes(e.image.begin() + 100 * 4096, e.image.begin() + 100 * 4096 + 1024)});
  EXPECT_EQ(FileBytes(dest.file("secret.doc.efs")), golden);
  EXPECT_EQ(cb.files, 0);
  EXPECT_TRUE(cb.done.empty());

  // In a tree: "<name>.efs" beside the others, counted as failed.
  TempDir treeDest;
  Callback treeCb;
  EXPECT_EQ(r.RecoverTree(&treeCb, e.device.get(), e.tree.root, treeDest.path().c_str(), nullptr, 0), RECOVER_OK);
  EXPECT_EQ(FileBytes(treeDest.file("TESTVOL/secret.doc.efs")), golden);
  EXPECT_FALSE(testsupport::FileExists(treeDest.file("TESTVOL/secret.doc")));
  EXPECT_EQ(treeCb.files, 0);
}

TEST(FileRecoverer, EncryptedBlocksCountFromZero) {
  struct Case {
    int64_t size;
    std::vector<std::pair<uint16_t, uint32_t>> segments;  // counter, within size
  } cases[] = {{65536, {{0, 65536}}}, {65537, {{0, 65536}, {1, 1}}}};
  // A block holds up to 65536 bytes. The first size fills one block exactly and must not add an
  // empty second; one byte more starts block 1 with a single byte inside the file's size.
  for (const Case& c : cases) {
    EncryptedFile e(c.size, true);
    TempDir dest;
    CFileRecoverer r;
    EXPECT_EQ(r.RecoverOneFile(nullptr, e.device.get(), e.node, dest.file("s").c_str(), 0), 0);
    const Bytes got = FileBytes(dest.file("s.efs"));
    size_t at = 66 + e.efs.size() + 42;
    for (const auto& [counter, within] : c.segments) {
      ASSERT_LE(at + 512, got.size()) << c.size;
      // The padded length is taken from the stream itself, then used to build the expected header
      // and to step to the next one. A wrong length would miss the next header or fail the final
      // check that the segments end where the file does.
      const uint32_t length = got[at + 0x2C] | got[at + 0x2D] << 8 | got[at + 0x2E] << 16 | got[at + 0x2F] << 24;
      EXPECT_EQ(Bytes(got.begin() + at, got.begin() + at + 512), Segment(length, counter, within)) << c.size;
      at += 512 + length;
    }
    EXPECT_EQ(at, got.size()) << c.size;
  }
}

TEST(FileRecoverer, EncryptedWithoutEfsWritesNothing) {
  testsupport::ProgramDirOverride program;
  EncryptedFile e(1000, false);
  TempDir dest;
  CFileRecoverer r;
  EXPECT_EQ(r.RecoverOneFile(nullptr, e.device.get(), e.node, dest.file("secret.doc").c_str(), 0), 0);
  EXPECT_EQ(r.GetResult(), RECOVER_FAILED);
  EXPECT_FALSE(testsupport::FileExists(dest.file("secret.doc")));
  EXPECT_FALSE(testsupport::FileExists(dest.file("secret.doc.efs")));
  EXPECT_NE(LogText(program).find("cannot be read"), std::string::npos);
}

size_t OpenDescriptors() {
  // The descriptor opened for this listing counts itself. That happens at each call, so two
  // results can be compared, but the number is one above what the program holds otherwise.
  size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

TEST(FileRecoverer, TenThousandLevelsWithABoundedDescriptorCount) {
  MemDevice device(MemDevice::Stamped(16));
  Tree t(1);
  // Each level holds its subfolder first and then a file, so files are written on the way back
  // up, into folders whose descriptors were closed on the way down.
  constexpr int kDepth = 10000;
  CFileNode* at = t.root;
  for (int i = 0; i < kDepth; ++i) {
    // Added before the subfolder, so it is listed after it. The eight bytes come from sector i %
    // 8, which keeps the run inside the 16-sector device at any depth.
    t.File(at, "f", 8, {{i % 8, 1}});
    at = t.Folder(at, "d");
  }
  // In memory: each recovered file is flushed to its disk, ten thousand flushes that say nothing
  // about descriptors.
  TempDir dest(testsupport::MemoryTempParent());
  Callback cb;
  const size_t before = OpenDescriptors();
  size_t most = 0;
  int seen = 0;
  cb.onName = [&](const std::string&) {
    // Listing /proc at each announcement would be slow, so every 50th is sampled; the peak is what
    // the bound below is checked against.
    if (++seen % 50 == 0) most = std::max(most, OpenDescriptors());
  };
  CFileRecoverer r;
  ASSERT_EQ(r.RecoverTree(&cb, &device, t.root, dest.path().c_str(), nullptr, 0), RECOVER_OK);
  EXPECT_EQ(cb.files, kDepth);
  // Besides the folders, a group of files waiting for their flush, each with its folder.
  EXPECT_LE(most, before + kMaxOpenFolderDescriptors + 2 * MaxWaitingFiles() + 4);
  EXPECT_EQ(OpenDescriptors(), before);
  // Check the chain by descriptors: the path is far longer than PATH_MAX.
  int fd = open(dest.file("TESTVOL").c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < kDepth; ++i) {
    struct stat st;
    ASSERT_EQ(fstatat(fd, "f", &st, 0), 0) << "level " << i;
    ASSERT_EQ(st.st_size, 8) << "level " << i;
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    // The innermost "d" holds nothing, so the loop ends after opening it without asserting that it
    // exists. At all earlier levels a failed open would make the next fstatat meaningless.
    if (i + 1 < kDepth) {
      ASSERT_GE(fd, 0) << "level " << i;
    }
  }
  if (fd >= 0) close(fd);
  // Take the chain down level by level (the temporary folder's cleanup works by path, which
  // is far too long here): move each grandchild up, then remove the emptied child.
  const int top = open(dest.file("TESTVOL").c_str(), O_RDONLY | O_DIRECTORY);
  for (;;) {
    unlinkat(top, "f", 0);
    const int child = openat(top, "d", O_RDONLY | O_DIRECTORY);
    if (child < 0) break;
    // Each pass makes the chain one level shorter and uses names of a single part only. The
    // grandchild must leave before its parent is removed, as AT_REMOVEDIR takes empty folders
    // only; a failed rename means there was no grandchild, and the pass is the last.
    const bool more = renameat(child, "d", top, "next") == 0;
    unlinkat(child, "f", 0);
    close(child);
    ASSERT_EQ(unlinkat(top, "d", AT_REMOVEDIR), 0);
    if (!more) break;
    ASSERT_EQ(renameat(top, "next", top, "d"), 0);
  }
  close(top);
}

TEST(FileRecoverer, GivesWhatItMakesToTheInvokingUserOnlyWhenTheCallerSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files away";
  struct Case {
    const char* what;
    CreatedOwner owner;
    uid_t uid;
    gid_t gid;
  } cases[] = {
      {"the user's folder: theirs", CreatedOwner::InvokingUser, 4321, 4322},
      {"elsewhere: root's", CreatedOwner::Keep, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemDevice device(MemDevice::Stamped(8));
    Tree t(1);
    CFileNode* sub = t.Folder(t.root, "sub");
    CFileNode* x = t.File(sub, "x", 10, {{1, 1}});
    TempDir dest;
    // User and group numbers differ so that a mix-up would show. They are set in both cases: for
    // CreatedOwner::Keep the files must stay root's even though an invoking user is known.
    setenv("SUDO_UID", "4321", 1);
    setenv("SUDO_GID", "4322", 1);
    CFileRecoverer r;
    r.SetOwner(c.owner);
    const int tree = r.RecoverTree(nullptr, &device, t.root, (dest.path() + "/made").c_str(), nullptr, 0);
    const int one = r.RecoverOneFile(nullptr, &device, x, (dest.path() + "/one").c_str(), 1);
    // Cleared before the assertions, which leave the test at once when they fail, so that later
    // tests in this process do not run with an invented invoking user.
    unsetenv("SUDO_UID");
    unsetenv("SUDO_GID");
    ASSERT_EQ(tree, RECOVER_OK);
    ASSERT_EQ(one, 1);
    // The list includes /made, a folder the recoverer had to create on the way to the destination,
    // and /one, written by the worker: both must follow the same choice as the tree.
    for (const char* p : {"/made", "/made/TESTVOL", "/made/TESTVOL/sub", "/made/TESTVOL/sub/x", "/one"}) {
      struct stat st;
      ASSERT_EQ(lstat((dest.path() + p).c_str(), &st), 0) << p;
      EXPECT_EQ(st.st_uid, c.uid) << p;
      EXPECT_EQ(st.st_gid, c.gid) << p;
    }
  }
}

TEST(FileRecoverer, OwnerForFolderGivesOnlyTheInvokingUsersOwnFolders) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make folders of other users";
  TempDir top;
  const std::string theirs = top.path() + "/theirs", other = top.path() + "/other", link = top.path() + "/link";
  ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  ASSERT_EQ(chown(theirs.c_str(), 4321, 4321), 0);
  ASSERT_EQ(chown(other.c_str(), 999, 999), 0);
  ASSERT_EQ(symlink(theirs.c_str(), link.c_str()), 0);
  setenv("SUDO_UID", "4321", 1);
  setenv("SUDO_GID", "4321", 1);
  EXPECT_EQ(OwnerForFolder(theirs), CreatedOwner::InvokingUser);
  // The owner that counts is that of the folder behind the link. The link itself was made by root,
  // so judging it would have given Keep.
  EXPECT_EQ(OwnerForFolder(link), CreatedOwner::InvokingUser);
  EXPECT_EQ(OwnerForFolder(other), CreatedOwner::Keep);
  EXPECT_EQ(OwnerForFolder(top.path()), CreatedOwner::Keep);  // root's
  EXPECT_EQ(OwnerForFolder(theirs + "/missing"), CreatedOwner::Keep);
  EXPECT_EQ(OwnerForFolder(""), CreatedOwner::Keep);
  unsetenv("SUDO_UID");
  unsetenv("SUDO_GID");
  // Root on its own behalf: nothing is given away.
  EXPECT_EQ(OwnerForFolder(theirs), CreatedOwner::Keep);
}

}  // namespace
