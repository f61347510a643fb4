// The thread contract of the browser's model: the filing thread never waits for the GUI while
// it holds NodeManagerLock, removals return only when the views let go, lock order is checked,
// and a whole scan's worth of filing, checking, searching and closing ends with the views equal
// to the model.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>

#include "filesel/model/LockRank.h"
#include "filesel/model/VirtualNode.h"
#include "tests/filesel/BrowserTestKit.h"
#include "tests/filesel/ThreadGuiDispatcher.h"
#include "tests/support/FakeMountTable.h"
#include "tests/support/TempDir.h"

namespace browsertest {
namespace {

using namespace FileSelCtrl;

// Fails the test (and ends the program) when the work has not finished in time: a deadlock
// must not hang the suite.
template <class F>
void WithWatchdog(F&& work, std::chrono::seconds limit = std::chrono::seconds(60)) {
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

class ThreadedBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileTypeXml(resource_.path());
    CFileVirtualNodeManager::Options o;
    o.resourceDir = resource_.dirWithSlash();
    o.now = &now_;
    o.icons = &icons_;
    manager_ = std::make_unique<CFileVirtualNodeManager>(o);
    manager_->CreateRoots();
    for (int k = 0; k < 3; ++k) {
      sinks_.push_back(std::make_unique<MirrorSink>(k, manager_->GetRoot(static_cast<FileTreeKind>(k))));
      manager_->SetTreeCtrl(sinks_.back().get(), static_cast<FileTreeKind>(k));
    }
    manager_->SetActiveTree(sinks_[TREE_KIND_PATH].get());
  }
  void TearDown() override {
    manager_->BeginClose();
    while (gui_.Pump() > 0) {
    }
    sinks_.clear();
    manager_.reset();
  }

  // The GUI's check click in a tree: the model propagates, the clicked item shows the new
  // state at once. GUI thread.
  void Click(int kind, CBindingNode* node) {
    int before = 0;
    {
      std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
      before = node->GetCheckState();
    }
    if (manager_->ClickCheck(node))
      sinks_[static_cast<size_t>(kind)]->ShowClickedCheck(
          node, before == FILE_CHECK_UNCHECKED ? FILE_CHECK_CHECKED : FILE_CHECK_UNCHECKED);
  }

  // True for a node the model shows in its tree.
  static bool Shown(CBindingNode* n, int kind) {
    return n->IsAnnounced() && !(n->IsEmpty() && n->GetParent() && kind != TREE_KIND_PATH);
  }

  // Every node the model shows is in its view under the same parent, and the view holds
  // nothing the model no longer shows. Siblings keep the view's order rules: nodes of the
  // first kind on top (path folders newest first), sorted ones in text order, appended ones in
  // the model's order. Labels are compared as a relabel leaves them; checks as the notices left
  // them, in every tree whose checks cannot lag.
  void ExpectViewsEqualModel() {
    for (auto& sink : sinks_) sink->RelabelAll(*manager_);
    std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      MirrorSink& sink = *sinks_[static_cast<size_t>(k)];
      const bool checksCurrent = !sink.ChecksMayLag();
      size_t shown = 0;
      std::vector<CBindingNode*> stack{manager_->GetRoot(static_cast<FileTreeKind>(k))};
      while (!stack.empty()) {
        CBindingNode* n = stack.back();
        stack.pop_back();
        if (!Shown(n, k)) continue;
        ++shown;
        const MirrorSink::Item* item = sink.Find(n);
        ASSERT_NE(item, nullptr) << n->GetText();
        if (n->GetParent()) {
          EXPECT_EQ(item->parent, n->GetParent());
          EXPECT_EQ(item->label, n->GetText());
        }
        if (checksCurrent) {
          EXPECT_EQ(item->check, n->GetCheckState()) << n->GetText();
        }
        const auto* c = n->GetChildren();
        if (!c) continue;
        stack.insert(stack.end(), c->begin(), c->end());
        ExpectSiblingOrder(k, *c, item->children, sink);
      }
      EXPECT_EQ(sink.Size(), shown);
    }
  }

