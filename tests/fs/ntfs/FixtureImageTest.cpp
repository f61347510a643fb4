// The readers over the two committed images, checked against their truth listings.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "fs/ntfs/AttributeList.h"
#include "fs/ntfs/MftDataRuns.h"
#include "fs/ntfs/MftRecordInfo.h"
#include "fs/ntfs/NTFSBootSector.h"
#include "fs/ntfs/NTFSContentReaders.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "tests/support/NtfsImages.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/MemRSData.h"
#include "tests/support/NtfsRecordBuilder.h"
#include "tests/support/TempDir.h"

using testsupport::MemDevice;
using testsupport::MemRSData;

namespace {

std::string Sha256(const uint8_t* data, size_t size) {
  // The digest helper works on a file, so the bytes take a detour through a temporary directory.
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir.file("x"), std::vector<uint8_t>(data, data + size));
  return testsupport::Sha256OfFile(dir.file("x"));
}

// One image opened as a device, with its geometry and the runs of $MFT.
struct Volume {
  std::string name;
  int sectorSize;
  int spc;
  int64_t clusterSize;
  int64_t recordSize;
  CNTFSRunList mft;
  std::unique_ptr<MemDevice> device;

  explicit Volume(const std::string& image) : name(image) {
    const JsonValue& truth = NtfsTruth(image);
    sectorSize = static_cast<int>(truth["sector_size"].number);
    clusterSize = truth["cluster_size"].number;
    recordSize = truth["record_size"].number;
    // Needs both sizes read above; the listing gives clusters in bytes, whereas the readers count
    // in sectors.
    spc = static_cast<int>(clusterSize / sectorSize);
    device = std::make_unique<MemDevice>(NtfsImage(image), sectorSize);
    // The runs of $MFT come from its own record 0. They must be in place before Open is called,
    // which uses them to find extension records.
    std::vector<uint8_t> rec0 = RecordBytes(image, 0);
    // EXPECT rather than ASSERT, because an ASSERT returns from the function and gtest does not
    // allow that in a constructor.
    EXPECT_TRUE(CollectDataRunsOfRecord(rec0.data(), rec0.size(), mft, false, nullptr));
  }

  // The base record of a truth entry, opened as the quick search opens it.
  std::unique_ptr<CNTFSFileRecord> Open(int64_t record, std::unique_ptr<ExtensionRecordList>* extensions = nullptr) {
    int64_t sector = 0;
    std::vector<uint8_t> bytes = RecordBytes(name, record, &sector);
    // Null when the record has no attribute list; the file is then opened with a null list.
    auto list = BuildExtensionRecordList(bytes.data(), bytes.size(), sector, spc, 0, device.get(), mft,
                                         static_cast<int>(recordSize / sectorSize));
    auto file = std::make_unique<CNTFSFileRecord>(bytes.data(), bytes.size(), sector, device.get(), list.get());
    // Moved out only after the constructor above has been given the pointer. The caller then owns
    // the list, which may be null.
    if (extensions) *extensions = std::move(list);
    return file;
  }

  // Returns null when the record cannot be opened. Otherwise the caller has to Release the result
  // or hand it to a Node. The parent's record number comes back through the second argument.
  CNTFSFileProperties* Properties(int64_t record, int64_t* parent) {
    std::unique_ptr<ExtensionRecordList> list;
    std::unique_ptr<CNTFSFileRecord> file = Open(record, &list);
    if (!file->HasRecord()) return nullptr;
    CNTFSFileProperties* p = BuildNtfsFileProperties(file->Sector(), *file, clusterSize, parent);
    // Ownership of the list passes to the properties; if there are none, the unique_ptr still
    // frees it.
    if (p && list) p->SetExtensionRecords(list.release());
    return p;
  }
};

// A found-file node under a root of the volume, as the searches hand them out.
struct Node {
  CFileSystemNode* root = NewFileSystemNode();
  CFileNode* file = NewFileNode();
  Node(int spc, CNTFSFileProperties* properties) {
    // The calls that read content pass a device and a node but no geometry, so sectors per cluster
    // has to be set on the root, and the file has to hang below it.
    root->SetFileSystemInfo(0, spc);
    file->SetProperties(properties);
    root->AddChild(file);
  }
  // Deletes the file along with the root, as it is a child. A Node must not be copied, since both
  // copies would delete the same tree.
  ~Node() { DeleteFileTree(root); }
};

