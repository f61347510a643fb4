// The deleted-file controller with a recording builder and scripted quick searches: the order of
// its calls, its result codes, the stop flag and where found files' clusters lie.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/DeletedRecoveryController.h"
#include "engine/RecoveryFilter.h"
#include "model/FileNode.h"
#include "model/SearchController.h"
#include "tests/support/MemDevice.h"
#include "tests/support/RecordingDirectoryTree.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/ScriptedProgress.h"

using testsupport::MemDevice;
using testsupport::RecordingDirectoryTree;
using testsupport::RecordingTreeBuilder;
using testsupport::ScriptedProgress;

namespace {

// What the next quick search made by the factory does inside Search.
struct SearchScript {
  int result = 0;
  // Runs inside Search with the progress object the controller handed over, so a test can report
  // records or call Stop in the middle of a scan. Left empty, it is skipped.
  std::function<void(IProgress*)> body;
  int searches = 0;
  IDirecotryTreeBuilder* builderSeen = nullptr;
  // 77 and 16 differ from the 5 and 4 that the file system test puts on its root node, so an
  // answer shows which of the two it came from.
  int64_t dataStart = 77;
  int spc = 16;
};
// The factories are plain functions without arguments, so a test reaches the search they create
// through this global. What the search saw comes back the same way.
SearchScript g_script;

class ScriptedQuickSearch : public IQuickFileSystemSearchController {
 public:
  ScriptedQuickSearch() : partition_(512) {}
  void SetTreeBuilder(IDirecotryTreeBuilder* builder) override { g_script.builderSeen = builder; }
  int GetSearchedPartitions(SearchedPartitionList& list) override {
    list.push_back(&partition_);
    return 1;
  }
  int Search(IStorageDevice*, IProgress* progress) override {
    ++g_script.searches;
    // The geometry is written when the search runs, not when it is constructed, and before the
    // body is called.
    partition_.DataStartSector = g_script.dataStart;
    partition_.SectorsPerCluster = g_script.spc;
    if (g_script.body) g_script.body(progress);
    return g_script.result;
  }

 private:
  CSearchedPartitionInfo partition_;
};

IQuickFileSystemSearchController* MakeScriptedSearch() { return new ScriptedQuickSearch(); }

// Not owned here: the controller releases the builder, so tests read through this pointer before
// that happens.
RecordingTreeBuilder* g_lastBuilder = nullptr;
int g_builderInitResult = 1;
// Kept outside the builder so that it can still be read after the builder is released.
bool g_builderReleased = false;
IDirecotryTreeBuilder* MakeRecordingBuilder() {
  g_lastBuilder = new RecordingTreeBuilder();
  g_lastBuilder->initResult = g_builderInitResult;
  g_lastBuilder->released = &g_builderReleased;
  return g_lastBuilder;
}
IDirecotryTreeBuilder* MakeNoBuilder() { return nullptr; }

// Reduces each record to {Kind, TotalUnits, DoneUnits} so that whole sequences compare in one
// check; a record of kind 2 with 10 of 10 units done becomes {2, 10, 10}.
std::vector<std::vector<uint64_t>> Triples(const std::vector<ScanProgressInfo>& records) {
  std::vector<std::vector<uint64_t>> out;
  for (const auto& r : records) out.push_back({r.Kind, r.TotalUnits, r.DoneUnits});
  return out;
}

class DeletedControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Globals outlive a test, so each test starts from the default values.
    g_script = SearchScript{};
    g_lastBuilder = nullptr;
    g_builderInitResult = 1;
    g_builderReleased = false;
    oldBuilderFactory_ = SetTreeBuilderFactoryForTesting(&MakeRecordingBuilder);
    // Each call hands back the factory it replaces, which is saved for TearDown. With nullptr in
    // place, a type has no quick search.
    for (int t = 0; t <= 8; ++t) oldSearch_[t] = SetQuickSearchFactoryForTesting(t, nullptr);
    // Comes after the loop, which would otherwise clear this factory or save it as the old one.
    SetQuickSearchFactoryForTesting(FS_NTFS, &MakeScriptedSearch);
  }
  void TearDown() override {
    SetTreeBuilderFactoryForTesting(oldBuilderFactory_);
    for (int t = 0; t <= 8; ++t) SetQuickSearchFactoryForTesting(t, oldSearch_[t]);
  }

  CRecoveryFilter filter_{"/nonexistent/FileFilter.xml"};
  // 64 zero-filled blocks of 512 bytes; the scripted search ignores its device, so the content
  // plays no part.
  MemDevice device_{std::vector<uint8_t>(512 * 64)};
  ScriptedProgress progress_;
  RecordingDirectoryTree tree_;
  TreeBuilderFactory oldBuilderFactory_ = nullptr;
  // Indexed by file system type, 0 to 8; the loops in SetUp and TearDown must keep to the same
  // range.
  QuickSearchFactory oldSearch_[9] = {};
};