  // Caller holds the lock.
  static void ExpectSiblingOrder(int kind, const std::vector<CBindingNode*>& model,
                                 const std::vector<CBindingNode*>& view, const MirrorSink& sink) {
    std::vector<CBindingNode*> first, last;
    for (CBindingNode* c : model) {
      if (!Shown(c, kind)) continue;
      if (c->GetNodeKind() == INSERT_FIRST) first.push_back(c);
      if (c->GetNodeKind() == INSERT_LAST) last.push_back(c);
    }
    std::vector<CBindingNode*> viewFirst, viewLast;
    const MirrorSink::Item* prevSorted = nullptr;
    bool pastFirst = false;
    for (CBindingNode* c : view) {
      const int nodeKind = c->GetNodeKind();
      if (nodeKind == INSERT_FIRST) {
        EXPECT_FALSE(pastFirst) << "a node of the first kind below others: " << c->GetText();
        viewFirst.push_back(c);
        continue;
      }
      pastFirst = true;
      if (nodeKind == INSERT_LAST) {
        viewLast.push_back(c);
      } else {
        const MirrorSink::Item* item = sink.Find(c);
        if (prevSorted) {
          EXPECT_LT(prevSorted->label, item->label);
        }
        prevSorted = item;
      }
    }
    EXPECT_EQ(viewLast, last);
    if (kind == TREE_KIND_PATH) {
      // Path folders are filed and told in one step, so the model's order is the telling order.
      std::reverse(first.begin(), first.end());
      EXPECT_EQ(viewFirst, first);
    } else {
      // Type categories are told when their first file comes, in no order the model keeps.
      std::sort(first.begin(), first.end());
      std::sort(viewFirst.begin(), viewFirst.end());
      EXPECT_EQ(viewFirst, first);
    }
  }

  // The user shows each tree in turn and clicks a check two levels down: a stale tree
  // re-reads its checks when shown; the click reaches it, down and up, through the notices
  // alone, so the clicked tree must then equal the model, checks included. GUI thread.
  void ShowClickAndCompare() {
    // The user has left the search list for the trees: while it is shown, a check in a list
    // marks every tree stale, the shown one too.
    manager_->SetSearchMode(false, false);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      MirrorSink& sink = *sinks_[static_cast<size_t>(k)];
      // A node filed by another thread may land between the refresh and the check; its insert
      // tells its own state only, so that round proves nothing and is played again.
      for (int attempt = 0; attempt < 5; ++attempt) {
        if (sink.ChecksMayLag()) sink.RefreshChecks(*manager_);
        manager_->SetActiveTree(&sink);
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
        Click(k, target);
        target->Release();
        while (gui_.Pump() > 0) {
        }
        manager_->DrainPending();
        if (!sink.ChecksMayLag()) break;
      }
      EXPECT_FALSE(sink.ChecksMayLag()) << "stale " << sink.IsStale();
      ExpectViewsEqualModel();
    }
  }

  LocalTime now_{2026, 12, 14, 10, 0, 0, 0};
  testsupport::TempDir resource_;
  testsupport::FakeMountTable mounts_;
  ThreadGuiDispatcher gui_;
  CFileSelIconManager icons_;
  std::unique_ptr<CFileVirtualNodeManager> manager_;
  std::vector<std::unique_ptr<MirrorSink>> sinks_;
  EngineTree engine_;
};

