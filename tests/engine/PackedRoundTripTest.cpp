// Found files whose names, run lists and sizes are packed in memory, saved to a .rsf file,
// loaded back and recovered: every field and every recovered byte must be what was found. A
// packing fault (a name cut at a unit boundary, a run delta that loses its sign or its high
// bytes, a length field too narrow) shows here as a changed name, a wrong sector or a short file.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/FileRecoverer.h"
#include "engine/RSDataEx.h"
#include "engine/ScanResultContents.h"
#include "fs/ntfs/MftRecord.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "fs/volume/FileSystems.h"
#include "fs/ntfs/NTFSDataRunList.h"
#include "model/FileNode.h"
#include "model/PackedDataRuns.h"
#include "tests/support/Files.h"
#include "tests/support/PatternDevice.h"
#include "tests/support/QuietRecoverCallback.h"
#include "tests/support/TempDir.h"

namespace {

// Each row of the case table goes through the same path: its name and runs are packed into NTFS
// properties, the nodes hang under one root, and the tree is written to a file and read into a
// second tree. The test then walks the table, the built tree and the loaded tree in step, so all
// three must keep the same order. Recovery runs from the loaded node against a device whose sector
// contents follow from device id and sector number, which lets the expected bytes be computed from
// the table alone.
[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

using Bytes = std::vector<uint8_t>;
using testsupport::PatternDevice;

constexpr uint64_t kDeviceId = 77;
// Steps between runs built on this need more than 32 bits with their sign: from 2^32 + 7 back to 5
// is -4294967298, and on to 2^33 + 3 is 8589934590.
constexpr int64_t kPast32 = int64_t{1} << 32;
// Large enough for every run below; a pattern device stores nothing.
constexpr uint64_t kDeviceSectors = uint64_t{1} << 34;

// A run starting at -1 is sparse. The size need not match the runs: it may end inside the last
// sector, or lie far past what they cover.
struct FileCase {
  std::string what;
  std::u16string name;  // UTF-16 units as an NTFS record holds them
  int64_t size;
  std::vector<CDataRun> runs;  // clusters of one 512-byte sector
};

std::vector<CDataRun> ManyRuns(int count) {
  std::vector<CDataRun> runs;
  for (int i = 0; i < count; ++i) runs.push_back({1000 + 2 * int64_t{i}, 1});  // gaps keep them apart
  return runs;
}

std::vector<FileCase> Cases() {
  const std::u16string cjk255(255, u'\u8a9e');  // 3 UTF-8 bytes a unit: the longest stored name
  std::u16string pairs255;
  // Each character takes two UTF-16 units, so 127 of them make 254 and the final x brings the name
  // to 255.
  for (int i = 0; i < 127; ++i) pairs255 += u"\U0001F600";
  pairs255 += u'x';
  return {
      {"empty name, no runs", u"", 0, {}},
      {"255 units of 3 bytes", cjk255, 2000, {{100, 4}}},
      {"non-BMP pairs up to 255 units", pairs255, 100, {{120, 1}}},
      {"non-BMP inside a name", u"photo \U0001F4F7 2024.jpg", 700, {{130, 2}}},
      {"lone high surrogate", u"a\xD800" u"b.txt", 10, {{140, 1}}},
      {"lone low surrogate and reversed pair", u"\xDC00\xDBFF" u"c", 10, {{150, 1}}},
      {"two runs, the second before the first", u"two.bin", 2560, {{200, 2}, {50, 3}}},
      {"10,000 runs", u"many.bin", 10000 * 512 - 100, ManyRuns(10000)},
      {"sparse run between data", u"sparse.bin", 8 * 512, {{300, 1}, {-1, 5}, {310, 2}}},
      {"clusters past 2^32, back and forth", u"far.bin", 4 * 512 - 1,
       {{kPast32 + 7, 2}, {5, 1}, {2 * kPast32 + 3, 1}}},
      {"size past 4 GiB over one cluster", u"huge.bin", (int64_t{5} << 30) + 3, {{400, 1}}},
  };
}

// Units are laid out low byte first, as on disk. Expected names come from the same conversion that
// fills the properties, so the test checks that a name survives storage, not how lone surrogates
// are converted.
std::string NameOf(const FileCase& c) {
  Bytes le;
  for (char16_t u : c.name) {
    le.push_back(static_cast<uint8_t>(u));
    le.push_back(static_cast<uint8_t>(u >> 8));
  }
  return NtfsNameToUtf8(le.data(), c.name.size());
}

CNTFSFileProperties* PropertiesOf(const FileCase& c) {
  const std::string name = NameOf(c);
  CNTFSFileInfo info;
  info.Name = new char[name.size() + 1];
  std::copy(name.begin(), name.end(), info.Name);
  info.Name[name.size()] = '\0';
  // The length counts UTF-8 bytes, not UTF-16 units: 255 units of 3 bytes give 765, more than one
  // byte can hold.
  info.NameLength = static_cast<uint16_t>(name.size());
  info.Size = c.size;
  info.Attributes = 0x20;
  info.CreationTime = 132448192524938268;
  // Even at size 0 this is one more than the creation time, so a mix-up of the two fields shows.
  info.ModificationTime = 132448192524938269 + static_cast<uint64_t>(c.size);
  info.AccessTime = 133208626921357228;
  info.Status = FILE_STATUS_DELETED;
  info.RecordLocation = 4096 + c.size;
  if (!c.runs.empty()) {
    CNoneResidentNTFSDataRunList list;
    for (const CDataRun& r : c.runs) list.AddRun(r);
    info.PackedRuns = CPackedDataRuns::CreateFromList(&list);
  }
  CNTFSFileProperties* p = CreateNTFSFileProperties();
  p->InitFromRecord(info);
  return p;
}

// What recovery must write: the runs' sectors (zeros for sparse ones), cut to the size.
Bytes Expected(const FileCase& c) {
  Bytes out;
  for (const CDataRun& r : c.runs) {
    // Stops at the first sector that reaches the size, so at most part of one sector is cut below:
    // size 2000 over four sectors grows to 2048, then shrinks to 2000. Runs that end early are not
    // padded, so huge.bin expects just 512 bytes.
    for (int64_t k = 0; k < r.Length && static_cast<int64_t>(out.size()) < c.size; ++k) {
      const size_t at = out.size();
      out.resize(at + 512, 0);
      if (r.Start >= 0) PatternDevice::Fill(out.data() + at, 512, kDeviceId, static_cast<uint64_t>(r.Start + k));
    }
  }
  if (static_cast<int64_t>(out.size()) > c.size) out.resize(static_cast<size_t>(c.size));
  return out;
}

// The caller owns the created list, so the runs are copied out before it is freed. No list and an
// empty list both give an empty result, which is what a case without runs expects.
std::vector<CDataRun> RunsOf(IFileProperties* p) {
  std::unique_ptr<IDataRunList> list(p->CreateDataRunList());
  if (!list) return {};
  return {list->Runs().begin(), list->Runs().end()};
}

CFileSystemNode* TreeOf(const std::vector<FileCase>& cases) {
  CFileSystemNode* root = NewFileSystemNode();
  root->SetFileSystemType(FS_NTFS);
  root->SetFileSystemInfo(0, 1);
  CNTFSFileProperties* rootProperties = CreateNTFSFileProperties();
  SetNtfsFolderProperties(rootProperties, "VOL");
  root->SetProperties(rootProperties);
  // AddChild puts a child in front: add in reverse to keep the table's order.
  for (size_t i = cases.size(); i-- > 0;) {
    CFileNode* n = NewFileNode();
    n->SetProperties(PropertiesOf(cases[i]));
    root->AddChild(n);
  }
  return root;
}

// The checks here are EXPECT because a gtest ASSERT cannot be used in a function that returns a
// value; the caller asserts the number of trees instead.
std::vector<CFileSystemNode*> SaveAndLoad(CFileSystemNode* root) {
  testsupport::TempDir dir;
  const std::string path = dir.file("packed.rsf");
  {
    CRSDataEx writer(1);
    EXPECT_TRUE(writer.Open(path.c_str(), 1));
    RSFileHeader header;
    EXPECT_TRUE(writer.WriteHeader(&header));
    EXPECT_TRUE(SaveFileTrees({root}, &writer, nullptr));
    // Closed before the reader opens the same path, so that the reader finds the complete file.
    writer.Close();
  }
  std::vector<CFileSystemNode*> loaded;
  CRSDataEx reader(0);
  EXPECT_TRUE(reader.Open(path.c_str(), 0));
  RSFileHeader header;
  EXPECT_TRUE(reader.ReadHeader(&header));
  EXPECT_TRUE(LoadFileTrees(&reader, loaded, nullptr));
  return loaded;
}

TEST(PackedRoundTrip, NamesRunsAndSizesComeBackAndRecoverByteExact) {
  const std::vector<FileCase> cases = Cases();
  CFileSystemNode* found = TreeOf(cases);
  std::vector<CFileSystemNode*> loaded = SaveAndLoad(found);
  ASSERT_EQ(loaded.size(), 1u);

  PatternDevice device(kDeviceId, kDeviceSectors);
  testsupport::TempDir out;
  CFileNode* before = found->GetFirstChild();
  CFileNode* after = loaded[0]->GetFirstChild();
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(before && after);
    IFileProperties* p = before->GetProperties();
    IFileProperties* q = after->GetProperties();
    const std::string name = NameOf(c);
    // A null name counts as empty. Checking the built node first tells a fault of packing in
    // memory from one of saving or loading.
    ASSERT_EQ(std::string(p->GetName() ? p->GetName() : ""), name) << "packed in memory";
    EXPECT_EQ(std::string(q->GetName() ? q->GetName() : ""), name) << "after the .rsf";
    EXPECT_EQ(q->GetNameLength(), static_cast<int>(name.size()));
    EXPECT_EQ(q->GetFileSize(), c.size);
    EXPECT_EQ(q->GetStatusFlags(), FILE_STATUS_DELETED);
    uint64_t t = 0;
    EXPECT_EQ(*q->GetModificationTime(&t), 132448192524938269 + static_cast<uint64_t>(c.size));
    EXPECT_EQ(static_cast<CNTFSFileProperties*>(q)->GetRecordLocation(), 4096 + c.size);
    EXPECT_EQ(RunsOf(p), c.runs) << "packed in memory";
    EXPECT_EQ(RunsOf(q), c.runs) << "after the .rsf";

    // The index comes from the address of c, so c must stay a reference into cases. The case's own
    // name would not do for the target: 765 bytes is beyond the usual 255-byte limit for a file
    // name.
    const std::string target = out.file("file" + std::to_string(&c - cases.data()));
    testsupport::QuietRecoverCallback quiet;
    // The answer is not checked, since huge.bin cannot count as whole with one cluster behind it;
    // the bytes written decide.
    CFileRecoverer().RecoverOneFile(&quiet, &device, after, target.c_str(), 0);
    const Bytes expected = Expected(c);
    const Bytes got = testsupport::ReadFileBytes(target);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "recovered bytes differ";

    before = before->GetNextSibling();
    after = after->GetNextSibling();
  }
  EXPECT_FALSE(after) << "no node more than was saved";
  DeleteFileTree(found);
  for (CFileSystemNode* r : loaded) DeleteFileTree(r);
}

}  // namespace