// FILETIMEs are kept as decimal strings in the listing (they do not fit a double).
uint64_t Filetime(const JsonValue& v) { return v.kind == JsonValue::String ? std::stoull(v.text) : static_cast<uint64_t>(v.number); }

// True for any kind that begins with the word, whatever follows it.
bool IsCompressed(const JsonValue& e) { return e["kind"].text.rfind("compressed", 0) == 0; }
// Live entries are always compared; deleted ones only where the listing says that they survived.
bool Checked(const JsonValue& e) { return !e["deleted"].boolean || e["survived"].boolean; }

class NtfsImages : public ::testing::TestWithParam<const char*> {};

TEST_P(NtfsImages, PropertiesOfEveryListedEntry) {
  Volume v(GetParam());
  int checked = 0, deleted = 0;
  for (const JsonValue& e : NtfsTruth(v.name)["entries"].items) {
    if (!Checked(e)) continue;
    const std::string what = v.name + e["path"].text;
    int64_t parent = -1;
    CNTFSFileProperties* p = v.Properties(e["record"].number, &parent);
    ASSERT_TRUE(p) << what;
    const bool folder = e["kind"].text == "folder";
    // A file may have several names; the first one listed is the one the properties must carry.
    EXPECT_EQ(std::string(p->GetName()), e["names"][0].text) << what;
    EXPECT_EQ(parent, e["parent"].number) << what;
    if (!folder) {
      EXPECT_EQ(p->GetFileSize(), e["size"].number) << what;
    }
    uint64_t mtime = 0;
    EXPECT_EQ(*p->GetModificationTime(&mtime), Filetime(e["mtime"])) << what;
    EXPECT_EQ((p->GetAttributes() & 0x10) != 0, folder) << what;
    if (!folder) {
      // Only the compression bit is compared with the listing; the other attribute bits are left
      // open.
      EXPECT_EQ(p->GetAttributes() & 0x800, e["attributes"].number & 0x800) << what;
    }
    // Status 1 marks a deleted file, 0 a live one.
    EXPECT_EQ(p->GetStatusFlags(), e["deleted"].boolean ? 1 : 0) << what;
    deleted += e["deleted"].boolean;

    // Saves, loads into a new object and saves again. Equal bytes show that Load consumes the
    // fields as Save wrote them, without comparing them one by one.
    MemRSData w;
    p->Save(&w);
    MemRSData r = w.Reader();
    CNTFSFileProperties* q = CreateNTFSFileProperties();
    q->Load(&r);
    MemRSData again;
    q->Save(&again);
    EXPECT_EQ(again.Bytes(), w.Bytes()) << what;
    q->Release();
    p->Release();
    ++checked;
  }
  // Floors for the counts, so that a listing whose entries were all skipped cannot pass.
  EXPECT_GT(checked, 20);
  EXPECT_GE(deleted, 10);
}

TEST_P(NtfsImages, ContentOfEveryUncompressedFile) {
  Volume v(GetParam());
  int read = 0;
  for (const JsonValue& e : NtfsTruth(v.name)["entries"].items) {
    // Leaves out entries without a digest, compressed ones and empty ones, which have no bytes for
    // the reader to return.
    if (!Checked(e) || e["sha256"].IsNull() || IsCompressed(e) || e["size"].number == 0) continue;
    const std::string what = v.name + e["path"].text;
    int64_t parent;
    Node node(v.spc, v.Properties(e["record"].number, &parent));
    ASSERT_TRUE(node.file->GetProperties()) << what;
    CNTFSFileDataReader reader;
    ASSERT_TRUE(reader.Open(v.device.get(), node.file)) << what;
    // The 100 spare bytes let the last read ask for more than the file has; the count returned
    // must still stop at the file's size.
    std::vector<uint8_t> content(static_cast<size_t>(e["size"].number) + 100, 0xEE);
    // In two pieces, the cut inside a cluster.
    const size_t cut = std::min<size_t>(5000, content.size() - 100);
    size_t got1 = 0, got2 = 0;
    ASSERT_TRUE(reader.Read(0, content.data(), cut, &got1)) << what;
    if (cut < static_cast<size_t>(e["size"].number)) {
      ASSERT_TRUE(reader.Read(static_cast<int64_t>(cut), content.data() + cut, content.size() - cut, &got2)) << what;
    }
    EXPECT_EQ(got1 + got2, static_cast<size_t>(e["size"].number)) << what;
    EXPECT_EQ(Sha256(content.data(), got1 + got2), e["sha256"].text) << what;
    ++read;
  }
  EXPECT_GT(read, 10);
  // No read ever aimed below sector 0 (a sparse run at -1 x spc would wrap to the top).
  for (const MemDevice::Read& r : v.device->Reads()) EXPECT_LT(r.first, v.device->GetTotalSectors());
}