TEST_F(ThreadedBrowser, AGuiHoldingTheLockWhileTheFilerPassesTheBacklogDeadlocksNothing) {
  CFileSystemNode* root = engine_.Root("vol");
  std::vector<CFileNode*> folders;
  for (size_t i = 0; i < kBacklogLimit + 5000; ++i) folders.push_back(engine_.Folder(root, "d" + std::to_string(i)));
  // A view that only counts: the test is about the waiting, not about a view's insert cost.
  struct CountingSink : ITreeSink {
    int GetKind() const override { return TREE_KIND_PATH; }
    void ApplyBatch(const std::vector<TreeNotice>& batch) override { added += batch.size(); }
    void BeginRefresh() override {}
    void EndRefresh(const std::vector<CBindingNode*>&, const std::vector<NodeView>&) override {}
    void ResetTree() override {}
    size_t added = 0;
  } counting;
  manager_->SetTreeCtrl(&counting, TREE_KIND_PATH);
  manager_->AddFileSystemNode(root, nullptr, nullptr, false);
  WithWatchdog([&] {
    auto filer = std::async(std::launch::async, [&] {
      for (CFileNode* f : folders) manager_->AddNode(f);
    });
    // The GUI is busy until the filer waits for it, then holds the lock a while before it
    // drains: the filer must be waiting outside the lock.
    while (manager_->BacklogWaits() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
      std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    while (filer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) gui_.Pump(5);
    filer.get();
    while (gui_.Pump() > 0) {
    }
  });
  EXPECT_GE(manager_->BacklogWaits(), 1u);
  EXPECT_EQ(counting.added, folders.size());
  manager_->SetTreeCtrl(sinks_[TREE_KIND_PATH].get(), TREE_KIND_PATH);
}

TEST_F(ThreadedBrowser, ARemovalReturnsWhenTheViewsHoldNothingOfTheRoot) {
  CFileSystemNode* keep = engine_.Root("keep");
  CFileSystemNode* drop = engine_.Root("drop");
  for (int i = 0; i < 200; ++i) engine_.File(engine_.Folder(drop, "f" + std::to_string(i)), "x.txt");
  engine_.File(keep, "k.txt");
  WithWatchdog([&] {
    auto filer = std::async(std::launch::async, [&] {
      manager_->AddFileSystemNode(keep, nullptr, nullptr, true);
      manager_->AddFileSystemNode(drop, nullptr, nullptr, true);
      manager_->RemoveFileSystemNode(drop);
      engine_.Free(drop);  // the engine frees the tree at once
    });
    while (filer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) gui_.Pump(5);
    filer.get();
    while (gui_.Pump() > 0) {
    }
  });
  EXPECT_EQ(sinks_[TREE_KIND_PATH]->Size(), 2u);  // the root and keep's partition folder
  ExpectViewsEqualModel();
}

TEST(LockRank, AnInversionDiesInTheCheck) {
#ifdef NDEBUG
  GTEST_SKIP() << "the lock-rank check is a debug-build check";
#else
  EXPECT_DEATH(
      {
        ListModelMutex list;
        NodeManagerMutex nodes;
        std::lock_guard<ListModelMutex> a(list);
        std::lock_guard<NodeManagerMutex> b(nodes);
      },
      "lock-rank violation");
  // The right order and re-entry pass.
  NodeManagerMutex nodes;
  ListModelMutex list;
  InnerMutex inner;
  std::lock_guard<NodeManagerMutex> a(nodes);
  std::lock_guard<NodeManagerMutex> again(nodes);
  std::lock_guard<ListModelMutex> b(list);
  std::lock_guard<InnerMutex> c(inner);
#endif
}

// An engine thread files 100,000 nodes (20,000 folders) while the GUI drains, resets, toggles
// checks in the three trees and the list, a search thread searches, and the GUI closes.
TEST_F(ThreadedBrowser, TheThreadContractHoldsUnderAWholeScan) {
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
      for (size_t i = 0; i < regOrder.size() && !stop.load(); i += 1000) {
        for (size_t j = i; j < std::min(regOrder.size(), i + 1000); ++j) manager_->AddNode(regOrder[j]);
      }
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
    RecordingHost host;
    manager_->SetFileSelCtrlSink(&host);
    CountingListView view;
    manager_->FolderList().SetView(&view);
    manager_->SetFolderLister([this](CFileListData& list, CBindingNode* node) {
      std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
      list.ListFolderLocked(node);
    });
    int rounds = 0;
    int active = TREE_KIND_PATH;
    bool resetDone = false;
    while (engine.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      gui_.Pump(2);
      ++rounds;
      if (paused.load() == 1) {
        // The comparison needs a still model: the filer waits, and the searches (which change
        // what the trees show) must be over too; the GUI keeps pumping meanwhile.
        while (searcher.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) gui_.Pump(2);
        while (gui_.Pump() > 0) {
        }
        manager_->DrainPending();
        ExpectViewsEqualModel();
        ShowClickAndCompare();
        compared = true;
        paused = 2;
      }
      // Now and then the user shows another tree (a stale one re-reads its checks) and lists
      // a folder of it; every round a check is clicked in the shown tree, so the list always
      // shows a folder of the active tree, as in the browser.
      const bool switchTree = rounds % 7 == 0;
      if (switchTree) {
        active = static_cast<int>(rng() % 3);
        MirrorSink& shown = *sinks_[static_cast<size_t>(active)];
        if (shown.ChecksMayLag()) shown.RefreshChecks(*manager_);
        manager_->SetActiveTree(&shown);
      }
      const int k = active;
      CBindingNode* target = nullptr;
      {
        std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
        CBindingNode* n = manager_->GetRoot(static_cast<FileTreeKind>(k));
        for (int depth = 0; depth < 3; ++depth) {
          const auto* c = n->GetChildren();
          if (!c || c->empty()) break;
          n = (*c)[rng() % c->size()];
        }
        if (n->IsAnnounced()) target = n;
        if (target) target->AddRef();
      }
      if (switchTree) manager_->SetShownFolder(target);
      if (target) {
        Click(k, target);
        target->Release();
      }
      if (manager_->FolderList().GetCount() > 0)
        manager_->FolderList().SetItemChecked(rng() % 2, static_cast<int>(rng() % manager_->FolderList().GetCount()));
      if (!resetDone && aRemoved.load()) {
        // A reset while the second walk runs: the model and the views empty together.
        manager_->SetShownFolder(nullptr);
        manager_->Clear();
        resetDone = true;
      }
      // The user closes mid-scan, once the reset was seen.
      if (rounds >= 400 && resetDone) stop = true;
    }
    engine.get();
    searcher.get();
    while (gui_.Pump() > 0) {
    }
    manager_->DrainPending();
    manager_->FolderList().SetView(nullptr);
    manager_->SearchList().SetView(nullptr);
    manager_->SetFileSelCtrlSink(nullptr);
  });
  EXPECT_TRUE(compared) << "the filer never paused for the comparison of a full model";
  ExpectViewsEqualModel();
  ShowClickAndCompare();
  manager_->SetShownFolder(nullptr);
  manager_->Clear();
  while (gui_.Pump() > 0) {
  }
  manager_->ReleaseRoots();
}

}  // namespace
}  // namespace browsertest
