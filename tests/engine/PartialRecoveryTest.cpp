// Files whose run list covers fewer bytes than their size: what exists is written, but the file
// is reported apart and never counted as recovered; a file of which nothing is left is not made.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/FileRecoverer.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/PackedDataRuns.h"
#include "model/RawFileInfo.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/TempDir.h"

using testsupport::MemDevice;
using Bytes = std::vector<uint8_t>;

namespace {

struct Recorder : IFileRecoverCallback {
  int files = 0;
  std::vector<std::string> names;
  std::map<std::string, int> results;
  int Start(int, int64_t) override { return 0; }
  int AddFileCount(int count) override {
    files += count;
    return 0;
  }
  int AddBytes(int64_t) override { return 0; }
  int OnFileDone(int32_t) override { return 0; }
  int SetCurrentFile(const char* name) override {
    names.push_back(name);
    return 0;
  }
  int IsCancelled() override { return 0; }
  void OnFileResult(int result) override { results[names.empty() ? "" : names.back()] = result; }
};

// A file of `size` bytes whose runs are 512-byte clusters; no runs at all when runs is empty.
CFileNode* File(CFileNode* parent, const char* name, uint64_t size, const std::vector<CDataRun>& runs) {
  CRAWFileProperties* p = CreateRawFileProperties();
  p->SetRawFileName(name);
  p->SetAttributes(FILE_ATTRIBUTE_FILE);
  CRawFileInfo info;
  info.SetLength(size);
  p->SetFromRawFileInfo(info);
  CRAWDataRunList list;
  for (const CDataRun& r : runs) list.AddRun(r);
  p->SetPackedRuns(runs.empty() ? nullptr : CPackedDataRuns::CreateFromList(&list));
  CFileNode* n = NewFileNode();
  n->SetProperties(p);
  parent->AddChild(n);
  return n;
}

struct Volume {
  CFileSystemNode* root = NewFileSystemNode();
  Volume() {
    root->SetFileSystemInfo(0, 1);
    root->SetFileSystemType(FS_RAW);
    CRAWFileProperties* p = CreateRawFileProperties();
    SetRawFolderProperties(p, "VOL");
    root->SetProperties(p);
  }
  ~Volume() { DeleteFileTree(root); }
};

Bytes Sectors(uint64_t first, uint64_t count) {
  Bytes all = testsupport::StampedBytes((first + count) * 512);
  return Bytes(all.begin() + static_cast<long>(first * 512), all.end());
}

Bytes Cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

}  // namespace

TEST(PartialRecovery, ShortFilesAreWrittenButCountedApartAndMissingOnesAreNotMade) {
  MemDevice device(MemDevice::Stamped(64));
  Volume v;
  struct Case {
    const char* name;
    uint64_t size;
    std::vector<CDataRun> runs;
    int result;        // -1: recovered (no OnFileResult)
    bool made;
    Bytes content;
  } cases[] = {
      {"whole.bin", 1000, {{10, 2}}, -1, true, Cut(Sectors(10, 2), 1000)},
      {"short.bin", 5000, {{20, 2}}, RECOVER_PARTIAL, true, Sectors(20, 2)},
      {"nothing.bin", 5000, {}, RECOVER_FAILED, false, {}},
      {"empty.bin", 0, {}, -1, true, {}},
  };
  for (const Case& c : cases) File(v.root, c.name, c.size, c.runs);

  testsupport::TempDir dest;
  Recorder cb;
  CFileRecoverer writer;
  char out[600] = {};
  ASSERT_EQ(writer.RecoverTree(&cb, &device, v.root, dest.path().c_str(), out, sizeof out), RECOVER_OK);
  EXPECT_EQ(cb.files, 2) << "only whole files count as recovered";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string(out) + "/" + c.name;
    EXPECT_EQ(testsupport::FileExists(path), c.made);
    if (c.made) {
      EXPECT_EQ(testsupport::ReadFileBytes(path), c.content);
    }
    if (c.result < 0) {
      EXPECT_EQ(cb.results.count(c.name), 0u);
    } else {
      EXPECT_EQ(cb.results[c.name], c.result);
    }
  }
}

TEST(PartialRecovery, OneFileReportsPartialAndAnswersNotRecovered) {
  MemDevice device(MemDevice::Stamped(64));
  Volume v;
  CFileNode* shortFile = File(v.root, "short.bin", 4096, {{30, 1}});
  CFileNode* missing = File(v.root, "missing.bin", 4096, {});
  testsupport::TempDir dest;
  Recorder cb;
  CFileRecoverer writer;
  EXPECT_EQ(writer.RecoverOneFile(&cb, &device, shortFile, dest.file("short.bin").c_str(), 0), 0);
  EXPECT_EQ(writer.GetResult(), RECOVER_PARTIAL);
  EXPECT_EQ(testsupport::ReadFileBytes(dest.file("short.bin")), Sectors(30, 1));
  EXPECT_EQ(writer.RecoverOneFile(&cb, &device, missing, dest.file("missing.bin").c_str(), 0), 0);
  EXPECT_EQ(writer.GetResult(), RECOVER_FAILED);
  EXPECT_FALSE(testsupport::FileExists(dest.file("missing.bin")));
  EXPECT_EQ(cb.files, 0);
}
