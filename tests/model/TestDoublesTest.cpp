// The shared doubles of tests/support behave as later tests rely on.
#include <gtest/gtest.h>

#include <thread>

#include "model/FileNode.h"
#include "tests/support/MemRSData.h"
#include "tests/support/RecordingDirectoryTree.h"
#include "tests/support/ScriptedProgress.h"

using namespace testsupport;

namespace {

TEST(TestDoublesTest, MemRSDataThrowsAtTheChosenByte) {
  MemRSData w;
  // The limit counts bytes over all writes together: 4 bytes pass, the next 3 would make 7 and
  // cross 6, so the second call must throw, with the code given here.
  w.FailAt(6, RS_ERROR_WRITE_FAILED);
  w.Write("abcd", 4);
  try {
    w.Write("ef!", 3);
    FAIL();
  } catch (const CRSException& e) {
    EXPECT_EQ(e.GetErrorCode(), RS_ERROR_WRITE_FAILED);
  }
  MemRSData r(std::vector<uint8_t>{1, 2, 3, 4, 5});
  r.FailAt(3);
  char b[4];
  r.Read(b, 2);
  EXPECT_THROW(r.Read(b, 2), CRSException);
  // The read that would have reached byte 4 threw as a whole, so the position stays at the 2 bytes
  // already delivered.
  EXPECT_EQ(r.Position(), 2u);
  MemRSData shortReader(std::vector<uint8_t>{1});
  EXPECT_THROW(shortReader.Read(b, 2), CRSException);
  EXPECT_THROW(shortReader.Write(b, 1), CRSException);
}

TEST(TestDoublesTest, ScriptedProgressStopsAfterNAndBlocksUntilReleased) {
  ScriptedProgress progress(2);
  ScanProgressInfo info;
  EXPECT_EQ(progress.OnProgress(&info), -1);  // total 0
  EXPECT_EQ(progress.OnProgress(nullptr), -1);
  info.Kind = PROGRESS_STEP;
  info.TotalUnits = 10;
  // The script allows 2 answers, shared by OnProgress and Continued. The two refused calls above
  // used up none: this call is the first, the next Continued the second, and the one after it gets
  // 0.
  EXPECT_EQ(progress.OnProgress(&info), 1);
  EXPECT_EQ(progress.Continued(), 1);
  EXPECT_EQ(progress.Continued(), 0);
  EXPECT_EQ(progress.Records().size(), 1u);

  ScriptedProgress paused;
  paused.BlockAtCall(1);
  int answer = -1;
  std::thread engine([&] { answer = paused.Continued(); });
  // The state may be checked only once the engine thread is held inside Continued. Release must
  // come before join, or join would wait forever.
  ASSERT_TRUE(paused.WaitUntilBlocked());
  EXPECT_EQ(paused.GetState(), 2);
  paused.Release();
  engine.join();
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(paused.GetState(), 1);
}

TEST(TestDoublesTest, RecordingDirectoryTreeKeepsTheCallOrder) {
  RecordingDirectoryTree tree;
  CFileSystemNode* root = CreateFileSystemNode();
  std::vector<CFileNode*> nodes{root};
  tree.SetRootName("Disk");
  tree.AddFileSystemNode(root, 1);
  tree.AddNodes(nodes, 0);
  tree.SetScanning(true);
  EXPECT_EQ(tree.Ops(), (std::vector<std::string>{"SetRootName", "AddFileSystemNode", "AddNodes", "SetScanning"}));
  EXPECT_EQ(tree.Calls()[0].text, "Disk");
  EXPECT_EQ(tree.Calls()[1].flag, 1);
  DeleteFileNode(root);
}

}  // namespace