TEST_P(NtfsImages, MftRecordInfo) {
  Volume v(GetParam());
  // The search may count in sectors of another size than the volume's. Sectors per cluster and per
  // record must follow the search size, so that their product with it stays the same number of
  // bytes.
  for (int searchSector : {512, v.sectorSize}) {
    // A global that outlives this test, which is why it is set back to 512 after the loop.
    NtfsSearchSectorSize = searchSector;
    int64_t sector = 0;
    std::vector<uint8_t> rec0 = RecordBytes(v.name, 0, &sector);
    CNTFSRecordView view(rec0.data(), rec0.size(), false);
    std::unique_ptr<CMftRecordInfo> info(CMftRecordInfo::CreateMftInfo(view, sector));
    ASSERT_TRUE(info) << searchSector;
    EXPECT_EQ(info->GetSectorsPerCluster() * int64_t{searchSector}, v.clusterSize);
    EXPECT_EQ(info->GetSectorsPerRecord(), v.recordSize / searchSector);
    EXPECT_EQ(info->GetRecord0Sector(), sector);
    EXPECT_TRUE(info->GetRuns().Equals(v.mft));

    MemRSData w;
    info->Save(&w);
    // Pins the saved layout: 18 fixed bytes and 24 for each run, so 42 for a single run. Any
    // change to the format shows up here.
    EXPECT_EQ(w.Bytes().size(), 8 + 1 + 1 + 8 + 24 * v.mft.GetCount());
    MemRSData r = w.Reader();
    CMftRecordInfo loaded;
    loaded.Load(&r);
    EXPECT_EQ(loaded.GetRecord0Sector(), sector);
    EXPECT_EQ(loaded.GetSectorsPerRecord(), info->GetSectorsPerRecord());
    EXPECT_EQ(loaded.GetSectorsPerCluster(), info->GetSectorsPerCluster());
    EXPECT_TRUE(loaded.GetRuns().Equals(v.mft));
  }
  NtfsSearchSectorSize = 512;
}

INSTANTIATE_TEST_SUITE_P(Both, NtfsImages, ::testing::Values("ntfs512", "ntfs4k"));

TEST(NtfsImage512, HardLinkNamesContinueIntoExtensionRecords) {
  Volume v("ntfs512");
  const JsonValue& e = TruthEntry("ntfs512", "/hl/L1_" + std::string(197, 'x'));
  std::unique_ptr<CNTFSFileRecord> file = v.Open(e["record"].number);
  ASSERT_TRUE(file->HasRecord());
  // Makes sure that the names really spill over; otherwise the loop would only test the base
  // record.
  EXPECT_GT(file->ExtensionRecordCount(), 0u);
  ASSERT_EQ(e["names"].items.size(), 6u);
  // The index runs on through the extension records, in the order of the listing, and index 6 is
  // the first without a name.
  for (int i = 0; i < 6; ++i) {
    FileNameInfo info;
    ASSERT_TRUE(ReadFileNameInfo(file->FindAttributeInFile(ATTR_FILE_NAME, i), info)) << i;
    EXPECT_EQ(NtfsNameToUtf8(info.name, info.nameLength), e["names"][i].text) << i;
  }
  EXPECT_FALSE(file->FindAttributeInFile(ATTR_FILE_NAME, 6));
}

