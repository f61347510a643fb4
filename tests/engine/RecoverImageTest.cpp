// Whole NTFS volumes (the committed images of tests/fixtures/ntfs): every listed file and folder
// made into found nodes from its MFT record, as the quick search makes them, and recovered with
// RecoverTree. Each file must come back with its folder, name, SHA-256 and modification time.
// Covers resident data (in 1 KiB and 4 KiB records), fragmented files with attribute lists,
// sparse files, LZNT1 compressed files, non-ASCII names, the empty file and a deleted folder.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "engine/FileRecoverer.h"
#include "model/FileNode.h"
#include "fs/ntfs/AttributeList.h"
#include "fs/ntfs/MftDataRuns.h"
#include "fs/ntfs/NTFSRunList.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "platform/SafeFiles.h"
#include "fs/volume/FileSystems.h"
#include "tests/support/NtfsImages.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/TempDir.h"

namespace {

// Every file system in the registry, as the program installs them at start.
[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

using testsupport::MemDevice;

uint64_t Filetime(const JsonValue& v) {
  return v.kind == JsonValue::String ? std::stoull(v.text) : static_cast<uint64_t>(v.number);
}
bool Wanted(const JsonValue& e) { return !e["deleted"].boolean || e["survived"].boolean; }

struct Counter : IFileRecoverCallback {
  int files = 0;
  int Start(int, int64_t) override { return 0; }
  int AddFileCount(int c) override {
    files += c;
    return 0;
  }
  int AddBytes(int64_t) override { return 0; }
  int OnFileDone(int32_t) override { return 0; }
  int SetCurrentFile(const char*) override { return 0; }
  int IsCancelled() override { return 0; }
};

class RecoverImage : public ::testing::TestWithParam<const char*> {};

TEST_P(RecoverImage, EveryListedFileComesBackByteExact) {
  const std::string image = GetParam();
  if (!testsupport::FileExists(NTFS_FIXTURE_DIR "/" + image + ".img.xz"))
    GTEST_SKIP() << "fixture image " << image << " is not in tests/fixtures/ntfs";
  const JsonValue& truth = NtfsTruth(image);
  const int sectorSize = static_cast<int>(truth["sector_size"].number);
  const int64_t clusterSize = truth["cluster_size"].number;
  const int64_t recordSize = truth["record_size"].number;
  const int spc = static_cast<int>(clusterSize / sectorSize);
  MemDevice device(NtfsImage(image), sectorSize);
  std::vector<uint8_t> rec0 = RecordBytes(image, 0);
  CNTFSRunList mft;
  ASSERT_TRUE(CollectDataRunsOfRecord(rec0.data(), rec0.size(), mft, false, nullptr));

  CFileSystemNode* root = NewFileSystemNode();
  root->SetFileSystemInfo(0, spc);
  root->SetFileSystemType(FS_NTFS);
  CNTFSFileProperties* rootProperties = CreateNTFSFileProperties();
  SetNtfsFolderProperties(rootProperties, truth["label"].text.c_str());
  root->SetProperties(rootProperties);
  std::unique_ptr<CFileSystemNode, void (*)(CFileSystemNode*)> owner(root, [](CFileSystemNode* n) { DeleteFileTree(n); });

  // Nodes by record number; parents are linked once all exist.
  std::map<int64_t, CFileNode*> nodes;
  std::map<int64_t, int64_t> parents;
  std::vector<const JsonValue*> files;
  for (const JsonValue& e : truth["entries"].items) {
    if (!Wanted(e)) continue;
    const int64_t record = e["record"].number;
    int64_t sector = 0;
    std::vector<uint8_t> bytes = RecordBytes(image, record, &sector);
    auto list = BuildExtensionRecordList(bytes.data(), bytes.size(), sector, spc, 0, &device, mft,
                                         static_cast<int>(recordSize / sectorSize));
    CNTFSFileRecord file(bytes.data(), bytes.size(), sector, &device, list.get());
    ASSERT_TRUE(file.HasRecord()) << e["path"].text;
    int64_t parent = -1;
    CNTFSFileProperties* p = BuildNtfsFileProperties(sector, file, clusterSize, &parent);
    ASSERT_TRUE(p) << e["path"].text;
    if (list) p->SetExtensionRecords(list.release());
    CFileNode* n = NewFileNode();
    n->SetProperties(p);
    nodes[record] = n;
    parents[record] = parent;
    if (e["kind"].text != "folder") files.push_back(&e);
  }
  for (const auto& [record, node] : nodes) {
    const auto it = nodes.find(parents[record]);
    (it != nodes.end() ? it->second : static_cast<CFileNode*>(root))->AddChild(node);
  }

  testsupport::TempDir dest;
  Counter counter;
  CFileRecoverer recoverer;
  ASSERT_EQ(recoverer.RecoverTree(&counter, &device, root, dest.path().c_str(), nullptr, 0), RECOVER_OK);
  EXPECT_EQ(counter.files, static_cast<int>(files.size()));

  const std::string base = dest.path() + "/" + truth["label"].text;
  for (const JsonValue* e : files) {
    const std::string& path = (*e)["path"].text;
    const std::string at = base + path.substr(0, path.rfind('/') + 1) + (*e)["names"][0].text;
    ASSERT_TRUE(testsupport::FileExists(at)) << image << path;
    EXPECT_EQ(testsupport::Sha256OfFile(at), (*e)["sha256"].text) << image << path;
    struct stat st;
    ASSERT_EQ(stat(at.c_str(), &st), 0);
    int64_t seconds;
    long nanoseconds;
    FiletimeToUnix(Filetime((*e)["mtime"]), &seconds, &nanoseconds);
    EXPECT_EQ(st.st_mtim.tv_sec, seconds) << image << path;
    EXPECT_EQ(st.st_mtim.tv_nsec, nanoseconds) << image << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, RecoverImage, ::testing::Values("ntfs512", "ntfs4k"));

}  // namespace