TEST(RecoveryControllerFactory, QuickAndCompleteModesHaveControllers) {
  for (int mode : {0, 1}) {
    IRecoveryController* controller = CreateRecoveryController(mode);
    ASSERT_NE(controller, nullptr) << mode;
    EXPECT_EQ(controller->GetVersion(), mode);
    // Init without a filter is refused with 0, and the controller still has to be released.
    EXPECT_EQ(controller->Init(nullptr), 0);
    controller->Release();
  }
  for (int mode : {2, 3, 4, -1}) EXPECT_EQ(CreateRecoveryController(mode), nullptr) << mode;
}

TEST_F(DeletedControllerTest, NullArgumentsScanNothingAndAnswerZero) {
  CDeletedRecoveryController* c = new CDeletedRecoveryController();
  ASSERT_EQ(c->Init(&filter_), 1);
  c->SetFileSystem(FS_NTFS, "x");
  EXPECT_EQ(c->Scan(nullptr, &progress_, &tree_, "n", 0), 0);
  EXPECT_EQ(c->Scan(&device_, nullptr, &tree_, "n", 0), 0);
  EXPECT_EQ(c->Scan(&device_, &progress_, nullptr, "n", 0), 0);
  // No start record, no builder and no search: the arguments are checked before any of these
  // steps.
  EXPECT_TRUE(progress_.Records().empty());
  EXPECT_EQ(g_lastBuilder, nullptr);
  EXPECT_EQ(g_script.searches, 0);
  c->Release();
}

TEST_F(DeletedControllerTest, SuccessfulSearchFinishesTheTreeBetweenTheStartAndEndRecords) {
  CDeletedRecoveryController* c = new CDeletedRecoveryController();
  ASSERT_EQ(c->Init(&filter_), 1);
  // Differs from the name given to Scan, so the check of init.name can tell which of the two
  // reached the builder.
  c->SetFileSystem(FS_NTFS, "Old name");
  g_script.body = [&](IProgress* p) {
    ScanProgressInfo info;
    info.Kind = 2;
    info.TotalUnits = 10;
    info.DoneUnits = 10;
    p->OnProgress(&info);
  };
  // The last argument is 3, so the nLossKind of 0 checked below shows that it is not handed on as
  // the loss kind.
  EXPECT_EQ(c->Scan(&device_, &progress_, &tree_, "Data (*:NTFS)", 3), 0);
  ASSERT_NE(g_lastBuilder, nullptr);
  EXPECT_EQ(g_script.builderSeen, g_lastBuilder);
  EXPECT_EQ(g_lastBuilder->Ops(),
            (std::vector<std::string>{"SetProgress", "Init", "FinishSearch", "FinishBuild"}));
  // Quick mode, loss kind 0 whatever the driver holds, the name of the Scan call.
  EXPECT_EQ(g_lastBuilder->init.name, "Data (*:NTFS)");
  EXPECT_EQ(g_lastBuilder->init.tree, &tree_);
  EXPECT_EQ(g_lastBuilder->init.filter, &filter_);
  EXPECT_EQ(g_lastBuilder->init.bComplete, 0);
  EXPECT_EQ(g_lastBuilder->init.device, &device_);
  EXPECT_EQ(g_lastBuilder->init.nLossKind, 0);
  // The start record, then the one sent by the script's body, then the end record.
  EXPECT_EQ(Triples(progress_.Records()),
            (std::vector<std::vector<uint64_t>>{{2, 1, 0}, {2, 10, 10}, {4, 1, 1}}));
  EXPECT_FALSE(g_builderReleased);  // the builder stays with the controller
  c->Release();
  EXPECT_TRUE(g_builderReleased);
}