TEST(NtfsImage512, FragmentedFileGathersEveryExtent) {
  Volume v("ntfs512");
  const JsonValue& e = TruthEntry("ntfs512", "/frag.bin");
  std::unique_ptr<CNTFSFileRecord> file = v.Open(e["record"].number);
  ASSERT_TRUE(file->HasRecord());
  int64_t allocated = -1, expectedVcn = 0;
  int extents = 0;
  file->ForEachAttributeInFile(ATTR_DATA, [&](const NtfsAttribute& a, int64_t) {
    // The allocated size of the whole file is kept in the piece that starts at VCN 0, so it is
    // taken from there alone.
    if (AttrFirstVcn(a) == 0) allocated = AttrAllocatedSize(a);
    EXPECT_EQ(AttrFirstVcn(a), expectedVcn);  // list order is VCN order here
    // The next piece has to start right after this one, which rules out gaps, overlaps and a piece
    // visited twice.
    expectedVcn = AttrLastVcn(a) + 1;
    ++extents;
    return true;
  });
  EXPECT_GE(extents, 2);
  int64_t parent;
  CNTFSFileProperties* p = BuildNtfsFileProperties(file->Sector(), *file, v.clusterSize, &parent);
  ASSERT_TRUE(p);
  std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
  ASSERT_TRUE(runs);
  int64_t clusters = 0;
  for (const CDataRun& r : runs->Runs()) clusters += r.Length;
  // The gathered runs must add up to the full allocation; runs missing from an extension record
  // would make the sum too small.
  EXPECT_EQ(clusters * v.clusterSize, allocated);
  EXPECT_GT(runs->GetRunCount(), 300u);
  p->Release();
}

TEST(NtfsImage4k, ResidentDataPastTheSecondStrideIsByteExact) {
  Volume v("ntfs4k");
  const JsonValue& e = TruthEntry("ntfs4k", "/r25.bin");
  int64_t parent;
  Node node(v.spc, v.Properties(e["record"].number, &parent));
  std::vector<uint8_t> buffer(4096);
  int64_t length = 0;
  ASSERT_TRUE(ReadResidentData(node.file, v.device.get(), &length, buffer.data(), buffer.size()));
  // 2560 bytes are five strides of 512, so the digest only matches if the bytes that the update
  // sequence displaced at the stride ends are back in place.
  ASSERT_EQ(length, 2560);
  EXPECT_EQ(Sha256(buffer.data(), 2560), e["sha256"].text);
  // A buffer too small for the content is refused, not filled in part.
  EXPECT_FALSE(ReadResidentData(node.file, v.device.get(), &length, buffer.data(), 100));
  EXPECT_EQ(length, 2560);
}

TEST(NtfsContent, RecordReadersRefuseOtherNodes) {
  MemDevice device(std::vector<uint8_t>(64 * 512));
  // A folder node with NTFS properties but no record behind it. The root has been given no
  // properties, and the third node has those of another kind; all three must be refused.
  Node folder(8, [] {
    CNTFSFileProperties* p = CreateNTFSFileProperties();
    SetNtfsFolderProperties(p, "dir");
    return p;
  }());
  EXPECT_FALSE(OpenFileRecordOfNode(folder.file, &device));
  EXPECT_FALSE(OpenFileRecordOfNode(folder.root, &device));
  CFileNode* other = NewFileNode();
  other->SetProperties(CreateRawFileProperties());
  EXPECT_FALSE(OpenFileRecordOfNode(other, &device));
  // This node was never added to a tree, so it is deleted on its own.
  DeleteFileTree(other);
  int64_t length = 0;
  uint8_t buffer[64];
  EXPECT_FALSE(ReadResidentData(folder.file, &device, &length, buffer, sizeof buffer));
  EXPECT_FALSE(ReadLoggedUtilityStream(folder.file, &device, &length, buffer, sizeof buffer));
}

TEST(NtfsContent, EncryptedFileStream) {
  // An encrypted $DATA with its $EFS stream resident in $LOGGED_UTILITY_STREAM.
  auto make = [](uint32_t lengthField) {
    std::vector<uint8_t> efs(40, 0x11);
    // The stream starts with its own length. 40 agrees with the 40 bytes of the value and is
    // accepted; 41 claims one more than there is and must be refused.
    PutLe(efs, 0, lengthField, 4);
    PutLe(efs, 4, 0, 4);
    return NtfsRecordBuilder()
        .FileName(5, u"secret.doc")
        .NonResident(0x80, {0x11, 0x01, 0x05, 0x00}, 0, 0, 512, 100, 100, ATTR_FLAG_ENCRYPTED)
        .Resident(0x100, efs, u"$EFS")
        .Build();
  };
  for (uint32_t field : {40u, 41u}) {
    std::vector<uint8_t> disk(64 * 512, 0);
    const std::vector<uint8_t> r = make(field);
    std::copy(r.begin(), r.end(), disk.begin() + 10 * 512);
    MemDevice device(disk);
    // No device or list is needed, because all attributes are in this one record. The stream is
    // later read from the copy at sector 10.
    CNTFSFileRecord file(r.data(), r.size(), 10, nullptr, nullptr);
    int64_t parent;
    Node node(1, BuildNtfsFileProperties(10, file, 512, &parent));
    EXPECT_EQ(node.file->GetProperties()->GetAttributes() & NTFS_ATTR_ENCRYPTED, NTFS_ATTR_ENCRYPTED);
    std::vector<uint8_t> buffer(65536);
    int64_t length = -1;
    EXPECT_EQ(ReadLoggedUtilityStream(node.file, &device, &length, buffer.data(), buffer.size()), field == 40) << field;
    // A refusal leaves the caller's length untouched at -1.
    EXPECT_EQ(length, field == 40 ? 40 : -1);
  }
}

