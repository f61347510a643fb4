// The browser's thread contract with the real tree views: an engine thread files 100,000 nodes
// (20,000 folders) while the GUI thread drains into three QTreeViews, resets, toggles checks in
// the three trees and the list, a search thread searches, and the GUI closes mid-scan. No
// deadlock, no sanitizer report, and the views end equal to the model. The node manager is
// driven directly, as the facade would drive it.

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>

#include "tests/filesel/ThreadGuiDispatcher.h"
#include "tests/filesel/views/TreeTestKit.h"

namespace treetest {
namespace {

using browsertest::FileTimeOf;

// Fails the test (and ends the program) when the work has not finished in time: a deadlock
// must not hang the suite.
template <class F>
void WithWatchdog(F&& work, std::chrono::seconds limit = std::chrono::seconds(240)) {
  std::atomic<bool> done{false};
  std::thread dog([&] {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done.load()) {
      if (std::chrono::steady_clock::now() > end) {
        std::fprintf(stderr, "watchdog: no progress in %lld s, a deadlock\n", static_cast<long long>(limit.count()));
        std::abort();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  work();
  done = true;
  dog.join();
}

class ThreadedViews : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeManagerAndTrees(resource_, &now_, &icons_, manager_, trees_, QSize(300, 400)));
    for (auto& t : trees_) {
      t->expand(t->Model()->RootIndex());
      // Clicks are taken as while paused: checks toggle.
      t->SetBrowseMode(true);
    }
    manager_->SetActiveTree(Tree(TREE_KIND_PATH).Model());
  }
  void TearDown() override {
    manager_->BeginClose();
    Pump();
    for (auto& t : trees_) t.reset();
    manager_.reset();
    // Icons hold pixmaps, which must not outlive the application.
    ShutdownBrowserPictures();
  }
  CFileTreeCtrl& Tree(int kind) { return *trees_[static_cast<size_t>(kind)]; }
  // The GUI thread's turn: queued work and Qt's own events.
  int Pump(int waitMs = 0) {
    int ran = gui_.Pump(waitMs);
    QCoreApplication::processEvents();
    while (gui_.Pump() > 0) ++ran;
    return ran;
  }

  // The user's check click on a node's item; false when it has none yet.
  bool Click(int kind, CBindingNode* node) {
    CFileTreeCtrl& tree = Tree(kind);
    const QModelIndex i = tree.Model()->IndexOf(node);
    return i.isValid() && tree.ClickCheck(i);
  }

  void ExpectViewsEqualModel() {
    for (int k = 0; k < 3; ++k) ExpectModelEqualsManager(*Tree(k).Model(), *manager_);
  }

  // The user shows each tree in turn and clicks a check two levels down: a stale tree re-reads
  // its checks when shown; the click reaches the tree through its notices, so the clicked tree
  // must then equal the model, checks included.
  void ShowClickAndCompare() {
    manager_->SetSearchMode(false, false);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      CFileTreeCtrl& tree = Tree(k);
      // A node filed by another thread may land between the refresh and the check; its insert
      // shows its own state only, so that round proves nothing and is played again.
      for (int attempt = 0; attempt < 5; ++attempt) {
        if (tree.IsStale()) tree.RefreshChecks(true);
        manager_->SetActiveTree(tree.Model());
        CBindingNode* target = nullptr;
        {
          std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
          CBindingNode* n = manager_->GetRoot(static_cast<FileTreeKind>(k));
          for (int depth = 0; depth < 2; ++depth) {
            CBindingNode* next = nullptr;
            if (const auto* c = n->GetChildren())
              for (CBindingNode* child : *c)
                if (Shown(child, k)) next = child;
            if (!next) break;
            n = next;
          }
          target = n;
          target->AddRef();
        }
        Pump();
        manager_->DrainPending();
        Click(k, target);
        target->Release();
        Pump();
        manager_->DrainPending();
        if (!tree.IsStale()) break;
      }
      EXPECT_FALSE(tree.IsStale());
      ExpectViewsEqualModel();
    }
  }