TEST_F(DeletedControllerTest, ResultCodesOfTheQuickScan) {
  struct Case {
    const char* what;
    EFileSystemType type;
    TreeBuilderFactory builder;
    int builderInit;
    int searchResult;
    int expected;
    bool finished;
    // True when Scan itself releases the builder, before the controller's own Release.
    bool builderReleasedAtOnce;
  };
  const Case cases[] = {
      {"no builder", FS_NTFS, &MakeNoBuilder, 1, 0, 0x470004, false, false},
      {"builder Init fails", FS_NTFS, &MakeRecordingBuilder, 0, 0, 0x4D0001, false, true},
      {"RAW has no quick search", FS_RAW, &MakeRecordingBuilder, 1, 0, 0x5C0012, false, false},
      {"unknown has no quick search", FS_UNKNOWN, &MakeRecordingBuilder, 1, 0, 0x5C0012, false, false},
      {"search error passed on", FS_NTFS, &MakeRecordingBuilder, 1, 0x720015, 0x720015, false, false},
      {"search success", FS_NTFS, &MakeRecordingBuilder, 1, 0, 0, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // SetUp runs once for the whole test, so each case resets the shared state itself.
    g_script = SearchScript{};
    g_script.result = k.searchResult;
    g_lastBuilder = nullptr;
    g_builderInitResult = k.builderInit;
    g_builderReleased = false;
    SetTreeBuilderFactoryForTesting(k.builder);
    ScriptedProgress progress;
    auto* c = new CDeletedRecoveryController();
    c->Init(&filter_);
    c->SetFileSystem(k.type, nullptr);
    EXPECT_EQ(c->Scan(&device_, &progress, &tree_, "n", 0), k.expected);
    auto triples = Triples(progress.Records());
    ASSERT_FALSE(triples.empty());
    EXPECT_EQ(triples.front(), (std::vector<uint64_t>{2, 1, 0}));
    // When the builder's Init fails, the start record {2, 1, 0} is both first and last, so this is
    // false.
    const bool endSent = triples.back() == std::vector<uint64_t>{4, 1, 1};
    // The end record comes whenever the search was reached or found missing.
    EXPECT_EQ(endSent, k.expected != 0x470004 && k.expected != 0x4D0001);
    // A builder already released must not be read; with MakeNoBuilder the pointer stays null.
    if (g_lastBuilder && !k.builderReleasedAtOnce) {
      auto ops = g_lastBuilder->Ops();
      const bool finished = std::find(ops.begin(), ops.end(), "FinishSearch") != ops.end();
      EXPECT_EQ(finished, k.finished);
    }
    // Checked before Release, which releases a builder the controller still holds and would set
    // the flag itself.
    EXPECT_EQ(g_builderReleased, k.builderReleasedAtOnce);
    c->Release();
  }
}

TEST_F(DeletedControllerTest, StopTakesEffectAtTheNextUnitAndSkipsTheFinishSteps) {
  auto* c = new CDeletedRecoveryController();
  c->Init(&filter_);
  c->SetFileSystem(FS_NTFS, nullptr);
  std::vector<int> answers;
  g_script.body = [&](IProgress* p) {
    answers.push_back(p->Continued());
    c->Stop();  // as from the UI thread, while the search runs
    answers.push_back(p->Continued());
    // The builder was given a progress object too, and it must also answer 0 after Stop.
    answers.push_back(g_lastBuilder->progress->Continued());
  };
  // A stopped scan returns 0 just as a completed one does; the missing finish steps tell them
  // apart.
  EXPECT_EQ(c->Scan(&device_, &progress_, &tree_, "n", 0), 0);
  EXPECT_EQ(answers, (std::vector<int>{1, 0, 0}));
  auto ops = g_lastBuilder->Ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "FinishSearch"), 0);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "FinishBuild"), 0);
  EXPECT_EQ(Triples(progress_.Records()).back(), (std::vector<uint64_t>{4, 1, 1}));
  c->Release();
}

TEST_F(DeletedControllerTest, FileSystemInfoComesFromTheSearchedVolume) {
  auto* c = new CDeletedRecoveryController();
  c->Init(&filter_);
  CFileSystemNode* root = NewFileSystemNode();
  root->SetFileSystemInfo(5, 4);
  CFileNode* child = NewFileNode();
  root->AddChild(child);
  // Values that neither source supplies, so the checks below prove that both outputs were written.
  int64_t base = -1;
  int spc = -1;
  EXPECT_EQ(c->GetFileSystemInfo(nullptr, &base, &spc), 0);
  // Before a search: the node's own file system.
  EXPECT_EQ(c->GetFileSystemInfo(child, &base, &spc), 1);
  EXPECT_EQ(base, 5);
  EXPECT_EQ(spc, 4);
  c->SetFileSystem(FS_NTFS, nullptr);
  c->Scan(&device_, &progress_, &tree_, "n", 0);
  // After a search of another volume the node still answers with its own root's geometry.
  EXPECT_EQ(c->GetFileSystemInfo(child, &base, &spc), 1);
  EXPECT_EQ(base, 5);
  EXPECT_EQ(spc, 4);
  // Only a node under no root gets the last search's volume.
  CFileNode* loose = NewFileNode();
  // With no parent there is no root to ask, so the answer is the 77 and 16 that Search stored in
  // its partition.
  EXPECT_EQ(c->GetFileSystemInfo(loose, &base, &spc), 1);
  EXPECT_EQ(base, 77);
  EXPECT_EQ(spc, 16);
  // Never added to the root, so it is deleted separately, unlike the child.
  DeleteFileNode(loose);
  DeleteFileTree(root);
  c->Release();
}

}  // namespace
