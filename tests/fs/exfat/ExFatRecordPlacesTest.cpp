// Where a found exFAT file's entry set lies, looked up again at save in the folder cluster it was
// read from: the whole set, the part in the cluster of a set that runs past it, the set a deep
// scan kept the sector of, and none when the cluster holds no such set or two alike.
#include <gtest/gtest.h>

#include <memory>

#include "fs/exfat/ExFatFileProperties.h"
#include "fs/exfat/ExFatRecordPlaces.h"
#include "model/FileNode.h"
#include "model/FileSystemRegistry.h"
#include "tests/support/ExFatTestImages.h"
#include "tests/support/MemDevice.h"

using namespace exfattest;

TEST(ExFatRecordPlaces, FindsTheSetInItsClusterOrGivesNone) {
  // 1 KiB clusters: the sets are written in cluster 6, read from its first sector.
  struct Case {
    const char* what;
    size_t at;       // where the set is written in cluster 6
    bool twice;      // the same set again right after it
    uint32_t asked;  // the first cluster the found file keeps
    uint64_t kept;   // the sector of cluster 6 the found file keeps (a deep scan keeps the set's)
    bool found;
    uint32_t length;
  };
  const Case cases[] = {
      {"whole set in the cluster", 128, false, 20, 0, true, 96},
      {"set running into the next cluster", 1024 - 64, false, 20, 0, true, 64},
      {"the set's own sector kept", 576, false, 20, 1, true, 96},
      {"two sets alike", 0, true, 20, 0, false, 0},
      {"no set of that file", 128, false, 21, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VolumeImage v;
    const Bytes set = EntrySet(u"report.txt", FileFields{.inUse = false}, Data(20, 3000));
    v.Put(6, c.at, set);
    if (c.twice) v.Put(6, c.at + set.size(), set);
    testsupport::MemDevice device(v.bytes);
    CFileSystemNode* root = CreateFileSystemNode();
    root->SetFileSystemType(FS_EXFAT);
    root->SetFileSystemInfo(static_cast<int64_t>(v.boot.heapOffset), 2);
    CExFatFileProperties* p = CreateExFatFileProperties();
    p->SetName("report.txt");
    p->SetFirstCluster(c.asked);
    p->SetFileSize(3000);
    CFileNode* file = CreateFileNode();
    file->SetProperties(p);
    file->SetEntryLocation(static_cast<int64_t>(v.ClusterSector(6) + c.kept));
    root->AddChild(file);
    std::unique_ptr<IRecordPlaces> places = MakeExFatRecordPlaces(root, &device);
    ASSERT_TRUE(places);
    uint64_t byte = 0;
    uint32_t length = 0;
    EXPECT_EQ(places->Place(file, &byte, &length), c.found);
    if (c.found) {
      EXPECT_EQ(byte, v.ClusterSector(6) * 512 + c.at);
      EXPECT_EQ(length, c.length);
    }
    DeleteFileTree(root);
  }
}