  LocalTime now_{2026, 12, 14, 10, 0, 0, 0};
  testsupport::TempDir resource_;
  testsupport::FakeMountTable mounts_;
  browsertest::ThreadGuiDispatcher gui_;
  CFileSelIconManager icons_;
  std::unique_ptr<CFileVirtualNodeManager> manager_;
  std::array<std::unique_ptr<CFileTreeCtrl>, 3> trees_;
  browsertest::EngineTree engine_;
};

TEST_F(ThreadedViews, TheThreadContractHoldsUnderAWholeScanWithRealViews) {
  // SELVO_STRESS_SEED replays a logged seed (thread timing aside).
  const char* fixedSeed = std::getenv("SELVO_STRESS_SEED");
  const unsigned seed = fixedSeed ? static_cast<unsigned>(std::strtoul(fixedSeed, nullptr, 10))
                                  : static_cast<unsigned>(std::random_device{}());
  std::printf("stress seed %u\n", seed);
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  // Three trees of 40,000, 30,000 and 30,000 nodes, a fifth of them folders.
  auto build = [&](CFileSystemNode* root, int nodes, std::vector<CFileNode*>* order) {
    std::vector<CFileNode*> folders{root};
    for (int i = 0; i < nodes; ++i) {
      CFileNode* parent = folders[rng() % folders.size()];
      const uint64_t mtime = FileTimeOf(2014 + static_cast<int>(rng() % 13), 1 + static_cast<int>(rng() % 12), 1);
      CFileNode* n = i % 5 == 0 ? engine_.Folder(parent, "d" + std::to_string(i))
                                : engine_.File(parent, "n" + std::to_string(i) + (i % 3 ? ".txt" : ".jpg"), mtime);
      if (i % 5 == 0) folders.push_back(n);
      if (order) order->push_back(n);
    }
  };
  CFileSystemNode* registered = engine_.Root("reg");
  CFileSystemNode* walkedA = engine_.Root("a");
  CFileSystemNode* walkedB = engine_.Root("b");
  std::vector<CFileNode*> regOrder;
  build(registered, 40000, &regOrder);
  build(walkedA, 30000, nullptr);
  build(walkedB, 30000, nullptr);
  // Folders before their children, as the engine hands them over.
  std::stable_sort(regOrder.begin(), regOrder.end(), [](CFileNode* x, CFileNode* y) {
    auto depth = [](CFileNode* n) {
      int d = 0;
      for (; n; n = n->GetParent()) ++d;
      return d;
    };
    return depth(x) < depth(y);
  });

  std::atomic<bool> stop{false};
  std::atomic<bool> aRemoved{false};
  std::atomic<int> paused{0};  // 1: the filer waits for the GUI's comparison; 2: it goes on
  bool compared = false;
  struct WalkState {
    std::atomic<bool>* stop;
    int seen = 0;
    std::function<void()> midway;
  };
  WithWatchdog([&] {
    auto engine = std::async(std::launch::async, [&] {
      manager_->AddFileSystemNode(registered, nullptr, nullptr, false);
      for (size_t i = 0; i < regOrder.size() && !stop.load(); i += 1000)
        for (size_t j = i; j < std::min(regOrder.size(), i + 1000); ++j) manager_->AddNode(regOrder[j]);
      auto callback = [](CFileNode*, void* ctx) {
        auto* s = static_cast<WalkState*>(ctx);
        if (++s->seen == 15000 && s->midway) s->midway();
        return !s->stop->load();
      };
      WalkState a{&stop, 0, {}};
      manager_->AddFileSystemNode(walkedA, callback, &a, true);
      WalkState b{&stop, 0, [&] {
                    // Filing pauses (outside the lock) while the GUI compares a full model.
                    paused = 1;
                    while (paused.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    manager_->RemoveFileSystemNode(walkedA);
                    engine_.Free(walkedA);
                    aRemoved = true;
                  }};
      manager_->AddFileSystemNode(walkedB, callback, &b, true);
    });
    auto searcher = std::async(std::launch::async, [&] {
      for (int i = 0; i < 5 && !stop.load(); ++i) {
        manager_->QuickSearch(std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    browsertest::RecordingHost host;
    manager_->SetFileSelCtrlSink(&host);
    browsertest::CountingListView view;
    manager_->FolderList().SetView(&view);
    manager_->SetFolderLister([this](CFileListData& list, CBindingNode* node) {
      std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
      list.ListFolderLocked(node);
    });
    int rounds = 0;
    int active = TREE_KIND_PATH;
    bool resetDone = false;
    while (engine.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      Pump(2);
      ++rounds;
      if (paused.load() == 1) {
        // The comparison needs a still model: the filer waits, and the searches (which change
        // what the trees show) must be over too; the GUI keeps pumping meanwhile.
        while (searcher.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) Pump(2);
        Pump();
        manager_->DrainPending();
        ExpectViewsEqualModel();
        ShowClickAndCompare();
        compared = true;
        paused = 2;
      }
      // Now and then the user shows another tree (a stale one re-reads its checks) and selects
      // a folder of it; every round a check is clicked in the shown tree.
      const bool switchTree = rounds % 7 == 0;
      if (switchTree) {
        active = static_cast<int>(rng() % 3);
        CFileTreeCtrl& shown = Tree(active);
        if (shown.IsStale()) shown.RefreshChecks(true);
        manager_->SetActiveTree(shown.Model());
      }
      CBindingNode* target = nullptr;
      {
        std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
        CBindingNode* n = manager_->GetRoot(static_cast<FileTreeKind>(active));
        for (int depth = 0; depth < 3; ++depth) {
          const auto* c = n->GetChildren();
          if (!c || c->empty()) break;
          n = (*c)[rng() % c->size()];
        }
        if (n->IsAnnounced()) target = n;
        if (target) target->AddRef();
      }
      if (target) {
        const QModelIndex i = Tree(active).Model()->IndexOf(target);
        if (switchTree && i.isValid()) Tree(active).SelectNodeItem(i);
        Click(active, target);
        target->Release();
      }
      if (manager_->FolderList().GetCount() > 0)
        manager_->FolderList().SetItemChecked(rng() % 2, static_cast<int>(rng() % manager_->FolderList().GetCount()));
      if (rounds % 5 == 0) Tree(rng() % 3).OnTimer1();
      if (!resetDone && aRemoved.load()) {
        // A reset while the second walk runs: the model and the views empty together.
        BrowserResetInProgress = 1;
        manager_->SetShownFolder(nullptr);
        manager_->Clear();
        BrowserResetInProgress = 0;
        resetDone = true;
      }
      // The user closes mid-scan, once the reset was seen.
      if (rounds >= 400 && resetDone) stop = true;
    }
    engine.get();
    searcher.get();
    Pump();
    manager_->DrainPending();
    manager_->FolderList().SetView(nullptr);
    manager_->SearchList().SetView(nullptr);
    manager_->SetFileSelCtrlSink(nullptr);
  });
  EXPECT_TRUE(compared) << "the filer never paused for the comparison of a full model";
  ExpectViewsEqualModel();
  size_t items = 0, bytes = 0;
  for (int k = 0; k < 3; ++k) {
    items += Tree(k).Model()->ItemCount();
    bytes += Tree(k).Model()->HeapBytes();
  }
  std::printf("tree items %zu, heap_bytes_per_tree_item %.1f\n", items, static_cast<double>(bytes) / static_cast<double>(items));
  ShowClickAndCompare();
  for (int k = 0; k < 3; ++k) Tree(k).OnTimer2();
  ExpectViewsEqualModel();
  manager_->SetShownFolder(nullptr);
  manager_->Clear();
  Pump();
  for (int k = 0; k < 3; ++k) EXPECT_EQ(Tree(k).Model()->ItemCount(), 1u);
}

}  // namespace
}  // namespace treetest
