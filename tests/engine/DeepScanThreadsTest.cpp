// The real deep searches on real volumes, carving included, side by side: each search runs on a
// thread of its own and files found files through the shared builder, which asks the progress
// receiver for every one. Every call the receiver gets comes from the scan's own thread, and each
// volume is still found.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/CompleteRecoveryController.h"
#include "engine/RecoveryFilter.h"
#include "fs/volume/FileSystems.h"
#include "model/ScanInterfaces.h"
#include "storage/ScanSettings.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/RecordingDirectoryTree.h"
#include "tests/support/TempDir.h"

namespace {

// Answers as a running scan does, and counts the calls that come from another thread.
class ThreadCheckingProgress : public IProgress {
 public:
  int OnProgress(ScanProgressInfo*) override { return Note(); }
  int Continued() override { return Note(); }
  int GetState() override { return 1; }
  std::atomic<int> calls{0}, foreign{0};

 private:
  int Note() {
    ++calls;
    if (std::this_thread::get_id() != owner_) ++foreign;
    return 1;
  }
  std::thread::id owner_ = std::this_thread::get_id();
};

}  // namespace

TEST(DeepScanThreads, SearchesOnWorkersNeverReachTheReceiver) {
  testsupport::ProgramDirOverride program;
  InstallFileSystemAnalyzers();
  const int savedRaw = GetScanSettings().bScanRaw.load();
  GetScanSettings().bScanRaw = 1;
  struct Case {
    const char* image;
    int partitions;  // kept, at least
  };
  // NTFS and two FATs behind a wiped table; an Ext2 disk; an exFAT volume.
  const Case cases[] = {{"deep/lost-table.img.xz", 1}, {"ext2/disk.img.xz", 1}, {"exfat/exfat512.img.xz", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    testsupport::MemDevice device(testsupport::ReadXzFile(SELVO_FIXTURES_DIR "/" + std::string(c.image)));
    CRecoveryFilter filter("/nonexistent/FileFilter.xml");
    auto* controller = new CCompleteRecoveryController();  // Release deletes it
    ASSERT_EQ(controller->Init(&filter), 1);
    ThreadCheckingProgress progress;
    testsupport::RecordingDirectoryTree tree;
    EXPECT_EQ(controller->Scan(&device, &progress, &tree, "Disk", 1), 0);
    EXPECT_GT(progress.calls.load(), 0);
    EXPECT_EQ(progress.foreign.load(), 0) << "a search on a worker thread reached the receiver";
    EXPECT_GE(static_cast<int>(controller->GetPartitionSummaries().size()), c.partitions);
    controller->Release();
  }
  GetScanSettings().bScanRaw = savedRaw;
}
