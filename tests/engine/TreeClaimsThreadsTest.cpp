// The rule for shared clusters changes files of a tree the browser may be showing: a thread
// that reads the tree meanwhile meets each file's old or new properties, whole, and never
// properties that are gone. Also run in the ThreadSanitizer tree.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/TreeClaims.h"
#include "fs/exfat/ExFatDataRunList.h"
#include "fs/exfat/ExFatFileProperties.h"
#include "fs/volume/FileSystems.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

}  // namespace

TEST(TreeClaimsThreads, ReadersMeetOldOrNewPropertiesWhole) {
  CFileSystemNode* root = CreateFileSystemNode();
  root->SetFileSystemType(FS_EXFAT);
  std::vector<CFileNode*> files;
  // Pairs of deleted files, the second of each made a minute later over half the first.
  for (int i = 0; i < 400; ++i) {
    CExFatFileProperties* p = CreateExFatFileProperties();
    p->SetName("f.bin");
    p->SetFileSize(8192);
    p->SetStatusFlags(FILE_STATUS_DELETED);
    p->SetFollowFatChain(0);
    p->SetCreationTime(133000000000000000ull + static_cast<uint64_t>(i % 2) * 600000000ull);
    auto* runs = new CExFatDataRunList();
    runs->AddRun(CDataRun(100 * (i / 2) + (i % 2) * 8, 16));
    p->SetDataRuns(runs);
    CFileNode* node = CreateFileNode();
    node->SetProperties(p);
    root->AddChild(node);
    files.push_back(node);
  }
  std::atomic<bool> done{false};
  std::atomic<size_t> overwritten{0};
  std::thread reader([&] {
    while (!done.load()) {
      size_t seen = 0;
      for (CFileNode* n : files) {
        IFileProperties* p = n->GetProperties();
        std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
        ASSERT_NE(runs, nullptr);
        ASSERT_STREQ(p->GetName(), "f.bin");
        if (p->GetStatusFlags() & FILE_STATUS_OVERWRITTEN) {
          ++seen;
          ASSERT_EQ(runs->Runs().back().Start, -1);  // the new properties come with their new runs
        }
      }
      overwritten = seen;
    }
  });
  std::vector<IFileProperties*> retired;
  EXPECT_EQ(ResolveTreeClaims(root, nullptr, retired), 200u);
  while (overwritten.load() != 200) std::this_thread::yield();
  done = true;
  reader.join();
  DeleteFileTree(root);
  for (IFileProperties* p : retired) p->Release();
}