TEST(NtfsContent, NonResidentContentZeroesWhatNoReadFilled) {
  // Initialized 4096 bytes, runs covering one 512-byte cluster: the rest reads as zeros.
  std::vector<uint8_t> r = NtfsRecordBuilder().NonResident(0x100, {0x11, 0x01, 0x02, 0x00}, 0, 0, 512, 4096, 4096, 0, u"$EFS").Build();
  CNTFSRecordView view(r.data(), r.size(), false);
  const NtfsAttribute a = view.FindAttribute(ATTR_LOGGED_UTILITY_STREAM, 0);
  MemDevice device(MemDevice::Stamped(16));
  // Filled with 0xEE so that bytes nobody wrote stand out: the first 512 must come from sector 2,
  // and the other 3584 must have been zeroed.
  std::vector<uint8_t> buffer(8192, 0xEE);
  int64_t length = 0;
  ASSERT_TRUE(ReadAttributeContent(a, &length, buffer.data(), buffer.size(), 0, 1, &device));
  EXPECT_EQ(length, 4096);
  EXPECT_TRUE(testsupport::IsStamped(buffer.data(), 512, 2));
  EXPECT_TRUE(testsupport::IsZero(buffer.data() + 512, 4096 - 512));
}

TEST(NtfsMftInfo, SparseFirstRunGivesNoInfo) {
  std::vector<uint8_t> r = NtfsRecordBuilder()
                               .StandardInformation(0, 6)
                               .FileName(5, u"$MFT")
                               .NonResident(0x80, {0x01, 0x04, 0x11, 0x04, 0x20, 0x00}, 0, 7, 32768, 32768, 32768)
                               .Build();
  CNTFSRecordView view(r.data(), r.size(), false);
  NtfsSearchSectorSize = 512;
  // The first run is a hole of four clusters, so record 0 has no place on the volume and no info
  // is made. InitFromMftRecord alone still succeeds and reports -1 as first LCN; the refusal
  // belongs to CreateMftInfo.
  EXPECT_FALSE(CMftRecordInfo::CreateMftInfo(view, 0));
  CMftRecordInfo info;
  EXPECT_TRUE(info.InitFromMftRecord(view, 0));
  EXPECT_EQ(info.GetFirstLcn(), -1);
}

TEST(NtfsCommonRecordInfo, FillFromRecord) {
  // Flags 3 are in use (1) and directory (2). Of the two names the second decides the parent, so 9
  // is expected and not 3.
  std::vector<uint8_t> r = NtfsRecordBuilder().RecordNumber(77).Flags(3).FileName(3, u"a").FileName(9, u"b").Build();
  CCommonFileRecordInfo info;
  ASSERT_TRUE(info.FillFromRecord(r.data(), r.size(), 1234));
  EXPECT_TRUE(info.IsDirectory());
  EXPECT_EQ(info.GetRecordNumber(), 77);
  EXPECT_EQ(info.GetParent(), 9);
  EXPECT_EQ(info.GetLocation(), 1234);
  std::vector<uint8_t> old = NtfsRecordBuilder(1024, 42).RecordNumber(77).FileName(2, u"a").Build();
  CCommonFileRecordInfo info2;
  ASSERT_TRUE(info2.FillFromRecord(old.data(), old.size(), 0));
  // Neither the number 77 nor the parent 2 given to the builder is reported for this record; both
  // read as -1, though the call succeeds.
  EXPECT_EQ(info2.GetRecordNumber(), -1);
  EXPECT_EQ(info2.GetParent(), -1);
  // All zeros, hence no record signature, and the call fails.
  std::vector<uint8_t> bad(1024, 0);
  EXPECT_FALSE(info2.FillFromRecord(bad.data(), bad.size(), 0));
}

}  // namespace
